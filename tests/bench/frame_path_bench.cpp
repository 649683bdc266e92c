// What the player itself adds to a frame: the display link's callback → render pass → flush, on
// the fake backend, driven by hand (the callback is called with a stamp one period after the
// last, as the link would). The composition renderer is left out — either none at all (nil, as
// after a failed creation) or a stand-in whose methods return at once — so what is timed is the
// player's own work: the autorelease scope, the time origin, the window and mouse reads, the
// event queue, the arguments dictionary, and for the host protocol the host dictionaries handed
// over, the outputs read back under the lock and applyUpdates scheduled.
//
// Baseline, in the same run: the two platform calls no frame can do without, the mouse location
// and the flush, made directly through their implementations. The ratio is then what the
// player's bookkeeping costs over the floor the window system sets; it does not drift with the
// machine's speed the way nanoseconds do.
//
// Allocations: before timing, each case runs 100 frames to settle, then counts the C++ heap
// allocations (operator new) of the next 1000. The steady-state frame path should allocate
// nothing but what an input event brings. `frame_path_bench --where` prints, for each case, the
// call stack of every allocation one settled frame makes (resolved with addr2line).
//
// Usage: frame_path_bench [--where] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../unit/frame_path_support.h"
#include "controller/runner_controller.h"
#include "counting_allocator.h"
#include "platform/fake/fake_window_system.h"
#include "playback/render_pass.h"
#include "views/runner_view.h"

// ---------------------------------------------------------------------------------------------
// Counting allocations: every form of operator new in the program comes through here. With
// --where, the frames being traced also keep the return addresses of each allocation.

namespace {
std::atomic<uint64_t> allocations{0};

constexpr int kTraceDepth = 12;
struct Trace {
  void* frames[kTraceDepth];
  int depth;
};
constexpr size_t kMaxTraces = 64;
Trace traces[kMaxTraces];
std::atomic<size_t> traceCount{0};
std::atomic<bool> tracing{false};
thread_local bool insideTrace = false;
}  // namespace

void noteAllocation() {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (!tracing.load(std::memory_order_relaxed) || insideTrace) return;
  insideTrace = true;  // backtrace may allocate the first time it runs
  const size_t i = traceCount.fetch_add(1, std::memory_order_relaxed);
  if (i < kMaxTraces) traces[i].depth = backtrace(traces[i].frames, kTraceDepth);
  insideTrace = false;
}

