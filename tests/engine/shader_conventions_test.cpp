// Shaders as they are shared for other tools, played by the Shader patch unmodified: public
// shaders of each convention against a reference render made without the engine (the shader
// compiled as its own tool would, one triangle, uniforms set by hand), and small fixtures for
// what the conventions count — frames, time steps, the Shadertoy pointer, the ISF inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>

#include "composition/shader_file.h"
#include "reference_renderer.h"
#include "render_harness.h"

namespace {

using engine_testing::imagesClose;
using engine_testing::Pixel;
using engine_testing::pixelNear;
using engine_testing::Stage;

const std::string kShaders = ZZ_SOURCE_DIR "/tests/shaders/";

Value compositionOf(const std::string& text) {
  std::vector<FormatProblem> problems;
  Value composition = compositionFromShaderText(text, &problems);
  for (const FormatProblem& p : problems) ADD_FAILURE() << p.text();
  return composition;
}

MutableDictionary pointerAt(double x, double y, const EventData* event = nullptr) {
  MutableDictionary arguments;
  arguments.setObject(Value::point({x, y}), "QCRuntimeMouseLocationKey");
  if (event) arguments.setObject(Value::event(*event), "QCRuntimeEventKey");
  return arguments;
}

ImageData solid(int width, int height, Pixel top, Pixel bottom) {
  ImageData image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c)
        image.rgba.push_back(static_cast<uint8_t>((y < height / 2 ? top : bottom)[c]));
  return image;
}

// ---------------------------------------------------------------------------------------------
// Public shaders against the reference

TEST(PublicShaders, DrawWhatTheirOwnToolWouldDraw) {
  // The pointer rests at (0.25, 0.75) of the view; no button is down.
  const reference::FrameState state{2.5, 96, 54, 0.25, 0.75};
  struct Case {
    const char* file;
    const reference::Tool& tool;
  };
  const Case cases[] = {
      {"sandbox_default.frag", reference::kSandbox},
      {"sandbox_keyboard.frag", reference::kSandbox},
      {"sandbox_mandelbrot_perturbation.frag", reference::kSandboxWithVersion},
      {"glslviewer_test_330.frag", reference::kGlslViewer},
      {"shadertoy_mandelbrot_perturbation.glsl", reference::kShadertoy},
  };
  std::string error;
  auto context = OffscreenGLContext::create(state.width, state.height, &error);
  ASSERT_TRUE(context) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string source = reference::readText(kShaders + c.file);
    ASSERT_FALSE(source.empty());
    reference::Renderer ref(*context, c.tool.program(source));
    ASSERT_TRUE(ref.ok()) << ref.error();
    const ImageData expected =
        ref.render([&](reference::Renderer& r) { c.tool.uniforms(r, state); });

    Stage stage(compositionOf(source), state.width, state.height);
    ASSERT_TRUE(stage.ok()) << stage.error();
    const ImageData frame = stage.render(state.time, pointerAt(state.mouseX, state.mouseY));
    EXPECT_TRUE(stage.lastResult());
    EXPECT_TRUE(imagesClose(frame, expected, 2));
  }
}

// Shadertoy's iChannel0 is an Image input, upright like every picture of the engine, with
// iResolution in pixels: the shader flips t, so the picture's bottom shows at the top.
TEST(PublicShaders, ShadertoyChannelIsAnImageInput) {
  const std::string source = reference::readText(kShaders + "shadertoy_texture_lod.glsl");
  const Value composition = compositionOf(source);
  const Value inputs = composition.objectForKey("inputs");
  ASSERT_EQ(inputs.count(), 1u);
  EXPECT_EQ(inputs.objectAtIndex(0).objectForKey("key").stringValue(), "iChannel0");
  EXPECT_EQ(inputs.objectAtIndex(0).objectForKey("type").stringValue(), "Image");

  Stage stage(composition, 16, 16);
  ASSERT_TRUE(stage.ok()) << stage.error();
  stage.set("iChannel0", Value::image(solid(8, 8, {255, 0, 0, 255}, {0, 0, 255, 255})));
  const ImageData frame = stage.render(0, pointerAt(0.5, 0.5));
  EXPECT_TRUE(pixelNear(frame, 12, 0, {0, 0, 255, 255}));   // top: the picture's bottom
  EXPECT_TRUE(pixelNear(frame, 12, 15, {255, 0, 0, 255}));  // bottom: its top
}

