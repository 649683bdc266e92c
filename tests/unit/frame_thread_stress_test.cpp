// The frame path's two threads under load. A real display link, ticking as fast as a link will,
// renders through the frame callback while the main thread does, round after round, everything
// it does while a composition plays: it queues input events (moves and drags coalescing), moves
// and resizes the window (geometry written under dictLock, then the will/did pulses), sends the
// notifications of every pulse variant (each stops the link and most restart it), applies the
// host control outputs the passes store (real applyUpdates, which moves the window in turn) and
// moves the time origin. The run is bounded by rounds and link frames, not by a time.
//
// What is checked is what a race would break: every event that may not be coalesced away
// reaches the composition once and in order; every frame's window dictionary is one geometry
// write, never half of two; no link frame runs beside a pulse frame or sees a pulse's key; a
// moved time origin is taken up by the next frame. Under the tsan preset (scripts/test) the
// sanitizer watches every shared access as well and fails the run on a report.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controller/runner_controller.h"
#include "frame_path_support.h"
#include "platform/fake/fake_window_system.h"
#include "playback/host_state.h"
#include "playback/render_pass.h"
#include "views/runner_view.h"

namespace {

// The keys a pulse sets for its one frame, for every pulse this test causes.
const char* const kOneShotKeys[] = {
    "applicationDidBecomeActive",
    "applicationWillResignActive",
    "applicationDidResignActive",
    "applicationWillBecomeActive",
    "applicationWillHide",
    "applicationDidHide",
    "applicationWillUnhide",
    "applicationDroppedFiles",
    "applicationWillTerminate",
    "windowDidExpose",
    "windowDidResignKey",
    "windowDidResignMain",
    "windowWillMove",
    "windowWillResize",
    "windowDidMove",
    "windowDidResize",
};

const char* const kGeometryKeys[] = {"windowXPosition", "windowYPosition", "windowWidth",
                                     "windowHeight"};

// Window step k: the frame at (k, k) with a square content of kSide + k under the title bar.
// Each of the four geometry values of one write therefore names the same k; a frame whose
// dictionary mixes two writes names two.
constexpr int kSide = 400;
constexpr int kTitleBar = 22;
// The pointer stays here; normalised against step k's window it reads (kMouse - k) / (kSide + k)
// both ways, so the step a frame measured it against can be worked out again.
constexpr double kMouse = 500;
NSRect frameForStep(int k) { return NSMakeRect(k, k, kSide + k, kSide + k + kTitleBar); }

// One rendered frame as the stand-in renderer saw it.
struct Frame {
  bool pulse = false;        // rendered on the main thread
  bool linkRunning = false;  // a pulse frame: whether the link ran meanwhile
  double time = 0;
  double eventStamp = -1;  // the carried event's sequence number; -1 for none
  NSPoint mouse;           // the normalised mouse location
  std::vector<std::string> oneShot;
  bool wholeGeometry = false;
  std::array<double, 4> geometry{};  // x, y, width, height as the window dictionary had them
};

// A stand-in for the composition renderer: it writes down what each pass hands it and answers
// the host control ports with requests that move the window between four steps and toggle the
// pointer and the level. The link's thread and the main thread (pulses) both call it, so all it
// keeps goes through the mutex.
struct StressRenderer : objc_object {
  std::mutex mutex;
  std::thread::id mainThread;
  CVDisplayLinkRef link = nullptr;
  Value pendingApp;
  Value pendingWin;
  std::vector<Frame> frames;
  size_t passes = 0;

  // What the main thread follows while the link runs. All relaxed, and the main thread takes
  // no lock of the renderer's meanwhile: anything that ordered the two threads where the player
  // does not would hide from the sanitizer exactly the accesses this test is about.
  std::atomic<int> rendering{0};
  std::atomic<int> overlaps{0};
  std::atomic<size_t> recorded{0};  // frames.size(), as of the last frame written down
  std::atomic<size_t> linkFrames{0};

  size_t recordedSoFar() const { return recorded.load(std::memory_order_relaxed); }

