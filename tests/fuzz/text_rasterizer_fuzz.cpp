// Text from a composition and font files from a bundle are outside data. The first byte picks
// what the rest is: text laid out with the default font (sizes and alignments from the next two
// bytes), or a font file that then draws a fixed text. Nothing may crash, and whatever comes out
// stays within the caps and has as many pixels as its size says.
#include <cstdio>
#include <cstdlib>

#include "composition/text_rasterizer.h"

static void check(const TextCoverage& coverage) {
  const bool ok = coverage.width >= 0 && coverage.height >= 0 &&
                  coverage.width <= TextRasterizer::kMaxImageSide &&
                  coverage.height <= TextRasterizer::kMaxImageSide &&
                  coverage.alpha.size() == size_t(coverage.width) * coverage.height &&
                  (coverage.width == 0) == (coverage.height == 0);
  if (!ok) {
    std::fprintf(stderr, "coverage %d x %d with %zu bytes\n", coverage.width, coverage.height,
                 coverage.alpha.size());
    std::abort();
  }
  ImageData image = colorizeText(coverage, {1, 0.5, 0.25, 0.5});
  if (image.rgba.size() != coverage.alpha.size() * 4) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const double pixelSize = data[1] * 2.0 - 16;  // reaches zero and negative sizes too
  const TextAlignment alignment = static_cast<TextAlignment>(data[2] % 3);
  const uint8_t* rest = data + 3;
  const size_t length = size - 3;
  if (data[0] % 2 == 0) {
    static TextRasterizer* withDefaultFont = [] {
      auto* r = new TextRasterizer;
      r->loadFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
      return r;
    }();
    if (!withDefaultFont->hasFont()) return 0;
    check(withDefaultFont->rasterize(std::string_view(reinterpret_cast<const char*>(rest), length),
                                     pixelSize, alignment));
  } else {
    TextRasterizer rasterizer;
    std::string error;
    if (rasterizer.loadFontData(rest, length, &error) != error.empty()) std::abort();
    check(rasterizer.rasterize("Ag\xC3\xA9\n\tW", pixelSize, alignment));
  }
  return 0;
}
