/*
 * Tests how a runner controller turns application and window notifications into host state for its
 * composition. Each handled notification writes a key into the application or window input
 * dictionary, renders one pulse frame on the main thread, and starts or stops the display link. A
 * recording renderer, registered as a runtime class, stores every render together with the
 * dictionaries handed over just before it. This lets a test tell pulses from display-link frames,
 * which run on another thread. The fixture builds a controller with window, view and context,
 * swaps applyUpdates for a no-op, and optionally makes a real link. The tests then check pulse
 * counts, which keys persist, link state, pause time, fades, and the closing path run in death
 * tests.
 */
#include "playback/host_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/runner_controller.h"
#include "frame_path_support.h"
#include "platform/coregraphics.h"
#include "platform/fake/fake_window_system.h"
#include "playback/render_pass.h"
#include "test_support.h"
#include "views/runner_view.h"

namespace {

// One rendered frame as the composition saw it: its time, the two host state dictionaries
// handed over just before it, and whether it was a pulse (main thread) or a display-link frame.
struct Frame {
  // True when recordRender ran on the thread stored in mainThread; frames from the link's callback
  // thread are false.
  bool pulse = false;
  double time = 0;
  Value app;
  Value win;
};

// A stand-in for the composition renderer. The display link renders on its own thread while the
// test reads, so everything it writes down goes through the mutex.
struct RecordingRenderer : objc_object {
  // Guards every field below it; recordRender, recordSetValue and recordedOutput all lock it,
  // because the link thread calls them while the test reads.
  std::mutex mutex;
  // Set in SetUp to the test thread before anything renders, so recordRender can classify each
  // frame.
  std::thread::id mainThread;
  // Holds what setValue:forInputKey: handed over since the last render; recordRender copies it
  // into the frame and then clears it. A frame with no hand-over before it therefore records null
  // dictionaries.
  Value pendingApp;
  Value pendingWin;
  std::vector<Frame> frames;
  // When set, the renderer answers like a composition that stores a preference in a closing
  // frame only: "hostState.<key>" = true for the closing key its inputs carry.
  bool storesInClosingFrames = false;
  // Unlike the pending values, these survive renders, so recordedOutput answers from the latest
  // inputs even after the frame that carried them.
  Value lastApp;
  Value lastWin;

