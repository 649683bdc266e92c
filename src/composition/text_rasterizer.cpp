/*
 * Turns UTF-8 text into an 8-bit coverage image with FreeType, then tints that coverage into RGBA.
 * TextRasterizer owns one FreeType library and at most one face, and rasterize needs a face loaded
 * first; a new face replaces the old one only once it has been accepted. rasterize works in two
 * passes: the first loads glyph metrics to place each glyph on its line and measure every line,
 * and the second renders each glyph and blits it at its aligned place. Metrics, line counts and
 * line widths are bounded along the way so the image stays within kMaxImageSide.
 */
#include "composition/text_rasterizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "platform/foundation/utf8.h"

namespace {

// FreeType's own table of error messages (FT_Error_String is empty in Debian's build).
struct FreetypeError {
  int code;
  const char* message;
};
#undef FTERRORS_H_
// An X-macro table: the errors header expands each FT_ERRORDEF into {code, message} and closes the
// array with a {0, nullptr} sentinel, which the #undef lets it do a second time.
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST \
  { 0, nullptr }          \
  }                       \
  ;
const FreetypeError freetypeErrors[] =
#include FT_ERRORS_H

    std::string freetypeMessage(FT_Error error) {
  // A linear scan up to the nullptr sentinel; a code not in the table falls back to its number.
  for (const FreetypeError* e = freetypeErrors; e->message; ++e)
    if (e->code == error) return e->message;
  return "FreeType error " + std::to_string(error);
}

// 26.6 fixed point to whole pixels. A damaged font can give any metric, so values are bounded
// first; nothing that large survives the image-size cap anyway.
constexpr FT_Pos kBound = FT_Pos(1) << 36;
// Bounded to ±2^30 so the conversion to int cannot overflow.
int clampPixels(FT_Pos pixels) {
  return static_cast<int>(std::clamp<FT_Pos>(pixels, -(FT_Pos(1) << 30), FT_Pos(1) << 30));
}
// The shift divides by 64 rounding down, so -65 gives -2. Clamping to kBound first also keeps the
// negation and the +32 below from overflowing.
int floorPixels(FT_Pos v) { return clampPixels(std::clamp(v, -kBound, kBound) >> 6); }
// Ceiling as negated floor of the negation: 65 becomes -65, then -2, then 2.
int ceilPixels(FT_Pos v) { return clampPixels(-((-std::clamp(v, -kBound, kBound)) >> 6)); }
// Adds half a pixel before flooring: 96 (1.5 px) becomes 2.
int roundPixels(FT_Pos v) { return clampPixels((std::clamp(v, -kBound, kBound) + 32) >> 6); }

// Draws a glyph's bitmap into the coverage with its top-left corner at (left, top), keeping the
// larger coverage where glyphs overlap.
void blit(const FT_Bitmap& bitmap, int64_t left, int64_t top, TextCoverage& out) {
  const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
  // Only 1-bit and gray bitmaps are drawn; a gray map with fewer than two levels would divide by
  // zero below.
  if (!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return;
  if (bitmap.buffer == nullptr || (!mono && bitmap.num_grays < 2)) return;
  const int64_t stride = std::abs(bitmap.pitch);
  const int64_t rows = bitmap.rows, columns = bitmap.width;
  // Columns left of the image or past its right edge are skipped; rows are clipped the same way
  // below.
  const int64_t firstColumn = std::max<int64_t>(0, -left);
  const int64_t endColumn = std::min<int64_t>(columns, out.width - left);
  const unsigned grays = mono ? 2 : bitmap.num_grays;
  for (int64_t r = std::max<int64_t>(0, -top); r < rows && top + r < out.height; ++r) {
    // A negative pitch stores the rows bottom first.
    const uint8_t* source = bitmap.buffer + (bitmap.pitch >= 0 ? r : rows - 1 - r) * stride;
    uint8_t* row = &out.alpha[static_cast<size_t>(top + r) * out.width];
    for (int64_t c = firstColumn; c < endColumn; ++c) {
      // In mono, bit 7-(c&7) of byte c/8, most significant bit first.
      unsigned level = mono ? (source[c >> 3] >> (7 - (c & 7))) & 1 : source[c];
      // Scales the level to 0..255: with 256 grays, 255 stays 255, and a set mono bit gives 255.
      uint8_t value = static_cast<uint8_t>(std::min(255u, level * 255 / (grays - 1)));
      uint8_t& target = row[left + c];
      target = std::max(target, value);
    }
  }
}

}  // namespace

