/*
 * Converts between a composition property list and the scrambled package bytes a bundle carries,
 * with scramble as the single keystream step both directions share. Writing serialises to XML and
 * then scrambles; reading scrambles the same bytes back and parses them, so the two stay each
 * other's inverse.
 */
#include "package_file.h"

#include <limits>

#include "pack_failure.h"
#include "package/unscramble_package.h"

void scramble(Bytes& bytes) {
  // unscramblePackage takes a 32-bit length, so a larger buffer is refused before the cast could
  // cut its size short.
  if (bytes.size() > std::numeric_limits<uint32_t>::max())
    throw PackFailure("a package must be smaller than 4 GiB");
  unscramblePackage(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

Bytes packageFromComposition(const Value& composition) {
  std::string error;
  std::optional<Bytes> xml = dataFromPropertyList(composition, PropertyListFormat::XML, &error);
  if (!xml) throw PackFailure("the composition cannot be written as a property list: " + error);
  scramble(*xml);
  return std::move(*xml);
}

Value compositionFromPackage(Bytes package, const std::string& path) {
  scramble(package);
  std::string error;
  Value plist = propertyListFromData(package.data(), package.size(), &error);
  if (plist.isNull())
    throw PackFailure(path + ": the package is damaged (no property list inside: " + error + ")");
  return plist;
}

std::string packagePathFor(const std::string& bundleOrPackage) {
  bool isFolder = false;
  // A path that does not exist, or exists as a plain file, is returned unchanged as the package
  // path.
  if (!NSFileManager::defaultManager()->fileExistsAtPath(bundleOrPackage, &isFolder) || !isFolder)
    return bundleOrPackage;
  return stringByAppendingPathComponent(
      stringByAppendingPathComponent(bundleOrPackage, kPackageFolder), kPackageFile);
}