  // Returns a copy taken under the lock, so callers can iterate while the link thread keeps
  // appending.
  std::vector<Frame> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
  // Takes the lock once, through snapshot, and then filters the copy without holding it.
  std::vector<Frame> pulses() {
    std::vector<Frame> out;
    for (Frame& f : snapshot())
      if (f.pulse) out.push_back(f);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    frames.clear();
  }
};

// Implementation of renderAtTime:arguments:; the arguments are ignored and it always reports
// success.
BOOL recordRender(id self, SEL, double time, const MutableDictionary*) {
  auto* r = static_cast<RecordingRenderer*>(self);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->frames.push_back(
      {std::this_thread::get_id() == r->mainThread, time, r->pendingApp, r->pendingWin});
  r->pendingApp = Value();
  r->pendingWin = Value();
  return YES;
}
// Keys other than the two protocol input keys are accepted and dropped.
BOOL recordSetValue(id self, SEL, const Value& value, const std::string& key) {
  auto* r = static_cast<RecordingRenderer*>(self);
  std::lock_guard<std::mutex> lock(r->mutex);
  if (key == ZZProtocolInputApplication) r->pendingApp = r->lastApp = value;
  if (key == ZZProtocolInputWindow) r->pendingWin = r->lastWin = value;
  return YES;
}
// Returns null for every key except the application output, and always null when
// storesInClosingFrames is off. Example: lastWin holds windowWillClose = true and lastApp lacks
// applicationWillTerminate; the result is {applicationPreferences: {hostState.windowWillClose:
// true}}.
Value recordedOutput(id self, SEL, const std::string& key) {
  auto* r = static_cast<RecordingRenderer*>(self);
  std::lock_guard<std::mutex> lock(r->mutex);
  if (!r->storesInClosingFrames || key != ZZProtocolOutputApplication) return Value();
  Value::DictionaryT preferences;
  for (const auto& [inputs, closingKey] : {std::pair{&r->lastApp, "applicationWillTerminate"},
                                           std::pair{&r->lastWin, "windowWillClose"}})
    if (inputs->objectForKey(closingKey).boolValue())
      preferences[std::string("hostState.") + closingKey] = Value::boolean(true);
  return Value::dictionary({{"applicationPreferences", Value::dictionary(preferences)}});
}

// Registers the recording class under the name SetUp looks up; the type strings follow the
// Objective-C encoding (c is BOOL, @ an object, : the selector, d a double).
const RuntimeClass<RecordingRenderer> hostStateRendererClass(
    "HostStateRecordingRenderer", "NSObject", [](Class cls) {
      class_addMethod(cls, sel_registerName("renderAtTime:arguments:"), imp_cast(&recordRender),
                      "c@:d@");
      class_addMethod(cls, sel_registerName("setValue:forInputKey:"), imp_cast(&recordSetValue),
                      "c@:@@");
      class_addMethod(cls, sel_registerName("valueForOutputKey:"), imp_cast(&recordedOutput),
                      "@@:@");
    });

// Installed over applyUpdates in SetUp and swapped back in TearDown.
void ignoreApplyUpdates(id, SEL, id) {}

// An absent key and a key holding null both count as absent.
bool hasKey(const Value& dict, const std::string& key) { return !dict.objectForKey(key).isNull(); }

// Groups the entry cases by what they do to the link; runsAfter gives the expected state for each
// group.
enum class Kind { Plain, Pausing, Paused, Resuming, FocusLoss };

// Whether the link runs after a pulse of this kind: what each kind promises, written down once.
bool runsAfter(Kind kind, bool wasRunning, bool pauseWhenUnfocused) {
  // Example: FocusLoss with the link stopped gives false, and Pausing with pauseWhenUnfocused off
  // gives true whatever the prior state was.
  switch (kind) {
    case Kind::Plain:
    case Kind::Resuming:
      return true;
    case Kind::Pausing:
    case Kind::Paused:
      return !pauseWhenUnfocused;
    case Kind::FocusLoss:
      return wasRunning;
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

// application picks both the controller dictionary and the frame half (app or win) in which key is
// expected.
struct EntryCase {
  const char* selector;
  bool application;
  const char* key;
  Kind kind;
};

// Order matters: the no-link test picks indices 0, 2, 4, 6 and 17, one entry of each Kind.
const EntryCase kEntryCases[] = {
    {"applicationDidUnhide:", true, "applicationDidUnhide", Kind::Plain},
    {"applicationDidBecomeActive:", true, "applicationDidBecomeActive", Kind::Plain},
    {"applicationWillHide:", true, "applicationWillHide", Kind::Pausing},
    {"applicationWillResignActive:", true, "applicationWillResignActive", Kind::Pausing},
    {"applicationDidHide:", true, "applicationDidHide", Kind::Paused},
    {"applicationDidResignActive:", true, "applicationDidResignActive", Kind::Paused},
    {"applicationWillUnhide:", true, "applicationWillUnhide", Kind::Resuming},
    {"applicationWillBecomeActive:", true, "applicationWillBecomeActive", Kind::Resuming},
    {"windowWillMove:", false, "windowWillMove", Kind::Plain},
    {"windowDidMove:", false, "windowDidMove", Kind::Plain},
    {"windowDidResize:", false, "windowDidResize", Kind::Plain},
    {"windowDidBecomeKey:", false, "windowDidBecomeKey", Kind::Plain},
    {"windowDidBecomeMain:", false, "windowDidBecomeMain", Kind::Plain},
    {"windowWillMiniaturize:", false, "windowWillMiniaturize", Kind::Plain},
    {"windowDidMiniaturize:", false, "windowDidMiniaturize", Kind::Plain},
    {"windowDidExpose:", false, "windowDidExpose", Kind::Plain},
    {"windowDidChangeScreen:", false, "windowDidChangeScreen", Kind::Plain},
    {"windowDidResignKey:", false, "windowDidResignKey", Kind::FocusLoss},
    {"windowDidResignMain:", false, "windowDidResignMain", Kind::FocusLoss},
};

// A stamp in the link's own scale (nanoseconds), far from anything a fresh link reports.
CVTimeStamp stampAtSeconds(double seconds) {
  // Only the video time fields and their flag are filled; the link-time conversion reads these.
  CVTimeStamp stamp;
  stamp.videoTimeScale = 1000000000;
  // Example: 500 seconds gives videoTime 500000000000 at scale 1000000000; parts below a
  // nanosecond are truncated.
  stamp.videoTime = int64_t(seconds * 1e9);
  stamp.flags = kCVTimeStampVideoTimeValid;
  return stamp;
}

// Real wall time; a running link keeps rendering frames during it.
void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Records each fade as {seconds, startBlend, endBlend, 1 if synchronous else 0} and ignores the
// colour arguments. So {0.3, 0, 1, 1} is a synchronous 0.3 s fade from blend 0 to 1.
struct RecordingFades : DisplayFadeProvider {
  void fade(float seconds, float startBlend, float endBlend, float, float, float,
            bool synchronous) override {
    fades.push_back({seconds, startBlend, endBlend, synchronous ? 1.0f : 0.0f});
  }
  std::vector<std::array<float, 4>> fades;
};

// A controller as set-up leaves it (window, render view, drawing context, the frame path's
// implementations with the protocol render method), a recording renderer and, when a test
// asks for it, a real display link that renders through the frame callback.
class HostStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeWindowSystem& system = installFakeWindowSystem();
    system.setMouseLocation({0, 0});
    // Drains pending main run loop work so that each test starts with an empty queue.
    NSRunLoop::mainRunLoop()->runPending();

    Class controllerClass = objc_getClass("RunnerController");
    controller = static_cast<RunnerController*>(class_createInstance(controllerClass));
    // A negative origin means no time origin yet; the reactivation test expects it to be
    // non-negative once the link has rendered.
    controller->startTime = -1.0;
    testing_support::giveWindowViewAndContext(controller, NSMakeRect(100, 200, 640, 480));
    window = controller->appWindow;

    renderer = zzNewInstance<RecordingRenderer>();
    // Must precede any render, or recordRender would misclassify pulses.
    renderer->mainThread = std::this_thread::get_id();
    controller->renderer = renderer;

    testing_support::takeFramePathImplementations(objc_getClass("HostStateRecordingRenderer"));
    renderSel = sel_registerName("renderAtTime:");
    // renderFn is what the controller's pulses call; the no-link test nulls it, and TearDown looks
    // it up again.
    renderFn = instanceMethodForSelector(controllerClass, renderSel);
    ASSERT_NE(renderFn, nullptr);

    // Every protocol pass schedules the control outputs; they are not under test here.
    applyUpdatesMethod = class_getInstanceMethod(controllerClass, sel_registerName("applyUpdates"));
    ASSERT_NE(applyUpdatesMethod, nullptr);
    // method_setImplementation returns the previous implementation, kept so TearDown can restore
    // it.
    originalApplyUpdates =
        method_setImplementation(applyUpdatesMethod, imp_cast(&ignoreApplyUpdates));
  }

  void TearDown() override {
    if (controller) {
      // The link is released before the objects its callback is given, and pending run loop work
      // runs before they go.
      if (controller->displayLink) CVDisplayLinkRelease(controller->displayLink);
      NSRunLoop::mainRunLoop()->runPending();
      objc_release(controller->glContext);
      objc_release(window);
      objc_release(controller);
    }
    if (applyUpdatesMethod) method_setImplementation(applyUpdatesMethod, originalApplyUpdates);
    // The renderer is released after the controller that refers to it.
    objc_release(renderer);
    // Restores the render function in case a test set it to null.
    renderFn = instanceMethodForSelector(objc_getClass("RunnerController"), renderSel);
  }

  void makeLink(bool running) {
    // Display 0; the controller is the callback context, so frames render through it.
    ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(0, &controller->displayLink), kCVReturnSuccess);
    CVDisplayLinkSetOutputCallback(controller->displayLink, &frameCallback, controller);
    setRunning(running);
  }
  void setRunning(bool running) {
    if (running)
      CVDisplayLinkStart(controller->displayLink);
    else
      CVDisplayLinkStop(controller->displayLink);
  }
  bool running() const { return CVDisplayLinkIsRunning(controller->displayLink); }

