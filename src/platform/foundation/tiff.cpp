// TIFF images through libtiff, read from and written to memory.
//
// Checklist:
//   [x] in-memory streams (TIFFClientOpenExt): nothing touches the file system
//   [x] libtiff's errors reach the caller's error string through per-handle handlers, and its
//       warnings are dropped: a damaged stored picture never writes to stderr
//   [x] bounded work: 16384 pixels a side, 64 megapixels in all, libtiff's single allocations
//       capped, output streams capped
//   [x] 8-bit RGBA with straight alpha (what TIFFRepresentation writes) read sample for sample,
//       so a picture written here reads back unchanged
//   [x] whatever else libtiff decodes (grey, palette, 16 bits, tiles, YCbCr, associated alpha,
//       other orientations) through its RGBA interface, un-premultiplied after
//   [ ] only the first page is read

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/foundation.h"

namespace {

constexpr uint32_t kMaximumSide = 16384;
constexpr uint64_t kMaximumPixels = uint64_t(1) << 26;
// Larger than any strip or tile a picture within the limits needs, small enough that a header
// that lies about its sizes cannot make libtiff ask for gigabytes.
constexpr tmsize_t kMaximumSingleAllocation = tmsize_t(512) << 20;
constexpr uint64_t kMaximumOutput = uint64_t(1) << 30;

// One TIFF file in memory: read from `data`, or written to (and read back from) `out`.
struct MemoryStream {
  const uint8_t* data = nullptr;
  size_t size = 0;
  Bytes* out = nullptr;
  uint64_t position = 0;

  const uint8_t* base() const { return out ? out->data() : data; }
  uint64_t length() const { return out ? out->size() : size; }
};

MemoryStream* streamOf(thandle_t handle) { return static_cast<MemoryStream*>(handle); }

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t n) {
  MemoryStream* s = streamOf(handle);
  if (n <= 0 || s->position >= s->length()) return 0;
  const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), s->length() - s->position);
  std::memcpy(buffer, s->base() + s->position, count);
  s->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t n) {
  MemoryStream* s = streamOf(handle);
  if (s->out == nullptr || n < 0) return -1;
  const uint64_t end = s->position + static_cast<uint64_t>(n);
  if (end > kMaximumOutput) return -1;
  if (end > s->out->size()) s->out->resize(end);
  std::memcpy(s->out->data() + s->position, buffer, static_cast<size_t>(n));
  s->position = end;
  return n;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  MemoryStream* s = streamOf(handle);
  // Offsets relative to the current position or the end may be negative, passed as unsigned.
  const int64_t delta = static_cast<int64_t>(offset);
  int64_t target;
  switch (whence) {
    case SEEK_SET:
      if (offset > kMaximumOutput) return static_cast<toff_t>(-1);
      target = delta;
      break;
    case SEEK_CUR:
      target = static_cast<int64_t>(s->position) + delta;
      break;
    case SEEK_END:
      target = static_cast<int64_t>(s->length()) + delta;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  if (target < 0 || static_cast<uint64_t>(target) > kMaximumOutput) return static_cast<toff_t>(-1);
  s->position = static_cast<uint64_t>(target);
  return s->position;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return streamOf(handle)->length(); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }  // never mapped: reads go through readProc
void unmapProc(thandle_t, void*, toff_t) {}

// Keeps libtiff's first error message for the caller.
int keepFirstError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* message = static_cast<std::string*>(user);
  if (message->empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *message = module && *module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;  // handled: the process-wide handler (stderr) is not called
}
int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// An open TIFF over a memory stream, closed with its options when it goes.
class TiffSession {
 public:
  TiffSession(MemoryStream stream, const char* mode) : stream_(stream) {
    // Messages from code paths that do not know their handle would go to stderr.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
      TIFFSetErrorHandler(nullptr);
      TIFFSetWarningHandler(nullptr);
    });
    options_ = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_, kMaximumSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options_, &keepFirstError, &message_);
    TIFFOpenOptionsSetWarningHandlerExtR(options_, &dropWarning, nullptr);
    tiff_ = TIFFClientOpenExt("memory", mode, &stream_, &readProc, &writeProc, &seekProc,
                              &closeProc, &sizeProc, &mapProc, &unmapProc, options_);
  }
  ~TiffSession() {
    close();
    TIFFOpenOptionsFree(options_);
  }
  TiffSession(const TiffSession&) = delete;
  TiffSession& operator=(const TiffSession&) = delete;

  TIFF* get() const { return tiff_; }
  void close() {
    if (tiff_) TIFFClose(tiff_);
    tiff_ = nullptr;
  }
  // libtiff's first error, or `fallback` when it gave none.
  std::string message(const char* fallback) const { return message_.empty() ? fallback : message_; }

 private:
  MemoryStream stream_;
  std::string message_;
  TIFFOpenOptions* options_ = nullptr;
  TIFF* tiff_ = nullptr;
};

bool withinLimits(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= kMaximumSide && height <= kMaximumSide &&
         width * height <= kMaximumPixels;
}

