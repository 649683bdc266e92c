// The drawing patches rendered headless: Clear, Shader, Sprite and Image, their failures, and
// the problems their settings can have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "composition/composition_format.h"
#include "render_harness.h"

namespace {

using engine_testing::imagesClose;
using engine_testing::Pixel;
using engine_testing::pixelNear;
using engine_testing::Stage;

// Shorthand for a string Value, used for ids, classes, types and settings.
Value str(const char* s) { return Value::string(s); }
// Colours as a composition file holds them (a colour value is no property-list type).
Value rgba(double r, double g, double b, double a) {
  // Four reals in red, green, blue, alpha order, each in 0..1.
  return Value::array({Value::real(r), Value::real(g), Value::real(b), Value::real(a)});
}

// A patch entry has id, class, settings and inputs. Omitted settings or inputs become empty
// dictionaries rather than missing keys.
Value patch(const char* id, const char* cls, Value::DictionaryT settings = {},
            Value::DictionaryT inputs = {}) {
  return Value::dictionary({{"id", str(id)},
                            {"class", str(cls)},
                            {"settings", Value::dictionary(std::move(settings))},
                            {"inputs", Value::dictionary(std::move(inputs))}});
}

// Endpoints are "patch.port" for a patch port, or a bare key for a published input.
Value conn(const char* from, const char* to) {
  return Value::dictionary({{"from", str(from)}, {"to", str(to)}});
}

// The "default" key is written only for a non-null value, so port("pic", "Image") has no default.
Value port(const char* key, const char* type, Value defaultValue = {}) {
  Value::DictionaryT d{{"key", str(key)}, {"type", str(type)}};
  if (!defaultValue.isNull()) d["default"] = defaultValue;
  return Value::dictionary(std::move(d));
}

// The top-level dictionary always carries all three arrays, even when they are empty.
Value composition(Value::ArrayT patches, Value::ArrayT connections = {},
                  Value::ArrayT inputs = {}) {
  return Value::dictionary({{"inputs", Value::array(std::move(inputs))},
                            {"patches", Value::array(std::move(patches))},
                            {"connections", Value::array(std::move(connections))}});
}

// A Shader patch with its source and blend. "inputs" is added only when something is declared, so
// an empty map leaves the key out entirely.
Value shader(const char* id, const char* source, Value::DictionaryT declared = {},
             const char* blend = "over") {
  Value::DictionaryT settings{{"source", str(source)}, {"blend", str(blend)}};
  if (!declared.empty()) settings["inputs"] = Value::dictionary(std::move(declared));
  return patch(id, "Shader", std::move(settings));
}

// The render arguments with only the mouse location set, in the 0..1 range the shader's mouse
// uniform receives.
MutableDictionary mouseAt(double x, double y) {
  MutableDictionary arguments;
  arguments.setObject(Value::point({x, y}), "QCRuntimeMouseLocationKey");
  return arguments;
}

// Pixels are appended row by row from the top left, four bytes each. The caller supplies exactly
// width × height pixels; the count is not checked here.
ImageData picture(int width, int height, std::vector<Pixel> pixels) {
  ImageData image{width, height, {}};
  for (const Pixel& p : pixels)
    for (int c : p) image.rgba.push_back(static_cast<uint8_t>(c));
  return image;
}

// Lines of captured stderr that mention `text`.
int linesMentioning(const std::string& log, const std::string& text) {
  // Counts every line that contains the text, including a last line with no trailing newline. For
  // example, "a\nb a" with "a" gives 2.
  int n = 0;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    if (log.substr(start, end - start).find(text) != std::string::npos) ++n;
    // Steps past the newline; when there was none, start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return n;
}

struct Probe {
  int x, y;  // (0, 0) is the top left
  Pixel expected;
};

// ---------------------------------------------------------------------------------------------
// Clear

TEST(ClearPatch, FillsWithItsColourPremultiplied) {
  struct Case {
    const char* name;
    Value::DictionaryT inputs;
    Pixel expected;
  };
  // Expected bytes are the colour times 255, rounded, premultiplied by alpha. For example, 0.2
  // gives 51 and 0.6 gives 153. Half transparent gives red 1 × 0.5 × 255 = 127.5 → 128, green 0.4
  // × 0.5 × 255 = 51, alpha 128. An array without alpha comes out opaque, and missing dictionary
  // channels come out 0.
  const Case cases[] = {
      {"four numbers", {{"color", rgba(0.2, 0.6, 1, 1)}}, {51, 153, 255, 255}},
      {"array without alpha",
       {{"color", Value::array({Value::real(1), Value::real(0.2), Value::integer(0)})}},
       {255, 51, 0, 255}},
      {"dictionary",
       {{"color", Value::dictionary({{"green", Value::real(1)}, {"alpha", Value::real(1)}})}},
       {0, 255, 0, 255}},
      {"half transparent", {{"color", rgba(1, 0.4, 0, 0.5)}}, {128, 51, 0, 128}},
      {"default is transparent black", {}, {0, 0, 0, 0}},
      {"unreadable colour falls back", {{"color", str("red")}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A white sprite first, so a clear that does nothing shows.
    Stage stage(composition({patch("under", "Sprite"), patch("clear", "Clear", {}, c.inputs)}), 8,
                8);
    // A failed ASSERT returns from the whole test, so the remaining cases are not run.
    ASSERT_TRUE(stage.ok()) << stage.error();
    ImageData frame = stage.render(0);
    EXPECT_TRUE(stage.lastResult());
    // Opposite corners of the 8×8 frame show the clear covers everything. The tolerance is one
    // step per channel.
    EXPECT_TRUE(pixelNear(frame, 0, 0, c.expected, 1));
    EXPECT_TRUE(pixelNear(frame, 7, 7, c.expected, 1));
  }
}

// The disabled red clear, drawn second, must leave the blue from the first clear.
TEST(ClearPatch, DisabledLeavesWhatIsThere) {
  Stage stage(
      composition({patch("under", "Clear", {}, {{"color", rgba(0, 0, 1, 1)}}),
                   patch("off", "Clear", {},
                         {{"color", rgba(1, 0, 0, 1)}, {"enabled", Value::boolean(false)}})}),
      8, 8);
  ASSERT_TRUE(stage.ok()) << stage.error();
  EXPECT_TRUE(pixelNear(stage.render(0), 4, 4, {0, 0, 255, 255}));
}

// ---------------------------------------------------------------------------------------------
// Shader

TEST(ShaderPatch, BuiltInUniforms) {
  // The frame is 64×32.
  constexpr int W = 64, H = 32;  // not square, so swapped axes show
  struct Case {
    const char* name;
    const char* source;
    double time;
    NSPoint mouse;
    std::function<Pixel(int x, int y)> expected;
  };
  // Rounds to the nearest byte: 0.25 × 255 = 63.75 → 64.
  auto channel = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  const Case cases[] = {
      {"gradient over the viewport, origin bottom left",
       "void main() { fragColor = vec4(gl_FragCoord.xy / resolution, 0.0, 1.0); }",
       0,
       {0, 0},
       [&](int x, int y) {
         // Row y counts from the top while gl_FragCoord counts from the bottom, so row y is H - 1
         // - y. The +0.5 is the pixel centre. For example, (0, 0) gives red channel(0.5 / 64) = 2
         // and green channel(31.5 / 32) = 251.
         return Pixel{channel((x + 0.5) / W), channel((H - 1 - y + 0.5) / H), 0, 255};
       }},
      {"time in seconds",
       "void main() { fragColor = vec4(time / 4.0, 0.0, 0.0, 1.0); }",
       1.5,
       {0, 0},
       [&](int, int) {
         // 1.5 / 4 = 0.375 → 95.6 → 96.
         return Pixel{channel(1.5 / 4), 0, 0, 255};
       }},
      {"mouse in 0..1",
       "void main() { fragColor = vec4(mouse, 0.0, 1.0); }",
       0,
       {0.25, 0.75},
       [&](int, int) {
         // The mouse passes through unchanged: 0.25 → 64 and 0.75 → 191.
         return Pixel{channel(0.25), channel(0.75), 0, 255};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage(composition({shader("s", c.source)}), W, H);
    ASSERT_TRUE(stage.ok()) << stage.error();
    ImageData frame = stage.render(c.time, mouseAt(c.mouse.x, c.mouse.y));
    EXPECT_TRUE(stage.lastResult());
    // The four corners plus an interior point off the diagonal catch flipped or swapped axes.
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {40, 9}})
      EXPECT_TRUE(pixelNear(frame, x, y, c.expected(x, y), 1));
  }
}

TEST(ShaderPatch, DeclaredInputsFollowPublishedInputs) {
  const char* source = R"(
void main() {
  fragColor = on ? vec4(level, float(pick) / 4.0, 0.0, 1.0) : tint;
})";
  Stage stage(
      composition(
          {shader("s", source,
                  {{"level", str("Number")},
                   {"on", str("Boolean")},
                   {"pick", str("Index")},
                   {"tint", str("Color")}},
                  "replace")},
          {conn("level", "s.level"), conn("on", "s.on"), conn("pick", "s.pick"),
           conn("tint", "s.tint")},
          {port("level", "Number", Value::real(0.25)), port("on", "Boolean", Value::boolean(true)),
           port("pick", "Index", Value::integer(1)),
           port("tint", "Color", Value::array({Value::real(0), Value::real(0), Value::real(1)}))}),
      8, 8);
  ASSERT_TRUE(stage.ok()) << stage.error();
  struct Step {
    const char* key;  // null: render with what is set
    Value value;
    Pixel expected;
  };
  // The steps accumulate, since each set value stays. Defaults give level 0.25 → 64 and pick 1 / 4
  // → 64. Then level 0.5 → 128, then pick 3 / 4 → 191. Turning "on" off shows the three-component
  // tint as opaque blue. The tint with alpha 0.5 comes out unpremultiplied.
  const Step steps[] = {
      {nullptr, {}, {64, 64, 0, 255}},
      {"level", Value::real(0.5), {128, 64, 0, 255}},
      {"pick", Value::integer(3), {128, 191, 0, 255}},
      {"on", Value::boolean(false), {0, 0, 255, 255}},
      {"tint",
       Value::color({1, 0, 0, 0.5}),
       {255, 0, 0, 128}},  // replace writes the colour as it is
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key ? step.key : "defaults");
    // A null key renders with the published defaults only.
    if (step.key) stage.set(step.key, step.value);
    EXPECT_TRUE(pixelNear(stage.render(0), 3, 3, step.expected, 1));
  }
}

TEST(ShaderPatch, ImageInputSamplesUprightWithItsSize) {
  // A 2×3 picture drawn into a 2×3 viewport: every pixel centre is a texel centre, so the frame
  // is the picture itself when rows are the right way up and the size uniform is right.
  ImageData image = picture(2, 3,
                            {{255, 0, 0, 255},
                             {0, 255, 0, 255},  //
                             {0, 0, 255, 255},
                             {255, 255, 0, 255},  //
                             {0, 255, 255, 255},
                             {255, 255, 255, 255}});
  // Magenta marks a picSize uniform that is not the picture's 2×3.
  const char* source = R"(
void main() {
  fragColor = texture(pic, gl_FragCoord.xy / resolution);
  if (picSize != vec2(2.0, 3.0)) fragColor = vec4(1.0, 0.0, 1.0, 1.0);
})";
  Stage stage(composition({shader("s", source, {{"pic", str("Image")}}, "replace")},
                          {conn("pic", "s.pic")}, {port("pic", "Image")}),
              2, 3);
  ASSERT_TRUE(stage.ok()) << stage.error();
  stage.set("pic", Value::image(image));
  // A tolerance of 1 per channel on every pixel: a flipped picture or a wrong size would fail.
  EXPECT_TRUE(imagesClose(stage.render(0), image, 1));
}

