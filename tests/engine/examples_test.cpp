// The examples are the project's face: each must decode, and each must still draw the picture
// committed beside the documentation (docs/images/<example>.png, made by scripts/previews).
// The picture is rendered as the packager's preview renders it — 640 × 360, two seconds in,
// the pointer in the middle, images found beside the example — so a drawing that changes from
// one run to the next, or a change to the engine that alters what authors see, shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "render_harness.h"

namespace {

namespace fs = std::filesystem;
using engine_testing::imagesClose;
using engine_testing::Stage;

const fs::path kExamples = fs::path(ZZ_SOURCE_DIR) / "examples";
const fs::path kPictures = fs::path(ZZ_SOURCE_DIR) / "docs" / "images";

// Every composition in examples/, so that a new example without its picture fails.
std::vector<std::string> exampleNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kExamples))
    if (entry.path().extension() == ".plist") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Example : public ::testing::TestWithParam<std::string> {};

TEST_P(Example, DecodesAndDrawsItsPicture) {
  const std::string path = (kExamples / (GetParam() + ".plist")).string();
  std::string error;
  Value plist = propertyListFromData(NSData::dataWithContentsOfFile(path), &error);
  ASSERT_TRUE(plist.isDictionary()) << path << ": " << error;
  CompositionModel model;
  for (const FormatProblem& problem : decodeComposition(plist, model))
    ADD_FAILURE() << path << ": " << problem.text();

  Stage stage(plist, 640, 360);
  ASSERT_TRUE(stage.ok()) << stage.error();
  MutableDictionary options;
  options.setObject(Value::string("file://" + path), "compositionURL");
  stage.renderer()->rootPatch->userInfo.setObject(options.copy(), ".options");
  MutableDictionary arguments;
  arguments.setObject(Value::point({0.5, 0.5}), "QCRuntimeMouseLocationKey");
  ImageData frame = stage.render(2, arguments);
  EXPECT_TRUE(stage.lastResult()) << "a patch failed (its line is in the log above)";

  const std::string picture = (kPictures / (GetParam() + ".png")).string();
  std::optional<ImageData> expected = imageFromFile(picture, &error);
  ASSERT_TRUE(expected) << picture << ": " << error << " (scripts/previews makes it)";
  // Parameterised names hold slashes, which become folders for the pictures of a failure.
  fs::create_directories((fs::path(ZZ_DIFF_DIR) / engine_testing::testName()).parent_path());
  // Drivers may round blends and transcendental functions differently in the last bits.
  EXPECT_TRUE(imagesClose(frame, *expected, 8)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Examples, Example, ::testing::ValuesIn(exampleNames()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
