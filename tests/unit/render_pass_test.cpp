/*
 * Drives the controller's per-frame render pass by calling frameCallback directly with hand-made
 * CoreVideo time stamps, and checks what a recording renderer receives and returns. The fixture
 * builds a controller with a fake window, context and renderer. It picks which render selector the
 * frame path uses, and swaps applyUpdates for a counter so scheduled calls can be seen without
 * running the real one. Each test runs passes, then inspects the recorder, the controller's args
 * and output dictionaries, the fake context's flush and update counts, and the run loop. Pending
 * run-loop work must be drained before TearDown swaps the counter back.
 */
#include "playback/render_pass.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "controller/runner_controller.h"
#include "frame_path_support.h"
#include "platform/fake/fake_window_system.h"
#include "views/runner_view.h"

namespace {

// A stand-in for the composition renderer: it writes down what each pass hands it and answers
// the protocol output ports from a table.
struct RecordingRenderer : objc_object {
  // The time argument of each render call, in call order.
  std::vector<double> times;
  std::vector<Value> argsSeen;  // the arguments as each render call saw them
  std::vector<std::string> inputKeys;
  std::vector<std::string> outputKeysRead;
  // Answers for valueForOutputKey:; a key missing here yields an empty Value.
  std::map<std::string, Value> outputs;
};

// Every call of a renderer implementation, whatever the receiver (a pass without a renderer must
// make none).
int rendererCalls = 0;

BOOL recordRender(id self, SEL, double time, const MutableDictionary* arguments) {
  ++rendererCalls;
  auto* r = static_cast<RecordingRenderer*>(self);
  r->times.push_back(time);
  // Copied so that later passes, which change the controller's args, cannot alter what this pass
  // saw.
  r->argsSeen.push_back(arguments->copy());
  return YES;
}
BOOL recordSetValue(id self, SEL, const Value&, const std::string& key) {
  ++rendererCalls;
  static_cast<RecordingRenderer*>(self)->inputKeys.push_back(key);
  return YES;
}
Value recordValueForOutputKey(id self, SEL, const std::string& key) {
  ++rendererCalls;
  auto* r = static_cast<RecordingRenderer*>(self);
  r->outputKeysRead.push_back(key);
  auto it = r->outputs.find(key);
  return it == r->outputs.end() ? Value() : it->second;
}

// Registers the recorder at runtime with the three methods the frame path sends; the type strings
// give a BOOL result for the render and input calls and an object result for output reads.
const RuntimeClass<RecordingRenderer> recordingRendererClass(
    "RecordingRenderer", "NSObject", [](Class cls) {
      class_addMethod(cls, sel_registerName("renderAtTime:arguments:"), imp_cast(&recordRender),
                      "c@:d@");
      class_addMethod(cls, sel_registerName("setValue:forInputKey:"), imp_cast(&recordSetValue),
                      "c@:@@");
      class_addMethod(cls, sel_registerName("valueForOutputKey:"),
                      imp_cast(&recordValueForOutputKey), "@@:@");
    });

int applyUpdatesRuns = 0;
void countApplyUpdates(id, SEL, id) { ++applyUpdatesRuns; }

FakeWindowSystem& fakeSystem() { return installFakeWindowSystem(); }

// Builds a stamp at 600 units per second, so videoTime 300 is half a second; valid=false clears
// the valid flag, which the first test shows the pass treats as time 0.
CVTimeStamp stampAt(int64_t videoTime, bool valid = true) {
  CVTimeStamp stamp;
  stamp.videoTimeScale = 600;
  stamp.videoTime = videoTime;
  stamp.flags = valid ? kCVTimeStampVideoTimeValid : 0;
  return stamp;
}

// A controller as set-up leaves it: a titled window whose content (640 × 480) starts at
// (100, 200), a render view, a drawing context on the fake system and the frame path's
// implementations taken from the classes in use.
class RenderPassTest : public ::testing::Test {
 protected:
  // Counters are reset and the main run loop drained first, so nothing queued by an earlier test
  // lands in this one.
  void SetUp() override {
    FakeWindowSystem& system = fakeSystem();
    system.setMouseLocation({0, 0});
    rendererCalls = 0;
    applyUpdatesRuns = 0;
    NSRunLoop::mainRunLoop()->runPending();

    Class controllerClass = objc_getClass("RunnerController");
    controller = static_cast<RunnerController*>(class_createInstance(controllerClass));
    // -1 marks the composition clock as not started; the next pass takes its stamp as time zero.
    controller->startTime = -1.0;
    testing_support::giveWindowViewAndContext(controller, NSMakeRect(100, 200, 640, 480));
    window = controller->appWindow;
    gl = system.lastContext;

    renderer = zzNewInstance<RecordingRenderer>();
    controller->renderer = renderer;

    // Points the frame path at the recorder's implementations, then selects the protocol variant
    // as the default render selector.
    testing_support::takeFramePathImplementations(objc_getClass("RecordingRenderer"));
    useVariant("renderAtTime:");

    applyUpdatesMethod = class_getInstanceMethod(controllerClass, sel_registerName("applyUpdates"));
    ASSERT_NE(applyUpdatesMethod, nullptr);
    // The original implementation is kept so TearDown can put it back; until then each scheduled
    // applyUpdates only bumps applyUpdatesRuns.
    originalApplyUpdates =
        method_setImplementation(applyUpdatesMethod, imp_cast(&countApplyUpdates));
  }

