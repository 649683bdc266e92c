// What the renderer answers for an input before anyone set it: the player stores colour inputs
// as four components and image inputs as TIFF data, so it must get a colour and a picture back,
// not the file's array or the bytes the picture came in.
#include <gtest/gtest.h>

#include "render_harness.h"

namespace {

using engine_testing::Stage;

Value str(const char* s) { return Value::string(s); }

Value input(Stage& stage, const std::string& key) {
  return objc_send<Value, const std::string&>(stage.renderer(), ZZ_SEL("valueForInputKey:"), key);
}

TEST(InputReadback, ColoursAndPicturesReadBackAsTheirKind) {
  ImageData green{2, 1, {0, 255, 0, 255, 0, 255, 0, 128}};
  Value port = Value::dictionary({{"key", str("picture")},
                                  {"type", str("Image")},
                                  {"default", Value::data(*pngDataFromImage(green))}});
  Value tint = Value::dictionary(
      {{"key", str("tint")},
       {"type", str("Color")},
       {"default", Value::array({Value::real(1), Value::real(0.5), Value::real(0.25)})}});
  Stage stage(Value::dictionary({{"inputs", Value::array({port, tint})}}));
  if (!stage.ok()) GTEST_SKIP() << "no offscreen GL: " << stage.error();

  EXPECT_TRUE(input(stage, "tint").isEqual(Value::color({1, 0.5, 0.25, 1})));
  stage.set("tint",
            Value::array({Value::real(0), Value::real(0), Value::real(1), Value::real(0.5)}));
  EXPECT_TRUE(input(stage, "tint").isEqual(Value::color({0, 0, 1, 0.5})));
  stage.set("tint", str("no colour"));
  EXPECT_TRUE(input(stage, "tint").isEqual(str("no colour")));

  stage.render(0);
  EXPECT_TRUE(input(stage, "picture").isEqual(Value::image(green)))
      << input(stage, "picture").description();
  // A value set afterwards is answered as it was set.
  stage.set("picture", str("other.png"));
  stage.render(0.1);
  EXPECT_TRUE(input(stage, "picture").isEqual(str("other.png")));
}

}  // namespace
