// The plug-in admission policy and the registration scan, with recording stand-ins for the
// engine's previous implementations, and end to end with real plug-in libraries.
#include "launch/plugin_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "composition/plugin_loader.h"
#include "test_support.h"

namespace {

using testing_support::makePlugIn;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writePlist;

// One intercepted call to the engine's previous loadPlugInAtPath: implementation, kept so tests
// can check that receiver, selector and path were passed through unchanged.
struct SavedCall {
  id receiver;
  SEL selector;
  std::string path;
};
std::vector<SavedCall> savedCalls;
// Installed as savedLoadPlugInAtPath so that the policy's forwarded loads are recorded instead of
// reaching the engine; it answers YES, so a forwarded load reads as a successful one.
BOOL recordingLoad(id receiver, SEL selector, const std::string& path) {
  savedCalls.push_back({receiver, selector, path});
  return YES;
}

// Receives the registration scan's loadPlugInAtPath: messages.
struct ScanReceiver : objc_object {};
std::vector<std::string> scannedPaths;
// Answers NO for every path, so the scan's outcome is judged only by which paths reach this
// function, collected in scannedPaths.
BOOL recordScan(id, SEL, const std::string& path) {
  scannedPaths.push_back(path);
  return NO;
}
void setupScanReceiver(Class cls) {
  // The type string `c@:@` describes a BOOL result taking the receiver, the selector and one
  // object argument.
  class_addClassMethod(cls, sel_registerName("loadPlugInAtPath:"), imp_cast(&recordScan), "c@:@");
}
// Tests find this class by name with objc_getClass, so this name must match the one they look up.
const RuntimeClass<ScanReceiver> scanReceiverClass("PolicyTestScanReceiver", "NSObject",
                                                   &setupScanReceiver);

// Sets or clears the GFPlugIn flag of the plug-in at `path`, keeping the rest of its Info.plist.
void setPlugInFlag(const std::string& path, bool flag) {
  const std::string file = path + "/Info.plist";
  // Dereferences the parsed dictionary directly, so the plug-in must already have an Info.plist
  // that reads as a dictionary; every other key is written back unchanged.
  Value::DictionaryT info = *propertyListFromFile(file).dictionaryPtr();
  info["GFPlugIn"] = Value::boolean(flag);
  writePlist(file, Value::dictionary(info));
}

class PlugInPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh temporary app as its main bundle, so the built-in plug-ins folder
    // derived from it starts empty.
    NSBundle::setMainBundlePath(app.path());
    builtIn = NSBundle::mainBundle()->builtInPlugInsPath();
    savedCalls.clear();
    scannedPaths.clear();
    // The previous forwarding target is saved before recordingLoad is installed and put back in
    // TearDown, so the global does not leak into other tests.
    previous = savedLoadPlugInAtPath;
    savedLoadPlugInAtPath = &recordingLoad;
  }
  void TearDown() override { savedLoadPlugInAtPath = previous; }

  TempDir app;
  std::string builtIn;
  LoadPlugInAtPathIMP previous = nullptr;
};

// Admission needs a path directly inside the built-in folder and a GFPlugIn flag; the string "YES"
// counts as set, while NO or a missing flag refuses.
TEST_F(PlugInPolicy, AdmitsByPathThenByFlag) {
  makePlugIn(builtIn + "/Flagged.plugin", "test_plugin", Value::boolean(true));
  makePlugIn(builtIn + "/Unflagged.plugin");
  makePlugIn(builtIn + "/FlagNo.plugin", "test_plugin", Value::boolean(false));
  makePlugIn(builtIn + "/FlagString.plugin", "test_plugin", Value::string("YES"));
  makePlugIn(builtIn + "2/Sibling.plugin", "test_plugin", Value::boolean(true));
  makePlugIn(app / "Elsewhere/Outside.plugin", "test_plugin", Value::boolean(true));

  struct Case {
    std::string path;
    bool loads;
  } cases[] = {
      {builtIn + "/Flagged.plugin", true},
      {builtIn + "/Unflagged.plugin", false},
      {builtIn + "/FlagNo.plugin", false},
      {builtIn + "/FlagString.plugin", true},
      // A sibling folder whose name begins with the built-in folder's is not inside it.
      {builtIn + "2/Sibling.plugin", false},
      {app / "Elsewhere/Outside.plugin", false},
      {builtIn + "/Missing.plugin", false},
      // System plug-ins: admitted by path, but nothing exists there on this machine, so the
      // flag reads as absent.
      {"/System/Library/Frameworks/QuartzComposer.framework/Resources/ExtraPatches.plugin", false},
      {"/System/Library/Graphics/Quartz Composer Patches/Backdrops.plugin", false},
      {"/Library/Graphics/Quartz Composer Patches/Backdrops.plugin", false},
      {"/System/Library/Graphics/Quartz Composer Patches/Other.plugin", false},
      {"/system/library/Graphics/Quartz Composer Patches/Backdrops.plugin", false},
  };
  id receiver = sharedNodeManager();
  SEL selector = sel_registerName("loadPlugInAtPath:");
  for (const Case& c : cases) {
    // Cleared for each case so the size check counts only this case's forwarded call; a refused
    // path must not reach the previous implementation at all.
    savedCalls.clear();
    EXPECT_EQ(restrictedLoadPlugInAtPath(receiver, selector, c.path), c.loads) << c.path;
    ASSERT_EQ(savedCalls.size(), c.loads ? 1u : 0u) << c.path;
    if (c.loads) {
      EXPECT_EQ(savedCalls[0].receiver, receiver);
      EXPECT_EQ(savedCalls[0].selector, selector);
      EXPECT_EQ(savedCalls[0].path, c.path);
    }
  }
}