  void TearDown() override {
    if (applyUpdatesMethod) {
      // Drain first, because applyUpdates calls still queued would otherwise run the real
      // implementation once it is restored.
      NSRunLoop::mainRunLoop()->runPending();
      method_setImplementation(applyUpdatesMethod, originalApplyUpdates);
    }
    if (controller) {
      // Only tests that create a display link leave one to release.
      if (controller->displayLink) CVDisplayLinkRelease(controller->displayLink);
      objc_release(controller->glContext);
      objc_release(window);
      objc_release(controller);
    }
    objc_release(renderer);
  }

  void useVariant(const char* selector) {
    // Sets the selector and implementation the frame path renders with; the assert fails the test
    // if the controller class lacks that variant.
    renderSel = sel_registerName(selector);
    renderFn = instanceMethodForSelector(objc_getClass("RunnerController"), renderSel);
    ASSERT_NE(renderFn, nullptr) << selector;
  }

  void pass(const CVTimeStamp& stamp) {
    // Calls the display-link callback directly, with the controller as context just as the
    // threaded test registers it, so a pass runs synchronously on the test thread.
    EXPECT_EQ(frameCallback(nullptr, nullptr, &stamp, 0, nullptr, controller), kCVReturnSuccess);
  }

  void queueEvent(double stamp) {
    EventData data;
    data.type = 10;
    data.timestamp = stamp;
    NSEvent* event = NSEvent::eventWithData(data);
    // Sending keyDown: to the render view queues the event for the next pass to hand to the
    // renderer.
    objc_send<void, id>(controller->runnerView, sel_registerName("keyDown:"), event);
    objc_release(event);
  }

