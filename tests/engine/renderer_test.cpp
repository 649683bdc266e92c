// The renderer's contract: inputs from any thread take effect at the next frame, outputs are
// those of the last complete frame, unknown keys are refused.
#include "render_harness.h"

namespace {

using engine_testing::Stage;

Value composition() {
  return Value::dictionary(
      {{"inputs", Value::array({Value::dictionary({{"key", Value::string("level")},
                                                   {"type", Value::string("Number")},
                                                   {"default", Value::real(0.25)}})})},
       {"outputs", Value::array({Value::dictionary(
                       {{"key", Value::string("echo")}, {"type", Value::string("Number")}})})},
       {"connections", Value::array({Value::dictionary(
                           {{"from", Value::string("level")}, {"to", Value::string("echo")}})})}});
}

TEST(Renderer, InputsReachOutputsAtTheNextFrame) {
  Stage stage(composition());
  ASSERT_TRUE(stage.ok()) << stage.error();
  EXPECT_TRUE(stage.output("echo").isNull());  // no frame yet
  stage.render(0);
  EXPECT_DOUBLE_EQ(stage.output("echo").doubleValue(), 0.25);
  stage.set("level", Value::real(0.75));
  EXPECT_DOUBLE_EQ(stage.output("echo").doubleValue(), 0.25);  // still the last frame's
  stage.render(1);
  EXPECT_DOUBLE_EQ(stage.output("echo").doubleValue(), 0.75);
  EXPECT_FALSE((objc_send<BOOL, const Value&, const std::string&>(
      stage.renderer(), ZZ_SEL("setValue:forInputKey:"), Value::real(1), std::string("nope"))));
  EXPECT_TRUE(stage.output("nope").isNull());
}

TEST(Renderer, NullCompositionGivesNoRenderer) {
  std::string error;
  auto context = OffscreenGLContext::create(8, 8, &error);
  ASSERT_TRUE(context) << error;
  EXPECT_EQ(newRenderer(context->context(), nullptr), nullptr);
}

}  // namespace
