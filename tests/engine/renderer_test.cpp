// The renderer's contract: inputs from any thread take effect at the next frame, outputs are
// those of the last complete frame, unknown keys are refused, and a frame tells what its patches
// logged as failures. Compositions from files, and why a file gives none.
#include "../unit/test_support.h"
#include "render_harness.h"

namespace {

using engine_testing::Stage;

// One Number input, "level" (default 0.25), wired straight to the output "echo". Reading echo
// therefore shows which level the last frame saw.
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
  // No frame has run yet, so outputs are still null.
  EXPECT_TRUE(stage.output("echo").isNull());  // no frame yet
  stage.render(0);
  EXPECT_DOUBLE_EQ(stage.output("echo").doubleValue(), 0.25);
  stage.set("level", Value::real(0.75));
  EXPECT_DOUBLE_EQ(stage.output("echo").doubleValue(), 0.25);  // still the last frame's
  stage.render(1);
  EXPECT_DOUBLE_EQ(stage.output("echo").doubleValue(), 0.75);
  // An unknown input key is refused with NO, and an unknown output key reads as null.
  EXPECT_FALSE((objc_send<BOOL, const Value&, const std::string&>(
      stage.renderer(), ZZ_SEL("setValue:forInputKey:"), Value::real(1), std::string("nope"))));
  EXPECT_TRUE(stage.output("nope").isNull());
}

// A null composition gives a null renderer rather than an exception.
TEST(Renderer, NullCompositionGivesNoRenderer) {
  std::string error;
  auto context = OffscreenGLContext::create(8, 8, &error);
  ASSERT_TRUE(context) << error;
  EXPECT_EQ(newRenderer(context->context(), nullptr), nullptr);
}

Value str(const char* s) { return Value::string(s); }

// A Shader patch whose only setting is its source text.
Value shaderPatch(const char* id, const char* source) {
  return Value::dictionary({{"id", str(id)},
                            {"class", str("Shader")},
                            {"settings", Value::dictionary({{"source", str(source)}})}});
}

// The renderer's failure messages, read as an array value of strings.
Value messagesOf(EngineRenderer* renderer) {
  return objc_send<Value>(renderer, ZZ_SEL("failureMessages"));
}