  RunnerController* controller = nullptr;
  NSWindow* window = nullptr;
  FakeGLContextPeer* gl = nullptr;
  RecordingRenderer* renderer = nullptr;
  Method applyUpdatesMethod = nullptr;
  IMP originalApplyUpdates = nullptr;
};

TEST_F(RenderPassTest, CompositionTimeStartsAtTheFirstPassAndNeverGoesBelowZero) {
  struct Stamp {
    int64_t videoTime;
    bool valid;
  };
  struct Case {
    const char* name;
    std::vector<Stamp> stamps;
    std::vector<double> expected;
  };
  // At 600 units per second, 6300 is 300 after the first pass, giving 0.5, and 7200 gives 2.0.
  // 5400 lies before 6000 and clamps to 0. With an invalid first stamp the start is 0, so 1200
  // gives 2.0 and the later invalid stamp gives 0 again.
  const Case cases[] = {
      {"first pass at 0, later ones at their distance",
       {{6000, true}, {6300, true}, {7200, true}},
       {0.0, 0.5, 2.0}},
      {"a stamp before the first renders at 0",
       {{6000, true}, {5400, true}, {6600, true}},
       {0.0, 0.0, 1.0}},
      {"invalid video time counts as 0",
       {{6000, false}, {1200, true}, {9999, false}},
       {0.0, 2.0, 0.0}},
  };
  for (const Case& c : cases) {
    // Each case restarts the clock so its first stamp becomes time zero.
    controller->startTime = -1.0;
    renderer->times.clear();
    for (const Stamp& s : c.stamps) pass(stampAt(s.videoTime, s.valid));
    EXPECT_EQ(renderer->times, c.expected) << c.name;
  }
}

TEST_F(RenderPassTest, MouseIsNormalisedToTheContentWithoutClamping) {
  // Window frame origin (100, 200); content 640 × 480 (the title bar lies above it).
  struct Case {
    const char* name;
    NSPoint mouse;
    NSPoint expected;
  };
  // Each coordinate is (mouse − content origin) / content size. The centre gives (420−100)/640 =
  // 0.5 and (440−200)/480 = 0.5. (36, 80) gives −64/640 = −0.1 and −120/480 = −0.25. y 691 gives
  // 491/480, above 1 because nothing is clamped.
  const Case cases[] = {
      {"lower-left corner", {100, 200}, {0, 0}},
      {"centre", {420, 440}, {0.5, 0.5}},
      {"left of and below the window", {36, 80}, {-0.1, -0.25}},
      {"right of the content", {1380, 440}, {2.0, 0.5}},
      {"over the title bar, above the content", {420, 691}, {0.5, 491.0 / 480.0}},
  };
  for (const Case& c : cases) {
    fakeSystem().setMouseLocation(c.mouse);
    pass(stampAt(0));
    // The mouse point is read from the arguments the renderer saw in the latest pass.
    NSPoint got = renderer->argsSeen.back().objectForKey(QCRuntimeMouseLocationKey).pointValue();
    EXPECT_DOUBLE_EQ(got.x, c.expected.x) << c.name;
    EXPECT_DOUBLE_EQ(got.y, c.expected.y) << c.name;
  }
}

TEST_F(RenderPassTest, OneQueuedEventPerPassOldestFirstAndNoneCarriedOver) {
  for (double stamp : {1.0, 2.0, 3.0}) queueEvent(stamp);
  // Four passes for three events: each pass takes the oldest one, so the fourth finds the queue
  // empty.
  for (int i = 0; i < 4; ++i) pass(stampAt(i));
  ASSERT_EQ(renderer->argsSeen.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    Value event = renderer->argsSeen[i].objectForKey(QCRuntimeEventKey);
    ASSERT_NE(event.eventPtr(), nullptr) << "pass " << i;
    EXPECT_EQ(event.eventPtr()->timestamp, i + 1.0);
  }
  // The event key is cleared rather than left holding event 3, while the mouse location in the
  // controller's args stays set.
  EXPECT_TRUE(renderer->argsSeen[3].objectForKey(QCRuntimeEventKey).isNull());
  EXPECT_FALSE(controller->args.objectForKey(QCRuntimeMouseLocationKey).isNull());
}

TEST_F(RenderPassTest, ProtocolVariantHandsOverReadsBackAndSchedulesApplyUpdates) {
  Value win = Value::dictionary({{"windowTitle", Value::string("hello")}});
  Value app = Value::dictionary({{"quit", Value::boolean(false)}});
  renderer->outputs = {{ZZProtocolOutputWindow, win}, {ZZProtocolOutputApplication, app}};
  pass(stampAt(0));
  pass(stampAt(10));

  // In each pass the application input is handed before the window input, and outputs are read
  // window first; two passes give each pair twice.
  const std::vector<std::string> handed = {ZZProtocolInputApplication, ZZProtocolInputWindow,
                                           ZZProtocolInputApplication, ZZProtocolInputWindow};
  const std::vector<std::string> read = {ZZProtocolOutputWindow, ZZProtocolOutputApplication,
                                         ZZProtocolOutputWindow, ZZProtocolOutputApplication};
  EXPECT_EQ(renderer->inputKeys, handed);
  EXPECT_EQ(renderer->outputKeysRead, read);
  EXPECT_TRUE(controller->_winDictOutput.isEqual(win));
  EXPECT_TRUE(controller->_appDictOutput.isEqual(app));
  // One flush per pass, while applyUpdates is only queued on the main run loop, once per pass.
  EXPECT_EQ(gl->flushes.load(), 2);
  EXPECT_EQ(applyUpdatesRuns, 0) << "scheduled, not run in the pass";
  NSRunLoop::mainRunLoop()->runPending();
  EXPECT_EQ(applyUpdatesRuns, 2);

  // A port that yields nothing empties its field for that pass.
  renderer->outputs.erase(ZZProtocolOutputWindow);
  // With the window port gone, this pass clears the window output while the application output
  // keeps its value.
  pass(stampAt(20));
  EXPECT_TRUE(controller->_winDictOutput.isNull());
  EXPECT_TRUE(controller->_appDictOutput.isEqual(app));
}

TEST_F(RenderPassTest, PlainVariantNeverTouchesTheHostDictionaries) {
  // Without the protocol the renderer still runs and the frame is flushed. No keys are handed or
  // read, the window output stays empty, and applyUpdates is never scheduled, even after the loop
  // is drained.
  useVariant("renderWithoutProtocolAtTime:");
  renderer->outputs = {{ZZProtocolOutputWindow, Value::dictionary({})}};
  pass(stampAt(0));
  pass(stampAt(10));
  NSRunLoop::mainRunLoop()->runPending();
  EXPECT_EQ(renderer->times.size(), 2u);
  EXPECT_TRUE(renderer->inputKeys.empty());
  EXPECT_TRUE(renderer->outputKeysRead.empty());
  EXPECT_TRUE(controller->_winDictOutput.isNull());
  EXPECT_EQ(applyUpdatesRuns, 0);
  EXPECT_EQ(gl->flushes.load(), 2);
}

TEST_F(RenderPassTest, WithoutRendererNoRendererCallButTheFrameIsPresented) {
  // Both variants are checked: a nil renderer means no renderer calls at all, yet each pass still
  // flushes once, schedules nothing and drops the queued event.
  for (const char* variant : {"renderAtTime:", "renderWithoutProtocolAtTime:"}) {
    useVariant(variant);
    controller->renderer = nullptr;
    rendererCalls = 0;
    int flushesBefore = gl->flushes.load();
    queueEvent(1.0);
    pass(stampAt(0));
    pass(stampAt(10));
    NSRunLoop::mainRunLoop()->runPending();
    EXPECT_EQ(rendererCalls, 0) << variant;
    EXPECT_EQ(gl->flushes.load() - flushesBefore, 2) << variant;
    EXPECT_EQ(applyUpdatesRuns, 0) << variant;
    EXPECT_TRUE(controller->args.objectForKey(QCRuntimeEventKey).isNull()) << variant;
  }
}

// A no-op callback, so the link can run without drawing during the viewport test.
CVReturn idleCallback(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                      CVOptionFlags*, void*) {
  return kCVReturnSuccess;
}

TEST_F(RenderPassTest, UpdateRenderViewTruncatesTheViewportAndKeepsTheLinkAsItWas) {
  struct Case {
    const char* name;
    NSSize content;
    bool running;
    FakeViewport expected;
  };
  // Width and height are truncated, not rounded: 640.9 × 480.2 gives 640 × 480 and 0.99 × 1.99
  // gives 0 × 1.
  const Case cases[] = {
      {"playing, fractional size", {640.9, 480.2}, true, {0, 0, 640, 480}},
      {"paused stays paused", {800, 600}, false, {0, 0, 800, 600}},
      {"just under one", {0.99, 1.99}, true, {0, 0, 0, 1}},
  };
  ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(0, &controller->displayLink), kCVReturnSuccess);
  CVDisplayLinkSetOutputCallback(controller->displayLink, &idleCallback, nullptr);
  for (const Case& c : cases) {
    if (c.running)
      CVDisplayLinkStart(controller->displayLink);
    else
      CVDisplayLinkStop(controller->displayLink);
    window->contentView()->frame.size = c.content;
    int updatesBefore = gl->updates.load();
    // Each call must update the context exactly once and leave the link running or stopped as it
    // was.
    objc_send<void, const NSNotification*>(controller, sel_registerName("updateRenderView:"),
                                           nullptr);
    EXPECT_EQ(gl->viewport, c.expected) << c.name;
    EXPECT_EQ(gl->updates.load() - updatesBefore, 1) << c.name;
    EXPECT_EQ(CVDisplayLinkIsRunning(controller->displayLink), c.running) << c.name;
  }
}