  // Builds a notification with an empty name and the given object; most tests pass null, and the
  // parameters-window test passes that window.
  void send(const char* selector, id object = nullptr) {
    NSNotification n{"", object, Value()};
    objc_send<void, const NSNotification*>(controller, sel_registerName(selector), &n);
  }

  // The lasting input dictionaries; one-shot keys must be gone from them after their pulse.
  const MutableDictionary& dictionary(bool application) const {
    return application ? controller->_appDictInput : controller->_winDictInput;
  }

  RunnerController* controller = nullptr;
  NSWindow* window = nullptr;
  RecordingRenderer* renderer = nullptr;
  Method applyUpdatesMethod = nullptr;
  IMP originalApplyUpdates = nullptr;
};

// Runs 2 settings × 2 starting states × 19 entries = 76 cases. Each case checks one pulse carrying
// the key, no link frame or other dictionary carrying it, the link state runsAfter predicts, and
// the key absent afterwards.
TEST_F(HostStateTest, EachEntrySetsItsKeyForExactlyThePulseFrameAndLeavesTheLinkAsItsKindSays) {
  makeLink(true);
  for (bool pauseWhenUnfocused : {false, true}) {
    controller->_pauseWhenUnfocused = pauseWhenUnfocused;
    for (bool wasRunning : {true, false}) {
      for (const EntryCase& c : kEntryCases) {
        SCOPED_TRACE(std::string(c.selector) + (wasRunning ? " from running" : " from stopped") +
                     (pauseWhenUnfocused ? ", pause when unfocused" : ""));
        setRunning(wasRunning);
        if (wasRunning) sleepSeconds(0.02);  // let the link render around the pulse
        renderer->clear();
        send(c.selector);
        // Read right after the send; the link is then stopped so the snapshot no longer grows.
        bool runningAfter = running();
        if (runningAfter) sleepSeconds(0.02);
        setRunning(false);

        EXPECT_EQ(runningAfter, runsAfter(c.kind, wasRunning, pauseWhenUnfocused));
        std::vector<Frame> frames = renderer->snapshot();
        int pulses = 0;
        for (const Frame& f : frames) {
          const Value& own = c.application ? f.app : f.win;
          const Value& other = c.application ? f.win : f.app;
          // The key must not leak into the other dictionary, not even in the pulse.
          EXPECT_FALSE(hasKey(other, c.key));
          if (f.pulse) {
            ++pulses;
            EXPECT_TRUE(own.objectForKey(c.key).boolValue());
          } else {
            EXPECT_FALSE(hasKey(own, c.key)) << "a display-link frame saw the key";
          }
        }
        // Exactly one pulse: the link frames around it must not be counted as pulses.
        EXPECT_EQ(pulses, 1);
        EXPECT_FALSE(dictionary(c.application).objectForKey(c.key).boolValue());
      }
    }
  }
}