  size_t linkFramesSoFar() const { return linkFrames.load(std::memory_order_relaxed); }
  // Waits until the link has rendered `count` more frames. False when it is not running or, as
  // a hang guard rather than a measure, has rendered nothing for a long time.
  template <class WhileWaiting>
  bool waitForLinkFrames(size_t count, WhileWaiting&& whileWaiting) {
    const size_t target = linkFramesSoFar() + count;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (linkFramesSoFar() < target) {
      if (!CVDisplayLinkIsRunning(link) || std::chrono::steady_clock::now() > giveUp) return false;
      whileWaiting();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }

  std::vector<Frame> snapshot() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

BOOL stressRender(id self, SEL, double time, const MutableDictionary* arguments) {
  auto* r = static_cast<StressRenderer*>(self);
  if (r->rendering.fetch_add(1, std::memory_order_relaxed) != 0)
    r->overlaps.fetch_add(1, std::memory_order_relaxed);
  Frame f;
  f.pulse = std::this_thread::get_id() == r->mainThread;
  f.linkRunning = f.pulse && CVDisplayLinkIsRunning(r->link);
  f.time = time;
  f.mouse = arguments->objectForKey(QCRuntimeMouseLocationKey).pointValue();
  Value event = arguments->objectForKey(QCRuntimeEventKey);
  if (const EventData* data = event.eventPtr()) f.eventStamp = data->timestamp;
  {
    std::lock_guard lock(r->mutex);
    for (const char* key : kOneShotKeys)
      if (!r->pendingApp.objectForKey(key).isNull() || !r->pendingWin.objectForKey(key).isNull())
        f.oneShot.push_back(key);
    f.wholeGeometry = true;
    for (size_t i = 0; i < std::size(kGeometryKeys); ++i) {
      Value v = r->pendingWin.objectForKey(kGeometryKeys[i]);
      f.wholeGeometry = f.wholeGeometry && !v.isNull();
      f.geometry[i] = v.doubleValue();
    }
    r->frames.push_back(std::move(f));
    r->recorded.store(r->frames.size(), std::memory_order_relaxed);
    r->pendingApp = Value();
    r->pendingWin = Value();
    ++r->passes;
  }
  if (std::this_thread::get_id() != r->mainThread)
    r->linkFrames.fetch_add(1, std::memory_order_relaxed);
  r->rendering.fetch_sub(1, std::memory_order_relaxed);
  return YES;
}

BOOL stressSetValue(id self, SEL, const Value& value, const std::string& key) {
  auto* r = static_cast<StressRenderer*>(self);
  std::lock_guard lock(r->mutex);
  if (key == ZZProtocolInputApplication) r->pendingApp = value;
  if (key == ZZProtocolInputWindow) r->pendingWin = value;
  return YES;
}

Value stressOutput(id self, SEL, const std::string& key) {
  auto* r = static_cast<StressRenderer*>(self);
  size_t n;
  {
    std::lock_guard lock(r->mutex);
    n = r->passes;
  }
  if (key == ZZProtocolOutputApplication)
    return Value::dictionary({{"hideMouse", Value::boolean((n / 32) % 2 == 1)}});
  if (key != ZZProtocolOutputWindow) return Value();
  const NSRect target = frameForStep(1000 + static_cast<int>((n / 64) % 4) * 10);
  auto number = [](double v) { return Value::integer(static_cast<int64_t>(v)); };
  return Value::dictionary({
      {"windowFrame", Value::dictionary({{"x", number(target.origin.x)},
                                         {"y", number(target.origin.y)},
                                         {"w", number(target.size.width)},
                                         {"h", number(target.size.height)}})},
      {"windowLevel", Value::integer(static_cast<int64_t>((n / 100) % 5))},
  });
}

// The first to hear that the render view changed size, before the controller: the main thread
// lets the link render a frame here, as a busy machine may deschedule it between the window
// sizing its content view and the controller hearing of it. The link frame meanwhile reads the
// window's geometry with nothing but the player's own guards between it and the main thread.
void letTheLinkRender(id self, SEL, const NSNotification*) {
  static_cast<StressRenderer*>(self)->waitForLinkFrames(1, [] {});
}

const RuntimeClass<StressRenderer> stressRendererClass(
    "FrameStressRenderer", "NSObject", [](Class cls) {
      class_addMethod(cls, sel_registerName("renderAtTime:arguments:"), imp_cast(&stressRender),
                      "c@:d@");
      class_addMethod(cls, sel_registerName("setValue:forInputKey:"), imp_cast(&stressSetValue),
                      "c@:@@");
      class_addMethod(cls, sel_registerName("valueForOutputKey:"), imp_cast(&stressOutput), "@@:@");
      class_addMethod(cls, sel_registerName("letTheLinkRender:"), imp_cast(&letTheLinkRender),
                      "v@:@");
    });

// As fast as a link ticks: its ceiling.
double fastestRate(CGDirectDisplayID) { return 1000.0; }

struct EventKind {
  const char* handler;
  int type;
};

// Input as the rounds send it, a few events at a time: presses and releases around runs of
// moves and drags.
const EventKind kBurst[] = {
    {"keyDown:", NSEventTypeKeyDown},
    {"mouseMoved:", NSEventTypeMouseMoved},
    {"mouseMoved:", NSEventTypeMouseMoved},
    {"mouseMoved:", NSEventTypeMouseMoved},
    {"mouseDown:", NSEventTypeLeftMouseDown},
    {"mouseDragged:", NSEventTypeLeftMouseDragged},
    {"mouseDragged:", NSEventTypeLeftMouseDragged},
    {"mouseUp:", NSEventTypeLeftMouseUp},
    {"rightMouseDown:", NSEventTypeRightMouseDown},
    {"rightMouseDragged:", NSEventTypeRightMouseDragged},
    {"rightMouseDragged:", NSEventTypeRightMouseDragged},
    {"rightMouseUp:", NSEventTypeRightMouseUp},
    {"otherMouseDown:", NSEventTypeOtherMouseDown},
    {"otherMouseDragged:", NSEventTypeOtherMouseDragged},
    {"otherMouseDragged:", NSEventTypeOtherMouseDragged},
    {"mouseMoved:", NSEventTypeMouseMoved},
    {"otherMouseUp:", NSEventTypeOtherMouseUp},
    {"scrollWheel:", NSEventTypeScrollWheel},
    {"flagsChanged:", NSEventTypeFlagsChanged},
    {"magnifyWithEvent:", NSEventTypeMagnify},
    {"keyUp:", NSEventTypeKeyUp},
};

bool coalescing(int type) {
  return type == NSEventTypeMouseMoved || type == NSEventTypeLeftMouseDragged ||
         type == NSEventTypeRightMouseDragged || type == NSEventTypeOtherMouseDragged;
}

enum class Cause { Notification, Drop, Closing };

struct PulseStep {
  const char* selector;  // the notification, for Cause::Notification
  Cause cause;
};

// Every pulse variant, twice over with different notifications: plain, pausing, paused, focus
// loss, resuming, a file drop (plain, with an array), closing.
const PulseStep kPulses[] = {
    {"applicationDidBecomeActive:", Cause::Notification},
    {"windowDidExpose:", Cause::Notification},
    {"applicationWillResignActive:", Cause::Notification},
    {"applicationDidResignActive:", Cause::Notification},
    {"windowDidResignKey:", Cause::Notification},
    {"applicationWillBecomeActive:", Cause::Notification},
    {"applicationWillHide:", Cause::Notification},
    {"applicationDidHide:", Cause::Notification},
    {"windowDidResignMain:", Cause::Notification},
    {"applicationWillUnhide:", Cause::Notification},
    {nullptr, Cause::Drop},
    {nullptr, Cause::Closing},
};

constexpr int kRounds = 400;
// About what the frames of a round take (two link frames and the pulses), so that the queue
// is sometimes empty and sometimes not when events arrive and frames take them.
constexpr size_t kEventsPerRound = 6;

// A controller as set-up leaves it with the protocol render method: a titled window whose
// delegate it is, the render view, a drawing context that follows the view, the stand-in
// renderer, and a display link rendering through the frame callback.
class FrameThreadStress : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeWindowSystem& system = installFakeWindowSystem();
    system.titleBar = kTitleBar;
    system.setMouseLocation({kMouse, kMouse});
    system.setCursorVisible(true);
    NSRunLoop::mainRunLoop()->runPending();
    setDisplayRefreshRateProvider(&fastestRate);

    Class controllerClass = objc_getClass("RunnerController");
    controller = static_cast<RunnerController*>(class_createInstance(controllerClass));
    controller->startTime = -1.0;
    const NSRect first = frameForStep(0);
    testing_support::giveWindowViewAndContext(
        controller, NSMakeRect(0, 0, first.size.width, first.size.height - kTitleBar));
    window = controller->appWindow;
    view = controller->runnerView;
    ASSERT_EQ(window->frame(), first);
    // Step 0's geometry, as set-up writes it.
    const double step0[] = {0, 0, kSide, kSide};
    for (size_t i = 0; i < std::size(kGeometryKeys); ++i)
      controller->_winDictInput.setObject(Value::real(step0[i]), kGeometryKeys[i]);

    renderer = zzNewInstance<StressRenderer>();
    renderer->mainThread = std::this_thread::get_id();
    controller->renderer = renderer;
    testing_support::takeFramePathImplementations(objc_getClass("FrameStressRenderer"));
    renderSel = sel_registerName("renderAtTime:");
    renderFn = instanceMethodForSelector(controllerClass, renderSel);
    ASSERT_NE(renderFn, nullptr);

    window->setDelegate(controller);
    NSNotificationCenter::defaultCenter()->addObserver(
        renderer, sel_registerName("letTheLinkRender:"), "NSViewFrameDidChangeNotification", view);
    NSNotificationCenter::defaultCenter()->addObserver(controller,
                                                       sel_registerName("updateRenderView:"),
                                                       "NSViewFrameDidChangeNotification", view);
    ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(0, &controller->displayLink), kCVReturnSuccess);
    renderer->link = controller->displayLink;
    CVDisplayLinkSetOutputCallback(controller->displayLink, &frameCallback, controller);
  }