// The display link renders while the main thread writes the window state and reads the
// outputs under the lock, as the host protocol's two sides do (meant for the thread sanitizer).
TEST_F(RenderPassTest, PassesOnTheLinkThreadShareOnlyThroughTheLock) {
  // A window output is provided so each pass has something to store under the lock.
  renderer->outputs = {{ZZProtocolOutputWindow, Value::dictionary({})}};
  ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(0, &controller->displayLink), kCVReturnSuccess);
  CVDisplayLinkSetOutputCallback(controller->displayLink, &frameCallback, controller);
  CVDisplayLinkStart(controller->displayLink);
  double until = monotonicSeconds() + 0.3;
  for (int64_t i = 0; monotonicSeconds() < until; ++i) {
    {
      // The guard covers both the input write and the output read, the same fields the link
      // thread's passes use.
      SpinLockGuard guard(controller->dictLock);
      controller->_winDictInput.setObject(Value::integer(i), "frameCount");
      Value output = controller->_winDictOutput;
    }
    // Draining here runs the applyUpdates calls the link thread scheduled.
    NSRunLoop::mainRunLoop()->runPending();
  }
  CVDisplayLinkStop(controller->displayLink);
  // After stopping, one final drain lets every scheduled applyUpdates run, so renders, flushes and
  // applyUpdates runs all match.
  NSRunLoop::mainRunLoop()->runPending();
  EXPECT_GT(renderer->times.size(), 2u);
  EXPECT_EQ(static_cast<size_t>(gl->flushes.load()), renderer->times.size());
  EXPECT_EQ(static_cast<size_t>(applyUpdatesRuns), renderer->times.size());
}

}  // namespace
