// What a frame costs: every example composition, and the iterator field grown to 10 000 sprites,
// rendered at 640 × 360 into Mesa's offscreen context, each frame finished (CGLFlushDrawable
// waits for the GPU, as a swap would). Times are compared with a frame that only clears,
// measured in the same run (first and last), so the figures travel between machines better
// than milliseconds.
//
// Before timing, each scene renders 10 frames to settle (shaders compiled, textures made,
// scripts loaded) and then counts the C++ heap allocations of the next 100: steady-state
// drawing should not allocate. Allocations made by the GL driver through malloc are not counted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include "composition/engine_composition.h"
#include "composition/renderer.h"
#include "counting_allocator.h"
#include "platform/opengl.h"

// ---------------------------------------------------------------------------------------------
// Counting allocations: every form of operator new in the program comes through here.

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

void noteAllocation() { allocations.fetch_add(1, std::memory_order_relaxed); }

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640, kHeight = 360;
constexpr int kWarmUpFrames = 10, kCountedFrames = 100;
constexpr int kFieldSprites = 10000;
// Measured first and again last: the machine's load drifts, and the two show by how much.
const char* const kBaseline = "clear only";
const char* const kBaselineAgain = "clear only, again";

struct Scene {
  std::string name;
  Value plist;
  std::string file;  // where images by name are found; empty for scenes made here
};

OffscreenGLContext& sharedContext() {
  static std::unique_ptr<OffscreenGLContext> context = [] {
    std::string error;
    auto made = OffscreenGLContext::create(kWidth, kHeight, &error);
    if (!made) {
      std::fprintf(stderr, "engine_bench: %s\n", error.c_str());
      std::exit(1);
    }
    return made;
  }();
  return *context;
}

// One renderer playing a scene at 60 frames a second, as the player's frame loop drives it.
class Playback {
 public:
  explicit Playback(const Scene& scene) {
    auto bytes = dataFromPropertyList(scene.plist, PropertyListFormat::Binary);
    composition_ = newCompositionFromData(NSData(*bytes));
    renderer_ = newRenderer(sharedContext().context(), composition_);
    if (!scene.file.empty()) {
      MutableDictionary options;
      options.setObject(Value::string("file://" + scene.file), "compositionURL");
      renderer_->rootPatch->userInfo.setObject(options.copy(), ".options");
    }
    arguments_.setObject(Value::point({0.5, 0.5}), "QCRuntimeMouseLocationKey");
    hostProtocol_ = composition_->model.hasProtocol("zediravi.ZudirorOdedivaravi");
  }
  ~Playback() {
    objc_release(renderer_);
    objc_release(composition_);
  }
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  void frame() {
    // The player hands the host state over before every frame of a protocol composition.
    if (hostProtocol_) {
      objc_send<BOOL, const Value&, const std::string&>(renderer_, ZZ_SEL("setValue:forInputKey:"),
                                                        windowState_, windowKey_);
      objc_send<BOOL, const Value&, const std::string&>(renderer_, ZZ_SEL("setValue:forInputKey:"),
                                                        applicationState_, applicationKey_);
    }
    renderer_->render(time_, &arguments_);
    CGLFlushDrawable(sharedContext().context());
    time_ += 1.0 / 60;
  }

 private:
  EngineComposition* composition_ = nullptr;
  EngineRenderer* renderer_ = nullptr;
  MutableDictionary arguments_;
  double time_ = 0;
  bool hostProtocol_ = false;
  const std::string windowKey_ = "_protocolInput_NSWindow";
  const std::string applicationKey_ = "_protocolInput_NSApplication";
  const Value windowState_ = Value::dictionary({{"windowXPosition", Value::real(100)},
                                                {"windowYPosition", Value::real(200)},
                                                {"windowWidth", Value::real(kWidth)},
                                                {"windowHeight", Value::real(kHeight)}});
  const Value applicationState_ =
      Value::dictionary({{"applicationScreenConfiguration",
                          Value::array({Value::rect(NSMakeRect(0, 0, 1920, 1080))})},
                         {"applicationPreferences", Value::dictionary({})}});
};