TEST_F(PlugInPolicy, RegistrationScanTakesOnlyUnflaggedEntriesDirectlyInTheFolder) {
  makePlugIn(builtIn + "/A.plugin");
  makePlugIn(builtIn + "/B.plugin", "test_plugin", Value::boolean(true));
  makePlugIn(builtIn + "/Sub/C.plugin");
  makePlugIn(builtIn + "/D.bundle");
  makePlugIn(builtIn + "/F.PlugIn");
  writeFile(builtIn + "/Eplugin", "not a bundle");

  Class receiver = objc_getClass("PolicyTestScanReceiver");
  // Only A.plugin is taken: flagged B is left to the node manager, C sits in a subfolder, D and F
  // lack the exact lowercase `.plugin` extension, and Eplugin is a plain file without the dot.
  loadBuiltInPlugInsOnly(objc_classAsObject(receiver),
                         sel_registerName("loadAndRegisterAllPlugIns"));
  EXPECT_EQ(scannedPaths, (std::vector<std::string>{builtIn + "/A.plugin"}));
}

// Where a plug-in's folder and library really lie decides, not how the path reads: links and
// ".." that lead out of the bundle are refused by the policy and skipped by the registration
// scan, and placements that stay inside still load.
TEST(PlugInPlacement, OnlyWhatReallyLiesInTheBundleLoads) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // Builds the placement in a fresh bundle (with `outside` beside it) and answers the path
    // the engine asks for.
    std::function<std::string(const std::string& plugIns, const std::string& outside)> place;
    bool loads;
  } cases[] = {
      {"a plug-in folder in PlugIns",
       [](const std::string& plugIns, const std::string&) {
         makePlugIn(plugIns + "/Good.plugin");
         return plugIns + "/Good.plugin";
       },
       true},
      {"a link in PlugIns to another plug-in there",
       [](const std::string& plugIns, const std::string&) {
         makePlugIn(plugIns + "/Good.plugin");
         // A relative link resolves inside PlugIns, so its real location stays in the bundle and
         // it loads.
         fs::create_directory_symlink("Good.plugin", plugIns + "/Alias.plugin");
         return plugIns + "/Alias.plugin";
       },
       true},
      {"a library linked to a file inside its plug-in",
       [](const std::string& plugIns, const std::string&) {
         makePlugIn(plugIns + "/Linked.plugin");
         fs::create_directory(plugIns + "/Linked.plugin/lib");
         fs::rename(plugIns + "/Linked.plugin/plugin.so", plugIns + "/Linked.plugin/lib/real.so");
         // The library is a relative link to a file inside the same plug-in folder, which still
         // counts as inside.
         fs::create_symlink("lib/real.so", plugIns + "/Linked.plugin/plugin.so");
         return plugIns + "/Linked.plugin";
       },
       true},
      {"a link in PlugIns to a plug-in outside the bundle",
       [](const std::string& plugIns, const std::string& outside) {
         makePlugIn(outside + "/Evil.plugin");
         fs::create_directories(plugIns);
         fs::create_directory_symlink(outside + "/Evil.plugin", plugIns + "/Evil.plugin");
         return plugIns + "/Evil.plugin";
       },
       false},
      {"PlugIns itself a link to a folder outside the bundle",
       [](const std::string& plugIns, const std::string& outside) {
         makePlugIn(outside + "/Evil.plugin");
         // Here the PlugIns folder itself is the link, so even a correctly named path under it
         // really lies outside the bundle.
         fs::create_directory_symlink(outside, plugIns);
         return plugIns + "/Evil.plugin";
       },
       false},
      {"a library that is a link to a file outside the bundle",
       [](const std::string& plugIns, const std::string& outside) {
         makePlugIn(outside + "/Evil.plugin");
         makePlugIn(plugIns + "/Innocent.plugin");
         fs::remove(plugIns + "/Innocent.plugin/plugin.so");
         fs::create_symlink(outside + "/Evil.plugin/plugin.so",
                            plugIns + "/Innocent.plugin/plugin.so");
         return plugIns + "/Innocent.plugin";
       },
       false},
      {"a library named with .. out of the bundle",
       [](const std::string& plugIns, const std::string& outside) {
         makePlugIn(outside + "/Evil.plugin");
         makePlugIn(plugIns + "/Climber.plugin");
         // Rewrites the Info.plist so that CFBundleExecutable climbs out with `..`; the folder is
         // inside, but its library is not.
         writePlist(plugIns + "/Climber.plugin/Info.plist",
                    Value::dictionary({{"CFBundleExecutable",
                                        Value::string("../../../outside/Evil.plugin/plugin.so")},
                                       {"GFPlugIn", Value::boolean(true)}}));
         return plugIns + "/Climber.plugin";
       },
       false},
      {"a path with .. from PlugIns to a folder outside",
       [](const std::string& plugIns, const std::string& outside) {
         makePlugIn(outside + "/Evil.plugin");
         fs::create_directories(plugIns);
         // The path's text begins with the PlugIns folder but leads out through `..`.
         return plugIns + "/../../outside/Evil.plugin";
       },
       false},
      {"a folder named without the extension's dot",
       [](const std::string& plugIns, const std::string&) {
         makePlugIn(plugIns + "/Evilplugin");
         return plugIns + "/Evilplugin";
       },
       false},
      {"a link named .plugin to a folder in PlugIns named otherwise",
       [](const std::string& plugIns, const std::string&) {
         makePlugIn(plugIns + "/Hidden.bundle");
         // The link's name has the right extension but its target's name does not, and the test
         // expects the target to decide.
         fs::create_directory_symlink("Hidden.bundle", plugIns + "/Shown.plugin");
         return plugIns + "/Shown.plugin";
       },
       false},
  };
  id receiver = sharedNodeManager();
  SEL selector = sel_registerName("loadPlugInAtPath:");
  Class scanner = objc_getClass("PolicyTestScanReceiver");
  // This test has no fixture, so it saves and restores the forwarding target itself around the
  // loop.
  const LoadPlugInAtPathIMP previous = savedLoadPlugInAtPath;
  savedLoadPlugInAtPath = &recordingLoad;
  for (const Case& c : cases) {
    TempDir dir;
    const std::string app = dir / "App";
    fs::create_directories(app);
    // Each case gets its own directory with App as the main bundle and `outside` beside it, so one
    // case's placements cannot affect another.
    NSBundle::setMainBundlePath(app);
    const std::string path = c.place(NSBundle::mainBundle()->builtInPlugInsPath(), dir / "outside");

    // As a node-manager plug-in (flagged) through the policy...
    setPlugInFlag(path, true);
    // With the flag set, the path goes through the policy; the same placement is then checked
    // unflagged through the scan, and both routes must match the expected outcome.
    savedCalls.clear();
    EXPECT_EQ(restrictedLoadPlugInAtPath(receiver, selector, path), c.loads) << c.name;
    EXPECT_EQ(savedCalls.size(), c.loads ? 1u : 0u) << c.name;
    // ...and as a plain plug-in (unflagged) found by the registration scan.
    setPlugInFlag(path, false);
    scannedPaths.clear();
    // Scans the whole built-in folder, then looks for this case's path among those sent to the
    // receiver.
    loadBuiltInPlugInsOnly(objc_classAsObject(scanner), nullptr);
    const bool scanned =
        std::find(scannedPaths.begin(), scannedPaths.end(), path) != scannedPaths.end();
    EXPECT_EQ(scanned, c.loads) << c.name;
  }
  savedLoadPlugInAtPath = previous;
}