// The screen configuration stays in the application dictionary, while dropped files appear only in
// their pulse.
TEST_F(HostStateTest, ScreenConfigurationStaysAndDroppedFilesComeOnce) {
  makeLink(true);
  FakeWindowSystem& system = installFakeWindowSystem();
  const std::vector<std::vector<NSRect>> layouts = {
      {NSMakeRect(0, 0, 1920, 1080)},
      {NSMakeRect(0, 0, 1280, 800), NSMakeRect(1280, -200, 1024, 768)},
  };
  for (const std::vector<NSRect>& layout : layouts) {
    // The second layout has a screen with a negative origin, and the order of screens must be
    // kept.
    system.setScreens(layout);
    renderer->clear();
    send("screenConfigurationChanged:");
    EXPECT_TRUE(running());
    std::vector<Frame> pulses = renderer->pulses();
    ASSERT_EQ(pulses.size(), 1u);
    Value seen = pulses[0].app.objectForKey("applicationScreenConfiguration");
    Value kept = controller->_appDictInput.objectForKey("applicationScreenConfiguration");
    ASSERT_EQ(seen.count(), layout.size());
    for (size_t i = 0; i < layout.size(); ++i) {
      EXPECT_EQ(seen.objectAtIndex(i).rectValue(), layout[i]) << i;
    }
    EXPECT_TRUE(kept.isEqual(seen)) << "the configuration is a lasting value";
  }

  // A path with a space checks that paths pass through unchanged.
  const std::vector<std::string> paths = {"/tmp/a b.mov", "/home/u/x.png"};
  renderer->clear();
  objc_send<void, const std::vector<std::string>&>(controller, sel_registerName("droppedFiles:"),
                                                   paths);
  std::vector<Frame> pulses = renderer->pulses();
  ASSERT_EQ(pulses.size(), 1u);
  Value dropped = pulses[0].app.objectForKey("applicationDroppedFiles");
  ASSERT_EQ(dropped.count(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(dropped.objectAtIndex(i).stringValue(), paths[i]);
  EXPECT_TRUE(controller->_appDictInput.objectForKey("applicationDroppedFiles").isNull());
}

// Runs 24 cases. The pause time starts at a 500 s sentinel, and written is true when its video
// time changed, which must happen only for the storing entries on a running link.
TEST_F(HostStateTest, PauseTimeIsWrittenByPausingAndFocusLossPulsesOnlyWhenTheLinkRan) {
  struct Case {
    const char* selector;
    bool storesPauseTime;  // when it finds the link running
  };
  const Case cases[] = {
      {"applicationWillHide:", true}, {"applicationWillResignActive:", true},
      {"windowDidResignKey:", true},  {"windowDidResignMain:", true},
      {"applicationDidHide:", false}, {"applicationDidResignActive:", false},
  };
  const double sentinel = 500.0;  // seconds; a fresh link reports a few milliseconds
  makeLink(false);
  for (bool pauseWhenUnfocused : {false, true}) {
    controller->_pauseWhenUnfocused = pauseWhenUnfocused;
    for (bool wasRunning : {true, false}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selector) + (wasRunning ? " running" : " stopped") +
                     (pauseWhenUnfocused ? ", pause when unfocused" : ""));
        controller->pauseTime = stampAtSeconds(sentinel);
        // Origin 0: a frame's time is the raw time of its stamp.
        controller->startTime = 0.0;
        setRunning(wasRunning);
        renderer->clear();
        send(c.selector);
        setRunning(false);
        std::vector<Frame> pulses = renderer->pulses();
        ASSERT_EQ(pulses.size(), 1u);
        // The stored pause time in seconds, compared with the pulse time only when it was written.
        double stored = rawVideoTime(controller->pauseTime);
        bool written = controller->pauseTime.videoTime != stampAtSeconds(sentinel).videoTime;
        EXPECT_EQ(written, wasRunning && c.storesPauseTime);
        if (!wasRunning) {
          // With the link stopped the pulse renders at the stored pause time less origin 0, which
          // is 500.
          EXPECT_DOUBLE_EQ(pulses[0].time, sentinel) << "a paused pulse shows the paused time";
        } else {
          // A fresh running link reports a small time, so anything below 500 shows the link's
          // clock was used.
          EXPECT_LT(pulses[0].time, sentinel) << "a running link's pulse shows its current time";
          if (written) {
            EXPECT_DOUBLE_EQ(pulses[0].time, stored);
          }
        }
      }
    }
  }
}

