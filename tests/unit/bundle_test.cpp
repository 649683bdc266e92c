/*
 * Tests NSBundle and NSFileManager against files written into a fresh TempDir. NSBundle derives
 * its paths from the bundle folder and Info.plist, looks resources up under Resources and
 * translations in Localizable.strings, and treats damaged files as absent. NSFileManager
 * enumerates recursively with relative paths, sizes files and creates nested folders.
 */
#include <gtest/gtest.h>

#include "platform/foundation.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writePlist;

// The folder named here is never created, yet every path is still derived from it: the executable
// is the folder plus its own last name, and PlugIns sits inside it.
TEST(Bundle, MainBundleIsTheFolderOfTheExecutable) {
  TempDir dir;
  NSBundle::setMainBundlePath(dir / "Aurora");
  NSBundle* main = NSBundle::mainBundle();
  EXPECT_EQ(main->bundlePath(), dir / "Aurora");
  EXPECT_EQ(main->executablePath(), dir / "Aurora/Aurora");
  EXPECT_EQ(main->builtInPlugInsPath(), dir / "Aurora/PlugIns");
  EXPECT_EQ(main->infoDictionary(), Value());  // no Info.plist: nothing, not an error
}

TEST(Bundle, ResourcesInfoAndLocalisation) {
  TempDir dir;
  // CFBundleExecutable is relative and is resolved against the bundle folder, as checked below.
  writePlist(dir / "Info.plist",
             Value::dictionary({{"CFBundleIdentifier", Value::string("org.example.sky")},
                                {"CFBundleExecutable", Value::string("lib/sky.so")}}));
  // The resource name starts with a dot, so the lookup must not mistake that dot for the start of
  // an extension.
  writeFile(dir / "Resources/.stub.qtz", "x");
  writeFile(dir / "Resources/MainMenu.plist", "x");
  writePlist(dir / "Resources/Localizable.strings",
             Value::dictionary({{"Hello...", Value::string("Bonjour...")}}));
  auto bundle = NSBundle::bundleWithPath(dir.path());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundleIdentifier(), "org.example.sky");
  EXPECT_EQ(bundle->executablePath(), dir / "lib/sky.so");
  EXPECT_EQ(bundle->pathForResource(".stub", "qtz"), dir / "Resources/.stub.qtz");
  EXPECT_EQ(bundle->pathForResource("MainMenu", "plist"), dir / "Resources/MainMenu.plist");
  EXPECT_EQ(bundle->pathForResource("Missing", "plist"), std::nullopt);

  // Arguments are key, fallback and table. A key found gives its translation; a missing key gives
  // the fallback if non-empty, else the key; a table that does not exist, such as "Other", gives
  // the key.
  EXPECT_EQ(bundle->localizedStringForKey("Hello...", "", ""), "Bonjour...");
  EXPECT_EQ(bundle->localizedStringForKey("Untranslated", "", ""), "Untranslated");
  EXPECT_EQ(bundle->localizedStringForKey("Untranslated", "Fallback", ""), "Fallback");
  EXPECT_EQ(bundle->localizedStringForKey("Hello...", "", "Other"), "Hello...");

  // Only an existing folder makes a bundle; a missing path or a plain file gives nullptr.
  EXPECT_EQ(NSBundle::bundleWithPath(dir / "nothing"), nullptr);
  EXPECT_EQ(NSBundle::bundleWithPath(dir / "Info.plist"), nullptr);  // a file, not a folder
}

TEST(Bundle, DamagedInfoAndStringsReadAsAbsent) {
  TempDir dir;
  // Truncated XML and a strings entry without its closing semicolon cannot be parsed; both read as
  // no file at all.
  writeFile(dir / "Info.plist", "<plist><dict><key>x</key>");
  writeFile(dir / "Resources/Localizable.strings", "\"a\" = \"b\"");
  NSBundle bundle(dir.path());
  EXPECT_TRUE(bundle.infoDictionary().isNull());
  EXPECT_EQ(bundle.bundleIdentifier(), "");
  EXPECT_EQ(bundle.executablePath(), "");
  EXPECT_EQ(bundle.localizedStringForKey("a", "", ""), "a");
}

TEST(FileManager, EnumeratesRecursivelyWithRelativePaths) {
  TempDir dir;
  writeFile(dir / "b/inner/deep.txt", "");
  writeFile(dir / "a.plugin/Info.plist", "");
  writeFile(dir / "c", "");
  // A symlink back to the root: "loop" appears once with nothing under it, so enumeration does not
  // follow it and cannot recurse forever.
  std::filesystem::create_symlink(dir.path(), dir / "loop");
  auto* fm = NSFileManager::defaultManager();
  // Paths are relative to the root, sorted, each folder listed before its contents.
  EXPECT_EQ(fm->enumeratorAtPath(dir.path()),
            (std::vector<std::string>{"a.plugin", "a.plugin/Info.plist", "b", "b/inner",
                                      "b/inner/deep.txt", "c", "loop"}));
  EXPECT_TRUE(fm->enumeratorAtPath(dir / "missing").empty());
  EXPECT_EQ(fm->fileSizeAtPath(dir / "c"), 0u);
  // A directory has no file size, while an empty file has size 0.
  EXPECT_EQ(fm->fileSizeAtPath(dir / "b"), std::nullopt);
  // Creates the missing intermediate folders x and x/y as well.
  EXPECT_TRUE(fm->createDirectoryAtPath(dir / "x/y/z"));
  bool isDir = false;
  EXPECT_TRUE(fm->fileExistsAtPath(dir / "x/y/z", &isDir));
  EXPECT_TRUE(isDir);
}

}  // namespace
