// The examples are the project's face: each must decode, and each must still draw the picture
// committed beside the documentation (docs/images/<example>.png, made by scripts/previews).
// The picture is rendered as the packager's preview renders it — 640 × 360, two seconds in,
// the pointer in the middle, images found beside the example — so a drawing that changes from
// one run to the next, or a change to the engine that alters what authors see, shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "composition/shader_file.h"
#include "render_harness.h"

namespace {

namespace fs = std::filesystem;
using engine_testing::imagesClose;
using engine_testing::Stage;

// The examples folder and the folder of committed pictures both hang off ZZ_SOURCE_DIR, so the
// test reads them from the source tree; each picture is looked up under its example's stem with
// ".png".
const fs::path kExamples = fs::path(ZZ_SOURCE_DIR) / "examples";
const fs::path kPictures = fs::path(ZZ_SOURCE_DIR) / "docs" / "images";

// Every composition and shader file in examples/, so that a new example without its picture
// fails.
std::vector<std::string> exampleFiles() {
  // Only names, not paths, are collected, since the names double as the test parameters and,
  // through the name generator below, as the test names.
  std::vector<std::string> files;
  // The directory iterator yields entries in no fixed order and throws if the folder cannot be
  // opened; files that are neither property lists nor shader files by isShaderFilePath are
  // skipped.
  for (const auto& entry : fs::directory_iterator(kExamples))
    if (entry.path().extension() == ".plist" || isShaderFilePath(entry.path().string()))
      files.push_back(entry.path().filename().string());
  // Sorting keeps the generated tests in the same order on every run and every file system.
  std::sort(files.begin(), files.end());
  return files;
}

// The parameter is a bare file name inside kExamples, such as "host-protocol.plist".
class Example : public ::testing::TestWithParam<std::string> {};

// Decode problems and warnings are reported as non-fatal failures, so the example is still
// rendered and compared; a single run shows both what failed to decode and what draws differently.
TEST_P(Example, DecodesAndDrawsItsPicture) {
  const std::string path = (kExamples / GetParam()).string();
  // The stem names the reference picture: "host-protocol.plist" is compared with
  // "host-protocol.png".
  const std::string name = fs::path(GetParam()).stem().string();
  std::string error;
  const NSData data = NSData::dataWithContentsOfFile(path);
  std::vector<FormatProblem> problems;
  Value plist;
  if (isShaderFilePath(path)) {
    // The file's bytes are viewed in place as text of exactly data.length() bytes, so no
    // terminating zero is needed.
    plist = compositionFromShaderText(
        std::string_view(reinterpret_cast<const char*>(data.bytes()), data.length()), &problems);
  } else {
    // On a parse failure error holds the reason, and the assertion stops the test before decoding
    // a value that is not a dictionary.
    plist = propertyListFromData(data, &error);
    ASSERT_TRUE(plist.isDictionary()) << path << ": " << error;
    CompositionModel model;
    // The model is read here only for its warnings.
    problems = decodeComposition(plist, model);
    // Examples are what authors copy from: no value in them may be read otherwise than written.
    for (const FormatProblem& warning : model.warnings)
      ADD_FAILURE() << path << ": warning: " << warning.text();
  }
  // Problems from either branch end up here, each one a separate failure naming the file.
  for (const FormatProblem& problem : problems) ADD_FAILURE() << path << ": " << problem.text();

  Stage stage(plist, 640, 360);
  ASSERT_TRUE(stage.ok()) << stage.error();
  // The composition's own location is handed to the renderer as a file URL through the ".options"
  // entry of the root patch's userInfo, set before the first render.
  MutableDictionary options;
  options.setObject(Value::string("file://" + path), "compositionURL");
  stage.renderer()->rootPatch->userInfo.setObject(options.copy(), ".options");
  MutableDictionary arguments;
  // The pointer is given in the normalised coordinates the Mouse patch reports, so 0.5, 0.5 is the
  // centre of the picture.
  arguments.setObject(Value::point({0.5, 0.5}), "QCRuntimeMouseLocationKey");
  ImageData frame = stage.render(2, arguments);
  EXPECT_TRUE(stage.lastResult()) << "a patch failed (its line is in the log above)";

  // A missing picture is a fatal failure: without it there is nothing to compare the frame with.
  const std::string picture = (kPictures / (name + ".png")).string();
  std::optional<ImageData> expected = imageFromFile(picture, &error);
  ASSERT_TRUE(expected) << picture << ": " << error << " (scripts/previews makes it)";
  // Parameterised names hold slashes, which become folders for the pictures of a failure.
  fs::create_directories((fs::path(ZZ_DIFF_DIR) / engine_testing::testName()).parent_path());
  // Drivers may round blends and transcendental functions differently in the last bits.
  // The preview writes straight colour, as image files hold it.
  EXPECT_TRUE(imagesClose(unpremultipliedImage(frame), *expected, 8)) << GetParam();
}

// The host-protocol example turns keys and clicks into the host's requests; a broken script
// would only show in a running player, so its answers are checked here frame by frame.
TEST(HostProtocolExample, KeysAndClicksBecomeRequests) {
  // One small stage is enough here: only the protocol outputs are checked, never the pixels.
  const std::string path = (kExamples / "host-protocol.plist").string();
  Value plist = propertyListFromData(NSData::dataWithContentsOfFile(path));
  Stage stage(plist, 64, 64);
  ASSERT_TRUE(stage.ok()) << stage.error();
  // The stored counter starts at 5 so that the two S steps can show 6 and then 7, proving the
  // example counts on from the stored preference rather than from zero.
  const char* const kSaves = "zediravi.example.hostProtocol.saves";
  // Builds the window state the host reports on _protocolInput_NSWindow; the steps vary only x and
  // whether the parameters window is shown, as a host would after moving or opening windows.
  auto geometry = [](double x, double parametersVisible) {
    return Value::dictionary({{"windowXPosition", Value::real(x)},
                              {"windowYPosition", Value::real(200)},
                              {"windowWidth", Value::real(640)},
                              {"windowHeight", Value::real(360)},
                              {"parametersVisible", Value::boolean(parametersVisible)}});
  };
  // Builds the windowFrame request expected back from the composition, with the same y and size as
  // the reported geometry and animation off.
  auto frame = [](int x) {
    return Value::dictionary({{"x", Value::integer(x)},
                              {"y", Value::integer(200)},
                              {"w", Value::integer(640)},
                              {"h", Value::integer(360)},
                              {"animate", Value::boolean(false)}});
  };
  // Both host inputs are set before the first frame, so the first step already sees a window at x
  // 100 and a stored count of 5.
  stage.set("_protocolInput_NSWindow", geometry(100, false));
  stage.set("_protocolInput_NSApplication",
            Value::dictionary(
                {{"applicationPreferences", Value::dictionary({{kSaves, Value::integer(5)}})}}));

  // Builds a key event whose characters and characters-ignoring-modifiers are the same text; type
  // is passed through unchanged as the raw event type.
  auto key = [](int type, const char* characters, uint16_t keyCode) {
    EventData e;
    e.type = type;
    e.characters = e.charactersIgnoringModifiers = characters;
    e.keyCode = keyCode;
    return Value::event(e);
  };
  EventData leftDown;
  leftDown.type = 1;
  // none is a null Value: the step's frame still passes it under the event key, which stands for a
  // frame without an event.
  const Value none, click = Value::event(leftDown);
  const char* const kRight = "\xEF\x9C\x83";  // the platform's right-arrow character
  struct Expect {
    const char* port;  // "window" or "application"
    const char* key;
    Value value;  // null: absent
  };
  // The steps run in order on one stage, so each sees the state the earlier ones left, and each
  // checks only the keys it names.
  struct Step {
    const char* name;
    Value event;
    Value window;  // null: unchanged
    std::vector<Expect> expected;
  } steps[] = {
      {"first frame",
       none,
       {},
       {{"window", "windowFrame", frame(100)},
        {"window", "windowLevel", Value::integer(1)},
        {"window", "windowFullscreen", Value::boolean(false)},
        {"window", "windowHasShadow", Value::boolean(true)},
        {"window", "windowOpaque", Value::boolean(false)},
        {"window", "windowIgnoresMouseEvents", Value::boolean(false)},
        {"window", "parametersWindowVisible", Value::boolean(false)},
        {"window", "windowTitle", Value::string("Host protocol")},
        {"application", "applicationShouldTerminate", Value::boolean(false)},
        {"application", "hideMouse", Value::boolean(false)},
        {"application", "applicationPreferences", {}}}},
      {"F", key(10, "f", 3), {}, {{"window", "windowFullscreen", Value::boolean(true)}}},
      {"F let go", key(11, "f", 3), {}, {{"window", "windowFullscreen", Value::boolean(true)}}},
      {"shift F", key(10, "F", 3), {}, {{"window", "windowFullscreen", Value::boolean(false)}}},
      {"L", key(10, "l", 37), {}, {{"window", "windowLevel", Value::integer(2)}}},
      {"L again", key(10, "l", 37), {}, {{"window", "windowLevel", Value::integer(3)}}},
      {"L to the last level", key(10, "l", 37), {}, {{"window", "windowLevel", Value::integer(4)}}},
      {"L past the last level",
       key(10, "l", 37),
       {},
       {{"window", "windowLevel", Value::integer(0)}}},
      {"T",
       key(10, "t", 17),
       {},
       {{"window", "windowTitle", Value::string("Titled by the composition")},
        {"window", "parametersWindowTitle",
         Value::string("Titled by the composition: parameters")}}},
      {"H", key(10, "h", 4), {}, {{"window", "windowHasShadow", Value::boolean(false)}}},
      {"O", key(10, "o", 31), {}, {{"window", "windowOpaque", Value::boolean(true)}}},
      {"I", key(10, "i", 34), {}, {{"window", "windowIgnoresMouseEvents", Value::boolean(true)}}},
      {"M", key(10, "m", 46), {}, {{"application", "hideMouse", Value::boolean(true)}}},
      {"click",
       click,
       {},
       {{"window", "windowBackgroundColor", Value::color({0.95, 0.45, 0.35, 1})}}},
      {"S counts on from the stored value",
       key(10, "s", 1),
       {},
       {{"application", "applicationPreferences",
         Value::dictionary({{kSaves, Value::integer(6)}})}}},
      {"S again",
       key(10, "s", 1),
       {},
       {{"application", "applicationPreferences",
         Value::dictionary({{kSaves, Value::integer(7)}})}}},
      {"P", key(10, "p", 35), {}, {{"window", "parametersWindowVisible", Value::boolean(true)}}},
      {"P until the window is shown",
       none,
       {},
       {{"window", "parametersWindowVisible", Value::boolean(true)}}},
      {"shown: no more asking",
       none,
       geometry(100, true),
       {{"window", "parametersWindowVisible", Value::boolean(false)}}},
      {"right arrow held", key(10, kRight, 124), {}, {{"window", "windowFrame", frame(124)}}},
      {"the window moved, still held",
       none,
       geometry(124, true),
       {{"window", "windowFrame", frame(148)}}},
      {"let go: the frame it has",
       key(11, kRight, 124),
       {},
       {{"window", "windowFrame", frame(124)}}},
      {"moved by hand", none, geometry(300, true), {{"window", "windowFrame", frame(300)}}},
      {"Q",
       key(10, "q", 12),
       {},
       {{"application", "applicationShouldTerminate", Value::boolean(true)}}},
  };
  // Right arrow held with the window at 100 asks for x 124, and with the window reported at 124
  // asks for 148, a step of 24 from wherever the host says the window is; on release the request
  // falls back to the reported x.
  for (const Step& step : steps) {
    // Geometry is set only when a step gives one, so the host's last report persists across the
    // steps that leave it out.
    if (!step.window.isNull()) stage.set("_protocolInput_NSWindow", step.window);
    MutableDictionary arguments;
    arguments.setObject(Value::point({0.5, 0.5}), "QCRuntimeMouseLocationKey");
    arguments.setObject(step.event, "QCRuntimeEventKey");
    // Every step renders at the same time, 1, so any change in the outputs comes from the event
    // and the inputs alone.
    stage.render(1, arguments);
    EXPECT_TRUE(stage.lastResult()) << step.name;
    for (const Expect& e : step.expected) {
      // The port field picks the output: "window" reads _protocolOutput_NSWindow, anything else
      // reads _protocolOutput_NSApplication.
      Value actual = stage
                         .output(std::string("_protocolOutput_NS") +
                                 (std::string(e.port) == "window" ? "Window" : "Application"))
                         .objectForKey(e.key);
      // A key the output lacks reads as null, so a null expectation passes only when the key is
      // absent.
      EXPECT_TRUE(actual.isEqual(e.value))
          << step.name << ": " << e.key << " is " << actual.description() << ", expected "
          << e.value.description();
    }
  }
}

// One test per example file, created when the suite is registered, so an example added to the
// folder gets a test without any change here.
INSTANTIATE_TEST_SUITE_P(Examples, Example, ::testing::ValuesIn(exampleFiles()),
                         [](const auto& info) {
                           std::string name = fs::path(info.param).stem().string();
                           // Test names may hold only letters, digits and underscores, so
                           // "host-protocol.plist" becomes "host_protocol".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
