// zidazuvad-pack as its users run it: the built tool started as a subprocess, its files read
// back with the player's own readers.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "package/unscramble_package.h"
#include "platform/appkit.h"
#include "platform/foundation.h"
#include "test_support.h"

// Passed to each child spawned below, so children inherit this process's environment as it stands
// at spawn time. That includes the ASAN_OPTIONS change and any DISPLAY or TMPDIR change a test
// makes.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeFile;

// Built from compile-time directory macros: the packer under test, the player it copies into
// bundles, and the example composition most builds start from.
const std::string kPack = ZZ_BIN_DIR "/zidazuvad-pack";
const std::string kPlayer = ZZ_BIN_DIR "/zidazuvad";
const std::string kMinimal = ZZ_SOURCE_DIR "/examples/minimal.plist";

// One finished run of a program: its exit status and everything it wrote to stdout and stderr.
struct Outcome {
  int status = -1;  // exit status; -1 when the tool did not exit normally
  std::string out, err;
};

// Reads a whole file into a string byte for byte, so binary files such as executables and packages
// can be compared with ==.
std::string readText(const std::string& path) {
  const NSData data = NSData::dataWithContentsOfFile(path);
  return std::string(data.bytes(), data.bytes() + data.length());
}

// Splits at newlines. A blank line between two others is kept as an empty string, a trailing
// newline adds no empty last line, and empty text gives no lines at all, which the one-line checks
// below count as a failure.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The packer's children are not leak-checked: what the system's GL driver keeps until exit cannot
// be told from a leak of ours in their stacks (the driver has no frame pointers and is unloaded
// by then, and walking stacks fully from inside malloc deadlocks in the loader). Memory errors
// are still caught in them; the packer's readers are leak-checked by their fuzz targets.
[[maybe_unused]] const bool kChildrenWithoutLeakChecks = [] {
  // Runs during static initialisation, before any test spawns a child. It appends detect_leaks=0
  // to ASAN_OPTIONS in this process's environment, keeping any options already set, and the
  // children receive it through environ.
  const char* options = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
  return true;
}();

// Starts `program` with stdout and stderr in files of `dir`, and waits for it.
Outcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& dir) {
  // These names are fixed inside dir, so two runs must not share a folder at the same time. Each
  // run truncates the files and deletes them once they are read.
  const std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a child that reads it sees end of file at once instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // argv[0] is the program path. The strings live in all until posix_spawn returns, which keeps
  // the char pointers taken from them valid.
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome run;
  pid_t pid = 0;
  // posix_spawn reports failure through its return value, not through errno.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    // The status stays -1 and both outputs stay empty, so any expected exit status or message then
    // fails as well.
    return run;
  }
  int status = 0;
  // Waits again whenever a signal interrupts waitpid.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit sets the status. A child killed by a signal keeps -1, so a crash never
  // passes as exit 0 or 1.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = readText(outPath);
  run.err = readText(errPath);
  // Removed so the captured output files never show up among the files a test inspects in its
  // folder.
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

// A failure as the tool promises it: status 1 and one line on stderr that names the tool.
void expectOneLineFailure(const Outcome& run, const std::string& fragment,
                          const std::string& what) {
  EXPECT_EQ(run.status, 1) << what;
  const std::vector<std::string> lines = linesOf(run.err);
  // A fatal assertion here returns from this helper only; the calling test goes on to its own
  // checks.
  ASSERT_EQ(lines.size(), 1u) << what << ": stderr was\n" << run.err;
  // rfind with position 0 looks only at the start, so this checks that the line begins with the
  // prefix.
  EXPECT_EQ(lines[0].rfind("zidazuvad-pack: ", 0), 0u) << what << ": " << lines[0];
  EXPECT_NE(lines[0].find(fragment), std::string::npos)
      << what << ": expected \"" << fragment << "\" in: " << lines[0];
}

// What `check` printed for FILE: the status, nothing on stderr, and one line per fragment, in
// order, each naming the file first.
void expectCheckReport(const Outcome& run, const std::string& file, int status,
                       const std::vector<std::string>& fragments, const std::string& what) {
  // Each line of stdout, including the closing ok line, must begin with the file name and a colon,
  // and the fragments must match the lines one to one, in order.
  EXPECT_EQ(run.status, status) << what << ":\n" << run.out;
  EXPECT_EQ(run.err, "") << what;
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), fragments.size()) << what << ":\n" << run.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(file + ": ", 0), 0u) << what << ": " << lines[i];
    EXPECT_NE(lines[i].find(fragments[i]), std::string::npos)
        << what << ": expected \"" << fragments[i] << "\" in: " << lines[i];
  }
}

// A null result is reported but still returned, so the caller's own checks on it fail too rather
// than being skipped.
Value plistAt(const std::string& path) {
  std::string error;
  Value plist = propertyListFromFile(path, &error);
  EXPECT_FALSE(plist.isNull()) << path << ": " << error;
  return plist;
}

// The package read the way the player reads it.
Value unscrambledPackage(const std::string& path) {
  // Unscrambled in place over the file's bytes, then parsed from memory with the same
  // property-list reader the player uses.
  Bytes bytes = NSData::dataWithContentsOfFile(path).storage();
  unscramblePackage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::string error;
  Value plist = propertyListFromData(bytes.data(), bytes.size(), &error);
  EXPECT_FALSE(plist.isNull()) << path << ": " << error;
  return plist;
}

// isEqual holds YES, 1 and 1.0 for equal; the tool must keep the kind of each value.
void expectSameValue(const Value& actual, const Value& expected, const std::string& where) {
  // The type is compared first because isEqual alone would accept a boolean or a real where an
  // integer 1 was expected.
  EXPECT_EQ(actual.type(), expected.type()) << where << ": " << actual.description();
  EXPECT_TRUE(actual.isEqual(expected))
      << where << ": " << actual.description() << " != " << expected.description();
}

// A composition XML document whose only key is an inputs array. inputsXml goes in as raw,
// unescaped markup, so callers pass ready-made dict elements.
std::string compositionWithInputs(const std::string& inputsXml) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>inputs</key><array>" +
         inputsXml + "</array></dict></plist>";
}

class PackTest : public testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no test runs without its temporary folder.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  Outcome pack(const std::vector<std::string>& arguments) {
    return runProgram(kPack, arguments, dir_.path());
  }
  // Path of relative inside this test's own temporary folder.
  std::string at(const std::string& relative) const { return dir_ / relative; }

  TempDir dir_;
};

