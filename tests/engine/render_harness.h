// Renders compositions headless for the engine tests and compares pixels with a tolerance.
// On a mismatch the actual picture (and for image comparisons a diff) is written to
// ZZ_DIFF_DIR so the failure can be looked at.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>

#include "composition/engine_composition.h"
#include "composition/renderer.h"
#include "platform/opengl.h"

namespace engine_testing {

using Pixel = std::array<int, 4>;  // r, g, b, a in 0..255

// The offset (y * width + x) * 4 is computed in size_t, so large pictures do not overflow int. For
// example, (3, 2) in a 4-wide picture starts at byte (2 * 4 + 3) * 4 = 44. There is no bounds
// check here, so callers check first.
inline Pixel pixelAt(const ImageData& image, int x, int y) {  // (0, 0) is the top left
  const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Creates ZZ_DIFF_DIR first. If the picture cannot be encoded as PNG, nothing is written and
// nothing is reported.
inline void writePng(const ImageData& image, const std::string& name) {
  std::filesystem::create_directories(ZZ_DIFF_DIR);
  if (auto png = pngDataFromImage(image))
    NSData(*png).writeToFile(std::string(ZZ_DIFF_DIR) + "/" + name + ".png");
}

// Gives file names as "Suite.Test", so each failing test leaves its own picture. Outside a running
// test the name is "unnamed".
inline std::string testName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "unnamed";
}

inline ::testing::AssertionResult pixelNear(const ImageData& image, int x, int y, Pixel expected,
                                            int tolerance = 3) {
  // Bounds are checked before pixelAt, so an off-picture coordinate fails with a message instead
  // of reading past the buffer.
  if (x < 0 || y < 0 || x >= image.width || y >= image.height)
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is outside the picture";
  Pixel actual = pixelAt(image, x, y);
  // Every channel must be within the tolerance. With the default of 3, an expected 255 accepts 252
  // to 255.
  for (int c = 0; c < 4; ++c)
    if (std::abs(actual[c] - expected[c]) > tolerance) {
      // The whole picture is written at the first bad channel. A later pixelNear failure in the
      // same test overwrites it.
      writePng(image, testName());
      return ::testing::AssertionFailure()
             << "pixel (" << x << ", " << y << ") is " << actual[0] << "," << actual[1] << ","
             << actual[2] << "," << actual[3] << ", expected " << expected[0] << "," << expected[1]
             << "," << expected[2] << "," << expected[3] << " (picture in " << ZZ_DIFF_DIR << "/"
             << testName() << ".png)";
    }
  return ::testing::AssertionSuccess();
}

// Pictures equal within `tolerance` per channel; on failure both and a diff are written.
inline ::testing::AssertionResult imagesClose(const ImageData& actual, const ImageData& expected,
                                              int tolerance = 3) {
  // A size mismatch fails without writing any files.
  if (actual.width != expected.width || actual.height != expected.height)
    return ::testing::AssertionFailure() << "sizes differ";
  // The diff starts as a copy of actual, so it has the right size. Each colour difference is
  // scaled by 8 and capped at 255: a difference of 10 shows as 80, and 32 or more shows as 255.
  // Alpha is forced opaque so the diff is visible.
  ImageData diff = actual;
  int worst = 0;
  for (size_t i = 0; i < actual.rgba.size(); ++i) {
    int d = std::abs(int(actual.rgba[i]) - int(expected.rgba[i]));
    worst = std::max(worst, d);
    diff.rgba[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(std::min(255, d * 8));
  }
  // Pass or fail rests on the single largest channel difference, not on an average.
  if (worst <= tolerance) return ::testing::AssertionSuccess();
  writePng(actual, testName() + ".actual");
  writePng(expected, testName() + ".expected");
  writePng(diff, testName() + ".diff");
  return ::testing::AssertionFailure()
         << "largest channel difference " << worst << " (pictures in " << ZZ_DIFF_DIR << ")";
}

// One offscreen context and a renderer for a composition given as a property-list value.
class Stage {
 public:
  // Each failing step stores its message in error_ and returns, leaving renderer_ null so that
  // ok() is false. The composition reaches the engine as binary property-list bytes.
  Stage(const Value& composition, int width = 64, int height = 64) {
    std::string error;
    context_ = OffscreenGLContext::create(width, height, &error);
    if (!context_) {
      error_ = error;
      return;
    }
    auto bytes = dataFromPropertyList(composition, PropertyListFormat::Binary, &error);
    if (!bytes) {
      error_ = error;
      return;
    }
    try {
      composition_ = newCompositionFromData(NSData(*bytes));
      renderer_ = newRenderer(context_->context(), composition_);
    } catch (const std::exception& e) {
      // If newRenderer throws, composition_ may already be set; the destructor still releases it.
      error_ = e.what();
    }
  }
  // Both are released in the body, which runs before context_ is destroyed, so the renderer goes
  // while its context still exists.
  ~Stage() {
    objc_release(renderer_);
    objc_release(composition_);
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  bool ok() const { return renderer_ != nullptr; }
  const std::string& error() const { return error_; }
  EngineRenderer* renderer() { return renderer_; }

  // The BOOL saying whether the key was taken is dropped. Tests that need it call
  // setValue:forInputKey: themselves.
  void set(const std::string& key, const Value& value) {
    objc_send<BOOL, const Value&, const std::string&>(renderer_, ZZ_SEL("setValue:forInputKey:"),
                                                      value, key);
  }
  Value output(const std::string& key) {
    return objc_send<Value, const std::string&>(renderer_, ZZ_SEL("valueForOutputKey:"), key);
  }
  // Renders one frame and returns the picture.
  ImageData render(double time, const MutableDictionary& arguments = MutableDictionary()) {
    // The result is kept for lastResult(), and the pixels are read after the frame. Call only when
    // ok(), since renderer_ is used unchecked.
    lastResult_ = renderer_->render(time, &arguments);
    return context_->readPixels();
  }
  bool lastResult() const { return lastResult_; }

 private:
  std::unique_ptr<OffscreenGLContext> context_;
  EngineComposition* composition_ = nullptr;
  EngineRenderer* renderer_ = nullptr;
  std::string error_;
  // False until the first render.
  bool lastResult_ = false;
};

}  // namespace engine_testing