// No plug-in is made here, so the built-in folder does not exist and the scan must send nothing.
TEST_F(PlugInPolicy, RegistrationScanOfAMissingFolderLoadsNothing) {
  Class receiver = objc_getClass("PolicyTestScanReceiver");
  loadBuiltInPlugInsOnly(objc_classAsObject(receiver), nullptr);
  EXPECT_TRUE(scannedPaths.empty());
}

// Looks a path up among the plug-ins the loader reports as loaded.
bool isLoaded(const std::string& path) {
  for (const LoadedPlugIn& p : loadedPlugIns())
    if (p.path == path) return true;
  return false;
}

// The launch installs the policy on the engine's real classes; plug-ins then load (or not)
// through the engine's own requests.
TEST_F(PlugInPolicy, InstalledOnTheEngineItDecidesRealLoads) {
  // Restores the engine's own target first, because installing the policy saves the current
  // implementation into savedLoadPlugInAtPath.
  savedLoadPlugInAtPath = previous;
  Class nodeManager = objc_getClass("GFNodeManager");
  Class plugIn = objc_getClass("QCPlugIn");
  SEL load = sel_registerName("loadPlugInAtPath:");
  SEL scan = sel_registerName("loadAndRegisterAllPlugIns");
  Method loadMethod = class_getInstanceMethod(nodeManager, load);
  Method scanMethod = class_getClassMethod(plugIn, scan);
  // The engine's implementations are captured before installation, so they can be compared with
  // what the policy saves and put back at the end.
  IMP engineLoad = method_getImplementation(loadMethod);
  IMP engineScan = method_getImplementation(scanMethod);

  installRegistrationScan();
  installPlugInPolicy();
  // After installation, the policy holds the engine's load as its forwarding target, and both
  // methods point at the policy's functions.
  EXPECT_EQ(reinterpret_cast<IMP>(savedLoadPlugInAtPath), engineLoad);
  EXPECT_EQ(method_getImplementation(loadMethod), imp_cast(&restrictedLoadPlugInAtPath));
  EXPECT_EQ(method_getImplementation(scanMethod), imp_cast(&loadBuiltInPlugInsOnly));

  makePlugIn(builtIn + "/Node.plugin", "test_plugin", Value::boolean(true));
  makePlugIn(builtIn + "/Unflagged.plugin");
  makePlugIn(builtIn + "/Refusing.plugin", "refusing_plugin", Value::boolean(true));
  // System.plugin and User.plugin are flagged but lie outside the built-in folder.
  makePlugIn(app / "system/System.plugin", "test_plugin", Value::boolean(true));
  makePlugIn(app / "user/User.plugin", "test_plugin", Value::boolean(true));

  // What set-up asks for: the built-in folder through the node manager.
  objc_sendClass<void, const std::string&>(objc_getClass("QCPatch"),
                                           sel_registerName("loadPlugInsInFolder:"), builtIn);
  EXPECT_TRUE(isLoaded(builtIn + "/Node.plugin"));
  EXPECT_FALSE(isLoaded(builtIn + "/Refusing.plugin"));  // admitted, but its entry said no
  // Unflagged bundles are not node-manager plug-ins...
  EXPECT_FALSE((objc_send<BOOL, const std::string&>(sharedNodeManager(), load,
                                                    builtIn + "/Unflagged.plugin")));
  // ...the registration scan takes them, through QCPlugIn. (The engine's first use may have
  // run the scan already; loading is idempotent.)
  objc_sendClass(plugIn, scan);
  EXPECT_TRUE(isLoaded(builtIn + "/Unflagged.plugin"));

  // The node manager's own search of the system and per-user folders is refused.
  setSystemPlugInFolders({app / "system", app / "user"});
  // Every bundle the node manager's own search would find in these folders is offered to the
  // installed load and must be refused.
  for (const std::string& folder : systemPlugInFolders())
    for (const std::string& path : plugInBundlesInFolder(folder))
      EXPECT_FALSE((objc_send<BOOL, const std::string&>(sharedNodeManager(), load, path)));
  EXPECT_FALSE(isLoaded(app / "system/System.plugin"));
  EXPECT_FALSE(isLoaded(app / "user/User.plugin"));

  for (const LoadedPlugIn& p : loadedPlugIns()) {
    // The loaded record carries a name that differs from both the folder name and the library name
    // given to makePlugIn.
    if (p.path == builtIn + "/Node.plugin") {
      EXPECT_EQ(p.name, "test-plugin");
    }
  }

  // Puts the engine's implementations and the forwarding target back, so later tests see the
  // engine unchanged.
  method_setImplementation(loadMethod, engineLoad);
  method_setImplementation(scanMethod, engineScan);
  savedLoadPlugInAtPath = previous;
}

}  // namespace