// Five pulses are expected: four deactivations and one reactivation. With pausing, the away time
// must be taken out by moving the time origin; without it, time keeps running.
TEST_F(HostStateTest, DeactivationAndReactivationPauseTimeOnlyWhenTheSettingAsks) {
  const char* const deactivation[] = {"applicationWillResignActive:", "windowDidResignKey:",
                                      "windowDidResignMain:", "applicationDidResignActive:"};
  for (bool pauseWhenUnfocused : {true, false}) {
    SCOPED_TRACE(pauseWhenUnfocused ? "pause when unfocused" : "keep playing");
    // Each pass starts from a new link and an unset origin, so the origin is taken from this
    // link's first frame.
    if (controller->displayLink) CVDisplayLinkRelease(controller->displayLink);
    controller->displayLink = nullptr;
    controller->startTime = -1.0;
    controller->_pauseWhenUnfocused = pauseWhenUnfocused;
    makeLink(true);
    sleepSeconds(0.05);
    double originBefore = controller->startTime.load();
    // The origin is set by the link's first render, which the 0.05 s sleep allows for.
    ASSERT_GE(originBefore, 0.0) << "the link rendered before the sequence";

    renderer->clear();
    for (const char* selector : deactivation) {
      send(selector);
      EXPECT_EQ(running(), !pauseWhenUnfocused) << selector;
    }
    sleepSeconds(0.3);  // the away time that must not show as a jump
    send("applicationWillBecomeActive:");
    EXPECT_TRUE(running());
    sleepSeconds(0.05);
    setRunning(false);

    std::vector<Frame> pulses = renderer->pulses();
    ASSERT_EQ(pulses.size(), 5u);
    if (pauseWhenUnfocused) {
      for (size_t i = 1; i < 4; ++i) EXPECT_DOUBLE_EQ(pulses[i].time, pulses[0].time) << i;
      EXPECT_NEAR(pulses[4].time, pulses[0].time, 1e-6) << "time continues where it stopped";
      // Example: about 0.3 s away moves the origin forward by at least 0.25 s, leaving slack for
      // scheduling.
      EXPECT_GT(controller->startTime.load(), originBefore + 0.25);
      // The link's frames after the resume continue from there too.
      std::vector<Frame> frames = renderer->snapshot();
      for (const Frame& f : frames) {
        if (!f.pulse) {
          // Link frames before the pause are earlier than the first pulse, and those in the 0.05 s
          // after resume stay within 0.25 s of it.
          EXPECT_LT(f.time, pulses[0].time + 0.25);
        }
      }
    } else {
      EXPECT_EQ(controller->startTime.load(), originBefore);
      EXPECT_GT(pulses[4].time, pulses[3].time + 0.25) << "time ran on while away";
    }
    // Pulse times never go backwards by more than rounding.
    for (size_t i = 1; i < pulses.size(); ++i) EXPECT_GE(pulses[i].time, pulses[i - 1].time - 1e-6);
  }
}

