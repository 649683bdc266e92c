// What the engine adds to a heavy shader: three public shaders (tests/shaders) played as shader
// files — the composition the packager makes of them, rendered by the engine's renderer — against
// the same shader compiled the way its own tool would and drawn by a minimal renderer (one
// full-screen triangle, the uniforms set by hand: tests/engine/reference_renderer.h), at the same
// size, in the same context, each frame finished (CGLFlushDrawable waits for the GPU, as a swap
// would). Frames of the two alternate, so that a change in the machine's load falls on both.
// Other work on the machine only ever adds time to a frame, so the least time of each side is
// the closest to what its frame costs: the ratio of the two least times is the engine's
// overhead, and the goal is at most 1.05. The medians are printed beside them.
//
//   build/bin/shader_bench [FRAMES]      frames timed per side and shader (default 15)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../engine/reference_renderer.h"
#include "composition/engine_composition.h"
#include "composition/renderer.h"
#include "composition/shader_file.h"

namespace {

constexpr int kWidth = 320, kHeight = 180;
constexpr double kTime = 2.5;
constexpr int kWarmUpFrames = 2;
constexpr double kGoal = 1.05;

struct Shader {
  const char* file;
  const reference::Tool& tool;
};
const Shader kShaders[] = {
    {"sandbox_keyboard.frag", reference::kSandbox},
    {"shadertoy_mandelbrot_perturbation.glsl", reference::kShadertoy},
    {"sandbox_mandelbrot_perturbation.frag", reference::kSandboxWithVersion},
};

using Clock = std::chrono::steady_clock;

template <typename F>
double millisecondsOf(F&& frame) {
  const Clock::time_point start = Clock::now();
  frame();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "shader_bench: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string error;
  auto context = OffscreenGLContext::create(kWidth, kHeight, &error);
  if (!context) fail(error);
  const reference::FrameState state{kTime, kWidth, kHeight, 0.5, 0.5};

  std::printf(
      "Frame cost at %d x %d, Mesa offscreen: the engine playing a shader file against a\n"
      "minimal renderer drawing the same shader (%d alternating frames each; the least and the\n"
      "median milliseconds, the ratio of the least)\n\n",
      kWidth, kHeight, frames);
  std::printf("  %-40s %10s %10s %8s %12s %12s\n", "shader", "engine", "minimal", "ratio",
              "engine med", "minimal med");
  double worst = 0;
  for (const Shader& shader : kShaders) {
    const std::string source =
        reference::readText(std::string(ZZ_SOURCE_DIR) + "/tests/shaders/" + shader.file);
    if (source.empty()) fail(std::string(shader.file) + ": cannot be read");

    reference::Renderer minimal(*context, shader.tool.program(source));
    if (!minimal.ok()) fail(std::string(shader.file) + ": " + minimal.error());
    auto minimalFrame = [&] {
      minimal.draw([&](reference::Renderer& r) { shader.tool.uniforms(r, state); });
    };

    std::vector<FormatProblem> problems;
    const Value plist = compositionFromShaderText(source, &problems);
    if (!problems.empty()) fail(std::string(shader.file) + ": " + problems.front().text());
    auto bytes = dataFromPropertyList(plist, PropertyListFormat::Binary, &error);
    EngineComposition* composition = newCompositionFromData(NSData(*bytes));
    EngineRenderer* renderer = newRenderer(context->context(), composition);
    MutableDictionary arguments;
    arguments.setObject(Value::point({state.mouseX, state.mouseY}), "QCRuntimeMouseLocationKey");
    auto engineFrame = [&] {
      renderer->render(kTime, &arguments);
      CGLFlushDrawable(context->context());
    };

    for (int i = 0; i < kWarmUpFrames; ++i) {
      engineFrame();
      minimalFrame();
    }
    std::vector<double> engineTimes, minimalTimes;
    for (int i = 0; i < frames; ++i) {
      // Which goes first alternates too, so neither always follows the other's cache state.
      if (i % 2 == 0) {
        engineTimes.push_back(millisecondsOf(engineFrame));
        minimalTimes.push_back(millisecondsOf(minimalFrame));
      } else {
        minimalTimes.push_back(millisecondsOf(minimalFrame));
        engineTimes.push_back(millisecondsOf(engineFrame));
      }
    }
    objc_release(renderer);
    objc_release(composition);

    const double engine = least(engineTimes), reference = least(minimalTimes);
    const double ratio = engine / reference;
    worst = std::max(worst, ratio);
    std::printf("  %-40s %10.2f %10.2f %8.3f %12.2f %12.2f\n", shader.file, engine, reference,
                ratio, median(engineTimes), median(minimalTimes));
  }
  std::printf("\nworst ratio %.3f (goal: at most %.2f) %s\n", worst, kGoal,
              worst <= kGoal ? "met" : "NOT MET");
  return 0;
}