TEST(ShaderPatch, CompileErrorIsLoggedOnceAndTheFrameGoesOn) {
  // Line 3 of the author's text is wrong; the declared inputs lengthen what goes in front.
  const char* source = "void main() {\n  fragColor = vec4(level);\n  nothingLikeThis = 2.0;\n}\n";
  Stage stage(
      composition({patch("clear", "Clear", {}, {{"color", rgba(1, 0, 0, 1)}}),
                   shader("broken", source, {{"level", str("Number")}, {"pic", str("Image")}}),
                   patch("after", "Sprite", {},
                         {{"x", Value::real(0.25)},
                          {"width", Value::real(0.5)},
                          {"color", rgba(0, 1, 0, 1)}})}),
      8, 8);
  ASSERT_TRUE(stage.ok()) << stage.error();
  // Capture spans both frames, so one mention of "broken" means the error is logged once, not once
  // per frame.
  testing::internal::CaptureStderr();
  ImageData first = stage.render(0);
  const bool firstResult = stage.lastResult();
  ImageData second = stage.render(1);
  std::string log = testing::internal::GetCapturedStderr();

  // The frame result stays false on every frame, even though the log is written only once.
  EXPECT_FALSE(firstResult);
  EXPECT_FALSE(stage.lastResult());
  EXPECT_EQ(linesMentioning(log, "broken"), 1) << log;
  EXPECT_EQ(linesMentioning(log, "line 3:"), 1) << log;
  EXPECT_NE(log.find("nothingLikeThis"), std::string::npos) << log;
  for (const ImageData& frame : {first, second}) {
    // The sprite is centred at x 0.25 with width 0.5, covering columns 0–3 of 8. Column 1 is
    // therefore green, while column 6 keeps the red clear.
    EXPECT_TRUE(pixelNear(frame, 1, 4, {0, 255, 0, 255}));  // the sprite after it
    EXPECT_TRUE(pixelNear(frame, 6, 4, {255, 0, 0, 255}));  // the clear before it, untouched
  }
}

