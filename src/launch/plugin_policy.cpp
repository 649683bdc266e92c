#include "launch/plugin_policy.h"

LoadPlugInAtPathIMP savedLoadPlugInAtPath = nullptr;

namespace {

// The two system plug-ins the engine may always load, compared literally and case-sensitively.
const char* const kSystemPrefix = "/System/Library/";
const char* const kFirstSystemSuffix = "QuartzComposer.framework/Resources/ExtraPatches.plugin";
const char* const kSecondSystemSuffix = "/Graphics/Quartz Composer Patches/Backdrops.plugin";
const char* const kFlagKey = "GFPlugIn";
const char* const kRegistrationSuffix = "plugin";

// Every step of the chain may yield nothing; nothing reads as false.
bool plugInFlag(const std::string& path) {
  auto bundle = NSBundle::bundleWithPath(path);
  if (!bundle) return false;
  return bundle->infoDictionary().objectForKey(kFlagKey).boolValue();
}

}  // namespace

BOOL restrictedLoadPlugInAtPath(id receiver, SEL selector, const std::string& path) {
  bool systemPlugIn = hasPrefix(path, kSystemPrefix) &&
                      (hasSuffix(path, kFirstSystemSuffix) || hasSuffix(path, kSecondSystemSuffix));
  // A plain string prefix: a sibling folder whose name starts with the built-in folder's name
  // passes too, and its flag decides.
  if (!systemPlugIn && !hasPrefix(path, NSBundle::mainBundle()->builtInPlugInsPath())) return NO;
  if (!plugInFlag(path)) return NO;
  return savedLoadPlugInAtPath(receiver, selector, path);
}

void loadBuiltInPlugInsOnly(id receiver, SEL) {
  std::string folder = NSBundle::mainBundle()->builtInPlugInsPath();
  SEL load = sel_registerName("loadPlugInAtPath:");
  for (const std::string& entry : NSFileManager::defaultManager()->enumeratorAtPath(folder)) {
    if (pathComponents(entry).size() != 1) continue;
    if (!hasSuffix(entry, kRegistrationSuffix)) continue;
    std::string full = stringByAppendingPathComponent(folder, entry);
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
