// The composition package (Resources/.stub.qtz): the composition as an XML property list with
// the package keystream over the whole buffer.
#pragma once

#include <string>

#include "platform/foundation.h"

// The package's place inside a bundle.
inline constexpr const char* kPackageFolder = "Resources";
inline constexpr const char* kPackageFile = ".stub.qtz";

// The package keystream over `bytes`, in place; its own inverse. The keystream depends on the
// length as a 32-bit count, so 4 GiB or more cannot be a package.
void scramble(Bytes& bytes);

Bytes packageFromComposition(const Value& composition);
// The property list inside a package; PackFailure naming `path` when the bytes do not
// unscramble to one.
Value compositionFromPackage(Bytes package, const std::string& path);

// A bundle folder gives its package's path; any other path is taken as a package file.
std::string packagePathFor(const std::string& bundleOrPackage);