  void TearDown() override {
    if (controller) {
      quiesce();
      if (controller->displayLink) CVDisplayLinkRelease(controller->displayLink);
      objc_release(controller->glContext);
      objc_release(window);
      objc_release(controller);
    }
    objc_release(renderer);
    setDisplayRefreshRateProvider(nullptr);
    FakeWindowSystem& system = installFakeWindowSystem();
    system.setCursorVisible(true);
    system.clearCallLog();
  }

  // No more pulses from window changes, the link stopped, the scheduled applyUpdates run.
  void quiesce() {
    window->setDelegate(nullptr);
    NSNotificationCenter::defaultCenter()->removeObserver(renderer);
    NSNotificationCenter::defaultCenter()->removeObserver(controller);
    if (controller->displayLink) CVDisplayLinkStop(controller->displayLink);
    NSRunLoop::mainRunLoop()->runPending();
  }

  bool running() const { return CVDisplayLinkIsRunning(controller->displayLink); }

  void sendEvent(const EventKind& kind) {
    EventData data;
    data.type = kind.type;
    data.timestamp = static_cast<double>(sent.size());  // the sequence number
    NSEvent* event = NSEvent::eventWithData(data);
    sent.push_back(kind.type);
    objc_send(view, sel_registerName(kind.handler), static_cast<id>(event));
    objc_release(event);
  }