// ---------------------------------------------------------------------------------------------
// Sprite

TEST(SpritePatch, PlacesSizesColoursAndBlends) {
  // 64×64 over opaque blue; fractions of the viewport, origin bottom left.
  struct Case {
    const char* name;
    Value::DictionaryT inputs;
    const char* blend;
    std::vector<Probe> probes;
  };
  const Pixel blue{0, 0, 255, 255}, red{255, 0, 0, 255}, white{255, 255, 255, 255};
  // x and y are sprite centres. Half-transparent red over blue gives (128, 0, 128, 255). Add sums
  // to (255, 0, 255). Sprite replace writes the colour premultiplied, (128, 0, 0, 128). Width 0.25
  // and height 0.5 of 64 give 16 × 32 pixels centred at 32, so columns 24–39 and rows 16–47,
  // probed just inside and just outside.
  const Case cases[] = {
      {"defaults cover the viewport in white", {}, "over", {{0, 0, white}, {63, 63, white}}},
      {"top left quarter",
       {{"x", Value::real(0.25)},
        {"y", Value::real(0.75)},
        {"width", Value::real(0.5)},
        {"height", Value::real(0.5)},
        {"color", rgba(1, 0, 0, 1)}},
       "over",
       {{0, 0, red}, {31, 31, red}, {32, 0, blue}, {0, 32, blue}, {63, 63, blue}}},
      {"width and height are separate",
       {{"width", Value::real(0.25)}, {"height", Value::real(0.5)}, {"color", rgba(1, 0, 0, 1)}},
       "over",
       {{24, 16, red},
        {39, 47, red},
        {23, 32, blue},
        {40, 32, blue},
        {32, 15, blue},
        {32, 48, blue}}},
      {"over, half transparent",
       {{"color", rgba(1, 0, 0, 0.5)}},
       "over",
       {{8, 8, {128, 0, 128, 255}}}},
      {"add", {{"color", rgba(1, 0, 0, 1)}}, "add", {{8, 8, {255, 0, 255, 255}}}},
      {"replace", {{"color", rgba(1, 0, 0, 0.5)}}, "replace", {{8, 8, {128, 0, 0, 128}}}},
      {"disabled",
       {{"color", rgba(1, 0, 0, 1)}, {"enabled", Value::boolean(false)}},
       "over",
       {{8, 8, blue}}},
  };
  // A fresh stage for each case, with no size given to Stage.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage(composition({patch("clear", "Clear", {}, {{"color", rgba(0, 0, 1, 1)}}),
                             patch("sprite", "Sprite", {{"blend", str(c.blend)}}, c.inputs)}));
    ASSERT_TRUE(stage.ok()) << stage.error();
    ImageData frame = stage.render(0);
    EXPECT_TRUE(stage.lastResult());
    // A tolerance of 2 allows for blending rounding.
    for (const Probe& p : c.probes) EXPECT_TRUE(pixelNear(frame, p.x, p.y, p.expected, 2));
  }
}

