// Loading plug-in libraries, and the classes through which the engine asks for it:
// QCPlugIn (class methods), GFNodeManager (the node manager) and QCPatch.
#pragma once

#include <string>
#include <vector>

#include "platform/composition.h"

struct LoadedPlugIn {
  std::string path;  // the Name.plugin folder
  std::string name;  // as the plug-in named itself; the folder's name otherwise
};

// dlopens the library that the bundle's Info.plist names and runs its entry point. YES when the
// plug-in is loaded (now or before); NO, with one line in the log, when it cannot be.
bool loadPlugInBundle(const std::string& path);
std::vector<LoadedPlugIn> loadedPlugIns();

// Folders that the node manager searches besides the application's own plug-ins
// (/usr/lib/zidazuvad/plugins and ~/.local/share/zidazuvad/plugins unless replaced).
std::vector<std::string> systemPlugInFolders();
void setSystemPlugInFolders(std::vector<std::string> folders);  // tests
// Every *.plugin directly inside `folder`, in name order.
std::vector<std::string> plugInBundlesInFolder(const std::string& folder);

struct GFNodeManager : objc_object {};
id sharedNodeManager();