// All cases go into one build. Each text is both a --set and an --info value under its own key kN,
// and is read back from the package and from Info.plist along with its type.
TEST_F(PackTest, SetAndInfoReadEachValueByItsShape) {
  struct Case {
    std::string text;
    Value expected;
  };
  // Only exact numeric shapes become numbers. A leading space, trailing letters, a doubled sign,
  // or the words inf and nan stay strings, and so does 1e999, which overflows a double. true and
  // false become booleans only in lower case.
  const Case cases[] = {
      {"true", Value::boolean(true)},
      {"false", Value::boolean(false)},
      {"0", Value::integer(0)},
      {"-3", Value::integer(-3)},
      {"+4", Value::integer(4)},
      {"9223372036854775807", Value::integer(INT64_MAX)},
      {"2.5", Value::real(2.5)},
      {"1e3", Value::real(1000)},
      {"-0.125", Value::real(-0.125)},
      // One past the largest integer is still a number, so it becomes a real.
      {"9223372036854775808", Value::real(9223372036854775808.0)},
      {"abc", Value::string("abc")},
      {"", Value::string("")},
      {"=x", Value::string("=x")},
      {"TRUE", Value::string("TRUE")},
      {"12abc", Value::string("12abc")},
      {" 5", Value::string(" 5")},
      {"-", Value::string("-")},
      {"+-3", Value::string("+-3")},
      {"inf", Value::string("inf")},
      {"nan", Value::string("nan")},
      {"1e999", Value::string("1e999")},
  };
  std::vector<std::string> arguments{"build", kMinimal, "-o", at("Out")};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Only the first = splits key from value: case 12 becomes k12==x, which is key k12 with the
    // value =x, and that value stays a string.
    const std::string argument = "k" + std::to_string(i) + "=" + cases[i].text;
    arguments.insert(arguments.end(), {"--set", argument, "--info", argument});
  }
  const Outcome run = pack(arguments);
  ASSERT_EQ(run.status, 0) << run.err;

  // The package sits scrambled in Resources under this hidden name.
  const Value package = unscrambledPackage(at("Out/Resources/.stub.qtz"));
  const Value info = plistAt(at("Out/Info.plist"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "k" + std::to_string(i);
    expectSameValue(package.objectForKey(key), cases[i].expected, "--set " + cases[i].text);
    expectSameValue(info.objectForKey(key), cases[i].expected, "--info " + cases[i].text);
  }
}