TEST(SpritePatch, ChangingImagesAreNeverDrawnStale) {
  // A new picture every frame, sometimes of another size, past the texture cache's bounds: each
  // frame must show its own picture, whether its texture is new or a recycled one.
  Stage stage(composition({patch("sprite", "Sprite", {{"blend", str("replace")}})},
                          {conn("pic", "sprite.image")}, {port("pic", "Image")}),
              4, 4);
  ASSERT_TRUE(stage.ok()) << stage.error();
  for (int frame = 0; frame < 150; ++frame) {
    // Every seventh frame (0, 7, 14, …) is 1×1 and the rest are 2×2, so the size keeps changing.
    const int side = frame % 7 == 0 ? 1 : 2;
    // Red is the frame number and green is 255 minus it, so no two of the 150 frames share a
    // colour. Blue is 100 or 200 by size.
    const Pixel colour{frame, 255 - frame, side * 100, 255};
    stage.set("pic", Value::image(picture(side, side, std::vector<Pixel>(side * side, colour))));
    ImageData out = stage.render(frame);
    // ASSERT stops at the first stale frame, so its number is reported alone.
    ASSERT_TRUE(pixelNear(out, 0, 0, colour, 1)) << "frame " << frame;
    ASSERT_TRUE(pixelNear(out, 3, 3, colour, 1)) << "frame " << frame;
  }
}

