/*
 * Loads plug-in libraries from `*.plugin` bundles and installs three runtime classes, QCPlugIn,
 * GFNodeManager and QCPatch, whose loading methods all end in `loadPlugInBundle`. Loading always
 * goes through a selector sent at run time, so a method installed over `loadPlugInAtPath:` decides
 * what is loaded. `engineFirstUse` runs once: it sends `loadAndRegisterAllPlugIns` to QCPlugIn,
 * then offers every bundle in the system folders to the shared node manager. `loadPlugInBundle`
 * holds `loaderMutex`, skips paths already recorded, runs the library's entry point with a host
 * table, and records the plug-in only when the entry point accepts.
 */
#include "composition/plugin_loader.h"

#include <dlfcn.h>

#include <mutex>

#include "composition/engine_composition.h"
#include "composition/plugin_api.h"
#include "composition/plugin_patch.h"

namespace {

// Guards the loaded list and `folderOverride`; it is not recursive, so code running under it must
// not call back into the functions here that lock it.
std::mutex loaderMutex;
std::vector<LoadedPlugIn>& loaded() {
  // Allocated once and never destroyed, so the list stays usable while other statics are being
  // destroyed.
  static auto* list = new std::vector<LoadedPlugIn>;
  return *list;
}
// Null until `setSystemPlugInFolders` is called; read and replaced only under `loaderMutex`.
std::vector<std::string>* folderOverride = nullptr;

// `context` is the `LoadedPlugIn` record handed to the entry point, so each line is prefixed with
// the plug-in's current name; a null message logs as empty.
void hostLog(void* context, const char* message) {
  NSLog("%s: %s", static_cast<LoadedPlugIn*>(context)->name.c_str(), message ? message : "");
}
// A null or empty name is ignored, which keeps the bundle's folder name.
void hostSetName(void* context, const char* name) {
  if (name && *name) static_cast<LoadedPlugIn*>(context)->name = name;
}
// The context is not used: patch classes are registered globally, not per plug-in record.
int hostRegisterPatchClass(void*, const ZZPatchClass* patchClass) {
  return registerPlugInPatchClass(patchClass) ? 1 : 0;
}

// -[GFNodeManager loadPlugInAtPath:] as the engine ships it: load whatever it is given. The
// player replaces it at launch with its own admission policy.
BOOL nodeManagerLoadPlugInAtPath(id, SEL, const std::string& path) {
  // Accepts any path; the admission rule lives entirely in whatever replaces this method.
  return loadPlugInBundle(path);
}

// +[QCPlugIn loadPlugInAtPath:]
BOOL plugInLoadPlugInAtPath(id, SEL, const std::string& path) { return loadPlugInBundle(path); }

// +[QCPlugIn loadAndRegisterAllPlugIns] as shipped: every plug-in folder the engine knows. The
// player replaces it at launch, so this runs only in programs that do not.
void plugInLoadAndRegisterAll(id cls, SEL) {
  // Sent as a message to the class rather than called directly, so a replaced `loadPlugInAtPath:`
  // on QCPlugIn applies here too.
  SEL load = sel_registerName("loadPlugInAtPath:");
  for (const std::string& folder : systemPlugInFolders())
    for (const std::string& path : plugInBundlesInFolder(folder))
      objc_send<BOOL, const std::string&>(cls, load, path);
}

// +[QCPatch loadPlugInsInFolder:]: each bundle goes through the node manager.
void patchLoadPlugInsInFolder(id, SEL, const std::string& folder) {
  // Runs the one-time startup loading before this folder is handled; later calls return at once
  // because of the `call_once`.
  engineFirstUse();
  SEL load = sel_registerName("loadPlugInAtPath:");
  for (const std::string& path : plugInBundlesInFolder(folder))
    objc_send<BOOL, const std::string&>(sharedNodeManager(), load, path);
}

id nodeManagerShared(id, SEL) { return sharedNodeManager(); }

struct QCPlugInObject : objc_object {};
struct QCPatchObject : objc_object {};

void setupNodeManager(Class cls) {
  class_addMethod(cls, sel_registerName("loadPlugInAtPath:"),
                  imp_cast(&nodeManagerLoadPlugInAtPath), "c@:@");
  class_addClassMethod(cls, sel_registerName("sharedManager"), imp_cast(&nodeManagerShared), "@@:");
}
void setupPlugIn(Class cls) {
  class_addClassMethod(cls, sel_registerName("loadPlugInAtPath:"),
                       imp_cast(&plugInLoadPlugInAtPath), "c@:@");
  class_addClassMethod(cls, sel_registerName("loadAndRegisterAllPlugIns"),
                       imp_cast(&plugInLoadAndRegisterAll), "v@:");
}
void setupPatch(Class cls) {
  class_addClassMethod(cls, sel_registerName("loadPlugInsInFolder:"),
                       imp_cast(&patchLoadPlugInsInFolder), "v@:@");
}

const RuntimeClass<GFNodeManager> nodeManagerClass("GFNodeManager", "NSObject", &setupNodeManager);
const RuntimeClass<QCPlugInObject> plugInClass("QCPlugIn", "NSObject", &setupPlugIn);
const RuntimeClass<QCPatchObject> patchClass("QCPatch", "NSObject", &setupPatch);

}  // namespace