// What TIFFRepresentation writes: rows of R, G, B, straight A, one byte each, top row first.
bool isStraightRGBA8(TIFF* tiff, uint32_t width) {
  uint16_t samples = 0, bits = 0, planar = 0, photometric = 0, orientation = 0, format = 0;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  return TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
         photometric == PHOTOMETRIC_RGB && !TIFFIsTiled(tiff) && samples == 4 && bits == 8 &&
         planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT &&
         format == SAMPLEFORMAT_UINT && extraCount == 1 && extra != nullptr &&
         extra[0] == EXTRASAMPLE_UNASSALPHA &&
         TIFFScanlineSize64(tiff) == static_cast<uint64_t>(width) * 4;
}

}  // namespace

std::optional<ImageData> imageFromTIFFData(const uint8_t* bytes, size_t length,
                                           std::string* error) {
  auto fail = [&](const std::string& message) -> std::optional<ImageData> {
    if (error) *error = message;
    return std::nullopt;
  };
  if (bytes == nullptr || length == 0) return fail("no image data");
  TiffSession session(MemoryStream{bytes, length, nullptr, 0}, "rm");
  TIFF* tiff = session.get();
  if (tiff == nullptr) return fail("not a TIFF image: " + session.message("unreadable header"));
  uint32_t width = 0, height = 0;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1)
    return fail("TIFF image without a size");
  if (!withinLimits(width, height))
    return fail(width == 0 || height == 0
                    ? "TIFF image without pixels"
                    : "image larger than 16384 pixels a side or 64 megapixels");

  ImageData image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  if (isStraightRGBA8(tiff, width)) {
    image.rgba.resize(rowBytes * height);
    for (uint32_t row = 0; row < height; ++row)
      if (TIFFReadScanline(tiff, image.rgba.data() + rowBytes * row, row, 0) < 0)
        return fail("damaged TIFF image: " + session.message("unreadable row"));
    return image;
  }

  char reason[1024] = "";
  if (!TIFFRGBAImageOK(tiff, reason)) return fail(std::string("unsupported TIFF image: ") + reason);
  // Every pixel is written on success, so the raster needs no clearing first.
  auto raster = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(width) * height);
  if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.get(), ORIENTATION_TOPLEFT, 1))
    return fail("damaged TIFF image: " + session.message("unreadable pixels"));
  image.rgba.resize(rowBytes * height);
  uint8_t* p = image.rgba.data();
  for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i, p += 4) {
    const uint32_t pixel = raster[i];
    p[0] = static_cast<uint8_t>(TIFFGetR(pixel));
    p[1] = static_cast<uint8_t>(TIFFGetG(pixel));
    p[2] = static_cast<uint8_t>(TIFFGetB(pixel));
    p[3] = static_cast<uint8_t>(TIFFGetA(pixel));
  }
  // The RGBA interface hands out premultiplied colour, whatever the file held.
  return unpremultipliedImage(image);
}

std::optional<Bytes> TIFFRepresentation(const ImageData& image, std::string* error) {
  auto fail = [&](const std::string& message) -> std::optional<Bytes> {
    if (error) *error = message;
    return std::nullopt;
  };
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
    return fail("empty or inconsistent image");
  // A picture that the reader would refuse is not written: what is stored must come back.
  if (!withinLimits(static_cast<uint64_t>(image.width), static_cast<uint64_t>(image.height)))
    return fail("image larger than 16384 pixels a side or 64 megapixels");

  Bytes out;
  TiffSession session(MemoryStream{nullptr, 0, &out, 0}, "w");
  TIFF* tiff = session.get();
  if (tiff == nullptr) return fail("cannot start a TIFF image: " + session.message("no handle"));
  const uint32_t width = static_cast<uint32_t>(image.width);
  const uint32_t height = static_cast<uint32_t>(image.height);
  uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // Stored pictures live in the defaults file; raw RGBA would make it large for nothing.
  if (TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE)) {
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  } else {
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  }
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));

  const size_t rowBytes = static_cast<size_t>(width) * 4;
  // The predictor works in place, so each row is handed over as a copy.
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(row.data(), image.rgba.data() + rowBytes * y, rowBytes);
    if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0)
      return fail("cannot write the TIFF image: " + session.message("row refused"));
  }
  if (TIFFWriteDirectory(tiff) != 1)
    return fail("cannot write the TIFF image: " + session.message("directory refused"));
  session.close();
  std::string late = session.message("");
  if (!late.empty()) return fail("cannot write the TIFF image: " + late);
  return out;
}

std::optional<ImageData> imageWithData(const uint8_t* bytes, size_t length, std::string* error) {
  // Classic and big TIFF, in either byte order.
  static const uint8_t kSignatures[][4] = {
      {'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
  if (bytes != nullptr && length >= 4)
    for (const auto& signature : kSignatures)
      if (std::memcmp(bytes, signature, 4) == 0) return imageFromTIFFData(bytes, length, error);
  return imageFromData(bytes, length, error);
}