// An ISF transition: its image and float inputs are published with their ranges, and
// IMG_NORM_PIXEL and isf_FragNormCoord place it. From red to blue a quarter of the way round,
// starting at the top and turning towards the left.
TEST(PublicShaders, IsfInputsArePublishedAndDrive) {
  constexpr int W = 64, H = 64;
  const std::string source = reference::readText(kShaders + "isf_angular.fs");
  const Value composition = compositionOf(source);
  const Value inputs = composition.objectForKey("inputs");
  ASSERT_EQ(inputs.count(), 4u);
  const Value progress = inputs.objectAtIndex(2);
  EXPECT_EQ(progress.objectForKey("key").stringValue(), "progress");
  EXPECT_EQ(progress.objectForKey("type").stringValue(), "Number");
  EXPECT_EQ(progress.objectForKey("max").doubleValue(), 1);
  EXPECT_EQ(inputs.objectAtIndex(3).objectForKey("default").doubleValue(), 90);
  EXPECT_EQ(composition.objectForKey("zediravi.ov.parameters").intValue(), 1);

  Stage stage(composition, W, H);
  ASSERT_TRUE(stage.ok()) << stage.error();
  const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  stage.set("startImage", Value::image(solid(4, 4, red, red)));
  stage.set("endImage", Value::image(solid(4, 4, blue, blue)));
  stage.set("progress", Value::real(0.25));
  const ImageData frame = stage.render(0);
  EXPECT_TRUE(pixelNear(frame, W / 4, 2, blue));     // the top, left of the middle
  EXPECT_TRUE(pixelNear(frame, 2, H / 4, blue));     // the left, above the middle
  EXPECT_TRUE(pixelNear(frame, W - 3, 2, red));      // top right
  EXPECT_TRUE(pixelNear(frame, W - 3, H / 2, red));  // right
  EXPECT_TRUE(pixelNear(frame, 2, H - 3, red));      // bottom left
}

// ---------------------------------------------------------------------------------------------
// What each convention counts, frame by frame

