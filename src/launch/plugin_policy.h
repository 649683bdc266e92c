// Which plug-ins the composition engine may load, and which folder its registration scan
// searches. Installed on the engine's classes at launch and never undone.
#pragma once

#include <string>

#include "platform/composition.h"

// The node manager's loadPlugInAtPath: as it was before the policy replaced it.
extern LoadPlugInAtPathIMP savedLoadPlugInAtPath;

// -[GFNodeManager loadPlugInAtPath:]: admits the two system plug-ins (by their literal paths)
// and the bundle's own Name.plugin folders: inside the built-in plug-ins folder, which lies in
// the bundle, with their libraries inside it too, all once symbolic links and ".." are
// resolved. An admitted bundle loads only when its Info.plist sets "GFPlugIn".
BOOL restrictedLoadPlugInAtPath(id receiver, SEL selector, const std::string& path);
// +[QCPlugIn loadAndRegisterAllPlugIns]: registers the plug-ins directly in the built-in
// folder that are not node-manager plug-ins (placed as the policy requires), and nothing else.
void loadBuiltInPlugInsOnly(id receiver, SEL selector);

// Launch steps 4 and 5: the registration scan, then the policy (previous implementation saved
// first). A missing class or method installs nothing for it.
void installRegistrationScan();
void installPlugInPolicy();
