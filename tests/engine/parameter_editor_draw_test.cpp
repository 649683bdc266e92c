// The parameter editor drawn offscreen for the parameters example: both looks draw a panel and
// differ, labels come out in their text fields' colour, the image row shows the picture.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "parameter_panel_stage.h"
#include "render_harness.h"

namespace {

using engine_testing::Pixel;
using engine_testing::pixelAt;
using engine_testing::pixelNear;
using parameter_panel::kHeight;
using parameter_panel::kWidth;

ImageData solid(int side, uint8_t r, uint8_t g, uint8_t b) {
  ImageData image{side, side, {}};
  for (int i = 0; i < side * side; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, 255});
  return image;
}

double luminance(Pixel p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

// Pixels in the label column (left of the editors) whose colour is near `colour`.
int labelPixelsNear(const ImageData& image, Pixel colour) {
  int count = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = static_cast<int>(ParameterLayout::kMargin);
         x < static_cast<int>(ParameterLayout::kMargin + ParameterLayout::kLabelWidth); ++x) {
      const Pixel p = pixelAt(image, x, y);
      if (std::abs(p[0] - colour[0]) < 40 && std::abs(p[1] - colour[1]) < 40 &&
          std::abs(p[2] - colour[2]) < 40)
        ++count;
    }
  return count;
}

class ParameterEditorDraw : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stage.ok()) << stage.error(); }
  ImageData draw(QCCompositionParameterView* editor) {
    std::optional<ImageData> picture = stage.draw(editor);
    EXPECT_TRUE(picture) << "the editor drew nothing";
    return picture.value_or(ImageData{});
  }

  parameter_panel::Stage stage{std::string(ZZ_SOURCE_DIR) + "/examples/parameters.plist"};
};

TEST_F(ParameterEditorDraw, BothLooksDrawAPanelAndTheyDiffer) {
  const ImageData utility = draw(stage.makeEditor(false));
  const ImageData headsUp = draw(stage.makeEditor(true));
  ASSERT_EQ(utility.width, kWidth);
  ASSERT_EQ(headsUp.width, kWidth);
  // Below the last row there is only background: light and opaque, dark and see-through.
  const int x = kWidth - 4, y = kHeight - 4;
  const Pixel light = pixelAt(utility, x, y), dark = pixelAt(headsUp, x, y);
  EXPECT_EQ(light[3], 255);
  EXPECT_GT(luminance(light), 200);
  EXPECT_LT(dark[3], 240);
  EXPECT_GT(dark[3], 160);
  EXPECT_LT(luminance(dark), 60);
  // Something is drawn over the background: labels, frames, text, the picture.
  for (const auto& [name, image, background] :
       {std::tuple{"utility", utility, light}, std::tuple{"heads-up", headsUp, dark}}) {
    SCOPED_TRACE(name);
    int drawn = 0;
    for (int py = 0; py < image.height; ++py)
      for (int px = 0; px < image.width; ++px) {
        const Pixel p = pixelAt(image, px, py);
        for (int c = 0; c < 4; ++c)
          if (std::abs(p[c] - background[c]) > 24) {
            ++drawn;
            break;
          }
      }
    EXPECT_GT(drawn, image.width * image.height / 20) << "barely anything over the background";
  }
  // The heads-up labels are the white the colour walk gave their fields, the utility's the
  // fields' own black: each far from its background.
  EXPECT_GT(labelPixelsNear(headsUp, {255, 255, 255, 255}), 50);
  EXPECT_GT(labelPixelsNear(utility, {0, 0, 0, 255}), 50);
}

TEST_F(ParameterEditorDraw, LabelsAreDrawnInTheirTextFieldsColour) {
  QCCompositionParameterView* editor = stage.makeEditor(false);
  const Pixel red{255, 0, 0, 255};
  EXPECT_EQ(labelPixelsNear(draw(editor), red), 0);
  parameter_panel::setLabelColours(editor, {1, 0, 0, 1});
  EXPECT_GT(labelPixelsNear(draw(editor), red), 50);
}

TEST_F(ParameterEditorDraw, TheImageRowShowsTheCurrentPicture) {
  QCCompositionParameterView* editor = stage.makeEditor(false);
  const ParameterEditorModel& model = editor->model;
  size_t row = model.rows().size();
  for (size_t i = 0; i < model.rows().size(); ++i)
    if (model.rows()[i].kind == ParameterKind::Image) row = i;
  ASSERT_LT(row, model.rows().size());
  // Inside the thumbnail box, which a square picture fills.
  const int x = static_cast<int>(ParameterLayout::widgetX() + ParameterLayout::kThumbnailSide / 2);
  const int y = static_cast<int>(model.rowTop(row) + ParameterLayout::kThumbnailSide / 2);
  const struct {
    const char* name;
    ImageData picture;
    Pixel expected;
  } cases[] = {
      {"green", solid(8, 0, 255, 0), {0, 255, 0, 255}},
      {"then blue: the thumbnail follows the input", solid(300, 0, 0, 255), {0, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    objc_send<BOOL, const Value&, const std::string&>(
        stage.renderer(), ZZ_SEL("setValue:forInputKey:"), Value::image(c.picture),
        model.rows()[row].key);
    EXPECT_TRUE(pixelNear(draw(editor), x, y, c.expected, 8));
  }
}

TEST_F(ParameterEditorDraw, AnEditorDrawsIntoOneContextOnly) {
  QCCompositionParameterView* editor = stage.makeEditor(false);
  std::string error;
  auto other = OffscreenGLContext::create(kWidth, kHeight, &error);
  ASSERT_TRUE(other) << error;
  CGLContextObj own = stage.context().context();
  EXPECT_TRUE(editor->drawInContext(own, kWidth, kHeight));
  EXPECT_FALSE(editor->drawInContext(other->context(), kWidth, kHeight));
  EXPECT_TRUE(editor->drawInContext(own, kWidth, kHeight));
}

}  // namespace
