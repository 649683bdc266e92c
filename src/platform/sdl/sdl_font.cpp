/*
 * Measures text for the SDL backend with FreeType: the constructor opens one scalable face, and
 * sizeOfString sums that face's unscaled advances and kerning per line under a mutex, then scales
 * by pointSize over units_per_EM. installSdlFontMetrics builds one provider for the process and
 * registers it; when the face failed, every measurement is 0 x 0.
 */
#include "platform/sdl/sdl_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>

#include "platform/foundation/utf8.h"

namespace {
// Labels are short; a longer text is measured up to here.
constexpr size_t kMaximumTextBytes = 64 * 1024;
// Caps only the size used for scaling, so a huge size still gives a finite result.
constexpr double kMaximumPointSize = 4096;
}  // namespace

SdlFontProvider::SdlFontProvider(const std::string& fontPath) {
  // A failed start leaves library_ and face_ null, so the destructor frees nothing and hasFont()
  // is false.
  if (FT_Init_FreeType(&library_) != 0) {
    library_ = nullptr;
    error_ = "FreeType cannot start";
    return;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(library_, fontPath.c_str(), 0, &face) != 0) {
    error_ = "cannot read the font " + fontPath;
    return;
  }
  // units_per_EM is the divisor of the scale, so a face reporting 0 is refused here.
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    FT_Done_Face(face);
    error_ = "the font " + fontPath + " has no outlines";
    return;
  }
  face_ = face;
}

SdlFontProvider::~SdlFontProvider() {
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

NSSize SdlFontProvider::sizeOfString(std::string_view utf8, const NSFont& font) {
  // Written as !(x > 0) so that a NaN size is rejected as well.
  if (face_ == nullptr || !(font.pointSize > 0)) return {};
  std::lock_guard lock(mutex_);
  const double scale = std::min(font.pointSize, kMaximumPointSize) / face_->units_per_EM;
  const bool kerning = FT_HAS_KERNING(face_);
  const std::string_view text = utf8.substr(0, kMaximumTextBytes);
  // Font units, unscaled: the sums stay exact and the result keeps its fraction.
  int64_t widest = 0, line = 0;
  size_t lines = 1;
  FT_UInt previous = 0;
  for (size_t i = 0; i < text.size();) {
    const auto step = foundation_detail::decodeUtf8(text, i);
    i += step.length;
    const char32_t c = step.codePoint;
    if (c == '\n') {
      ++lines;
      // Resetting previous keeps kerning from joining the last glyph of one line to the first of
      // the next.
      line = 0, previous = 0;
      continue;
    }
    if (c < 0x20 || c == 0x7F) continue;
    const FT_UInt index = FT_Get_Char_Index(face_, c);
    FT_Vector delta;
    if (kerning && previous && index &&
        FT_Get_Kerning(face_, previous, index, FT_KERNING_UNSCALED, &delta) == 0)
      line += delta.x;
    previous = index;
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face_, index, FT_LOAD_NO_SCALE, &advance) == 0) line += advance;
    widest = std::max(widest, line);
  }
  const double ascent = face_->ascender, descent = -face_->descender;
  // With ascender 928, descender -236, height 1165 and two lines: 928 + 236 + 1165 = 2329 units,
  // about 13.65 at 12 points on a 2048-unit em.
  const double height = ascent + descent + double(lines - 1) * face_->height;
  return NSSize{static_cast<double>(widest) * scale, height * scale};
}

void installSdlFontMetrics() {
  static SdlFontProvider* const provider = [] {
    // Never destroyed: a view may still be measured while static destructors run.
    auto* p = new SdlFontProvider();
    // Without any font file textFontFile() has said so already.
    if (!p->hasFont() && !textFontFile().empty())
      NSLog("Labels cannot be measured: %s", p->error().c_str());
    return p;
  }();
  setFontMetricsProvider(provider);
}