// ---------------------------------------------------------------------------------------------
// Image

class ImagePatchTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::path(testing::TempDir()) / ("image_patch_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    // Top row red, green; bottom row blue, half-transparent red.
    image_ =
        picture(2, 2, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 0, 0, 128}});
    // The PNG is encoded from image_ and later written as pic.png and used as inline data.
    png_ = *pngDataFromImage(image_);
    ASSERT_TRUE(NSData(png_).writeToFile((folder_ / "pic.png").string()));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Image → a full-viewport sprite over white, 2×2 so that pixels are texel centres.
  std::unique_ptr<Stage> stageFor(Value::DictionaryT imageSettings, Value::ArrayT published = {},
                                  Value::ArrayT extraConnections = {}) {
    Value::ArrayT connections{conn("img.image", "sprite.image")};
    for (Value& c : extraConnections) connections.push_back(c);
    auto stage = std::make_unique<Stage>(
        composition({patch("clear", "Clear", {}, {{"color", rgba(1, 1, 1, 1)}}),
                     patch("img", "Image", std::move(imageSettings)), patch("sprite", "Sprite")},
                    std::move(connections), std::move(published)),
        2, 2);
    // Sets a compositionURL to c.plist in folder_ under ".options". The resource cases need this
    // to find pic.png in folder_; c.plist itself is never written.
    if (stage->ok())
      stage->renderer()->rootPatch->userInfo.setObject(
          Value::dictionary(
              {{"compositionURL", Value::string("file://" + (folder_ / "c.plist").string())}}),
          ".options");
    return stage;
  }

  // What the picture looks like over white: the half-transparent red is blended.
  ImageData overWhite() const {
    // The bottom right (255, 0, 0, 128) over white gives red 255, and green and blue 255 × (1 -
    // 128/255) = 127.
    return picture(2, 2,
                   {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 127, 127, 255}});
  }

  std::filesystem::path folder_;
  ImageData image_;
  Bytes png_;
};