  void pulse(const PulseStep& step) {
    switch (step.cause) {
      case Cause::Notification: {
        NSNotification n{"", nullptr, Value()};
        objc_send<void, const NSNotification*>(controller, sel_registerName(step.selector), &n);
        break;
      }
      case Cause::Drop:
        objc_send<void, const std::vector<std::string>&>(
            controller, sel_registerName("droppedFiles:"),
            std::vector<std::string>{"/tmp/a.png", "/tmp/b c.mov"});
        break;
      case Cause::Closing:
        // The closing pulse alone: what follows it in the player ends the process.
        eventPulse(controller, PulseVariant::Closing, true, "applicationWillTerminate",
                   Value::boolean(true));
        break;
    }
  }

  // Waits for `count` more link frames, queueing moves and running the main thread's queue
  // (the applyUpdates the passes schedule) meanwhile. False when the link has stopped.
  bool keepBusyForLinkFrames(size_t count) {
    return renderer->waitForLinkFrames(count, [this] {
      sendEvent({"mouseMoved:", NSEventTypeMouseMoved});
      NSRunLoop::mainRunLoop()->runPending();
    });
  }

  RunnerController* controller = nullptr;
  NSWindow* window = nullptr;
  RunnerView* view = nullptr;
  StressRenderer* renderer = nullptr;
  std::vector<int> sent;  // event types by sequence number
};

