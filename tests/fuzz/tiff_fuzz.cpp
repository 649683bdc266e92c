// Any bytes as TIFF data (a stored picture): reading never crashes and never prints; a picture
// that reads is whole, and writing it gives data that reads back as the same picture.

#include <stdlib.h>

#include "platform/foundation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::optional<ImageData> image = imageFromTIFFData(data, size, &error);
  if (!image) {
    if (error.empty()) abort();
    return 0;
  }
  if (image->width <= 0 || image->height <= 0 ||
      image->rgba.size() != static_cast<size_t>(image->width) * image->height * 4)
    abort();
  std::optional<Bytes> written = TIFFRepresentation(*image, &error);
  if (!written) abort();
  std::optional<ImageData> again = imageFromTIFFData(written->data(), written->size(), &error);
  if (!again || *again != *image) abort();
  return 0;
}