id sharedNodeManager() {
  // Created on the first call and never released; function-local static initialisation makes that
  // first call thread-safe.
  static id manager = class_createInstance(zzClassOf<GFNodeManager>());
  return manager;
}

std::vector<std::string> systemPlugInFolders() {
  std::lock_guard lock(loaderMutex);
  // A copy of the override is returned, so the caller never holds a reference into state that
  // `setSystemPlugInFolders` may replace.
  if (folderOverride) return *folderOverride;
  std::vector<std::string> folders{"/usr/lib/zidazuvad/plugins"};
  // The per-user folder is added only when a home directory is known; otherwise just the system
  // folder is returned.
  if (std::string home = NSHomeDirectory(); !home.empty())
    folders.push_back(home + "/.local/share/zidazuvad/plugins");
  return folders;
}

void setSystemPlugInFolders(std::vector<std::string> folders) {
  std::lock_guard lock(loaderMutex);
  // Replaced under the lock, so a concurrent `systemPlugInFolders` sees either the old list or the
  // new one.
  delete folderOverride;
  folderOverride = new std::vector<std::string>(std::move(folders));
}

std::vector<std::string> plugInBundlesInFolder(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& entry : NSFileManager::defaultManager()->enumeratorAtPath(folder)) {
    // Entries with a '/' lie in subfolders, so only bundles directly inside `folder` whose names
    // end in ".plugin" are kept.
    if (entry.find('/') != std::string::npos || !hasSuffix(entry, ".plugin")) continue;
    out.push_back(stringByAppendingPathComponent(folder, entry));
  }
  return out;
}

std::vector<LoadedPlugIn> loadedPlugIns() {
  std::lock_guard lock(loaderMutex);
  return loaded();
}

bool loadPlugInBundle(const std::string& path) {
  std::lock_guard lock(loaderMutex);
  // Paths are compared as exact strings; a path seen before counts as loaded and returns true
  // without running anything.
  for (const LoadedPlugIn& p : loaded())
    if (p.path == path) return true;

  auto bundle = NSBundle::bundleWithPath(path);
  std::string library = bundle ? bundle->executablePath() : std::string();
  if (library.empty()) {
    NSLog("Plug-in %s not loaded: no Info.plist naming its library", path.c_str());
    return false;
  }
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL keeps
  // the library's symbols from resolving symbols in other libraries.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    NSLog("Plug-in %s not loaded: %s", path.c_str(), dlerror());
    return false;
  }
  auto entry = reinterpret_cast<ZZPlugInEntryPoint>(dlsym(handle, ZZ_PLUGIN_ENTRY_POINT));
  if (entry == nullptr) {
    NSLog("Plug-in %s not loaded: its library has no %s", path.c_str(), ZZ_PLUGIN_ENTRY_POINT);
    dlclose(handle);
    return false;
  }
  // The name starts as the bundle folder's name, e.g. "/usr/lib/zidazuvad/plugins/Foo.plugin"
  // gives "Foo.plugin", until the plug-in calls setName.
  LoadedPlugIn record{path, lastPathComponent(path)};
  // The host's context is this local record, so setName during the entry call changes the name
  // that is stored below.
  ZZPlugInHost host{ZZ_PLUGIN_API_VERSION, sizeof(ZZPlugInHost),   &record, &hostLog,
                    &hostSetName,          &hostRegisterPatchClass};
  // The entry point runs with `loaderMutex` held; patch classes it registers are kept even if it
  // then returns non-zero.
  int status = entry(&host);
  if (status != 0) {
    NSLog("Plug-in %s refused to load (status %d)", path.c_str(), status);
    dlclose(handle);
    return false;
  }
  // Libraries stay loaded for the life of the process: their code may be referenced anywhere.
  loaded().push_back(std::move(record));
  return true;
}

void engineFirstUse() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The class is looked up by name, so whatever method is installed on QCPlugIn at this point is
    // the one that runs.
    Class plugIn = objc_getClass("QCPlugIn");
    objc_sendClass(plugIn, sel_registerName("loadAndRegisterAllPlugIns"));
    // The node manager looks in the system-wide and per-user folders as well; whatever policy
    // is installed on loadPlugInAtPath: decides what of it loads.
    SEL load = sel_registerName("loadPlugInAtPath:");
    for (const std::string& folder : systemPlugInFolders())
      for (const std::string& path : plugInBundlesInFolder(folder))
        objc_send<BOOL, const std::string&>(sharedNodeManager(), load, path);
  });
}
