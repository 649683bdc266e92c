// The composition package: Resources/.stub.qtz, the composition file scrambled with the
// package keystream. The same plain bytes give the composition and the player settings.
#pragma once

#include <optional>
#include <string>

#include "platform/composition.h"
#include "platform/foundation.h"

// Main bundle's ".stub" resource of type "qtz", or nothing.
std::optional<std::string> packagePathInMainBundle();

// The implementation of +[QCComposition compositionWithData:] as it is now (taken before
// plug-ins load, so a plug-in replacing it later does not decode the package).
CompositionWithDataIMP takeCompositionWithData();

// +[QCPatch loadPlugInsInFolder:] with the main bundle's built-in plug-ins folder.
void loadBuiltInPlugInsFolder();

struct DecodedPackage {
  id composition = nullptr;  // owned by the caller; may be null
  Value compositionDict;     // null when the bytes are no property list
};

struct PackageFailure {
  // The file could not be read at all (no permission, a folder, a pipe), as opposed to bytes
  // that do not decode.
  bool unreadable = false;
  std::string reason;  // one line
};

// Reads, unscrambles and decodes the package, keeping one copy of its bytes in memory. Every
// exception on the way (bytes that do not decode, a composition the engine rejects, a package
// of 4 GiB or more) and a file that cannot be read end in nothing, with `failure` saying why.
std::optional<DecodedPackage> readPackage(const std::string& path,
                                          CompositionWithDataIMP compositionWithData,
                                          PackageFailure* failure);