// None of these 12 window notifications, nor the resize query, may pulse, write window state, move
// the pause time or change the link when sent about the parameters window.
TEST_F(HostStateTest, NotificationsAboutTheParametersWindowDoNothing) {
  NSWindow* parameters =
      NSWindow::initWithContentRect(NSMakeRect(0, 0, 300, 400), NSTitledWindowMask, 2, false);
  ASSERT_NE(parameters, nullptr);
  controller->parameterWindow = parameters;
  makeLink(true);
  const CVTimeStamp before = stampAtSeconds(7.0);
  for (bool wasRunning : {true, false}) {
    for (const char* selector :
         {"windowWillMove:", "windowDidMove:", "windowDidResize:", "windowDidBecomeKey:",
          "windowDidBecomeMain:", "windowWillMiniaturize:", "windowDidMiniaturize:",
          "windowDidExpose:", "windowDidChangeScreen:", "windowDidResignKey:",
          "windowDidResignMain:", "windowWillClose:"}) {
      SCOPED_TRACE(std::string(selector) + (wasRunning ? " running" : " stopped"));
      setRunning(wasRunning);
      controller->pauseTime = before;
      // Emptied so that any write shows up as a non-zero count.
      controller->_winDictInput = MutableDictionary();
      renderer->clear();
      send(selector, parameters);
      EXPECT_EQ(running(), wasRunning);
      setRunning(false);
      EXPECT_TRUE(renderer->pulses().empty());
      EXPECT_EQ(controller->_winDictInput.count(), 0u);
      EXPECT_EQ(controller->pauseTime.videoTime, before.videoTime);
    }
  }
  renderer->clear();
  NSSize proposed = {321.5, 123.25};
  NSSize answer = objc_send<NSSize, id, NSSize>(
      controller, sel_registerName("windowWillResize:toSize:"), parameters, proposed);
  // The resize query returns the proposed size unchanged.
  EXPECT_EQ(answer.width, proposed.width);
  EXPECT_EQ(answer.height, proposed.height);
  EXPECT_TRUE(renderer->pulses().empty());
  controller->parameterWindow = nullptr;
  objc_release(parameters);
}