void BM_Frame(benchmark::State& state, const Scene* scene) {
  const uint64_t start = allocations.load(std::memory_order_relaxed);
  Playback playback(*scene);
  for (int i = 0; i < kWarmUpFrames; ++i) playback.frame();
  const uint64_t before = allocations.load(std::memory_order_relaxed);
  for (int i = 0; i < kCountedFrames; ++i) playback.frame();
  const uint64_t counted = allocations.load(std::memory_order_relaxed) - before;

  for (auto _ : state) playback.frame();
  state.counters["allocs/frame"] = double(counted) / kCountedFrames;
  // Loading and the first frames do allocate; a zero here would mean the counter is not wired.
  state.counters["allocs/set-up"] = double(before - start);
}

Value str(const char* s) { return Value::string(s); }

Value clearOnly() {
  Value clear = Value::dictionary(
      {{"id", str("background")},
       {"class", str("Clear")},
       {"inputs",
        Value::dictionary({{"color", Value::array({Value::real(0.1), Value::real(0.1),
                                                   Value::real(0.2), Value::real(1)})}})}});
  return Value::dictionary({{"patches", Value::array({clear})}});
}

// The same composition with every Iterator drawing `count` times.
Value withIteratorCount(const Value& plist, int count) {
  Value::DictionaryT top = *plist.dictionaryPtr();
  Value::ArrayT patches;
  for (const Value& patch : *plist.objectForKey("patches").arrayPtr()) {
    if (patch.objectForKey("class").stringValue() != "Iterator") {
      patches.push_back(patch);
      continue;
    }
    Value::DictionaryT entry = *patch.dictionaryPtr();
    Value::DictionaryT inputs;
    if (const auto* given = patch.objectForKey("inputs").dictionaryPtr()) inputs = *given;
    inputs["count"] = Value::integer(count);
    entry["inputs"] = Value::dictionary(std::move(inputs));
    patches.push_back(Value::dictionary(std::move(entry)));
  }
  top["patches"] = Value::array(std::move(patches));
  return Value::dictionary(std::move(top));
}

std::vector<Scene> scenes() {
  std::vector<Scene> out;
  out.push_back({kBaseline, clearOnly(), ""});
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(ZZ_SOURCE_DIR) / "examples"))
    if (entry.path().extension() == ".plist") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::string error;
    Value plist = propertyListFromData(NSData::dataWithContentsOfFile(file.string()), &error);
    if (!plist.isDictionary()) {
      std::fprintf(stderr, "engine_bench: %s: %s\n", file.c_str(), error.c_str());
      std::exit(1);
    }
    out.push_back({file.stem().string(), plist, file.string()});
    if (file.stem() == "iterator-field")
      out.push_back({"iterator-field, 10000 sprites", withIteratorCount(plist, kFieldSprites),
                     file.string()});
  }
  out.push_back({kBaselineAgain, clearOnly(), ""});
  return out;
}

// Prints the benchmark tables as usual and keeps each scene's figures for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  struct Row {
    std::string name;
    double milliseconds;
    double allocationsPerFrame;
    double setUpAllocations;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // Every scene is registered in milliseconds.
      const double ms = run.GetAdjustedRealTime();
      auto counter = [&](const char* name) {
        auto found = run.counters.find(name);
        return found == run.counters.end() ? 0.0 : found->second.value;
      };
      rows.push_back(
          {run.run_name.function_name, ms, counter("allocs/frame"), counter("allocs/set-up")});
    }
  }
  std::vector<Row> rows;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sharedContext();
  static const std::vector<Scene> all = scenes();
  for (const Scene& scene : all)
    benchmark::RegisterBenchmark(scene.name.c_str(), &BM_Frame, &scene)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double baseline = 0;
  int baselines = 0;
  for (const auto& row : reporter.rows)
    if (row.name == kBaseline || row.name == kBaselineAgain) {
      baseline += row.milliseconds;
      ++baselines;
    }
  if (baselines > 0) baseline /= baselines;
  std::printf(
      "\nFrame cost at %d x %d, Mesa offscreen, against a frame that only clears\n"
      "(the mean of the two clear-only runs):\n",
      kWidth, kHeight);
  std::printf("  %-32s %10s %10s %14s %14s\n", "scene", "ms/frame", "x clear", "allocs/frame",
              "allocs/set-up");
  for (const auto& row : reporter.rows) {
    char ratio[32] = "-";
    if (baseline > 0) std::snprintf(ratio, sizeof ratio, "%.1f", row.milliseconds / baseline);
    std::printf("  %-32s %10.3f %10s %14.1f %14.0f\n", row.name.c_str(), row.milliseconds, ratio,
                row.allocationsPerFrame, row.setUpAllocations);
  }
  return 0;
}
