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

// Reads, unscrambles and decodes the package. Every exception on the way (unreadable bytes
// that do not decode, a composition the engine rejects, a package of 4 GiB or more) ends in
// nothing, with `failure` saying why in one line.
std::optional<DecodedPackage> readPackage(const std::string& path,
                                          CompositionWithDataIMP compositionWithData,
                                          std::string* failure);
