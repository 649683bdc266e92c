#include "launch/plugin_policy.h"

LoadPlugInAtPathIMP savedLoadPlugInAtPath = nullptr;

namespace {

// The two system plug-ins the engine may always load, compared literally and case-sensitively.
const char* const kSystemPrefix = "/System/Library/";
const char* const kFirstSystemSuffix = "QuartzComposer.framework/Resources/ExtraPatches.plugin";
const char* const kSecondSystemSuffix = "/Graphics/Quartz Composer Patches/Backdrops.plugin";
const char* const kFlagKey = "GFPlugIn";
const char* const kPlugInExtension = "plugin";

// Every step of the chain may yield nothing; nothing reads as false.
bool plugInFlag(const std::string& path) {
  auto bundle = NSBundle::bundleWithPath(path);
  if (!bundle) return false;
  return bundle->infoDictionary().objectForKey(kFlagKey).boolValue();
}

bool isInside(const std::string& path, const std::string& folder) {
  return !path.empty() && !folder.empty() && hasPrefix(path, folder + "/");
}

// A plug-in of the bundle's own: a Name.plugin folder that really lies in the built-in plug-ins
// folder, which really lies in the bundle, with its library there too. Every path is taken with
// its symbolic links and ".." resolved, so neither a link (to the plug-in, to the folder, to the
// library) nor a relative library name leads out of the bundle.
bool isBuiltInPlugIn(const std::string& path) {
  NSBundle* main = NSBundle::mainBundle();
  const std::string folder = resolvedPath(main->builtInPlugInsPath());
  if (!isInside(folder, resolvedPath(main->bundlePath()))) return false;
  const std::string plugIn = resolvedPath(path);
  if (!isInside(plugIn, folder) || pathExtension(plugIn) != kPlugInExtension ||
      pathExtension(path) != kPlugInExtension)
    return false;
  auto bundle = NSBundle::bundleWithPath(plugIn);
  return bundle && isInside(resolvedPath(bundle->executablePath()), folder);
}

}  // namespace

BOOL restrictedLoadPlugInAtPath(id receiver, SEL selector, const std::string& path) {
  bool systemPlugIn = hasPrefix(path, kSystemPrefix) &&
                      (hasSuffix(path, kFirstSystemSuffix) || hasSuffix(path, kSecondSystemSuffix));
  // The system plug-ins are named literally; the bundle's own are checked where they really lie.
  if (!systemPlugIn && !isBuiltInPlugIn(path)) return NO;
  if (!plugInFlag(path)) return NO;
  return savedLoadPlugInAtPath(receiver, selector, path);
}

void loadBuiltInPlugInsOnly(id receiver, SEL) {
  std::string folder = NSBundle::mainBundle()->builtInPlugInsPath();
  SEL load = sel_registerName("loadPlugInAtPath:");
  for (const std::string& entry : NSFileManager::defaultManager()->enumeratorAtPath(folder)) {
    if (pathComponents(entry).size() != 1) continue;
    std::string full = stringByAppendingPathComponent(folder, entry);
    // The scan's loads bypass the policy, so they get the same placement test.
    if (!isBuiltInPlugIn(full)) continue;
    // Node-manager plug-ins load only through the policy above.
    if (plugInFlag(full)) continue;
    objc_send<BOOL, const std::string&>(receiver, load, full);
  }
}

void installRegistrationScan() {
  Class plugIn = objc_getClass("QCPlugIn");
  Method m = class_getClassMethod(plugIn, sel_registerName("loadAndRegisterAllPlugIns"));
  method_setImplementation(m, imp_cast(&loadBuiltInPlugInsOnly));
}

void installPlugInPolicy() {
  Class nodeManager = objc_getClass("GFNodeManager");
  Method m = class_getInstanceMethod(nodeManager, sel_registerName("loadPlugInAtPath:"));
  savedLoadPlugInAtPath = reinterpret_cast<LoadPlugInAtPathIMP>(method_getImplementation(m));
  method_setImplementation(m, imp_cast(&restrictedLoadPlugInAtPath));
}