// With no link, pulses still render at time 0 and one-shot keys still clear. With no render
// method, nothing renders and the key is still removed.
TEST_F(HostStateTest, WithoutALinkPulsesStillRenderTheirKeyAtTimeZero) {
  ASSERT_EQ(controller->displayLink, nullptr);
  const EntryCase* const picks[] = {&kEntryCases[0], &kEntryCases[2], &kEntryCases[4],
                                    &kEntryCases[6], &kEntryCases[17]};
  for (const EntryCase* c : picks) {
    SCOPED_TRACE(c->selector);
    // Reset each time so one pass's origin cannot carry into the next.
    controller->startTime = -1.0;
    renderer->clear();
    send(c->selector);
    std::vector<Frame> pulses = renderer->pulses();
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].time, 0.0);
    EXPECT_TRUE((c->application ? pulses[0].app : pulses[0].win).objectForKey(c->key).boolValue());
    EXPECT_TRUE(dictionary(c->application).objectForKey(c->key).isNull());
  }

  // Before set-up has chosen a render method nothing renders, and the key does not linger.
  renderFn = nullptr;
  for (const EntryCase* c : picks) {
    SCOPED_TRACE(std::string(c->selector) + " without a render method");
    renderer->clear();
    send(c->selector);
    EXPECT_TRUE(renderer->snapshot().empty());
    EXPECT_TRUE(dictionary(c->application).objectForKey(c->key).isNull());
  }
}

// The expected values go through float, so exact equality shows the controller stored float
// precision; 10.1, for example, becomes 10.1000003814697265625.
TEST_F(HostStateTest, MoveAndResizeWriteTheGeometryAsFloatsBeforeTheirPulse) {
  struct Case {
    const char* selector;
    NSRect frame;
    NSSize content;
  };
  const Case cases[] = {
      {"windowDidMove:", NSMakeRect(10.1, -20.7, 640, 502), {640, 480}},
      {"windowDidResize:", NSMakeRect(0, 0, 801.3, 623.9), {801.3, 601.9}},
      {"windowDidMove:", NSMakeRect(-1500.25, 3000.5, 100, 122), {100, 100}},
  };
  makeLink(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    window->setFrame(c.frame, false, false);
    // Width and height come from the content view, not the frame: the first case's frame is 502
    // high but its content is 480.
    window->contentView()->frame.size = c.content;
    // Read back from the window, because the position checked is the one the window holds.
    NSRect frame = window->frame();
    renderer->clear();
    send(c.selector);
    setRunning(false);
    std::vector<Frame> pulses = renderer->pulses();
    ASSERT_EQ(pulses.size(), 1u);
    const std::pair<const char*, double> expected[] = {
        {"windowXPosition", float(frame.origin.x)},
        {"windowYPosition", float(frame.origin.y)},
        {"windowWidth", float(c.content.width)},
        {"windowHeight", float(c.content.height)},
    };
    for (const auto& [key, value] : expected) {
      EXPECT_EQ(pulses[0].win.objectForKey(key).doubleValue(), value) << key;
      EXPECT_EQ(controller->_winDictInput.objectForKey(key).doubleValue(), value) << key;
    }
    // Restarted because the pulse check stopped it.
    setRunning(true);
  }
}

// Terminating always renders one closing pulse and leaves the link stopped. Fades come only when
// fadeInOut is true: in over 0.3 s, then out over 0.5 s, both synchronous.
TEST_F(HostStateTest, TerminateRendersAClosingPulseAndFadesOnlyWhenAsked) {
  struct Case {
    const char* name;
    Value settings;
    bool wasRunning;
    std::vector<std::array<float, 4>> fades;
  };
  const Case cases[] = {
      {"fade asked, playing",
       Value::dictionary({{"zediravi.ov.fadeInOut", Value::boolean(true)}}),
       true,
       {{0.3f, 0, 1, 1}, {0.5f, 1, 0, 1}}},
      {"no fade asked, paused", Value::dictionary({}), false, {}},
      {"fade off", Value::dictionary({{"zediravi.ov.fadeInOut", Value::boolean(false)}}), true, {}},
  };
  makeLink(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFades provider;
    setDisplayFadeProvider(&provider);
    controller->compositionDict = c.settings;
    // Shown again because a fading case closes the window.
    window->makeKeyAndOrderFront(nullptr);
    setRunning(c.wasRunning);
    renderer->clear();
    send("applicationWillTerminate:");
    EXPECT_FALSE(running()) << "the link stays stopped for good";
    std::vector<Frame> pulses = renderer->pulses();
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_TRUE(pulses[0].app.objectForKey("applicationWillTerminate").boolValue());
    EXPECT_TRUE(controller->_appDictInput.objectForKey("applicationWillTerminate").isNull());
    EXPECT_EQ(provider.fades, c.fades);
    EXPECT_EQ(window->isVisible(), c.fades.empty()) << "the window closes between the fades";
    // Cleared because the provider is local and goes out of scope.
    setDisplayFadeProvider(nullptr);
  }
}

