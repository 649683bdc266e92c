// Image files through stb_image (decoding) and stb_image_write (PNG encoding), from the
// Debian stb package.
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/foundation.h"

namespace {
// Checked against the header's dimensions before decoding: at 16384 a side the RGBA buffer is at
// most 16384*16384*4 bytes, 1 GiB.
constexpr int kMaximumSide = 16384;

// Write callback for stbi_write_png_to_func: context is the Bytes being filled, and each chunk stb
// hands over is appended in order.
void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}
}  // namespace

std::optional<ImageData> imageFromData(const uint8_t* bytes, size_t length, std::string* error) {
  // stb takes lengths as int, so longer input is refused rather than truncated.
  if (length == 0 || length > INT_MAX) {
    if (error) *error = length == 0 ? "no image data" : "image data too large";
    return std::nullopt;
  }
  int width = 0, height = 0, channels = 0;
  // Refuse absurd sizes before stb allocates for them.
  if (!stbi_info_from_memory(bytes, static_cast<int>(length), &width, &height, &channels)) {
    if (error) *error = std::string("not an image: ") + stbi_failure_reason();
    return std::nullopt;
  }
  // stbi_info_from_memory reads only the header, so an oversized image fails here before any
  // pixels are allocated.
  if (width <= 0 || height <= 0 || width > kMaximumSide || height > kMaximumSide) {
    if (error) *error = "image larger than 16384 pixels a side";
    return std::nullopt;
  }
  // The final 4 forces RGBA output whatever the file holds; channels still reports the file's own
  // count.
  stbi_uc* pixels =
      stbi_load_from_memory(bytes, static_cast<int>(length), &width, &height, &channels, 4);
  if (pixels == nullptr) {
    if (error) *error = std::string("not an image: ") + stbi_failure_reason();
    return std::nullopt;
  }
  ImageData image;
  image.width = width;
  image.height = height;
  // Size computed in size_t, since 16384*16384*4 overflows int; the pixels are copied out before
  // stb's buffer is freed.
  image.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}

std::optional<ImageData> imageFromFile(const std::string& path, std::string* error) {
  NSData data = NSData::dataWithContentsOfFile(path);
  if (data.length() == 0) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  return imageFromData(data.bytes(), data.length(), error);
}

std::optional<Bytes> pngDataFromImage(const ImageData& image) {
  // A buffer that is not exactly width*height*4 bytes is refused, so stb never reads past rgba.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
    return std::nullopt;
  Bytes out;
  if (!stbi_write_png_to_func(&appendBytes, &out, image.width, image.height, 4, image.rgba.data(),
                              image.width * 4))
    return std::nullopt;
  return out;
}

// Reverses premultiplied alpha: with a=128 and stored c=64, (64*255+64)/128 = 128. Alpha 0 (would
// divide by zero) and 255 (no change) are skipped; results are clamped because a stored channel
// may exceed its alpha.
ImageData unpremultipliedImage(const ImageData& image) {
  ImageData out = image;
  for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
    unsigned a = out.rgba[i + 3];
    if (a == 0 || a == 255) continue;
    for (size_t c = 0; c < 3; ++c)
      out.rgba[i + c] = static_cast<uint8_t>(std::min(255u, (out.rgba[i + c] * 255u + a / 2) / a));
  }
  return out;
}