TEST(ShaderConventions, BuiltInsCountFramesTimeAndThePointer) {
  constexpr int W = 40, H = 20;
  struct Frame {
    double time;
    double x, y;  // the pointer, 0..1
  };
  struct Case {
    const char* name;
    const char* source;
    std::vector<Frame> frames;
    Pixel expected;  // at the last frame
  };
  auto channel = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  const Case cases[] = {
      {"glslViewer: pixels, frame count, time step",
       "uniform vec2 u_resolution;\nuniform vec2 u_mouse;\n"
       "void main() { gl_FragColor = vec4(u_mouse / u_resolution, float(u_frame) / 4.0 + "
       "u_delta, 1.0); }",
       {{0, 0.1, 0.1}, {0.25, 0.1, 0.1}, {0.5, 0.5, 0.25}},
       {channel(0.5), channel(0.25), channel(0.5 + 0.25), 255}},
      {"Shadertoy: iResolution is (width, height, 1), iFrame counts, iTimeDelta steps",
       "void mainImage(out vec4 c, in vec2 p) {\n"
       "  c = vec4(iResolution.z * 0.5, float(iFrame) / 8.0, iTimeDelta * 2.0, 0.0);\n}",
       {{1, 0, 0}, {1.125, 0, 0}, {1.25, 0, 0}},
       {channel(0.5), channel(0.25), channel(0.25), 255}},
      {"ISF: RENDERSIZE, FRAMEINDEX, TIMEDELTA, PASSINDEX",
       "/*{ \"ISFVSN\": \"2\" }*/\n"
       "void main() { gl_FragColor = vec4(RENDERSIZE / vec2(80.0, 40.0), float(FRAMEINDEX) / "
       "4.0 + TIMEDELTA + float(PASSINDEX), 1.0); }",
       {{0, 0, 0}, {0.5, 0, 0}},
       {channel(0.5), channel(0.5), channel(0.25 + 0.5), 255}},
      {"ours: time, resolution and mouse 0..1; a shader that never writes alpha is opaque",
       "void main() { fragColor.rgb = vec3(mouse, time / 4.0); }",
       {{1, 0.25, 0.75}},
       {channel(0.25), channel(0.75), channel(0.25), 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage(compositionOf(c.source), W, H);
    ASSERT_TRUE(stage.ok()) << stage.error();
    ImageData frame;
    for (const Frame& f : c.frames) frame = stage.render(f.time, pointerAt(f.x, f.y));
    EXPECT_TRUE(pixelNear(frame, W / 2, H / 2, c.expected, 2));
  }
}

// The date as each tool gives it: glslViewer's and ISF's month counts from 1, Shadertoy's
// (JavaScript's) from 0; the day from 1 and the seconds since midnight in all of them.
TEST(ShaderConventions, DatesFollowEachToolsCalendar) {
  struct Case {
    const char* name;
    const char* source;
    int monthOffset;
  };
  const Case cases[] = {
      {"glslViewer",
       "uniform vec4 u_date;\nvoid main() { gl_FragColor = vec4(u_date.y / 16.0, u_date.z / 32.0, "
       "u_date.w / 86400.0, 1.0); }",
       1},
      {"ISF",
       "/*{}*/\nvoid main() { gl_FragColor = vec4(DATE.y / 16.0, DATE.z / 32.0, DATE.w / 86400.0, "
       "1.0); }",
       1},
      {"Shadertoy",
       "void mainImage(out vec4 c, in vec2 p) { c = vec4(iDate.y / 16.0, iDate.z / 32.0, iDate.w / "
       "86400.0, 1.0); }",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage(compositionOf(c.source), 4, 4);
    ASSERT_TRUE(stage.ok()) << stage.error();
    const ImageData frame = stage.render(0);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const double seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const Pixel expected{static_cast<int>(std::lround((local.tm_mon + c.monthOffset) / 16.0 * 255)),
                         static_cast<int>(std::lround(local.tm_mday / 32.0 * 255)),
                         static_cast<int>(std::lround(seconds / 86400.0 * 255)), 255};
    EXPECT_TRUE(pixelNear(frame, 2, 2, expected, 2));
  }
}

// iMouse as Shadertoy defines it: xy where the button was last held, z the click's x while the
// button is down (negative after), w the click's y only in the frame of the click.
TEST(ShaderConventions, ShadertoyMouseFollowsTheLeftButton) {
  constexpr int W = 100, H = 50;
  const char* source =
      "void mainImage(out vec4 c, in vec2 p) {\n"
      "  c = vec4(iMouse.x / iResolution.x, iMouse.z > 0.0 ? abs(iMouse.z) / iResolution.x : "
      "0.0,\n"
      "           iMouse.w > 0.0 ? 1.0 : (iMouse.w < 0.0 ? 0.5 : 0.0), 1.0);\n}";
  Stage stage(compositionOf(source), W, H);
  ASSERT_TRUE(stage.ok()) << stage.error();
  auto event = [](int type) {
    EventData e;
    e.type = type;
    return e;
  };
  const EventData down = event(1), dragged = event(6), up = event(2);
  struct Step {
    const char* name;
    double x;
    const EventData* event;
    Pixel expected;
  };
  const Step steps[] = {
      {"nothing pressed yet", 0.5, nullptr, {0, 0, 0, 255}},
      {"click", 0.25, &down, {64, 64, 255, 255}},
      {"held, moved", 0.75, &dragged, {191, 64, 128, 255}},
      {"let go elsewhere", 0.5, &up, {191, 0, 128, 255}},
      {"moving without the button", 0.1, nullptr, {191, 0, 128, 255}},
  };
  double time = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const ImageData frame = stage.render(time += 0.1, pointerAt(s.x, 0.5, s.event));
    EXPECT_TRUE(pixelNear(frame, 10, 10, s.expected, 2));
  }
}

// The shader's own uniforms become inputs: published for a shader file, with the initial
// values it gives them, and drawn with what the host sets.
TEST(ShaderConventions, OwnUniformsBecomeInputs) {
  const char* source =
      "uniform float time;\n"
      "uniform float gain = 0.5;\n"
      "uniform int steps = 2;\n"
      "uniform bool invert;\n"
      "uniform vec2 centre = vec2(0.25, 0.75);\n"
      "uniform vec3 tint = vec3(1.0, 0.5, 0.0);\n"
      "uniform vec4 under;\n"
      "void main() {\n"
      "  vec3 c = tint * gain * float(steps) * 0.5;\n"
      "  gl_FragColor = vec4(invert ? 1.0 - c : c + under.rgb + vec3(0.0, 0.0, centre.y), 1.0);\n"
      "}";
  const Value composition = compositionOf(source);
  struct Expected {
    const char* key;
    const char* type;
    Value value;
  };
  const Expected expected[] = {
      {"gain", "Number", Value::real(0.5)},
      {"steps", "Index", Value::integer(2)},
      {"invert", "Boolean", Value::boolean(false)},
      {"centre_x", "Number", Value::real(0.25)},
      {"centre_y", "Number", Value::real(0.75)},
      {"tint", "Color",
       Value::array({Value::real(1), Value::real(0.5), Value::real(0), Value::real(1)})},
      {"under", "Color",
       Value::array({Value::real(0), Value::real(0), Value::real(0), Value::real(1)})},
  };
  const Value inputs = composition.objectForKey("inputs");
  ASSERT_EQ(inputs.count(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].key);
    const Value port = inputs.objectAtIndex(i);
    EXPECT_EQ(port.objectForKey("key").stringValue(), expected[i].key);
    EXPECT_EQ(port.objectForKey("type").stringValue(), expected[i].type);
    EXPECT_TRUE(port.objectForKey("default").isEqual(expected[i].value))
        << port.objectForKey("default").description();
  }

  Stage stage(composition, 8, 8);
  ASSERT_TRUE(stage.ok()) << stage.error();
  EXPECT_TRUE(pixelNear(stage.render(0), 4, 4, {128, 64, 191, 255}, 2));  // the defaults
  stage.set("steps", Value::integer(4));
  stage.set("centre_y", Value::real(0));
  stage.set("under", Value::array({Value::real(0), Value::real(0.5), Value::real(0.5)}));
  EXPECT_TRUE(pixelNear(stage.render(0), 4, 4, {255, 255, 128, 255}, 2));
  stage.set("invert", Value::boolean(true));
  EXPECT_TRUE(pixelNear(stage.render(0), 4, 4, {0, 128, 255, 255}, 2));
}

// Shader text as it is found: versions after comments, extensions after code, ES precision,
// the old texture functions, KodeLife's vertex block, a desktop version above ours.
TEST(ShaderConventions, SourcesAsFoundCompileAndDraw) {
  struct Case {
    const char* name;
    const char* source;
    Pixel expected;  // in the middle
  };
  const Case cases[] = {
      {"#version after comments, #extension after precision, derivatives",
       "// a shader\n\n#version 300 es\nprecision highp float;\n"
       "#extension GL_OES_standard_derivatives : enable\nuniform float time;\nout vec4 o;\n"
       "void main() { o = vec4(fwidth(gl_FragCoord.x), 0.0, 0.0, 1.0); }",
       {255, 0, 0, 255}},
      {"texture2D and an unset sampler",
       "#ifdef GL_ES\nprecision mediump float;\n#endif\nuniform sampler2D tex;\n"
       "void main() { gl_FragColor = texture2D(tex, vec2(0.5)) + vec4(0.0, 1.0, 0.0, 1.0); }",
       {0, 255, 0, 255}},
      {"KodeLife's VertexData block",
       "#version 150\nuniform float time;\n"
       "in VertexData { vec4 v_position; vec3 v_normal; vec2 v_texcoord; } inData;\n"
       "out vec4 fragColor;\n"
       "void main() { fragColor = vec4(inData.v_texcoord, inData.v_normal.z, 1.0); }",
       {128, 128, 255, 255}},
      {"#version 450 kept",
       "#version 450\nout vec4 o;\nvoid main() { o = vec4(0, 0, 1, 1); }",
       {0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage(compositionOf(c.source), 16, 16);
    ASSERT_TRUE(stage.ok()) << stage.error();
    EXPECT_TRUE(stage.renderer()->compileProblems().empty());
    EXPECT_TRUE(pixelNear(stage.render(0), 8, 8, c.expected, 9));
  }
}

// Failures are found before the first frame: a check builds every Shader patch, inside
// iterators too, and names the patch and the author's line.
TEST(ShaderConventions, CompileProblemsNameThePatchAndTheLine) {
  auto shaderPatch = [](const char* id, const char* source) {
    return Value::dictionary(
        {{"id", Value::string(id)},
         {"class", Value::string("Shader")},
         {"settings", Value::dictionary({{"source", Value::string(source)}})}});
  };
  const Value iterator = Value::dictionary(
      {{"id", Value::string("field")},
       {"class", Value::string("Iterator")},
       {"patches",
        Value::array({shaderPatch("inner", "void main() {\n  fragColor = vec4(missing);\n}")})}});
  const Value composition = Value::dictionary(
      {{"patches",
        Value::array({shaderPatch("fine", "void main() { fragColor = vec4(1.0); }"),
                      shaderPatch("wave", "void main() {\n\n  fragColor = vec3(1.0);\n}"),
                      iterator})}});
  Stage stage(composition, 8, 8);
  ASSERT_TRUE(stage.ok()) << stage.error();
  const std::vector<FormatProblem> problems = stage.renderer()->compileProblems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].place, "patch wave");
  EXPECT_EQ(problems[0].message.rfind("line 3: error:", 0), 0u) << problems[0].message;
  EXPECT_EQ(problems[1].place, "patch field.inner");
  EXPECT_EQ(problems[1].message.rfind("line 2: error:", 0), 0u) << problems[1].message;
}

}  // namespace