namespace {

constexpr int kWarmUpFrames = 100;
constexpr int kCountedFrames = 1000;
// Scheduled applyUpdates requests are run every so many frames, as the main thread would between
// them; the queue's storage is then reused rather than grown.
constexpr int kDrainEvery = 64;
// Host clock units per second and one 60 Hz period, as the link stamps them.
constexpr int32_t kTimeScale = 1'000'000'000;
constexpr int64_t kPeriod = kTimeScale / 60;

// A renderer that does nothing: it takes the host state, renders nothing and answers the output
// ports with what it already holds, as a settled composition's renderer would.
struct NoopRenderer : objc_object {
  Value windowOutput = Value::dictionary({{"windowTitle", Value::string("bench")}});
  Value applicationOutput = Value::dictionary({{"applicationQuit", Value::boolean(false)}});
};
BOOL noopRender(id, SEL, double, const MutableDictionary*) { return YES; }
BOOL noopSetValue(id, SEL, const Value&, const std::string&) { return YES; }
Value noopValueForOutputKey(id self, SEL, const std::string& key) {
  auto* r = static_cast<NoopRenderer*>(self);
  return key == ZZProtocolOutputWindow ? r->windowOutput : r->applicationOutput;
}
const RuntimeClass<NoopRenderer> noopRendererClass("BenchNoopRenderer", "NSObject", [](Class cls) {
  class_addMethod(cls, sel_registerName("renderAtTime:arguments:"), imp_cast(&noopRender), "c@:d@");
  class_addMethod(cls, sel_registerName("setValue:forInputKey:"), imp_cast(&noopSetValue), "c@:@@");
  class_addMethod(cls, sel_registerName("valueForOutputKey:"), imp_cast(&noopValueForOutputKey),
                  "@@:@");
});

std::atomic<uint64_t> applyUpdatesRuns{0};
void countApplyUpdates(id, SEL, id) { applyUpdatesRuns.fetch_add(1, std::memory_order_relaxed); }

enum class Variant { Floor, Plain, Protocol };
struct Case {
  const char* name;
  Variant variant;
  bool withRenderer;
  bool eventEveryFrame;  // a key-down queued before each frame (queued outside the count)
};
const Case kCases[] = {
    {"floor: mouse location + flush", Variant::Floor, false, false},
    {"plain, renderer nil", Variant::Plain, false, false},
    {"protocol, renderer nil", Variant::Protocol, false, false},
    {"plain, no-op renderer", Variant::Plain, true, false},
    {"protocol, no-op renderer", Variant::Protocol, true, false},
    {"plain, renderer nil, a key every frame", Variant::Plain, false, true},
    {"protocol, no-op renderer, a key every frame", Variant::Protocol, true, true},
    {"floor: mouse location + flush, again", Variant::Floor, false, false},
};

// A controller as set-up leaves it, on the fake window system: a titled 640 × 480 window at
// (100, 200), its render view, a drawing context, the host dictionaries filled as set-up fills
// them, and the frame path's implementations taken.
class FramePath {
 public:
  explicit FramePath(const Case& c) : case_(c) {
    FakeWindowSystem& system = installFakeWindowSystem();
    system.setMouseLocation({420, 440});
    Class controllerClass = objc_getClass("RunnerController");
    controller_ = static_cast<RunnerController*>(class_createInstance(controllerClass));
    controller_->startTime = -1.0;
    window_ =
        NSWindow::initWithContentRect(NSMakeRect(100, 200, 640, 480), NSTitledWindowMask, 2, false);
    auto* view = static_cast<RunnerView*>(
        objc_sendClass<id>(objc_getClass("RunnerView"), sel_registerName("new")));
    window_->setContentView(view);
    objc_release(view);
    controller_->appWindow = window_;
    controller_->runnerView = view;
    auto format = NSOpenGLPixelFormat::initWithAttributes({NSOpenGLPFADoubleBuffer});
    controller_->glContext = NSOpenGLContext::initWithFormat(format.get(), nullptr);
    controller_->cgl_ctx = controller_->glContext->CGLContextObj();
    if (window_ == nullptr || controller_->glContext == nullptr) {
      std::fprintf(stderr, "frame_path_bench: the fake window system made no window or context\n");
      std::exit(1);
    }
    if (c.withRenderer) controller_->renderer = zzNewInstance<NoopRenderer>();

    controller_->_appDictInput.setObject(Value::array({Value::rect(NSMakeRect(0, 0, 1920, 1080))}),
                                         "applicationScreenConfiguration");
    controller_->_appDictInput.setObject(Value::dictionary({}), "applicationPreferences");
    NSRect frame = window_->frame();
    controller_->_winDictInput.setObject(Value::real(frame.origin.x), "windowXPosition");
    controller_->_winDictInput.setObject(Value::real(frame.origin.y), "windowYPosition");
    controller_->_winDictInput.setObject(Value::real(640), "windowWidth");
    controller_->_winDictInput.setObject(Value::real(480), "windowHeight");

    testing_support::takeFramePathImplementations(objc_getClass("BenchNoopRenderer"));
    renderSel = sel_registerName(c.variant == Variant::Protocol ? "renderAtTime:"
                                                                : "renderWithoutProtocolAtTime:");
    renderFn = instanceMethodForSelector(controllerClass, renderSel);

    stamp_.videoTimeScale = kTimeScale;
    stamp_.videoRefreshPeriod = kPeriod;
    stamp_.rateScalar = 1.0;
    stamp_.flags = kCVTimeStampVideoTimeValid | kCVTimeStampHostTimeValid;
    keyDown_.type = 10;
    keyDown_.characters = keyDown_.charactersIgnoringModifiers = "a";
    keyDown_.keyCode = 0;
  }
  ~FramePath() {
    NSRunLoop::mainRunLoop()->runPending();
    objc_release(controller_->renderer);
    objc_release(controller_->glContext);
    objc_release(window_);
    objc_release(controller_);
  }
  FramePath(const FramePath&) = delete;
  FramePath& operator=(const FramePath&) = delete;