// Closing the player window ends the process, after a closing pulse that the window saw.
RecordingRenderer* rendererBeingClosed = nullptr;
// Set before EXPECT_EXIT and read by the termination hook, a lambda without captures.
CVDisplayLinkRef linkBeingClosed = nullptr;

TEST_F(HostStateTest, WindowWillCloseRendersItsPulseThenTerminates) {
  // The threadsafe style runs the death test in a fresh process, since a link thread is already
  // running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  makeLink(true);
  rendererBeingClosed = renderer;
  linkBeingClosed = controller->displayLink;
  // Exit code 0 needs the hook to pass and termination to end normally; 3 means the hook found no
  // closing pulse or a running link, and 4 means the send returned.
  EXPECT_EXIT(
      {
        // Exit status 3: no closing pulse with the key, or the link still running, by the time
        // the application ends.
        NSApp()->setDelegate(nullptr);
        NSApp()->setTerminationHook([] {
          std::vector<Frame> pulses = rendererBeingClosed->pulses();
          bool ok = pulses.size() == 1 &&
                    pulses[0].win.objectForKey("windowWillClose").boolValue() &&
                    !CVDisplayLinkIsRunning(linkBeingClosed);
          if (!ok) std::_Exit(3);
        });
        send("windowWillClose:");
        std::_Exit(4);  // the player went on
      },
      ::testing::ExitedWithCode(0), "");
}

// The last frames' requests reach no scheduled applyUpdates (the process ends first, and here it
// is not even installed): a preference stored only in a closing frame must still be on disk
// when the process ends, whichever way it ends.
RunnerController* controllerBeingEnded = nullptr;
// Points at the current case's keys; cases outlives each EXPECT_EXIT that reads it.
const std::vector<std::string>* preferencesExpected = nullptr;

// Each way of ending must leave the hostState preferences on disk by the time the termination hook
// runs. Closing the window stores both keys, because it also leads to terminating the application.
TEST_F(HostStateTest, PreferencesOfTheClosingFramesAreOnDiskWhenTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool closeWindow;  // else a terminate request
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"terminate request (quit request, Ctrl+Q, Esc, SIGINT, SIGTERM)",
       false,
       {"hostState.applicationWillTerminate"}},
      {"the window closed",
       true,
       {"hostState.windowWillClose", "hostState.applicationWillTerminate"}},
  };
  // Set before the link runs: its thread reads the flag in every frame.
  renderer->storesInClosingFrames = true;
  makeLink(true);
  controllerBeingEnded = controller;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preferencesExpected = &c.stored;
    EXPECT_EXIT(
        {
          // Exit status 3: a preference missing from the file when the process ends.
          if (!testing_support::standardDefaultsInScratch()) std::_Exit(5);
          sleepSeconds(0.05);  // a few display-link frames first, with nothing to store
          NSApp()->setDelegate(controllerBeingEnded);
          NSApp()->setTerminationHook([] {
            // Reads the defaults file itself rather than the defaults in memory, so only what was
            // written counts.
            Value onDisk = propertyListFromFile(NSUserDefaults::standardUserDefaults()->path());
            for (const std::string& key : *preferencesExpected)
              if (!onDisk.objectForKey(key).boolValue()) std::_Exit(3);
          });
          if (c.closeWindow)
            send("windowWillClose:", window);
          else
            NSApp()->terminate(nullptr);
          std::_Exit(4);  // the process went on
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