TEST(Renderer, AFrameSaysWhatItsPatchesLoggedAsFailures) {
  const char* good = "void main() { fragColor = vec4(1.0); }";
  const char* broken = "void main() { fragColor = vec4(undeclared); }";
  struct Case {
    const char* name;
    Value patches;
    Value connections;
    std::vector<std::string> firstMessagesStart;  // each message begins with one of these
  };
  // Each case lists the start of every message expected from the first frame, in order. A failure
  // inside an iterator names the inner patch. A failing script is reported because a sprite pulls
  // its output.
  const Case cases[] = {
      {"nothing fails", Value::array({shaderPatch("wave", good)}), Value(), {}},
      {"a shader that does not compile",
       Value::array({shaderPatch("fine", good), shaderPatch("wave", broken)}),
       Value(),
       {"Patch wave: the shader does not compile: line 1: "}},
      {"a shader inside an iterator",
       Value::array(
           {Value::dictionary({{"id", str("field")},
                               {"class", str("Iterator")},
                               {"settings", Value::dictionary({{"count", Value::integer(2)}})},
                               {"patches", Value::array({shaderPatch("inner", broken)})}})}),
       Value(),
       {"Patch inner: the shader does not compile"}},
      {"a script whose main fails, pulled by a sprite",
       Value::array({Value::dictionary(
                         {{"id", str("calc")},
                          {"class", str("Script")},
                          {"settings",
                           Value::dictionary(
                               {{"source", str("function main(inputs, ctx) error('no level') end")},
                                {"outputs", Value::dictionary({{"level", str("Number")}})}})}}),
                     Value::dictionary({{"id", str("dot")}, {"class", str("Sprite")}})}),
       Value::array({Value::dictionary({{"from", str("calc.level")}, {"to", str("dot.x")}})}),
       {"Patch calc: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value::DictionaryT plist{{"patches", c.patches}};
    // A null connections value means the case has none, so the key is left out of the property
    // list.
    if (!c.connections.isNull()) plist["connections"] = c.connections;
    Stage stage(Value::dictionary(plist));
    ASSERT_TRUE(stage.ok()) << stage.error();
    // Nothing can have been logged before the first render.
    EXPECT_EQ(messagesOf(stage.renderer()).count(), 0u) << "before any frame";
    stage.render(0);
    const Value messages = messagesOf(stage.renderer());
    // The frame's result is false exactly when failures are expected.
    EXPECT_EQ(stage.lastResult(), c.firstMessagesStart.empty());
    ASSERT_EQ(messages.count(), c.firstMessagesStart.size()) << messages.description();
    for (size_t i = 0; i < messages.count(); ++i)
      EXPECT_TRUE(hasPrefix(messages.objectAtIndex(i).stringValue(), c.firstMessagesStart[i]))
          << messages.objectAtIndex(i).stringValue();
    // A patch logs once: the next frame still fails, and has nothing new to say.
    stage.render(1);
    EXPECT_EQ(stage.lastResult(), c.firstMessagesStart.empty());
    // The second frame reports no messages, so messages are those new to that frame, not a running
    // total.
    EXPECT_EQ(messagesOf(stage.renderer()).count(), 0u);
  }
}

TEST(Composition, FromAFileOrWhyNot) {
  testing_support::TempDir dir;
  const std::string good = dir / "good.plist";
  const std::string garbage = dir / "garbage.plist";
  const std::string badPort = dir / "bad-port.plist";
  // Written as an XML property list, while Stage passes binary, so reading from a file is tested
  // with the other format.
  NSData(*dataFromPropertyList(composition(), PropertyListFormat::XML)).writeToFile(good);
  NSData(Bytes{'n', 'o', 'p', 'e'}).writeToFile(garbage);
  // An input that has a key but no type.
  NSData(
      *dataFromPropertyList(
          Value::dictionary({{"inputs", Value::array({Value::dictionary({{"key", str("x")}})})}}),
          PropertyListFormat::XML))
      .writeToFile(badPort);
  const std::string shader = dir / "wave.frag";
  const std::string notText = dir / "binary.frag";
  // std::end of a string literal points past its terminating NUL, so the - 1 leaves the file
  // holding exactly the shader text.
  NSData(Bytes(std::begin("uniform float level;\nvoid main() { fragColor = vec4(level); }"),
               std::end("uniform float level;\nvoid main() { fragColor = vec4(level); }") - 1))
      .writeToFile(shader);
  // The NUL byte makes this data no text.
  NSData(Bytes{'v', 0, 'i', 'd'}).writeToFile(notText);
  struct Case {
    const char* name;
    std::string path;
    std::string reasonHolds;  // empty: a composition with one input comes back
  };
  // A missing file and a folder both report "no such file". The shader file becomes a composition
  // whose one uniform is its one input.
  const Case cases[] = {
      {"a composition", good, ""},
      {"no such file", dir / "missing.plist", "no such file"},
      {"a folder", dir.path(), "no such file"},
      {"not a property list", garbage, "property list"},
      {"a port without its type", badPort, "inputs"},
      {"a shader file, its uniform an input", shader, ""},
      {"a shader file that is no text", notText, "not a text file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // compositionWithFile: either returns a composition or throws an NSException whose reason must
    // hold the case's phrase.
    try {
      id made = objc_sendClass<id, const std::string&>(objc_getClass("QCComposition"),
                                                       ZZ_SEL("compositionWithFile:"), c.path);
      EXPECT_TRUE(c.reasonHolds.empty()) << "a composition came from it";
      // Both successful cases have exactly one input key: "level" in the plist, and the uniform in
      // the shader.
      EXPECT_EQ(static_cast<QCComposition*>(made)->inputKeys().count(), 1u);
      objc_release(made);
    } catch (const NSException& e) {
      // A case that expected a composition but threw fails here.
      EXPECT_NE(c.reasonHolds, "") << e.reason();
      EXPECT_NE(e.reason().find(c.reasonHolds), std::string::npos) << e.reason();
    }
  }
}

}  // namespace