  // Queues the input a frame takes, if the case has any; not part of the frame path.
  void queueInput() {
    if (!case_.eventEveryFrame) return;
    NSEvent* event = NSEvent::eventWithData(keyDown_);
    objc_send<void, id>(controller_->runnerView, sel_registerName("keyDown:"), event);
    objc_release(event);
  }

  void frame() {
    if (case_.variant == Variant::Floor) {
      NSPoint mouse = objc_callImp<NSPoint>(mouseLocationFn, objc_classAsObject(eventClass),
                                            ZZ_SEL("mouseLocation"));
      benchmark::DoNotOptimize(mouse);
      objc_callImp<void>(flushBufferFn, controller_->glContext, ZZ_SEL("flushBuffer"));
    } else {
      frameCallback(nullptr, nullptr, &stamp_, 0, nullptr, controller_);
    }
    stamp_.videoTime += kPeriod;
    stamp_.hostTime += kPeriod;
    if (++sinceDrain_ == kDrainEvery) drain();
  }

  // What the main thread does between frames: runs the scheduled applyUpdates requests.
  void drain() {
    sinceDrain_ = 0;
    NSRunLoop::mainRunLoop()->runPending();
  }

 private:
  const Case& case_;
  RunnerController* controller_ = nullptr;
  NSWindow* window_ = nullptr;
  CVTimeStamp stamp_;
  EventData keyDown_;
  int sinceDrain_ = 0;
};

struct Counts {
  double perFrame = 0;
  double setUp = 0;
};

Counts countAllocations(const Case& c) {
  const uint64_t start = allocations.load(std::memory_order_relaxed);
  FramePath path(c);
  for (int i = 0; i < kWarmUpFrames; ++i) {
    path.queueInput();
    path.frame();
  }
  const uint64_t settled = allocations.load(std::memory_order_relaxed);
  uint64_t inFrames = 0;
  for (int i = 0; i < kCountedFrames; ++i) {
    path.queueInput();
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    path.frame();
    inFrames += allocations.load(std::memory_order_relaxed) - before;
  }
  return {double(inFrames) / kCountedFrames, double(settled - start)};
}

// Resolves return addresses to file:line with addr2line (inlined calls included) and prints the
// places in the player's and the platform's sources, innermost first, up to the benchmark's own
// code; library frames (the standard library's containers) are left out. Without addr2line the
// raw offsets are printed.
void printTrace(const Trace& trace) {
  const std::string sources = std::string(ZZ_SOURCE_DIR) + "/";
  for (int i = 2; i < trace.depth; ++i) {  // 0 and 1 are noteAllocation and operator new
    Dl_info info{};
    if (dladdr(trace.frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
    // Return addresses point after the call; one byte back lands inside it.
    auto offset = reinterpret_cast<uintptr_t>(trace.frames[i]) -
                  reinterpret_cast<uintptr_t>(info.dli_fbase) - 1;
    char command[512];
    std::snprintf(command, sizeof command, "addr2line -C -i -e '%s' 0x%zx 2>/dev/null",
                  info.dli_fname, static_cast<size_t>(offset));
    std::vector<std::string> places;
    if (FILE* pipe = popen(command, "r")) {
      char buffer[1024];
      while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string place = buffer;
        place.erase(place.find_last_not_of("\n") + 1);
        places.push_back(place);
      }
      pclose(pipe);
    }
    if (places.empty() || places[0].find("??") == 0) {
      std::printf("      %s+0x%zx\n", info.dli_fname, static_cast<size_t>(offset));
      continue;
    }
    for (const std::string& place : places) {
      if (place.rfind(sources, 0) != 0) continue;
      std::printf("      %s\n", place.c_str() + sources.size());
      if (place.find("tests/bench/") != std::string::npos) return;
    }
  }
}

void printWhere(const Case& c) {
  FramePath path(c);
  for (int i = 0; i < kWarmUpFrames; ++i) {
    path.queueInput();
    path.frame();
  }
  path.queueInput();
  traceCount.store(0);
  tracing.store(true);
  path.frame();
  tracing.store(false);
  const size_t n = std::min(traceCount.load(), kMaxTraces);
  std::printf("%s: %zu allocation(s) in one settled frame\n", c.name, traceCount.load());
  for (size_t i = 0; i < n; ++i) {
    std::printf("  allocation %zu:\n", i + 1);
    printTrace(traces[i]);
  }
}

void BM_Frame(benchmark::State& state, const Case* c) {
  FramePath path(*c);
  for (int i = 0; i < kWarmUpFrames; ++i) {
    path.queueInput();
    path.frame();
  }
  if (!c->eventEveryFrame) {
    for (auto _ : state) path.frame();
    return;
  }
  // The queueing is the main thread's work, so it is left out of the time, a batch at a time so
  // that pausing the clock costs little per frame. The view's queue holds the batch.
  constexpr int kBatch = 64;
  int queued = 0;
  for (auto _ : state) {
    if (queued == 0) {
      state.PauseTiming();
      for (int i = 0; i < kBatch; ++i) path.queueInput();
      queued = kBatch;
      state.ResumeTiming();
    }
    path.frame();
    --queued;
  }
}

// Keeps each case's median for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate &&
          run.aggregate_name == "median")
        medians.push_back({run.run_name.function_name, run.GetAdjustedRealTime()});
  }
  struct Row {
    std::string name;
    double ns;
  };
  std::vector<Row> medians;
};

}  // namespace

