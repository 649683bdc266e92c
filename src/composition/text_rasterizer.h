// Lays out and rasterises text with FreeType: UTF-8 in, one coverage byte per pixel out.
//
// Contracts: one thread at a time per rasterizer; fonts are read with FreeType, so any file it
// cannot read gives false and a message, never a crash. Sizes and results are capped so that
// a composition cannot ask for unbounded memory or time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation.h"

// FreeType's handles, declared here so that its headers stay out of the engine's other files.
struct FT_LibraryRec_;
struct FT_FaceRec_;

enum class TextAlignment { Left, Center, Right };

// "left", "center", "right" → the alignment; false for anything else.
bool textAlignmentFromName(std::string_view name, TextAlignment* out);

// Coverage of laid-out text, rows top to bottom; empty (0 × 0) when there is nothing to draw.
struct TextCoverage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> alpha;
};

class TextRasterizer {
 public:
  static constexpr double kMaxPixelSize = 512;
  static constexpr int kMaxImageSide = 4096;
  static constexpr size_t kMaxTextBytes = 64 * 1024;  // the rest of a longer text is dropped

  TextRasterizer();
  ~TextRasterizer();
  TextRasterizer(const TextRasterizer&) = delete;
  TextRasterizer& operator=(const TextRasterizer&) = delete;

  // Replaces the font with the first face of a font file (or of its bytes, which are copied).
  bool loadFontFile(const std::string& path, std::string* error = nullptr);
  bool loadFontData(const uint8_t* bytes, size_t length, std::string* error = nullptr);
  bool hasFont() const { return face_ != nullptr; }

  // Lines are separated by '\n'; other control characters are skipped, malformed UTF-8 draws
  // as U+FFFD. Each line is placed by `alignment` within the widest line. The box spans the
  // font's ascent above the first baseline and its descent below the last, plus any glyph
  // reaching further. `pixelSize` above kMaxPixelSize is reduced to it; not positive (or not
  // a number) draws nothing. Glyphs beyond kMaxImageSide pixels in either direction are cut.
  TextCoverage rasterize(std::string_view utf8, double pixelSize, TextAlignment alignment);

 private:
  struct Glyph {
    uint32_t index;
    int x;  // pixels, from the line's origin
    int line;
  };
  struct Line {
    int left = 0, right = 0;  // ink and advance extent, pixels from the line's origin
    int top = 0, bottom = 0;  // ink above and below the baseline, pixels
  };
  bool setPixelSize(double pixelSize);
  bool adoptFace(FT_FaceRec_* face, std::string* error);

  FT_LibraryRec_* library_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
  Bytes fontData_;  // a face opened from memory reads these for as long as it lives
  std::vector<Glyph> glyphs_;
  std::vector<Line> lines_;
};

// The picture of coverage in one colour: every pixel has the colour's red, green and blue and
// the colour's alpha times the coverage (not premultiplied, like every ImageData). Components
// outside 0..1 are clamped.
ImageData colorizeText(const TextCoverage& coverage, ColorRGBA color);