// Names match exactly and case-sensitively; on false, *out is left untouched.
bool textAlignmentFromName(std::string_view name, TextAlignment* out) {
  static const std::pair<std::string_view, TextAlignment> names[] = {
      {"left", TextAlignment::Left},
      {"center", TextAlignment::Center},
      {"right", TextAlignment::Right},
  };
  for (const auto& [n, alignment] : names)
    if (n == name) {
      *out = alignment;
      return true;
    }
  return false;
}

TextRasterizer::TextRasterizer() {
  // If this fails, library_ stays null and both loaders report FT_Err_Invalid_Handle.
  if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
}

TextRasterizer::~TextRasterizer() {
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

// Takes ownership of face in both outcomes: it is freed when rejected, or it replaces the current
// face.
bool TextRasterizer::adoptFace(FT_Face face, std::string* error) {
  if (!FT_IS_SCALABLE(face) && face->num_fixed_sizes <= 0) {
    FT_Done_Face(face);
    if (error) *error = "the font has neither outlines nor bitmap sizes";
    return false;
  }
  if (face_) FT_Done_Face(face_);
  face_ = face;
  return true;
}

bool TextRasterizer::loadFontFile(const std::string& path, std::string* error) {
  FT_Face face = nullptr;
  FT_Error status =
      library_ ? FT_New_Face(library_, path.c_str(), 0, &face) : FT_Err_Invalid_Handle;
  if (status != 0) {
    if (error) *error = "cannot read the font " + path + ": " + freetypeMessage(status);
    return false;
  }
  if (!adoptFace(face, error)) return false;
  // Only after adoption succeeds, since on failure the old face may still read from fontData_.
  fontData_.clear();
  return true;
}

bool TextRasterizer::loadFontData(const uint8_t* bytes, size_t length, std::string* error) {
  // The face reads from this copy, so the caller's bytes need not outlive the call.
  Bytes copy(bytes, bytes + length);
  FT_Face face = nullptr;
  FT_Error status = library_ ? FT_New_Memory_Face(library_, copy.data(),
                                                  static_cast<FT_Long>(copy.size()), 0, &face)
                             : FT_Err_Invalid_Handle;
  if (status != 0) {
    if (error) *error = "cannot read the font: " + freetypeMessage(status);
    return false;
  }
  if (!adoptFace(face, error)) return false;
  fontData_ = std::move(copy);  // the buffer moves, its bytes stay where the face reads them
  return true;
}

bool TextRasterizer::setPixelSize(double pixelSize) {
  if (FT_IS_SCALABLE(face_)) {
    // At 72 dpi a point is a pixel, so 12.5 becomes 800 in 26.6, and never less than 1/64.
    FT_F26Dot6 size = std::max<FT_F26Dot6>(1, std::lround(pixelSize * 64));
    return FT_Set_Char_Size(face_, 0, size, 72, 72) == 0;
  }
  // A bitmap font: the strike nearest the size asked for.
  int best = 0;
  // y_ppem is 26.6; on a tie the earlier strike is kept.
  for (int i = 1; i < face_->num_fixed_sizes; ++i)
    if (std::abs(face_->available_sizes[i].y_ppem / 64.0 - pixelSize) <
        std::abs(face_->available_sizes[best].y_ppem / 64.0 - pixelSize))
      best = i;
  return FT_Select_Size(face_, best) == 0;
}

TextCoverage TextRasterizer::rasterize(std::string_view utf8, double pixelSize,
                                       TextAlignment alignment) {
  // The negated test also rejects NaN, and it runs before setPixelSize reads face_.
  if (face_ == nullptr || !(pixelSize > 0)) return {};
  if (!setPixelSize(std::min(pixelSize, kMaxPixelSize))) return {};
  const FT_Size_Metrics& metrics = face_->size->metrics;
  const bool kerning = FT_HAS_KERNING(face_);
  // At least 1, so the line-count check below always advances.
  const int lineHeight = std::clamp(ceilPixels(metrics.height), 1, kMaxImageSide);

  // Pass 1: place every glyph and measure each line.
  glyphs_.clear();
  // There is always one line, so front() and back() are valid even for empty text.
  lines_.assign(1, Line{});
  const std::string_view text = utf8.substr(0, kMaxTextBytes);
  FT_Pos pen = 0;
  FT_UInt previous = 0;
  bool lineFull = false;
  for (size_t i = 0; i < text.size();) {
    const auto step = foundation_detail::decodeUtf8(text, i);
    i += step.length;
    const char32_t c = step.codePoint;
    if (c == '\n') {
      // Lines below the height cap would only be cut away.
      if (static_cast<int64_t>(lines_.size()) * lineHeight >= kMaxImageSide) break;
      lines_.emplace_back();
      pen = 0, previous = 0, lineFull = false;
      continue;
    }
    // Control characters are dropped, as is the rest of a line past the width cap.
    if (lineFull || c < 0x20 || c == 0x7F) continue;
    const FT_UInt index = FT_Get_Char_Index(face_, c);
    FT_Vector delta;
    // Kerning applies only between two glyphs the face has; index 0 is the missing glyph.
    if (kerning && previous && index &&
        FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &delta) == 0)
      pen += std::clamp(delta.x, -kBound, kBound);
    previous = index;
    if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT) != 0) continue;
    const FT_Glyph_Metrics& g = face_->glyph->metrics;
    Line& line = lines_.back();
    const int x = roundPixels(pen);
    // top is the ink above the baseline and bottom the ink below it, both in whole pixels.
    line.left = std::min(line.left, x + floorPixels(g.horiBearingX));
    line.right = std::max(line.right, x + ceilPixels(std::clamp(g.horiBearingX, -kBound, kBound) +
                                                     std::clamp(g.width, -kBound, kBound)));
    line.top = std::max(line.top, ceilPixels(g.horiBearingY));
    line.bottom = std::max(line.bottom, ceilPixels(std::clamp(g.height, -kBound, kBound) -
                                                   std::clamp(g.horiBearingY, -kBound, kBound)));
    glyphs_.push_back({index, x, static_cast<int>(lines_.size()) - 1});
    pen = std::clamp(pen + std::clamp(face_->glyph->advance.x, -kBound, kBound), -kBound, kBound);
    // The advance counts too, so trailing spaces widen the line.
    line.right = std::max(line.right, roundPixels(pen));
    // The rest of a line wider than the cap would be cut away.
    lineFull = int64_t(line.right) - line.left > kMaxImageSide;
  }

  int width = 0;
  for (const Line& line : lines_)
    width = static_cast<int>(std::min<int64_t>(
        kMaxImageSide, std::max<int64_t>(width, int64_t(line.right) - line.left)));
  // The first line's tallest glyph may rise above the font's ascender, and the last line's glyphs
  // may sink below its descender, so each takes the larger.
  const int ascent =
      std::clamp(std::max(ceilPixels(metrics.ascender), lines_.front().top), 0, kMaxImageSide);
  const int descent =
      std::clamp(std::max(ceilPixels(-metrics.descender), lines_.back().bottom), 0, kMaxImageSide);
  // For example, ascent 15, three lines of 20 and descent 5 give 15 + 40 + 5 = 60.
  const int height = static_cast<int>(
      std::min<int64_t>(kMaxImageSide, ascent + int64_t(lines_.size() - 1) * lineHeight + descent));
  if (width <= 0 || height <= 0) return {};

  // Pass 2: render each glyph where pass 1 put it.
  TextCoverage out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (const Glyph& glyph : glyphs_) {
    const int64_t lineTop = int64_t(glyph.line) * lineHeight;
    // Glyphs are stored in line order, so once a line starts below the image, all the rest do too.
    if (lineTop >= height) break;
    const Line& line = lines_[glyph.line];
    const int64_t lineWidth = int64_t(line.right) - line.left;
    // Centered, a 60-pixel line in a 100-pixel image gets an offset of 20.
    const int64_t offset = alignment == TextAlignment::Left     ? 0
                           : alignment == TextAlignment::Center ? (width - lineWidth) / 2
                                                                : width - lineWidth;
    // Pass 1 loaded only metrics, so the glyph is loaded again to render it.
    if (FT_Load_Glyph(face_, glyph.index, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face_->glyph;
    // Subtracting line.left moves the line's leftmost ink to offset; bitmap_top is the height
    // above the baseline, and that baseline sits at lineTop + ascent.
    blit(slot->bitmap, offset - line.left + glyph.x + slot->bitmap_left,
         lineTop + ascent - slot->bitmap_top, out);
  }
  return out;
}

ImageData colorizeText(const TextCoverage& coverage, ColorRGBA color) {
  const auto byte = [](double component) {
    // 0.5 becomes 128, since std::lround rounds 127.5 away from zero.
    return static_cast<unsigned>(std::lround(std::clamp(component, 0.0, 1.0) * 255));
  };
  const uint8_t r = byte(color.red), g = byte(color.green), b = byte(color.blue);
  const unsigned alpha = byte(color.alpha);
  ImageData image;
  image.width = coverage.width;
  image.height = coverage.height;
  image.rgba.resize(coverage.alpha.size() * 4);
  uint8_t* p = image.rgba.data();
  for (uint8_t c : coverage.alpha) {
    p[0] = r, p[1] = g, p[2] = b;
    // Coverage scales the color's alpha, rounded: coverage 255 with alpha 128 gives 32767 / 255 =
    // 128. Color channels are not premultiplied.
    p[3] = static_cast<uint8_t>((c * alpha + 127) / 255);
    p += 4;
  }
  return image;
}