int main(int argc, char** argv) {
  bool where = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--where") == 0) {
      where = true;
      std::copy(argv + i + 1, argv + argc + 1, argv + i);
      --argc;
      --i;
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  installFakeWindowSystem();
  // The host control rules are the main thread's business; here a scheduled request only counts.
  Method applyUpdates =
      class_getInstanceMethod(objc_getClass("RunnerController"), sel_registerName("applyUpdates"));
  if (applyUpdates == nullptr) {
    std::fprintf(stderr, "frame_path_bench: the controller has no applyUpdates method\n");
    return 1;
  }
  method_setImplementation(applyUpdates, imp_cast(&countApplyUpdates));

  if (where) {
    for (const Case& c : kCases) printWhere(c);
    return 0;
  }

  std::vector<Counts> counts;
  for (const Case& c : kCases) counts.push_back(countAllocations(c));

  for (const Case& c : kCases)
    benchmark::RegisterBenchmark(c.name, &BM_Frame, &c)
        ->Unit(benchmark::kNanosecond)
        ->UseRealTime()
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double floor = 0;
  int floors = 0;
  for (const auto& row : reporter.medians)
    if (row.name.rfind("floor", 0) == 0) {
      floor += row.ns;
      ++floors;
    }
  if (floors > 0) floor /= floors;
  std::printf(
      "\nThe frame path on the fake backend, median of 9 runs, against the floor (the mean of the\n"
      "two floor runs: the mouse location and the flush called directly):\n");
  std::printf("  %-44s %10s %9s %13s %14s\n", "case", "ns/frame", "x floor", "allocs/frame",
              "allocs/set-up");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    auto found = std::find_if(reporter.medians.begin(), reporter.medians.end(),
                              [&](const auto& row) { return row.name == c.name; });
    if (found == reporter.medians.end()) continue;  // filtered out
    char ratio[32] = "-";
    if (floor > 0) std::snprintf(ratio, sizeof ratio, "%.1f", found->ns / floor);
    std::printf("  %-44s %10.1f %9s %13.2f %14.0f\n", c.name, found->ns, ratio, counts[i].perFrame,
                counts[i].setUp);
  }
  std::printf("  (applyUpdates scheduled and run %llu times in all)\n",
              static_cast<unsigned long long>(applyUpdatesRuns.load()));
  return 0;
}
