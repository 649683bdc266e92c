#include "package/composition_package.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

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
                                          std::string* failure) {
  try {
    // Package lengths are 32-bit counts: a larger file would be unscrambled with the keystream
    // of a wrong length, so it is refused before anything is read.
    std::optional<uint64_t> size = NSFileManager::defaultManager()->fileSizeAtPath(path);
    if (size && *size > std::numeric_limits<uint32_t>::max())
      throw NSException(NSInvalidArgumentException, "the package is 4 GiB or larger");
    NSData file = NSData::dataWithContentsOfFile(path);
    auto length = static_cast<uint32_t>(file.length());
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[length == 0 ? 1 : length]);
    if (length) std::memcpy(buffer.get(), file.bytes(), length);
    unscramblePackage(buffer.get(), length);
    NSData plain = NSData::dataWithBytes(buffer.get(), length);
    buffer.reset();

    if (compositionWithData == nullptr)
      throw NSException(NSInternalInconsistencyException, "the engine cannot decode compositions");
    DecodedPackage decoded;
    decoded.composition = compositionWithData(objc_classAsObject(objc_getClass("QCComposition")),
                                              sel_registerName("compositionWithData:"), plain);
    decoded.compositionDict = propertyListFromData(plain);
    return decoded;
  } catch (const NSException& e) {
    if (failure) *failure = e.reason();
  } catch (const std::exception& e) {
    if (failure) *failure = e.what();
  } catch (...) {
    if (failure) *failure = "unknown failure";
  }
  return std::nullopt;
}
