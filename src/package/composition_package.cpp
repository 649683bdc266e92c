/*
 * Finds the package resource in the main bundle, reads it whole, unscrambles it in place and hands
 * the same plain bytes both to the engine's composition decoder and to the property-list reader.
 * The decoder's implementation comes from takeCompositionWithData and is passed in. The built-in
 * plug-ins folder is loaded separately through QCPatch. Every failure, returned or thrown, ends as
 * an empty result, with its reason written to failure when one is given.
 */
#include "package/composition_package.h"

#include <limits>

#include "package/unscramble_package.h"

std::optional<std::string> packagePathInMainBundle() {
  return NSBundle::mainBundle()->pathForResource(".stub", "qtz");
}

CompositionWithDataIMP takeCompositionWithData() {
  return reinterpret_cast<CompositionWithDataIMP>(
      methodForSelector(objc_getClass("QCComposition"), sel_registerName("compositionWithData:")));
}

void loadBuiltInPlugInsFolder() {
  objc_sendClass<void, const std::string&>(objc_getClass("QCPatch"),
                                           sel_registerName("loadPlugInsInFolder:"),
                                           NSBundle::mainBundle()->builtInPlugInsPath());
}

std::optional<DecodedPackage> readPackage(const std::string& path,
                                          CompositionWithDataIMP compositionWithData,
                                          PackageFailure* failure) {
  // unreadable is true only when the file could not be read; size refusals and decode errors
  // report false.
  auto fail = [failure](bool unreadable, std::string reason) -> std::optional<DecodedPackage> {
    if (failure) *failure = {unreadable, std::move(reason)};
    return std::nullopt;
  };
  // Package lengths are 32-bit counts: a larger file would be unscrambled with the keystream of
  // a wrong length, so it is refused before anything is read (and again if it grew meanwhile).
  constexpr uint64_t kLongest = std::numeric_limits<uint32_t>::max();
  const char* const kTooLarge = "the package is 4 GiB or larger";
  try {
    std::optional<uint64_t> size = NSFileManager::defaultManager()->fileSizeAtPath(path);
    // A size that cannot be taken is no refusal; the length check after the read still applies.
    if (size && *size > kLongest) return fail(false, kTooLarge);
    std::string error;
    std::optional<Bytes> bytes = bytesWithContentsOfFile(path, &error);
    if (!bytes) return fail(true, error);
    if (bytes->size() > kLongest) return fail(false, kTooLarge);
    // Unscrambled where it was read: the one buffer becomes the plain data.
    unscramblePackage(bytes->data(), static_cast<uint32_t>(bytes->size()));
    const NSData plain(std::move(*bytes));

    // A null decoder is thrown so that it reaches the same handler as the engine's own errors.
    if (compositionWithData == nullptr)
      throw NSException(NSInternalInconsistencyException, "the engine cannot decode compositions");
    DecodedPackage decoded;
    decoded.composition = compositionWithData(objc_classAsObject(objc_getClass("QCComposition")),
                                              sel_registerName("compositionWithData:"), plain);
    decoded.compositionDict = propertyListFromData(plain);
    return decoded;
  } catch (const NSException& e) {
    return fail(false, e.reason());
  } catch (const std::exception& e) {
    return fail(false, e.what());
  } catch (...) {
    return fail(false, "unknown failure");
  }
}