TEST_F(FrameThreadStress, MainThreadWorkAgainstLinkFramesKeepsEveryInvariant) {
  // The frame counts just before and just after the origin was moved to "the next frame".
  std::vector<std::pair<size_t, size_t>> reorigins;
  size_t burst = 0;
  CVDisplayLinkStart(controller->displayLink);
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < kEventsPerRound; ++i) {
      sendEvent(kBurst[burst++ % std::size(kBurst)]);
      if (i % 3 == 2) NSRunLoop::mainRunLoop()->runPending();
    }
    if (round % 2 == 0) window->setFrame(frameForStep(round + 1), true, false);
    const size_t cycle = static_cast<size_t>(round) / std::size(kPulses);
    controller->_pauseWhenUnfocused = cycle % 2 == 1;
    pulse(kPulses[static_cast<size_t>(round) % std::size(kPulses)]);
    // Paused, or closed: played again as the application coming back would.
    if (!running()) pulse({"applicationWillBecomeActive:", Cause::Notification});
    ASSERT_TRUE(running()) << "round " << round;
    switch (round % 4) {
      case 0: {
        const size_t before = renderer->recordedSoFar();
        controller->startTime.store(-1.0);
        reorigins.emplace_back(before, renderer->recordedSoFar());
        break;
      }
      case 2:
        controller->startTime.store(0.0);
        break;
      default:
        break;
    }
    ASSERT_TRUE(keepBusyForLinkFrames(2)) << "the link stopped rendering in round " << round;
  }

  quiesce();
  const size_t stressFrames = renderer->recordedSoFar();
  // Whatever is still queued comes out one per frame, as it would after the link ran on.
  auto queued = [this] {
    SpinLockGuard guard(view->eventQueueLock);
    return view->eventQueue.count();
  };
  CVTimeStamp stamp;
  CVDisplayLinkGetCurrentTime(controller->displayLink, &stamp);
  while (queued() > 0)
    frameCallback(controller->displayLink, nullptr, &stamp, 0, nullptr, controller);
  NSRunLoop::mainRunLoop()->runPending();

  const std::vector<Frame> frames = renderer->snapshot();
  EXPECT_EQ(renderer->overlaps.load(), 0) << "two frames rendered at once";

  // The invariants of single frames: for each, how often it failed and where first.
  struct Check {
    const char* what;
    size_t failures = 0;
    size_t first = 0;
  };
  Check mixedGeometry{"the window dictionary mixes two geometry writes or lacks a key"};
  Check mixedWindow{"the mouse was normalised against the origin of one window, size of another"};
  Check runningPulse{"a pulse rendered with the link running"};
  Check pulseKeys{"a pulse frame carried other than exactly its own key"};
  Check linkKeys{"a link frame saw a pulse's key"};
  auto check = [](Check& c, bool ok, size_t i) {
    if (!ok && c.failures++ == 0) c.first = i;
  };
  size_t pulses = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const auto& g = f.geometry;
    check(mixedGeometry,
          f.wholeGeometry && g[1] == g[0] && g[2] == g[0] + kSide && g[3] == g[0] + kSide, i);
    // Worked back from the normalised pointer, the step must be a whole one, the same both ways.
    const double n = f.mouse.x;
    const double step = (kMouse - kSide * n) / (1 + n);
    check(mixedWindow, f.mouse.y == n && std::abs(step - std::round(step)) < 1e-6, i);
    if (i >= stressFrames) continue;
    if (f.pulse) {
      ++pulses;
      check(runningPulse, !f.linkRunning, i);
      check(pulseKeys, f.oneShot.size() == 1, i);
    } else {
      check(linkKeys, f.oneShot.empty(), i);
    }
  }
  for (const Check* c : {&mixedGeometry, &mixedWindow, &runningPulse, &pulseKeys, &linkKeys}) {
    EXPECT_EQ(c->failures, 0u) << c->what << ", first in frame " << c->first << " ("
                               << (frames[c->first].pulse ? "pulse" : "link") << ") of "
                               << frames.size();
  }
  EXPECT_GE(pulses, static_cast<size_t>(kRounds));
  EXPECT_GE(renderer->linkFramesSoFar(), static_cast<size_t>(2 * kRounds));

  // A moved origin: the one link frame in flight may still have the old one; the first frame
  // to read the new one starts again at time 0. It is recorded after the first count and no
  // later than one frame after the second.
  for (const auto& [before, after] : reorigins) {
    ASSERT_LT(after + 1, frames.size());
    bool restarted = false;
    for (size_t i = before; i <= after + 1; ++i) restarted = restarted || frames[i].time == 0.0;
    EXPECT_TRUE(restarted) << "origin moved between frames " << before << " and " << after
                           << "; no frame up to " << after + 1 << " took it up";
  }

  // Events: taken in the order sent, none twice, and only a move or drag right behind one of
  // its own kind may be missing (the queue's newest was of its kind, or went the same way).
  std::vector<double> taken;
  for (const Frame& f : frames)
    if (f.eventStamp >= 0) taken.push_back(f.eventStamp);
  size_t at = 0;
  size_t lost = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (at < taken.size() && taken[at] == static_cast<double>(i)) {
      ++at;
      continue;
    }
    const bool mayDrop = i > 0 && coalescing(sent[i]) && sent[i - 1] == sent[i];
    if (!mayDrop) ++lost;
  }
  EXPECT_EQ(at, taken.size()) << "an event out of order, repeated or never sent";
  EXPECT_EQ(lost, 0u) << "events that may not be coalesced went missing";
}

}  // namespace