TEST_F(ImagePatchTest, DecodesOnceFromAResourceOrData) {
  struct Case {
    const char* name;
    Value::DictionaryT settings;
  };
  const Case cases[] = {
      {"resource", {{"resource", str("pic.png")}}},
      {"data", {{"data", Value::data(png_)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case because the previous case deletes it.
    ASSERT_TRUE(NSData(png_).writeToFile((folder_ / "pic.png").string()));
    auto stage = stageFor(c.settings);
    ASSERT_TRUE(stage->ok()) << stage->error();
    EXPECT_TRUE(imagesClose(stage->render(0), overWhite(), 2));
    EXPECT_TRUE(stage->lastResult());
    // Decoded once: the file going away later changes nothing.
    std::filesystem::remove(folder_ / "pic.png");
    EXPECT_TRUE(imagesClose(stage->render(1), overWhite(), 2));
  }
}

TEST_F(ImagePatchTest, InputImagePassesThrough) {
  // The resource names no file, yet the frame succeeds: the connected input image is what reaches
  // the sprite.
  auto stage = stageFor({{"resource", str("nothing-here.png")}}, {port("pic", "Image")},
                        {conn("pic", "img.image")});
  ASSERT_TRUE(stage->ok()) << stage->error();
  stage->set("pic", Value::image(image_));
  EXPECT_TRUE(imagesClose(stage->render(0), overWhite(), 2));
  EXPECT_TRUE(stage->lastResult());
}

TEST_F(ImagePatchTest, UnusablePicturesLogOnceAndGiveNothing) {
  struct Case {
    const char* name;
    Value::DictionaryT settings;
    const char* logged;
  };
  const Case cases[] = {
      {"missing resource", {{"resource", str("missing.png")}}, "no resource missing.png"},
      {"undecodable data", {{"data", Value::data({'n', 'o', 'p', 'e'})}}, "cannot be decoded"},
  };
  // An untextured sprite in its default white over the white clear leaves every pixel white.
  const ImageData white = picture(2, 2, std::vector<Pixel>(4, Pixel{255, 255, 255, 255}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stage = stageFor(c.settings);
    ASSERT_TRUE(stage->ok()) << stage->error();
    testing::internal::CaptureStderr();
    ImageData first = stage->render(0);
    ImageData second = stage->render(1);
    std::string log = testing::internal::GetCapturedStderr();
    // Exactly one line mentions the patch across two frames, so the failure is logged once.
    EXPECT_EQ(linesMentioning(log, "Patch img: "), 1) << log;
    EXPECT_EQ(linesMentioning(log, c.logged), 1) << log;
    EXPECT_FALSE(stage->lastResult());
    // The sprite still draws, untextured.
    EXPECT_TRUE(imagesClose(first, white, 1));
    EXPECT_TRUE(imagesClose(second, white, 1));
  }
}

// ---------------------------------------------------------------------------------------------
// Settings problems, reported by the decoder with their place

TEST(DrawPatchFormat, SettingsProblemsNameTheirPlace) {
  struct Case {
    const char* name;
    Value patch;
    const char* place;  // null: no problem
  };
  const char* body = "void main() { fragColor = vec4(1.0); }";
  // "picSize" collides with the size uniform an Image input "pic" gets, and the problem is placed
  // on "pic". Resource and data together is reported at the settings level. The last two cases
  // must decode with no problem at all.
  const Case cases[] = {
      {"shader without source", patch("s", "Shader"), "patches.s.settings.source"},
      {"shader with blank source", patch("s", "Shader", {{"source", str(" \n ")}}),
       "patches.s.settings.source"},
      {"unknown input type", shader("s", body, {{"label", str("String")}}),
       "patches.s.settings.inputs.label"},
      {"input type not a string", shader("s", body, {{"n", Value::integer(1)}}),
       "patches.s.settings.inputs.n"},
      {"input named like a built-in", shader("s", body, {{"time", str("Number")}}),
       "patches.s.settings.inputs.time"},
      {"input name GLSL cannot take", shader("s", body, {{"2d", str("Number")}}),
       "patches.s.settings.inputs.2d"},
      {"image size uniform taken",
       shader("s", body, {{"pic", str("Image")}, {"picSize", str("Number")}}),
       "patches.s.settings.inputs.pic"},
      {"inputs not a dictionary",
       patch("s", "Shader", {{"source", str(body)}, {"inputs", Value::array({})}}),
       "patches.s.settings.inputs"},
      {"unknown shader blend", shader("s", body, {}, "multiply"), "patches.s.settings.blend"},
      {"unknown sprite blend", patch("p", "Sprite", {{"blend", Value::integer(2)}}),
       "patches.p.settings.blend"},
      {"resource outside the folder", patch("i", "Image", {{"resource", str("../secret.png")}}),
       "patches.i.settings.resource"},
      {"absolute resource", patch("i", "Image", {{"resource", str("/etc/pic.png")}}),
       "patches.i.settings.resource"},
      {"data of the wrong type", patch("i", "Image", {{"data", str("pic.png")}}),
       "patches.i.settings.data"},
      {"resource and data",
       patch("i", "Image", {{"resource", str("a.png")}, {"data", Value::data({1})}}),
       "patches.i.settings"},
      {"every shader input type",
       shader("s", body,
              {{"a", str("Number")},
               {"b", str("Boolean")},
               {"c", str("Index")},
               {"d", str("Color")},
               {"e", str("Image")}}),
       nullptr},
      {"blend none", patch("p", "Sprite", {{"blend", str("none")}}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompositionModel model;
    // Decodes only; nothing is compiled or rendered.
    auto problems = decodeComposition(composition({c.patch}), model);
    if (c.place == nullptr) {
      EXPECT_TRUE(problems.empty()) << problems.front().text();
      continue;
    }
    // Exactly one problem, so a case cannot pass by also raising unrelated problems.
    ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "" : problems.front().text());
    EXPECT_EQ(problems.front().place, c.place) << problems.front().text();
  }
}

}  // namespace
