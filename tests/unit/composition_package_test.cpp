/*
 * Tests readPackage, which decodes a package file (an XML property list passed through
 * unscramblePackage) into both the QCComposition built from it and the raw settings dictionary.
 * Failures fill a PackageFailure: a reason always, and unreadable set only when the file itself
 * could not be read (permissions, file type, absence), not when its bytes fail to decode. Further
 * tests check the 4 GiB limit, applied before reading, and finding the package as the main
 * bundle's .stub.qtz resource.
 */
#include "package/composition_package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "package/unscramble_package.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Builds package bytes by serializing the plist as XML and running unscramblePackage over it in
// place; the same routine turns these bytes back when readPackage decodes them.
std::string scrambled(const Value& plist) {
  Bytes bytes = *dataFromPropertyList(plist, PropertyListFormat::XML);
  unscramblePackage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return std::string(bytes.begin(), bytes.end());
}

// One published Number input, "speed", plus a host protocol and a custom key that must survive
// into the settings dictionary.
Value composition() {
  return Value::dictionary(
      {{"name", Value::string("Sky")},
       {"zediravi.ov.width", Value::integer(640)},
       {"protocols", Value::array({Value::string("zediravi.ZudirorOdedivaravi")})},
       {"inputs", Value::array({Value::dictionary(
                      {{"key", Value::string("speed")}, {"type", Value::string("Number")}})})}});
}

TEST(CompositionPackage, DecodesTheCompositionAndTheSettingsFromTheSameBytes) {
  TempDir dir;
  writeFile(dir / "pkg", scrambled(composition()));
  PackageFailure failure;
  auto decoded = readPackage(dir / "pkg", takeCompositionWithData(), &failure);
  ASSERT_TRUE(decoded) << failure.reason;
  ASSERT_NE(decoded->composition, nullptr);
  // The decoded composition is owned by the caller, so the test releases it at the end.
  auto* c = static_cast<QCComposition*>(decoded->composition);
  EXPECT_TRUE(c->protocols().containsObject(Value::string("zediravi.ZudirorOdedivaravi")));
  // The host protocol's two input ports come first, then the published ones.
  EXPECT_EQ(c->inputKeys().objectAtIndex(2).stringValue(), "speed");
  // The settings dictionary keeps keys that the composition itself does not use.
  EXPECT_EQ(decoded->compositionDict.objectForKey("zediravi.ov.width").intValue(), 640);
  objc_release(decoded->composition);
}

TEST(CompositionPackage, DamagedPackagesAreRefusedWithAReason) {
  std::string good = scrambled(composition());
  // A lambda called at once yields the plain XML bytes; dereferencing assumes serialization
  // succeeds.
  std::string plain = *[] {
    auto b = dataFromPropertyList(composition(), PropertyListFormat::XML);
    return std::optional<std::string>(std::string(b->begin(), b->end()));
  }();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"garbage", std::string(3000, '\x5a')},
      // Every keystream byte depends on the total length, so a cut package is garbage.
      {"truncated", good.substr(0, good.size() / 2)},
      {"not scrambled", plain},
      {"not a dictionary", scrambled(Value::array({Value::integer(1)}))},
      {"bad composition",
       scrambled(Value::dictionary(
           {{"inputs", Value::array({Value::dictionary(
                           {{"key", Value::string("k")}, {"type", Value::string("Bogus")}})})}}))},
  };
  TempDir dir;
  // Every case overwrites the same file.
  for (const Case& c : cases) {
    writeFile(dir / "pkg", c.bytes);
    PackageFailure failure;
    EXPECT_FALSE(readPackage(dir / "pkg", takeCompositionWithData(), &failure)) << c.name;
    EXPECT_FALSE(failure.reason.empty()) << c.name;
    // All these files can be read; only their contents are bad, so unreadable must stay false.
    EXPECT_FALSE(failure.unreadable) << c.name;
  }
}

// A file that cannot be read is told apart from one whose bytes do not decode, and says why; a
// named pipe is refused at once rather than waited on.
TEST(CompositionPackage, UnreadablePackagesSayWhy) {
  TempDir dir;
  writeFile(dir / "locked", scrambled(composition()));
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  // A FIFO with no writer: a blocking open on it would wait forever, hence the timeout below.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"mode 000", dir / "locked", "Permission denied"},
      {"a folder", dir / "folder", "Is a directory"},
      {"a named pipe", dir / "pipe", "not a regular file"},
      {"a device", "/dev/zero", "not a regular file"},
      {"missing", dir / "missing", "No such file or directory"},
  };
  for (const Case& c : cases) {
    // Root reads a mode-000 file; the row means something only for other users.
    if (c.path == dir / "locked" && access(c.path.c_str(), R_OK) == 0) continue;
    PackageFailure failure;
    // Reading runs on its own thread so that a hung open can be timed out. A future from
    // std::async blocks in its destructor until the task ends, so before continuing the stalled
    // read must be freed first.
    auto reading = std::async(std::launch::async, [&] {
      return readPackage(c.path, takeCompositionWithData(), &failure).has_value();
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Give the waiting open its writer so that the test ends, then fail.
      close(open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << c.name << ": still reading after 10 s";
      continue;
    }
    EXPECT_FALSE(reading.get()) << c.name;
    EXPECT_TRUE(failure.unreadable) << c.name;
    // Errors from the system give their exact message text; non-regular files give a fixed
    // message.
    EXPECT_EQ(failure.reason, c.reason) << c.name;
  }
}

TEST(CompositionPackage, APackageOfFourGibibytesIsRefusedBeforeReading) {
  TempDir dir;
  std::string path = dir / "huge";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 1 << 32 bytes is exactly 4 GiB; since the reason must mention that limit, the file is refused
  // on its size alone.
  ASSERT_EQ(ftruncate(fd, off_t{1} << 32), 0);  // sparse: costs no disk
  close(fd);
  PackageFailure failure;
  EXPECT_FALSE(readPackage(path, takeCompositionWithData(), &failure));
  EXPECT_NE(failure.reason.find("4 GiB"), std::string::npos) << failure.reason;
}

TEST(CompositionPackage, FoundAsTheDotStubResourceOfTheMainBundle) {
  TempDir dir;
  NSBundle::setMainBundlePath(dir.path());
  // Until Resources/.stub.qtz exists, no package path is found.
  EXPECT_FALSE(packagePathInMainBundle());
  writeFile(dir / "Resources/.stub.qtz", "x");
  EXPECT_EQ(packagePathInMainBundle(), dir / "Resources/.stub.qtz");
}

}  // namespace
