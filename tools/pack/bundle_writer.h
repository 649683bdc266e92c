// Writes an application bundle: the player executable under the application's name,
// Info.plist, the composition package, the interface file, the built-in plug-ins, and what the
// bundle carries so that it plays without the build machine's libraries (bundle_runtime.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bundle_runtime.h"
#include "platform/foundation.h"

struct BundleRequest {
  std::string bundlePath;
  std::string applicationName;         // the executable's file name and CFBundleName
  Value composition;                   // the package's property list, ready to write
  Value::DictionaryT info;             // Info.plist keys beside (or replacing) the defaults
  std::vector<std::string> plugins;    // Name.plugin folders
  std::vector<std::string> resources;  // files copied into Resources/ under their own names
  std::string playerPath;              // the executable to copy
  std::vector<CarriedFile> runtime;    // libraries, licences, the font (runtimeFiles)
};

// Checks everything it can before the first write, so that a bad request leaves the disk as it
// was. An existing bundle (a folder with Info.plist) is rebuilt in place: the files above are
// replaced and anything else in it is kept, except in the folders the runtime files go to
// (lib/, Resources/Fonts/), which are the packager's and hold exactly those files afterwards. A
// non-empty folder without Info.plist is refused: it may be the user's, and nothing of the user's
// is ever overwritten or deleted. Throws PackFailure.
void writeBundle(const BundleRequest& request);

// "org.zidazuvad.player." + the name lowercased, every other character a '-'.
std::string defaultBundleIdentifier(std::string_view applicationName);

// A name that can be a file name in the bundle: not empty, no '/', not "." or "..".
bool isUsableApplicationName(std::string_view name);
