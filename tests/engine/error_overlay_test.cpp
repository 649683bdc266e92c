// The player's error overlay drawn offscreen: a band over the top of the picture holding the
// message, nothing below it, the message narrowed when it is wider than the picture.
#include "playback/error_overlay.h"
#include "render_harness.h"

namespace {

using engine_testing::pixelAt;
using engine_testing::pixelNear;
using engine_testing::Stage;

// The band's colour as the frame holds it: premultiplied, 90 % opaque.
const engine_testing::Pixel kBand{126, 5, 5, 230};

// The rows from the top that the band covers (its colour or the text's), in column x.
int bandRows(const ImageData& picture, int x) {
  int rows = 0;
  while (rows < picture.height && pixelAt(picture, x, rows)[3] != 0) ++rows;
  return rows;
}

bool hasGlyphs(const ImageData& picture, int rows) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (pixelAt(picture, x, y)[1] > 128) return true;  // white text over the red band
  return false;
}

TEST(ErrorOverlay, ABandOverTheTopHoldsTheMessage) {
  struct Case {
    const char* name;
    std::string message;
    int minRows, maxRows;  // the band's height
  };
  const Case cases[] = {
      // A 14-pixel face: one line is about 17 pixels, with 10 pixels above and below.
      {"one line", "wave.plist: line 3: error", 30, 45},
      {"three lines", "one\ntwo\nthree", 60, 80},
      {"wider than the picture: narrowed, not cut",
       "a line much wider than the picture could ever hold at its size in pixels", 20, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage(errorOverlayComposition("", 14), 240, 120);
    ASSERT_TRUE(stage.ok()) << stage.error();
    stage.set("message", Value::string(c.message));
    ImageData picture = stage.render(0);
    EXPECT_TRUE(stage.lastResult());
    EXPECT_TRUE(pixelNear(picture, 2, 2, kBand));
    EXPECT_TRUE(pixelNear(picture, 237, 2, kBand));
    const int rows = bandRows(picture, 2);
    EXPECT_GE(rows, c.minRows);
    EXPECT_LE(rows, c.maxRows);
    EXPECT_TRUE(hasGlyphs(picture, rows)) << "no text in the band";
    // Below the band the picture is left as it was.
    EXPECT_TRUE(pixelNear(picture, 120, 119, {0, 0, 0, 0}));
  }
}

}  // namespace