TEST_F(PackTest, BuildWritesTheBundleLayout) {
  // The --set value goes into the packaged composition and the --info value into Info.plist; both
  // are checked below along with the default keys.
  const Outcome run = pack({"build", kMinimal, "-o", at("Minimal"), "--set",
                            "zediravi.ov.width=640", "--info", "helpURL=https://example.org/help"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const Value info = plistAt(at("Minimal/Info.plist"));
  expectSameValue(info.objectForKey("CFBundleIdentifier"),
                  Value::string("org.zidazuvad.player.minimal"), "identifier");
  expectSameValue(info.objectForKey("CFBundleName"), Value::string("Minimal"), "name");
  expectSameValue(info.objectForKey("CFBundleExecutable"), Value::string("Minimal"), "executable");
  expectSameValue(info.objectForKey("helpURL"), Value::string("https://example.org/help"),
                  "helpURL");

  struct stat st {};
  ASSERT_EQ(stat(at("Minimal/Minimal").c_str(), &st), 0);
  // Masks to the permission bits, so file-type bits do not affect the comparison with 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The bundle's executable is a byte-for-byte copy of the player, named after the bundle.
  EXPECT_TRUE(readText(at("Minimal/Minimal")) == readText(kPlayer))
      << "the executable is not a copy of the player";

  const Value menu = plistAt(at("Minimal/Resources/MainMenu.plist"));
  // The menu file equals what defaultInterfaceFile gives for RunnerController.
  EXPECT_TRUE(menu.isEqual(defaultInterfaceFile("RunnerController")));

  // Scrambled on disk: the plain bytes would not be a property list.
  EXPECT_TRUE(propertyListFromFile(at("Minimal/Resources/.stub.qtz")).isNull());
  const Value package = unscrambledPackage(at("Minimal/Resources/.stub.qtz"));
  // The expected package is the source composition plus the --set key as the integer 640, with
  // nothing else added.
  MutableDictionary expected = MutableDictionary::dictionaryWithDictionary(plistAt(kMinimal));
  expected.setObject(Value::integer(640), "zediravi.ov.width");
  EXPECT_TRUE(package.isEqual(expected.copy())) << package.description();
  EXPECT_TRUE(package.objectForKey("name").isNull()) << "no --name, so no name in the package";
  // No --plugin was given, so there is no PlugIns folder.
  EXPECT_FALSE(fs::exists(at("Minimal/PlugIns")));

  // What the player needs beyond the desktop, with the licences of that and of what is linked
  // into it; never the desktop's own libraries, and the font with its licence.
  for (const char* carried : {"libplist-2.0.so.3", "libtiff.so.6", "libepoxy.so.0", "libstb.so.0",
                              "libplist3.copyright", "libtiff6.copyright", "libsdl2.copyright",
                              "liblua5.4-dev.copyright", "libimgui-dev.copyright"})
    EXPECT_TRUE(fs::exists(at("Minimal/lib/") + carried)) << "not carried: " << carried;
  // Libraries expected from the desktop itself are never copied into lib.
  for (const char* desktop : {"libc.so.6", "libstdc++.so.6", "libGL.so.1", "libX11.so.6",
                              "libfreetype.so.6", "libSDL2-2.0.so.0", "liblua5.4.so.0"})
    EXPECT_FALSE(fs::exists(at("Minimal/lib/") + desktop)) << "carried: " << desktop;
  // The bundled font must match the system copy byte for byte.
  EXPECT_TRUE(readText(at("Minimal/Resources/Fonts/DejaVuSans.ttf")) ==
              readText("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  EXPECT_TRUE(fs::exists(at("Minimal/Resources/Fonts/fonts-dejavu-core.copyright")));
}

TEST_F(PackTest, TheApplicationIsNamedAfterItsFolderUnlessNamed) {
  struct Case {
    std::string name;
    std::string folder;
    std::optional<std::string> nameOption;
    std::string executable;
    std::string identifier;
  };
  // The identifier is derived from the name: lower-cased, with each character that is neither an
  // ASCII letter nor a digit turned into one dash. So Été-x becomes -t--x (É, é and the hyphen
  // each give one dash), and My App 2 becomes my-app-2. A trailing slash on the folder is dropped.
  const Case cases[] = {
      {"folder", "Aurora", std::nullopt, "Aurora", "org.zidazuvad.player.aurora"},
      {"folder with trailing slash", "Sky/", std::nullopt, "Sky", "org.zidazuvad.player.sky"},
      {"--name", "Out", "My App 2", "My App 2", "org.zidazuvad.player.my-app-2"},
      {"--name, one dash per character", "Out2", "Été-x", "Été-x", "org.zidazuvad.player.-t--x"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"build", kMinimal, "-o", at(c.folder)};
    // Only --name puts a name key in the package; a name taken from the folder stays out of it.
    if (c.nameOption) arguments.insert(arguments.end(), {"--name", *c.nameOption});
    const Outcome run = pack(arguments);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    const std::string bundle = at(c.folder);
    EXPECT_TRUE(fs::is_regular_file(bundle + "/" + c.executable)) << c.name;
    const Value info = plistAt(bundle + "/Info.plist");
    EXPECT_EQ(info.objectForKey("CFBundleExecutable").stringValue(), c.executable) << c.name;
    EXPECT_EQ(info.objectForKey("CFBundleName").stringValue(), c.executable) << c.name;
    EXPECT_EQ(info.objectForKey("CFBundleIdentifier").stringValue(), c.identifier) << c.name;
    const Value name = unscrambledPackage(bundle + "/Resources/.stub.qtz").objectForKey("name");
    if (c.nameOption)
      expectSameValue(name, Value::string(*c.nameOption), c.name);
    else
      EXPECT_TRUE(name.isNull()) << c.name;
  }
}

TEST_F(PackTest, InfoCanReplaceTheDefaultIdentifierButNotTheExecutable) {
  // --info may replace the default identifier, but replacing CFBundleExecutable is refused before
  // the bundle folder is created.
  ASSERT_EQ(
      pack({"build", kMinimal, "-o", at("A"), "--info", "CFBundleIdentifier=org.example.a"}).status,
      0);
  EXPECT_EQ(plistAt(at("A/Info.plist")).objectForKey("CFBundleIdentifier").stringValue(),
            "org.example.a");
  expectOneLineFailure(
      pack({"build", kMinimal, "-o", at("B"), "--info", "CFBundleExecutable=other"}),
      "CFBundleExecutable", "--info CFBundleExecutable");
  EXPECT_FALSE(fs::exists(at("B")));
}

TEST_F(PackTest, RebuildReplacesTheBundleFilesAndKeepsTheRest) {
  // First build; a user file and a damaged menu are then put into the bundle before the rebuild.
  ASSERT_EQ(pack({"build", kMinimal, "-o", at("App"), "--set", "zediravi.ov.width=640"}).status, 0);
  writeFile(at("App/notes.txt"), "mine");
  writeFile(at("App/Resources/MainMenu.plist"), "stale");
  const Outcome run = pack({"build", kMinimal, "-o", at("App"), "--set", "zediravi.ov.width=800"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Files the packager does not write survive a rebuild, while files it does write, such as the
  // menu, are replaced.
  EXPECT_EQ(readText(at("App/notes.txt")), "mine");
  EXPECT_TRUE(plistAt(at("App/Resources/MainMenu.plist")).isDictionary());
  expectSameValue(
      unscrambledPackage(at("App/Resources/.stub.qtz")).objectForKey("zediravi.ov.width"),
      Value::integer(800), "rebuilt width");
}

TEST_F(PackTest, NeverWritesIntoWhatIsNotABundle) {
  struct Case {
    std::string name;
    void (*prepare)(const std::string& path);
    bool succeeds;
  };
  // Only an empty or missing folder, or an earlier bundle, may be written to. A folder holding
  // other files, or a plain file, is refused and left as it was.
  const Case cases[] = {
      {"empty folder", [](const std::string& p) { fs::create_directories(p); }, true},
      {"folder with the user's files",
       [](const std::string& p) { writeFile(p + "/thesis.txt", "years of work"); }, false},
      {"a file", [](const std::string& p) { writeFile(p, "years of work"); }, false},
  };
  for (const Case& c : cases) {
    // &c - cases is the case's index, which gives each case its own target: t-0, t-1 or t-2.
    const std::string target = at("t-" + std::to_string(&c - cases));
    c.prepare(target);
    const Outcome run = pack({"build", kMinimal, "-o", target});
    if (c.succeeds) {
      EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
      continue;
    }
    expectOneLineFailure(run, target, c.name);
    // In the plain-file case the target itself is the user's file.
    const std::string userFile = fs::is_directory(target) ? target + "/thesis.txt" : target;
    EXPECT_EQ(readText(userFile), "years of work") << c.name;
    EXPECT_FALSE(fs::exists(target + "/Info.plist")) << c.name;
  }
}

TEST_F(PackTest, BuildRefusesABrokenCompositionAndWritesNothing) {
  struct Case {
    std::string name;
    std::string composition;
    std::vector<std::string> extra;
    std::string fragment;
  };
  // In the last case the source is valid, but --set inputs=7 replaces its inputs array with an
  // integer, and the result is refused the same way.
  const Case cases[] = {
      {"unknown type",
       compositionWithInputs("<dict><key>key</key><string>x</string>"
                             "<key>type</key><string>Vector</string></dict>"),
       {},
       "inputs.x.type"},
      {"not a property list", "not a plist", {}, "not a property list"},
      {"--set breaks it", compositionWithInputs(""), {"--set", "inputs=7"}, "inputs"},
  };
  for (const Case& c : cases) {
    const std::string source = at("c-" + std::to_string(&c - cases) + ".plist");
    const std::string bundle = at("b-" + std::to_string(&c - cases));
    writeFile(source, c.composition);
    std::vector<std::string> arguments{"build", source, "-o", bundle};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    expectOneLineFailure(pack(arguments), c.fragment, c.name);
    // The composition is checked before the bundle folder is made, so no failure leaves one
    // behind.
    EXPECT_FALSE(fs::exists(bundle)) << c.name;
  }
}

TEST_F(PackTest, PlugInsAreCopiedWholeAndReplacedOnRebuild) {
  // A plug-in with a nested file and a relative symlink; the copy must keep the link as a link.
  writeFile(at("src/Glow.plugin/Info.plist"), "info");
  writeFile(at("src/Glow.plugin/lib/deep/libglow.so"), "version 1");
  fs::create_symlink("lib/deep/libglow.so", at("src/Glow.plugin/current"));
  ASSERT_EQ(pack({"build", kMinimal, "-o", at("App"), "--plugin", at("src/Glow.plugin")}).status,
            0);
  EXPECT_EQ(readText(at("App/PlugIns/Glow.plugin/Info.plist")), "info");
  EXPECT_EQ(readText(at("App/PlugIns/Glow.plugin/lib/deep/libglow.so")), "version 1");
  EXPECT_TRUE(fs::is_symlink(at("App/PlugIns/Glow.plugin/current")));

  // Second round: the link is removed at the source, the library is changed, and the plug-in path
  // is given with a trailing slash, which still names Glow.plugin.
  fs::remove(at("src/Glow.plugin/current"));
  writeFile(at("src/Glow.plugin/lib/deep/libglow.so"), "version 2");
  ASSERT_EQ(pack({"build", kMinimal, "-o", at("App"), "--plugin", at("src/Glow.plugin/")}).status,
            0);
  EXPECT_EQ(readText(at("App/PlugIns/Glow.plugin/lib/deep/libglow.so")), "version 2");
  // symlink_status looks at the link itself, so even a dangling link left in the copy would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("App/PlugIns/Glow.plugin/current"))))
      << "the old copy was merged, not replaced";
  // Nothing but the new copy is left in PlugIns, neither a temporary folder nor an old one.
  for (const auto& entry : fs::directory_iterator(at("App/PlugIns")))
    EXPECT_EQ(entry.path().filename(), "Glow.plugin") << "left behind: " << entry.path();
}

TEST_F(PackTest, BadPlugInsAreRefusedBeforeAnythingIsWritten) {
  writeFile(at("Glow.plugin/Info.plist"), "info");
  writeFile(at("other/Glow.plugin/Info.plist"), "info");
  writeFile(at("Tools/Info.plist"), "info");
  writeFile(at("File.plugin"), "a file");
  struct Case {
    std::string name;
    std::vector<std::string> plugins;
    std::string fragment;
  };
  // Tools has an Info.plist but not the .plugin suffix, so the message shows the expected
  // Name.plugin form. Two plug-ins with the same folder name are refused even when their paths
  // differ.
  const Case cases[] = {
      {"missing", {at("Missing.plugin")}, "Missing.plugin"},
      {"a file", {at("File.plugin")}, "File.plugin"},
      {"not named .plugin", {at("Tools")}, "Name.plugin"},
      {"the same name twice", {at("Glow.plugin"), at("other/Glow.plugin")}, "twice"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"build", kMinimal, "-o", at("App")};
    for (const std::string& p : c.plugins) arguments.insert(arguments.end(), {"--plugin", p});
    expectOneLineFailure(pack(arguments), c.fragment, c.name);
    // Every refusal happens before App is created.
    EXPECT_FALSE(fs::exists(at("App"))) << c.name;
  }
}

TEST_F(PackTest, UnpackGivesTheCompositionBack) {
  // Values of each kind the round trip must keep: text that needs XML escaping, raw data, a
  // negative integer, and a real with no exact binary form.
  const Value composition = Value::dictionary({
      {"protocols", Value::array({})},
      {"inputs", Value::array({Value::dictionary({{"key", Value::string("on")},
                                                  {"type", Value::string("Boolean")},
                                                  {"default", Value::boolean(true)}})})},
      {"title", Value::string("Δ ünïcode & <markup>")},
      {"blob", Value::data({0, 1, 2, 0xff})},
      {"count", Value::integer(-7)},
      {"ratio", Value::real(0.1)},
  });
  struct Case {
    std::string name;
    PropertyListFormat format;
  };
  // The same composition is given once as an XML property list and once as a binary one.
  for (const Case& c :
       {Case{"XML", PropertyListFormat::XML}, Case{"binary", PropertyListFormat::Binary}}) {
    const std::string source = at(c.name + ".plist");
    const std::string bundle = at(c.name + "-App");
    const std::optional<Bytes> bytes = dataFromPropertyList(composition, c.format);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(NSData(*bytes).writeToFile(source));
    ASSERT_EQ(pack({"build", source, "-o", bundle}).status, 0) << c.name;

    // unpack always writes XML, whatever form the source had.
    ASSERT_EQ(pack({"unpack", bundle, "-o", at(c.name + "-out.plist")}).status, 0) << c.name;
    const std::string written = readText(at(c.name + "-out.plist"));
    EXPECT_EQ(written.rfind("<?xml", 0), 0u) << c.name << ": not XML";
    EXPECT_TRUE(plistAt(at(c.name + "-out.plist")).isEqual(composition)) << c.name;

    // The package file itself, to standard output.
    const Outcome toStdout = pack({"unpack", bundle + "/Resources/.stub.qtz"});
    // Without -o, unpacking the package file itself writes the same XML to stdout.
    ASSERT_EQ(toStdout.status, 0) << c.name << ": " << toStdout.err;
    EXPECT_EQ(toStdout.out, written) << c.name;
  }
}

TEST_F(PackTest, UnpackRefusesWhatIsNoPackage) {
  // A fixed seed, so the random bytes are the same on every run; each draw is truncated to one
  // byte.
  std::mt19937 rng(7);
  std::string garbage(3000, '\0');
  for (char& ch : garbage) ch = static_cast<char>(rng());
  writeFile(at("garbage.qtz"), garbage);
  ASSERT_EQ(pack({"build", kMinimal, "-o", at("App")}).status, 0);
  const std::string package = readText(at("App/Resources/.stub.qtz"));
  // The first half of a real package: a valid start that ends too soon.
  writeFile(at("half.qtz"), package.substr(0, package.size() / 2));
  fs::create_directories(at("Empty"));
  struct Case {
    std::string name;
    std::string path;
    std::string fragment;
  };
  // An unscrambled composition is also reported as damaged, and a folder without a package is
  // reported as missing.
  const Case cases[] = {
      {"random bytes", at("garbage.qtz"), "damaged"},
      {"cut in half", at("half.qtz"), "damaged"},
      {"folder without a package", at("Empty"), "no such file"},
      {"plain composition", kMinimal, "damaged"},
  };
  for (const Case& c : cases) {
    const Outcome run = pack({"unpack", c.path, "-o", at("out.plist")});
    expectOneLineFailure(run, c.fragment, c.name);
    // A refused unpack never creates its output file.
    EXPECT_FALSE(fs::exists(at("out.plist"))) << c.name;
  }
}

TEST_F(PackTest, ScrambleIsThePackageKeystreamAndItsOwnInverse) {
  // Lengths around the vector block sizes and one long enough for every lane.
  for (const size_t length :
       {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{4097}, size_t{100003}}) {
    // Seeded with the length, so each length has its own reproducible bytes.
    std::mt19937 rng(static_cast<uint32_t>(length));
    std::string plain(length, '\0');
    for (char& ch : plain) ch = static_cast<char>(rng());
    writeFile(at("plain"), plain);
    // Applied once, scramble must equal unscramblePackage's output for the same bytes; applied
    // again, it must restore the input, so it is its own inverse.
    ASSERT_EQ(pack({"scramble", at("plain"), at("once")}).status, 0) << length;
    ASSERT_EQ(pack({"scramble", at("once"), at("twice")}).status, 0) << length;

    std::string expected = plain;
    // The player's unscrambler, run in place over a copy, gives the expected scrambled bytes.
    unscramblePackage(reinterpret_cast<uint8_t*>(expected.data()),
                      static_cast<uint32_t>(expected.size()));
    EXPECT_TRUE(readText(at("once")) == expected) << length;
    EXPECT_TRUE(readText(at("twice")) == plain) << length;
  }
  // In place: the output replaces the input only once it is complete.
  writeFile(at("same"), "some bytes");
  // Run twice with input and output at the same path, so the file must end exactly as it started.
  ASSERT_EQ(pack({"scramble", at("same"), at("same")}).status, 0);
  ASSERT_EQ(pack({"scramble", at("same"), at("same")}).status, 0);
  EXPECT_EQ(readText(at("same")), "some bytes");
}

TEST_F(PackTest, CheckNamesThePlaceOfEveryProblem) {
  // Builds one input dictionary with a key, a type and any further raw entries.
  auto input = [](const std::string& key, const std::string& type, const std::string& rest) {
    return "<dict><key>key</key><string>" + key + "</string><key>type</key><string>" + type +
           "</string>" + rest + "</dict>";
  };
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::string> places;  // one expected line per entry, in order
  };
  const Case cases[] = {
      {"not a property list", "hello, world", {"not a property list (line 1, column 1: "}},
      {"not a dictionary",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
       {"not a dictionary"}},
      {"input without key",
       compositionWithInputs("<dict><key>type</key><string>Number</string></dict>"),
       {"inputs[0].key"}},
      {"unknown type", compositionWithInputs(input("x", "Vector", "")), {"inputs.x.type"}},
      {"duplicate key",
       compositionWithInputs(input("speed", "Number", "") + input("speed", "Boolean", "")),
       {"inputs.speed: the key is used twice"}},
      {"colour of two numbers",
       compositionWithInputs(
           input("tint", "Color", "<key>default</key><array><real>1</real><real>0</real></array>")),
       {"inputs.tint.default"}},
      {"min above max",
       compositionWithInputs(input(
           "n", "Number", "<key>min</key><integer>5</integer><key>max</key><integer>4</integer>")),
       {"inputs.n: min is above max"}},
      {"menu items on a Number",
       compositionWithInputs(
           input("n", "Number", "<key>menuItems</key><array><string>a</string></array>")),
       {"inputs.n.menuItems"}},
      {"every problem, not just the first",
       compositionWithInputs(input("a", "Vector", "") +
                             input("b", "Index",
                                   "<key>min</key><integer>3</integer>"
                                   "<key>max</key><integer>1</integer>")),
       {"inputs.a.type", "inputs.b: min is above max"}},
  };
  for (const Case& c : cases) {
    const std::string file = at("case-" + std::to_string(&c - cases) + ".plist");
    writeFile(file, c.file);
    // Every case here fails with status 1 and prints one line per problem.
    expectCheckReport(pack({"check", file}), file, 1, c.places, c.name);
  }
}

// Values that decode but that an input reads otherwise than written: each is a warning with its
// place, the check still passes; the readings the engine makes on purpose pass without a word.
TEST_F(PackTest, CheckWarnsOfValuesAnInputReadsOtherwise) {
  // Builds one patch: its id, its class, and raw extra entries such as settings or input values.
  auto patch = [](const std::string& id, const std::string& cls, const std::string& rest = "") {
    return "<dict><key>id</key><string>" + id + "</string><key>class</key><string>" + cls +
           "</string>" + rest + "</dict>";
  };
  auto values = [](const std::string& entries) {
    return "<key>inputs</key><dict>" + entries + "</dict>";
  };
  // A connection from one port to another, each written as patch.port or as a published port's
  // key.
  auto link = [](const std::string& from, const std::string& to) {
    return "<dict><key>from</key><string>" + from + "</string><key>to</key><string>" + to +
           "</string></dict>";
  };
  auto port = [](const std::string& key, const std::string& type) {
    return "<dict><key>key</key><string>" + key + "</string><key>type</key><string>" + type +
           "</string></dict>";
  };
  // A full composition with published inputs and outputs, patches and connections, any of which
  // may be empty.
  auto composition = [](const std::string& patches, const std::string& connections,
                        const std::string& inputs = "", const std::string& outputs = "") {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>inputs</key><array>" + inputs +
           "</array><key>outputs</key><array>" + outputs + "</array><key>patches</key><array>" +
           patches + "</array><key>connections</key><array>" + connections +
           "</array></dict></plist>";
  };
  const std::string image = patch("logo", "Image");
  const std::string math =
      patch("m", "Math", "<key>settings</key><dict><key>expression</key><string>1</string></dict>");
  // A script reads a number on a String input as its text.
  const std::string script = patch(
      "s", "Script",
      "<key>settings</key><dict><key>inputs</key><dict><key>label</key><string>String</string>"
      "</dict><key>source</key><string>function main(inputs) return {} end</string></dict>" +
          values("<key>label</key><integer>7</integer>"));
  struct Case {
    std::string name;
    std::string file;
    int status;
    std::vector<std::string> lines;  // a fragment of each line of the report, in order
  };
  // In the last case dot comes before bad, yet the problem line comes before the warning, and the
  // one problem makes the status 1 despite the warning.
  const Case cases[] = {
      {"a string on a Number input",
       composition(patch("dot", "Sprite", values("<key>x</key><string>left</string>")), ""),
       0,
       {"patches.dot.inputs.x: warning: \"left\" (read as 0) on a Number input",
        "ok, with 1 warning"}},
      {"a colour by its name",
       composition(patch("bg", "Clear", values("<key>color</key><string>red</string>")), ""),
       0,
       {"patches.bg.inputs.color: warning: \"red\" on a Color input", "ok, with 1 warning"}},
      {"an Image output into a Number input",
       composition(image + patch("dot", "Sprite"), link("logo.image", "dot.x")),
       0,
       {"connections[0]: warning: logo.image gives an Image to dot.x, a Number input",
        "ok, with 1 warning"}},
      {"a published String into a Boolean input",
       composition(patch("dot", "Sprite"), link("flag", "dot.enabled"), port("flag", "String")),
       0,
       {"connections[0]: warning: flag gives a String to dot.enabled, a Boolean input",
        "ok, with 1 warning"}},
      {"a Color into a published Number output",
       composition("", link("tint", "level"), port("tint", "Color"), port("level", "Number")),
       0,
       {"connections[0]: warning: tint gives a Color to level, a Number output",
        "ok, with 1 warning"}},
      {"a value inside an iterator",
       composition(patch("it", "Iterator",
                         "<key>patches</key><array>" +
                             patch("s", "Sprite", values("<key>width</key><data>AA==</data>")) +
                             "</array>"),
                   ""),
       0,
       {"patches.it.patches.s.inputs.width: warning: data on a Number input",
        "ok, with 1 warning"}},
      {"a number into a Text patch's string",
       composition(math + patch("t", "Text"), link("m.result", "t.string")),
       0,
       {"connections[0]: warning: m.result gives a Number to t.string, a String input, which "
        "takes a string",
        "ok, with 1 warning"}},
      {"every reading made on purpose",
       composition(math + patch("t", "Text") + patch("lfo", "LFO") + script +
                       patch("member", "StructureMember") +
                       patch("dot", "Sprite",
                             values("<key>y</key><true/><key>width</key><integer>1</integer>"
                                    "<key>color</key><dict><key>red</key><real>1</real></dict>")) +
                       patch("bg", "Clear",
                             values("<key>color</key><array><real>1</real><integer>0</integer>"
                                    "<real>0</real></array>")),
                   link("m.result", "s.label") + link("lfo.value", "dot.enabled") +
                       link("step", "dot.x") + link("member.value", "dot.height") +
                       link("title", "member.structure") + link("t.image", "dot.image"),
                   port("step", "Index") + port("title", "String")),
       0,
       {"ok"}},
      {"a problem and a warning",
       composition(patch("dot", "Sprite", values("<key>x</key><string>left</string>")) +
                       patch("bad", "Nothing"),
                   ""),
       1,
       {"patches.bad.class", "patches.dot.inputs.x: warning:"}},
  };
  for (const Case& c : cases) {
    const std::string file = at("warn-" + std::to_string(&c - cases) + ".plist");
    writeFile(file, c.file);
    // Warnings alone leave the status at 0, and the report ends with a line that counts them.
    expectCheckReport(pack({"check", file}), file, c.status, c.lines, c.name);
  }

  // `build` makes the bundle and says so in one line on stderr, naming the first warning.
  const std::string file = at("warn-build.plist");
  // Two warnings, with bg's first in patch order.
  writeFile(file, composition(patch("bg", "Clear", values("<key>color</key><string>red</string>")) +
                                  patch("dot", "Sprite", values("<key>x</key><string>a</string>")),
                              ""));
  const Outcome built = pack({"build", file, "-o", at("Warned")});
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(fs::exists(at("Warned/Warned")));
  const std::vector<std::string> lines = linesOf(built.err);
  // build shows only the first warning and points to check for the other one.
  ASSERT_EQ(lines.size(), 1u) << built.err;
  EXPECT_NE(lines[0].find("patches.bg.inputs.color: warning:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("(and 1 more: zidazuvad-pack check " + file + ")"), std::string::npos)
      << lines[0];
}

TEST_F(PackTest, CheckPassesTheExample) {
  const Outcome run = pack({"check", kMinimal});
  EXPECT_EQ(run.status, 0) << run.out;
  // A clean file gives exactly one line: the path and ok.
  EXPECT_EQ(run.out, kMinimal + ": ok\n");
}

TEST_F(PackTest, UsageErrorsAreOneLineOnStderr) {
  // The same output path is used for every case, and none of the failures may create it.
  const std::string out = at("Out");
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string fragment;
  };
  // For the bundle at the root, / has no last path component to serve as a name, so the message
  // mentions the name.
  const Case cases[] = {
      {"no command", {}, "no command"},
      {"unknown command", {"frobnicate"}, "unknown command"},
      {"build without -o", {"build", kMinimal}, "-o BUNDLE is required"},
      {"-o without its value", {"build", kMinimal, "-o"}, "-o needs a value"},
      {"-o twice", {"build", kMinimal, "-o", out, "-o", out}, "-o is given twice"},
      {"unknown option", {"build", kMinimal, "-o", out, "--frob", "x"}, "unknown option --frob"},
      {"unreadable input", {"build", at("missing.plist"), "-o", out}, "no such file"},
      {"input is a folder", {"build", dir_.path(), "-o", out}, "is a folder"},
      {"--set without =", {"build", kMinimal, "-o", out, "--set", "width"}, "KEY=VALUE"},
      {"--set with an empty key", {"build", kMinimal, "-o", out, "--set", "=x"}, "key is empty"},
      {"--name with a slash", {"build", kMinimal, "-o", out, "--name", "a/b"}, "a/b"},
      {"bundle at the root", {"build", kMinimal, "-o", "/"}, "name"},
      {"scramble with one operand", {"scramble", kMinimal}, "missing operand"},
      {"scramble unreadable input", {"scramble", at("missing"), out}, "no such file"},
      {"unpack without operand", {"unpack"}, "missing operand"},
      {"check with two operands", {"check", kMinimal, kMinimal}, "too many operands"},
      {"check unreadable input", {"check", at("missing.plist")}, "no such file"},
      {"check-bundle without operand", {"check-bundle"}, "missing operand"},
      {"check-bundle of no folder", {"check-bundle", at("missing")}, "no bundle folder"},
      {"check-bundle of a folder without executable", {"check-bundle", dir_.path()}, "no bundle"},
  };
  for (const Case& c : cases) {
    const Outcome run = pack(c.arguments);
    expectOneLineFailure(run, c.fragment, c.name);
    // Usage errors write nothing to stdout.
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

// Without a display, and for a file that cannot play, play refuses before it writes a bundle or
// starts a player: it says why and leaves nothing in the temporary folder.
TEST_F(PackTest, PlayRefusesWhatCannotPlayAndLeavesNothingBehind) {
  // Sets the environment the children inherit for the rest of this test: DISPLAY is removed and
  // TMPDIR points at the test's tmp folder. The destructor puts back what was there, unsetting
  // TMPDIR when it had no earlier value; DISPLAY is set again only if it had one.
  struct Environment {
    std::optional<std::string> display, tmpdir;
    Environment(const std::string& tmp) {
      if (const char* d = std::getenv("DISPLAY")) display = d;
      if (const char* t = std::getenv("TMPDIR")) tmpdir = t;
      unsetenv("DISPLAY");
      setenv("TMPDIR", tmp.c_str(), 1);
    }
    ~Environment() {
      if (display) setenv("DISPLAY", display->c_str(), 1);
      if (tmpdir)
        setenv("TMPDIR", tmpdir->c_str(), 1);
      else
        unsetenv("TMPDIR");
    }
  };
  fs::create_directories(at("tmp"));
  const Environment environment(at("tmp"));
  const std::string broken = at("broken.plist");
  // The first input has a key but no type, and the second has no key, so play must list both
  // problems, in input order, before its own line.
  writeFile(broken, compositionWithInputs("<dict><key>key</key><string>x</string></dict>"
                                          "<dict><key>type</key><string>Number</string></dict>"));
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> problems;  // lines before the tool's own, in order
    std::string fragment;               // in the tool's own line
  };
  const Case cases[] = {
      {"no such file", {"play", at("missing.plist")}, {}, "no such file"},
      {"every problem of a file that does not decode",
       {"play", broken},
       {broken + ": inputs.x.type", broken + ": inputs[1].key"},
       "does not decode"},
      {"--set breaks it", {"play", kMinimal, "--set", "inputs=7"}, {}, "after --set"},
      {"no display to play on", {"play", kMinimal}, {}, "DISPLAY"},
      {"no operand", {"play"}, {}, "missing operand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = pack(c.arguments);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = linesOf(run.err);
    // The problem lines come first, then exactly one line from the tool itself.
    ASSERT_EQ(lines.size(), c.problems.size() + 1) << run.err;
    for (size_t i = 0; i < c.problems.size(); ++i)
      EXPECT_EQ(lines[i].rfind(c.problems[i], 0), 0u) << lines[i];
    EXPECT_EQ(lines.back().rfind("zidazuvad-pack: ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(c.fragment), std::string::npos) << lines.back();
    // play leaves TMPDIR empty for every refusal.
    EXPECT_TRUE(fs::is_empty(at("tmp")));
  }
}

TEST_F(PackTest, AMissingPlayerIsReportedAndNothingIsWritten) {
  // A packager that was copied away from the player it ships.
  fs::create_directories(at("bin"));
  // Alone in bin/, the copy finds no player beside it, so the failure names bin/zidazuvad and says
  // it is missing.
  fs::copy_file(kPack, at("bin/zidazuvad-pack"));
  const Outcome run =
      runProgram(at("bin/zidazuvad-pack"), {"build", kMinimal, "-o", at("App")}, dir_.path());
  expectOneLineFailure(run, at("bin/zidazuvad"), "no player");
  EXPECT_NE(run.err.find("missing"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(at("App")));
}

// ---------------------------------------------------------------------------------------------
// Shader files and shaders that do not compile

// A shader file is a composition to every command: built, checked and previewed as found, its
// own uniforms published.
TEST_F(PackTest, ShaderFilesAreCompositions) {
  // time and resolution are not published; only speed, with its default of 2.0, becomes an input.
  const std::string shader = at("wave.frag");
  writeFile(shader,
            "#ifdef GL_ES\nprecision mediump float;\n#endif\n"
            "uniform float time;\nuniform vec2 resolution;\nuniform float speed = 2.0;\n"
            "void main() {\n"
            "  vec2 p = gl_FragCoord.xy / resolution;\n"
            "  gl_FragColor = vec4(p, 0.5 + 0.5 * sin(time * speed), 1.0);\n}\n");
  const Outcome checked = pack({"check", shader});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, shader + ": ok\n");

  // A 32x16 picture at time 1.
  const Outcome previewed =
      pack({"preview", shader, "--time", "1", "--size", "32x16", "-o", at("wave.png")});
  ASSERT_EQ(previewed.status, 0) << previewed.err;
  std::string error;
  std::optional<ImageData> picture = imageFromFile(at("wave.png"), &error);
  ASSERT_TRUE(picture) << error;
  // Opaque, and the gradient the shader draws: red grows to the right, green upwards.
  const uint8_t* topRight = &picture->rgba[(31) * 4];
  const uint8_t* bottomLeft = &picture->rgba[(15 * 32) * 4];
  // Worked numbers: rows run top down with width 32, so byte offset 31*4 is the top row's last
  // pixel and 15*32*4 is the bottom row's first. At pixel centres, p is about (0.98, 0.97) at the
  // top right, near 250 in both channels, and about (0.016, 0.031) at the bottom left, near 4 and
  // 8, inside the 240 and 16 bounds.
  EXPECT_EQ(topRight[3], 255);
  EXPECT_EQ(bottomLeft[3], 255);
  EXPECT_GT(topRight[0], 240);
  EXPECT_GT(topRight[1], 240);
  EXPECT_LT(bottomLeft[0], 16);
  EXPECT_LT(bottomLeft[1], 16);

  const Outcome built = pack({"build", shader, "-o", at("Wave")});
  ASSERT_EQ(built.status, 0) << built.err;
  const Value package = unscrambledPackage(at("Wave/Resources/.stub.qtz"));
  const Value inputs = package.objectForKey("inputs");
  // The shader's one own uniform is the package's only input.
  ASSERT_EQ(inputs.count(), 1u) << package.description();
  EXPECT_EQ(inputs.objectAtIndex(0).objectForKey("key").stringValue(), "speed");
  EXPECT_EQ(inputs.objectAtIndex(0).objectForKey("default").doubleValue(), 2);
  // The second patch of the generated composition is the Shader patch.
  EXPECT_EQ(package.objectForKey("patches").objectAtIndex(1).objectForKey("class").stringValue(),
            "Shader");
}

// A shader that does not compile is a failure everywhere it can be seen before playing: check
// names the file, the patch and the author's line with status 1; preview says the same on
// stderr, exits 1 and writes no picture.
TEST_F(PackTest, ShadersThatDoNotCompileFailCheckAndPreview) {
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::string expected;  // after "FILE: "
  };
  const Case cases[] = {
      {"shader file", "broken.glsl",
       "void mainImage(out vec4 c, in vec2 p) {\n  c = vec4(p / iResolution.xy, 0.0, 1.0);\n"
       "  c.rgb *= brightness;\n}\n",
       "patch shader: line 3: error: `brightness' undeclared"},
      {"Shader patch in a composition", "broken.plist",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>patches</key><array><dict>"
       "<key>id</key><string>wave</string><key>class</key><string>Shader</string>"
       "<key>settings</key><dict><key>source</key><string>void main() {\n"
       "  fragColor = vec3(1.0);\n}</string></dict></dict></array></dict></plist>",
       "patch wave: line 2: error:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = at(c.file);
    writeFile(file, c.text);
    const Outcome checked = pack({"check", file});
    EXPECT_EQ(checked.status, 1);
    const std::vector<std::string> lines = linesOf(checked.out);
    ASSERT_EQ(lines.size(), 1u) << checked.out;
    EXPECT_EQ(lines[0].rfind(file + ": " + c.expected, 0), 0u) << lines[0];

    const std::string png = at("frame.png");
    const Outcome previewed = pack({"preview", file, "--time", "0", "--size", "8x8", "-o", png});
    // preview reports the same text as check, as its single stderr line.
    expectOneLineFailure(previewed, file + ": " + c.expected, "preview");
    // The picture path is shared by both cases, and neither may write it.
    EXPECT_FALSE(fs::exists(png));
  }
}

}  // namespace

// A composition that uses a plug-in's patch class checks and builds once the plug-in is named.
TEST_F(PackTest, PlugInPatchClassesAreKnownToCheckAndBuild) {
  testing_support::makePlugIn(at("src/Doubler.plugin"), "test_plugin", Value::boolean(true));
  writeFile(at("uses.plist"),
            "<plist version=\"1.0\"><dict><key>patches</key><array><dict><key>id</key><string>d"
            "</string><key>class</key><string>Doubler</string></dict></array></dict></plist>");
  // Without --plugin the class Doubler is unknown, and this is reported at patches.d.class.
  Outcome without = pack({"check", at("uses.plist")});
  EXPECT_EQ(without.status, 1);
  EXPECT_NE(without.out.find("patches.d.class"), std::string::npos) << without.out;
  EXPECT_EQ(pack({"check", at("uses.plist"), "--plugin", at("src/Doubler.plugin")}).status, 0);
  EXPECT_EQ(pack({"build", at("uses.plist"), "-o", at("App"), "--plugin", at("src/Doubler.plugin")})
                .status,
            0);
  // The plug-in folder, including plugin.so, is copied into the bundle.
  EXPECT_TRUE(fs::exists(at("App/PlugIns/Doubler.plugin/plugin.so")));
}

// Images a composition names by file travel with it into Resources/.
TEST_F(PackTest, ResourcesAreCopiedIntoTheBundle) {
  writeFile(at("art/dot.png"), "png bytes");
  // --resource copies the file into Resources under its own name. A missing file is refused, and
  // so is one named like a file the bundle writes itself; App3 is then not created.
  ASSERT_EQ(pack({"build", kMinimal, "-o", at("App"), "--resource", at("art/dot.png")}).status, 0);
  EXPECT_EQ(readText(at("App/Resources/dot.png")), "png bytes");
  expectOneLineFailure(pack({"build", kMinimal, "-o", at("App2"), "--resource", at("missing.png")}),
                       "missing.png", "missing resource");
  writeFile(at("art/MainMenu.plist"), "x");
  expectOneLineFailure(
      pack({"build", kMinimal, "-o", at("App3"), "--resource", at("art/MainMenu.plist")}),
      "MainMenu.plist", "the bundle's own name");
  EXPECT_FALSE(fs::exists(at("App3")));
}

// A plug-in's libraries travel in lib/ like the player's: here Lua's shared library, which the
// player itself does not load (it has Lua linked in). lib/ is the packager's: a rebuild leaves
// exactly what the new bundle needs there, including what the plug-ins it keeps need.
TEST_F(PackTest, PlugInLibrariesAreCarriedAndLibIsRebuiltWhole) {
  testing_support::makePlugIn(at("src/Lua.plugin"), "lua_plugin");
  ASSERT_EQ(pack({"build", kMinimal, "-o", at("App")}).status, 0);
  // Without the plug-in, the bundle carries no Lua library.
  EXPECT_FALSE(fs::exists(at("App/lib/liblua5.4.so.0")));

  const Outcome with = pack({"build", kMinimal, "-o", at("App"), "--plugin", at("src/Lua.plugin")});
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_TRUE(fs::exists(at("App/lib/liblua5.4.so.0")));
  EXPECT_TRUE(fs::exists(at("App/lib/liblua5.4-0.copyright")));

  writeFile(at("App/lib/libstale.so.1"), "from an older build");
  writeFile(at("App/notes.txt"), "mine");
  // Rebuild without --plugin: the plug-in already in App/PlugIns is kept and lib is rebuilt whole.
  // So its library stays, the stale file goes, and the user file outside lib survives.
  const Outcome kept = pack({"build", kMinimal, "-o", at("App")});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(fs::exists(at("App/lib/liblua5.4.so.0"))) << "the kept plug-in needs it";
  EXPECT_FALSE(fs::exists(at("App/lib/libstale.so.1")));
  EXPECT_EQ(readText(at("App/notes.txt")), "mine");

  fs::remove_all(at("App/PlugIns/Lua.plugin"));
  // Once the plug-in is removed, a rebuild drops its library but keeps the player's own.
  ASSERT_EQ(pack({"build", kMinimal, "-o", at("App")}).status, 0);
  EXPECT_FALSE(fs::exists(at("App/lib/liblua5.4.so.0")));
  EXPECT_TRUE(fs::exists(at("App/lib/libplist-2.0.so.3")));
  // No file or folder with .partial in its name is left at the bundle's top level.
  for (const auto& entry : fs::directory_iterator(at("App")))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
        << "left behind: " << entry.path();
}

// check-bundle names each file that will not load, here or on another desktop, and why.
TEST_F(PackTest, CheckBundleNamesEveryLibraryProblem) {
  ASSERT_EQ(pack({"build", kMinimal, "-o", at("Built/App")}).status, 0);
  // Folder of prebuilt libraries used by these cases.
  const std::string lib = ZZ_TEST_LIB_DIR;
  struct Case {
    std::string name;
    std::function<void(const std::string& bundle)> change;
    std::vector<std::string> problems;  // one fragment per expected line; none: the bundle is ok
  };
  // Puts a plug-in straight into the bundle's PlugIns rather than through --plugin, so no build
  // checks it first.
  const auto plugIn = [](const std::string& bundle, const std::string& library) {
    testing_support::makePlugIn(bundle + "/PlugIns/P.plugin", library);
  };
  // Copies the new or old variant of the versioned library into lib under the soname the plug-in
  // needs.
  const auto carryVersioned = [lib](const std::string& bundle, const std::string& which) {
    fs::copy_file(lib + "/libzz_versioned_" + which + ".so", bundle + "/lib/libzz_versioned.so.1");
  };
  const Case cases[] = {
      {"as built", [](const std::string&) {}, {}},
      {"a carried library taken out",
       [](const std::string& b) { fs::remove(b + "/lib/libplist-2.0.so.3"); },
       {"App: needs libplist-2.0.so.3, which this machine has ("}},
      {"the desktop's GL library carried",
       [](const std::string& b) {
         fs::copy_file(fs::canonical("/usr/lib/x86_64-linux-gnu/libGL.so.1"),
                       b + "/lib/libGL.so.1");
       },
       {"lib/libGL.so.1: the desktop's own library"}},
      {"a plug-in that needs glibc 2.36",
       [&](const std::string& b) { plugIn(b, "new_glibc_plugin"); },
       {"PlugIns/P.plugin/plugin.so: needs GLIBC_2.36 from libc.so.6, newer than glibc 2.34"}},
      {"a plug-in whose library is nowhere",
       [&](const std::string& b) { plugIn(b, "versioned_user"); },
       {"PlugIns/P.plugin/plugin.so: needs libzz_versioned.so.1, which is neither in the bundle "
        "nor on this machine"}},
      {"a plug-in whose library is carried",
       [&](const std::string& b) {
         plugIn(b, "versioned_user");
         carryVersioned(b, "new");
       },
       {}},
      {"a plug-in that needs a version the carried library lacks",
       [&](const std::string& b) {
         plugIn(b, "versioned_user");
         carryVersioned(b, "old");
       },
       {"PlugIns/P.plugin/plugin.so: needs ZZ_2 from libzz_versioned.so.1, which "
        "lib/libzz_versioned.so.1 does not define"}},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh copy of the built bundle in its own folder, so changes never pile
    // up across cases.
    const std::string bundle = at("case-" + std::to_string(&c - cases) + "/App");
    fs::create_directories(fs::path(bundle).parent_path());
    fs::copy(at("Built/App"), bundle, fs::copy_options::recursive);
    c.change(bundle);
    const Outcome run = pack({"check-bundle", bundle});
    // check-bundle reports on stdout even when it finds problems, and stderr stays empty.
    EXPECT_EQ(run.err, "") << c.name;
    const std::vector<std::string> lines = linesOf(run.out);
    if (c.problems.empty()) {
      EXPECT_EQ(run.status, 0) << c.name << ": " << run.out;
      EXPECT_EQ(run.out, bundle + ": ok\n") << c.name;
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.name;
    ASSERT_EQ(lines.size(), c.problems.size()) << c.name << ":\n" << run.out;
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind(bundle + "/" + c.problems[i], 0), 0u)
          << c.name << ": expected \"" << c.problems[i] << "\" in: " << lines[i];
  }
}

// A bundle that would not play elsewhere is reported as a failure, not handed over as done.
TEST_F(PackTest, BuildFailsWhenTheBundleWillNotPlayEverywhere) {
  testing_support::makePlugIn(at("src/New.plugin"), "new_glibc_plugin");
  // The build is not handed over as done, and its single stderr line also names the glibc symbol
  // version.
  const Outcome run = pack({"build", kMinimal, "-o", at("App"), "--plugin", at("src/New.plugin")});
  expectOneLineFailure(run, "will not play everywhere", "a plug-in that needs glibc 2.36");
  EXPECT_NE(run.err.find("GLIBC_2.36"), std::string::npos) << run.err;
}
