/*
 * Tests how the view queues input events and hands them to the render side. An event reaches a
 * handler by selector, and the view retains and queues it. Move and drag events are dropped when
 * the newest queued event has the same type. nextQueuedEvent hands events out oldest first and
 * gives its reference to the caller. A key-down Esc with escToExit set ends the player without
 * being queued. The tests also cover file drops passed to the controller, responder answers, which
 * implementations the class routes to the queue, failed construction, and a two-thread ordering
 * check. The global escToExit is reset after each test, and viewBeingTerminated is read by the
 * termination check.
 */
#include "views/runner_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "controller/runner_controller.h"

namespace {

// The handlers that queue their event unchanged, written out here rather than taken from the
// view so that a misspelt or missing selector there shows up.
const char* const kPlainHandlers[] = {
    "keyDown:",
    "keyUp:",
    "flagsChanged:",
    "mouseDown:",
    "mouseUp:",
    "rightMouseDown:",
    "rightMouseUp:",
    "otherMouseDown:",
    "otherMouseUp:",
    "scrollWheel:",
    "tabletPoint:",
    "tabletProximity:",
    "beginGestureWithEvent:",
    "endGestureWithEvent:",
    "magnifyWithEvent:",
    "rotateWithEvent:",
    "swipeWithEvent:",
    "touchesBeganWithEvent:",
    "touchesMovedWithEvent:",
    "touchesCancelledWithEvent:",
    "touchesEndedWithEvent:",
};
// These share no implementation with enqueueEvent:; RoutesEveryPlainHandlerToTheQueue checks
// exactly that.
const char* const kCoalescingHandlers[] = {
    "mouseMoved:", "mouseDragged:", "rightMouseDragged:", "otherMouseDragged:"};

// Modifier bits that the Esc cases add, each case expecting the modifier to make no difference to
// whether the player ends.
constexpr uint64_t kShift = 1ull << 17, kControl = 1ull << 18, kOption = 1ull << 19,
                   kCommand = 1ull << 20;
// A single escape character; the Esc cases put it first, last, alone or missing among the
// characters.
const std::string kEsc = "\x1b";

// A controller that records what the view hands it. As the application's delegate it also
// checks, when the player ends, that the event which ended it was not queued first.
struct RecordingController : RunnerController {
  // One entry per droppedFiles: call, so a drop handed over in several calls would show as several
  // entries.
  std::vector<std::vector<std::string>> drops;
};
// Set inside the death-test child just before the Esc event is sent; null makes the termination
// check fail.
RunnerView* viewBeingTerminated = nullptr;

// Installed as droppedFiles: on the test controller class, so self is a RecordingController made
// from that class.
void droppedFiles(id self, SEL, const std::vector<std::string>& files) {
  static_cast<RecordingController*>(self)->drops.push_back(files);
}
// Installed as applicationWillTerminate:. It exits with status 3 if no view was recorded, if the
// queue lock is set, or if anything is still queued. Otherwise it returns, and the
// ExitedWithCode(0) expectation then holds only if termination goes on to exit normally.
void checkNothingQueuedAtTermination(id, SEL, const NSNotification*) {
  RunnerView* view = viewBeingTerminated;
  // The flag is read without taking the lock, so a lock still held by the Esc path counts as a
  // failure.
  if (view == nullptr || view->eventQueueLock.flag.test() || view->eventQueue.count() != 0)
    std::_Exit(3);
}
// The type strings follow the runtime's encoding: a void return, then self, the selector and one
// argument (a raw pointer for the path list, an object for the notification).
void setupRecordingController(Class cls) {
  class_addMethod(cls, sel_registerName("droppedFiles:"), imp_cast(&droppedFiles), "v@:^v");
  class_addMethod(cls, sel_registerName("applicationWillTerminate:"),
                  imp_cast(&checkNothingQueuedAtTermination), "v@:@");
}
// Registered during static initialisation under the name that the tests look up with
// objc_getClass.
const RuntimeClass<RecordingController> recordingControllerClass("RunnerViewTestController",
                                                                 "RunnerController",
                                                                 &setupRecordingController);

// A view class with a key handler of its own, as a subclass that wants keys for itself has.
struct OwnKeysView : RunnerView {
  // Counts calls that reached the subclass's own keyDown: rather than the queue.
  int ownKeyDowns = 0;
};
// Counts the call and queues nothing, so a key-down that reaches this handler never shows up in
// the queue.
void ownKeyDown(id self, SEL, id) { ++static_cast<OwnKeysView*>(self)->ownKeyDowns; }
void setupOwnKeysView(Class cls) {
  class_addMethod(cls, sel_registerName("keyDown:"), imp_cast(&ownKeyDown), "v@:@");
}
const RuntimeClass<OwnKeysView> ownKeysViewClass("RunnerViewTestOwnKeys", "RunnerView",
                                                 &setupOwnKeysView);

// Looked up on each call, so any test that swaps a method on the class sees the same class object.
Class runnerViewClass() { return objc_getClass("RunnerView"); }

// The default argument is evaluated per call. +new runs the class's init path, which
// YieldsNullWhenTheBaseViewFails shows goes through NSView's initWithFrame:.
id newView(Class cls = runnerViewClass()) {
  return objc_sendClass<id>(cls, sel_registerName("new"));
}

// Events carry their sequence number in the time stamp, so the order they come out in can be
// read back.
NSEvent* makeEvent(int type, double stamp, const std::string& chars = {}, uint64_t flags = 0) {
  EventData data;
  data.type = type;
  data.timestamp = stamp;
  data.characters = chars;
  // Both character fields carry the same string, so the Esc check gives the same answer whichever
  // one it reads.
  data.charactersIgnoringModifiers = chars;
  data.modifierFlags = flags;
  // The returned event holds one reference, which the caller must release.
  return NSEvent::eventWithData(data);
}

class RunnerViewTest : public ::testing::Test {
 protected:
  void SetUp() override { view = newView(); }
  // The view is released first, so any events still queued go with it. escToExit is a global that
  // the Esc test changes, so it is reset for the tests that follow.
  void TearDown() override {
    objc_release(view);
    escToExit = false;
  }

  // Delivers an event the way the window layer does: by selector, then drops its own
  // reference.
  void send(const char* handler, int type, double stamp, const std::string& chars = {},
            uint64_t flags = 0) {
    // The event is released right after the handler returns, so it survives only through a retain
    // that the view itself takes when it queues it.
    NSEvent* event = makeEvent(type, stamp, chars, flags);
    objc_send(view, sel_registerName(handler), static_cast<id>(event));
    objc_release(event);
  }

  // Each non-null result carries a reference that the caller must release.
  NSEvent* next() { return static_cast<NSEvent*>(objc_send<id>(view, ZZ_SEL("nextQueuedEvent"))); }

  // Takes everything queued, as successive frames would; the stamps in the order taken.
  std::vector<double> drain() {
    std::vector<double> stamps;
    // Stops at the first null, which leaves the queue empty for the next step or case.
    while (NSEvent* event = next()) {
      stamps.push_back(event->data.timestamp);
      objc_release(event);
    }
    return stamps;
  }

  id view = nullptr;
};

TEST_F(RunnerViewTest, StartsEmptyWithFileDragsRegistered) {
  auto* v = static_cast<RunnerView*>(view);
  // +new gives a zero frame, since no frame is passed in.
  EXPECT_EQ(v->frame, NSRect{});
  // File-name drags are the only type registered, which is why draggingEntered: is reached in the
  // drop tests.
  EXPECT_EQ(v->draggedTypes, std::vector<std::string>{NSFilenamesPboardType});
  EXPECT_EQ(objc_send<id>(view, ZZ_SEL("controller")), nullptr);
  EXPECT_EQ(next(), nullptr);
  EXPECT_EQ(next(), nullptr);  // asking again changes nothing
}

TEST_F(RunnerViewTest, HandsOutEventsOldestFirstThenNull) {
  send("keyDown:", NSEventTypeKeyDown, 1, "a");
  send("mouseDown:", NSEventTypeLeftMouseDown, 2);
  send("scrollWheel:", NSEventTypeScrollWheel, 3);
  EXPECT_EQ(drain(), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(next(), nullptr);
}

// Stamps 0–4 are queued and 0–2 are taken. Then 100 more (5–104) are queued and 3–104 are drained.
// That makes 105 stamps in all, each of which must equal its position.
TEST_F(RunnerViewTest, KeepsArrivalOrderWhenTakingAndQueuingInterleave) {
  // Taking from the front while queuing at the back wraps the queue's storage around, and a
  // long backlog after that makes it grow while wrapped.
  std::vector<double> expected;
  double stamp = 0;
  for (int i = 0; i < 5; ++i) send("keyDown:", NSEventTypeKeyDown, stamp++);
  for (int i = 0; i < 3; ++i) {
    NSEvent* event = next();
    ASSERT_NE(event, nullptr);
    expected.push_back(event->data.timestamp);
    objc_release(event);
  }
  for (int i = 0; i < 100; ++i) send("keyUp:", NSEventTypeKeyUp, stamp++);
  for (double s : drain()) expected.push_back(s);
  ASSERT_EQ(expected.size(), 105u);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], double(i));
}

// makeEvent leaves each event at a count of 1. The queue takes one more on `queued` (2). The
// second drag has the same type as the newest queued event, so it is dropped without being
// retained (1).
TEST_F(RunnerViewTest, QueueHoldsOneReferenceAndHandsItToTheCaller) {
  NSEvent* queued = makeEvent(NSEventTypeLeftMouseDragged, 1);
  NSEvent* dropped = makeEvent(NSEventTypeLeftMouseDragged, 2);
  objc_send(view, ZZ_SEL("mouseDragged:"), static_cast<id>(queued));
  objc_send(view, ZZ_SEL("mouseDragged:"), static_cast<id>(dropped));
  EXPECT_EQ(queued->retainCount.load(), 2);
  EXPECT_EQ(dropped->retainCount.load(), 1);  // coalesced away: never held

  // next() transfers the queue's reference rather than adding one, so the count stays at 2 until
  // the caller releases it.
  NSEvent* taken = next();
  EXPECT_EQ(taken, queued);
  EXPECT_EQ(queued->retainCount.load(), 2);  // the queue's reference is now the caller's
  objc_release(taken);
  EXPECT_EQ(queued->retainCount.load(), 1);
  objc_release(queued);
  objc_release(dropped);
}

TEST_F(RunnerViewTest, ReleasesEventsStillQueuedWithTheView) {
  std::vector<NSEvent*> events;
  for (int i = 0; i < 3; ++i) {
    events.push_back(makeEvent(NSEventTypeKeyDown, i, "x"));
    objc_send(view, ZZ_SEL("keyDown:"), static_cast<id>(events.back()));
  }
  EXPECT_EQ(events[0]->retainCount.load(), 2);
  // Releasing the view releases the three events still queued, bringing each back to the caller's
  // single reference.
  objc_release(view);
  // A fresh view keeps TearDown's release balanced.
  view = newView();
  for (NSEvent* event : events) {
    EXPECT_EQ(event->retainCount.load(), 1);
    objc_release(event);
  }
}

TEST_F(RunnerViewTest, IgnoresANullEvent) {
  // Null events are neither queued nor retained, whether they reach a plain handler or a
  // coalescing one; only the later key event is drained.
  objc_send(view, ZZ_SEL("keyDown:"), static_cast<id>(nullptr));
  objc_send(view, ZZ_SEL("mouseMoved:"), static_cast<id>(nullptr));
  send("keyDown:", NSEventTypeKeyDown, 1, "a");
  EXPECT_EQ(drain(), std::vector<double>{1});
}

TEST_F(RunnerViewTest, CoalescesMovesAndDragsOfOneKindAgainstTheNewestQueuedEvent) {
  // A step is a handler with its event's type, or a frame taking one event (null handler).
  struct Step {
    const char* handler;
    int type;
  };
  // A null handler means "take one event now", which empties the queue in the case that follows.
  constexpr Step kTake{nullptr, 0};
  const Step move{"mouseMoved:", NSEventTypeMouseMoved};
  const Step left{"mouseDragged:", NSEventTypeLeftMouseDragged};
  const Step right{"rightMouseDragged:", NSEventTypeRightMouseDragged};
  const Step other{"otherMouseDragged:", NSEventTypeOtherMouseDragged};
  const Step key{"keyDown:", NSEventTypeKeyDown};
  const Step scroll{"scrollWheel:", NSEventTypeScrollWheel};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Stamps are the step indices, so {0, 2} means steps 0 and 2 came out. For example, {left,
    // kTake, left}: step 0 is queued, then taken, which leaves the queue empty; step 2 has nothing
    // to coalesce with, so it is kept.
    std::vector<double> expected;  // indices of the steps whose events come out, in order
  };
  const Case cases[] = {
      {"two left drags keep the first", {left, left}, {0}},
      {"left, right, left drags are all kept", {left, right, left}, {0, 1, 2}},
      {"two moves with a key between are both kept", {move, key, move}, {0, 1, 2}},
      {"a run of moves keeps its first", {move, move, move, move}, {0}},
      {"right drags", {right, right}, {0}},
      {"other drags", {other, other}, {0}},
      {"a move does not end a run of drags for a later drag", {left, move, left}, {0, 1, 2}},
      {"only the newest queued event counts", {left, key, left, left}, {0, 1, 2}},
      {"a drag on an empty queue is kept", {left, kTake, left}, {0, 2}},
      {"plain handlers never coalesce", {key, key, scroll, scroll}, {0, 1, 2, 3}},
  };
  // One view serves every case. The drain at the end of each case empties the queue, so no case
  // sees an earlier case's events.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> out;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.handler == nullptr) {
        NSEvent* event = next();
        ASSERT_NE(event, nullptr);
        out.push_back(event->data.timestamp);
        objc_release(event);
      } else {
        // For {left, key, left, left}, step 2 follows a key and is kept; step 3 finds step 2
        // newest and is dropped.
        send(step.handler, step.type, double(i));
      }
    }
    for (double s : drain()) out.push_back(s);
    EXPECT_EQ(out, c.expected);
  }
}

TEST_F(RunnerViewTest, EscEndsThePlayerOnlyOnKeyDownWithEscToExitOn) {
  // In threadsafe style each death test re-runs the binary, so the child gets a fresh view and the
  // parent's view and queue stay untouched.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool escOn;
    const char* handler;
    int type;
    std::string chars;
    uint64_t flags;
    bool ends;
  };
  const Case cases[] = {
      {"key-down Esc", true, "keyDown:", NSEventTypeKeyDown, kEsc, 0, true},
      {"with Command", true, "keyDown:", NSEventTypeKeyDown, kEsc, kCommand, true},
      {"with Option", true, "keyDown:", NSEventTypeKeyDown, kEsc, kOption, true},
      {"with Control", true, "keyDown:", NSEventTypeKeyDown, kEsc, kControl, true},
      {"with Shift and Command", true, "keyDown:", NSEventTypeKeyDown, kEsc, kShift | kCommand,
       true},
      {"Esc first of several characters", true, "keyDown:", NSEventTypeKeyDown, kEsc + "x", 0,
       true},
      {"through enqueueEvent:", true, "enqueueEvent:", NSEventTypeKeyDown, kEsc, 0, true},
      {"key-up Esc", true, "keyUp:", NSEventTypeKeyUp, kEsc, 0, false},
      {"flagsChanged never", true, "flagsChanged:", NSEventTypeFlagsChanged, kEsc, kCommand, false},
      {"empty characters", true, "keyDown:", NSEventTypeKeyDown, "", 0, false},
      {"another key", true, "keyDown:", NSEventTypeKeyDown, "q", 0, false},
      {"Esc not first", true, "keyDown:", NSEventTypeKeyDown, "x" + kEsc, 0, false},
      {"coalescing handlers make no Esc test", true, "mouseMoved:", NSEventTypeKeyDown, kEsc, 0,
       false},
      {"setting off", false, "keyDown:", NSEventTypeKeyDown, kEsc, 0, false},
      {"setting off, with Command", false, "keyDown:", NSEventTypeKeyDown, kEsc, kCommand, false},
  };
  double stamp = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The global is changed per case; TearDown restores it after the last case.
    escToExit = c.escOn;
    // A new stamp per case lets a non-ending case check that exactly its own event was queued.
    ++stamp;
    if (c.ends) {
      // Exit status 3 would mean the Esc event was queued, or the lock held, when the
      // application's will-terminate handling ran.
      EXPECT_EXIT(
          {
            viewBeingTerminated = static_cast<RunnerView*>(view);
            NSApp()->setDelegate(class_createInstance(objc_getClass("RunnerViewTestController")));
            send(c.handler, c.type, stamp, c.chars, c.flags);
            std::_Exit(4);  // the player went on
          },
          ::testing::ExitedWithCode(0), "");
    } else {
      send(c.handler, c.type, stamp, c.chars, c.flags);
      // A case that does not end must queue its event once and unchanged, even a key-down Esc with
      // the setting off.
      EXPECT_EQ(drain(), std::vector<double>{stamp});
    }
  }
}

class RunnerViewDropTest : public RunnerViewTest {
 protected:
  void SetUp() override {
    RunnerViewTest::SetUp();
    // The controller starts with the single reference from class_createInstance, which TearDown
    // gives back.
    controller = static_cast<RecordingController*>(
        class_createInstance(objc_getClass("RunnerViewTestController")));
    objc_send(view, ZZ_SEL("setController:"), static_cast<id>(controller));
  }
  void TearDown() override {
    // The view goes first, so it never outlives the controller it points at.
    RunnerViewTest::TearDown();
    objc_release(controller);
  }
  RecordingController* controller = nullptr;
};

TEST_F(RunnerViewDropTest, KeepsTheControllerWithoutOwningIt) {
  EXPECT_EQ(objc_send<id>(view, ZZ_SEL("controller")), controller);
  // setController: takes no reference, and releasing the view gives none back, so the count stays
  // at 1 throughout.
  EXPECT_EQ(controller->retainCount.load(), 1);
  objc_release(view);
  view = newView();
  EXPECT_EQ(controller->retainCount.load(), 1);
}

TEST_F(RunnerViewDropTest, AcceptsADragOnlyWhenTheSourceAllowsGeneric) {
  struct Case {
    const char* name;
    uint64_t mask;
    uint64_t expected;
  };
  const Case cases[] = {
      {"nothing allowed", 0, NSDragOperationNone},
      {"copy without generic", NSDragOperationCopy, NSDragOperationNone},
      {"copy and link", NSDragOperationCopy | NSDragOperationLink, NSDragOperationNone},
      {"generic alone", NSDragOperationGeneric, NSDragOperationCopy},
      {"generic among others", NSDragOperationCopy | NSDragOperationGeneric, NSDragOperationCopy},
      {"everything", ~uint64_t{0}, NSDragOperationCopy},
      {"everything but generic", ~uint64_t{NSDragOperationGeneric}, NSDragOperationNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSDraggingInfo info{c.mask, {"/tmp/a.qtz"}};
    EXPECT_EQ(objc_send<uint64_t>(view, ZZ_SEL("draggingEntered:"),
                                  static_cast<const NSDraggingInfo*>(&info)),
              c.expected);
    // draggingEntered: only answers and never calls droppedFiles:.
    EXPECT_TRUE(controller->drops.empty());  // entering hands nothing over
  }
}

TEST_F(RunnerViewDropTest, HandsDroppedPathsToTheControllerInOneCall) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::vector<std::string>> expected;
  };
  const Case cases[] = {
      {"two files, in the pasteboard's order",
       {"/home/u/b.qtz", "/home/u/a dir/a.qtz"},
       {{"/home/u/b.qtz", "/home/u/a dir/a.qtz"}}},
      {"one file", {"/x"}, {{"/x"}}},
      {"no files: nothing reported", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One controller serves every case, so its record is cleared per case.
    controller->drops.clear();
    NSDraggingInfo info{NSDragOperationGeneric, c.files};
    auto* infoArg = static_cast<const NSDraggingInfo*>(&info);
    EXPECT_TRUE(objc_send<BOOL>(view, ZZ_SEL("prepareForDragOperation:"), infoArg));
    EXPECT_TRUE(objc_send<BOOL>(view, ZZ_SEL("performDragOperation:"), infoArg));
    // All paths arrive in one call in pasteboard order, spaces included. An empty list still
    // returns YES from both steps but produces no call.
    EXPECT_EQ(controller->drops, c.expected);
  }
}

TEST_F(RunnerViewTest, TakesFirstResponderAndTheActivatingClick) {
  for (const char* name : {"acceptsFirstResponder", "becomeFirstResponder", "resignFirstResponder"})
    EXPECT_TRUE(objc_send<BOOL>(view, sel_registerName(name))) << name;
  NSEvent* click = makeEvent(NSEventTypeLeftMouseDown, 1);
  // Accepting the first mouse means the click that activates the window is also delivered to the
  // view.
  EXPECT_TRUE(objc_send<BOOL>(view, ZZ_SEL("acceptsFirstMouse:"), static_cast<id>(click)));
  objc_release(click);
}

TEST_F(RunnerViewTest, RoutesEveryPlainHandlerToTheQueue) {
  Class cls = runnerViewClass();
  IMP enqueue = class_getMethodImplementation(cls, ZZ_SEL("enqueueEvent:"));
  std::vector<double> expected;
  double stamp = 0;
  for (const char* name : kPlainHandlers) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(respondsToSelector(view, sel_registerName(name)));
    // Comparing implementations catches a handler that queues through a copy of its own, which
    // sending events alone would not show.
    EXPECT_EQ(class_getMethodImplementation(cls, sel_registerName(name)), enqueue);
    // Plain handlers never coalesce, so all 21 events, each of the same type, come out in order.
    send(name, NSEventTypeLeftMouseDown, ++stamp);  // the same type each time: none coalesces
    expected.push_back(stamp);
  }
  EXPECT_EQ(drain(), expected);
  for (const char* name : kCoalescingHandlers)
    EXPECT_NE(class_getMethodImplementation(cls, sel_registerName(name)), enqueue) << name;
}

// The view must not reinstall its routed handlers when another view is built, or a replacement
// made after launch would be lost.
TEST_F(RunnerViewTest, LaterViewsLeaveInstalledHandlersAlone) {
  // Something installed over a routed handler after the first view (the way launch-time
  // replacements are) must survive the construction of another view.
  Method keyDown = class_getInstanceMethod(runnerViewClass(), ZZ_SEL("keyDown:"));
  ASSERT_NE(keyDown, nullptr);
  IMP replacement = imp_cast(&ownKeyDown);
  // The original implementation is restored before the second view is released, so later tests see
  // the routed handler again.
  IMP original = method_setImplementation(keyDown, replacement);
  id second = newView();
  EXPECT_EQ(method_getImplementation(keyDown), replacement);
  EXPECT_EQ(class_getInstanceMethod(runnerViewClass(), ZZ_SEL("keyDown:")), keyDown);
  method_setImplementation(keyDown, original);
  objc_release(second);
}

TEST_F(RunnerViewTest, AClassWithItsOwnHandlerKeepsIt) {
  // The class registered by ownKeysViewClass, whose keyDown: replaces the routed one.
  id own = newView(objc_getClass("RunnerViewTestOwnKeys"));
  ASSERT_NE(own, nullptr);
  auto* ownView = static_cast<OwnKeysView*>(own);
  for (auto [handler, type] :
       {std::pair{"keyDown:", NSEventTypeKeyDown}, std::pair{"keyUp:", NSEventTypeKeyUp},
        std::pair{"mouseMoved:", NSEventTypeMouseMoved},
        std::pair{"mouseMoved:", NSEventTypeMouseMoved}}) {
    // Each stamp is the event's type value, so the drained stamps can be compared with types.
    NSEvent* event = makeEvent(type, type);
    objc_send(own, sel_registerName(handler), static_cast<id>(event));
    objc_release(event);
  }
  // The key-down reached only the subclass's handler; keyUp: is still routed, and the second move
  // is dropped against the first.
  EXPECT_EQ(ownView->ownKeyDowns, 1);
  std::vector<double> out;
  while (auto* e = static_cast<NSEvent*>(objc_send<id>(own, ZZ_SEL("nextQueuedEvent")))) {
    out.push_back(e->data.timestamp);
    objc_release(e);
  }
  EXPECT_EQ(out, (std::vector<double>{NSEventTypeKeyUp, NSEventTypeMouseMoved}));
  objc_release(own);
}

// Stands in for NSView's initWithFrame: failing: the object is given up and null is returned.
id failingBaseInit(id self, SEL, NSRect) {
  objc_release(self);  // a failing initialiser gives up the object, as the platform's do
  return nullptr;
}

TEST(RunnerViewConstruction, YieldsNullWhenTheBaseViewFails) {
  Method base = class_getInstanceMethod(objc_getClass("NSView"), ZZ_SEL("initWithFrame:"));
  ASSERT_NE(base, nullptr);
  IMP original = method_setImplementation(base, imp_cast(&failingBaseInit));
  // Null here shows the view's initialiser passes the base class's failure on instead of using the
  // released object.
  EXPECT_EQ(newView(), nullptr);
  method_setImplementation(base, original);

  // With the base restored, an explicit alloc-and-init keeps the frame it is given.
  id view = class_createInstance(runnerViewClass());
  NSRect frame = NSMakeRect(10, 20, 640, 480);
  view = objc_send<id, NSRect>(view, ZZ_SEL("initWithFrame:"), frame);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(static_cast<RunnerView*>(view)->frame, frame);
  objc_release(view);
}

// One producer standing in for the main thread against the render pass on this thread, which
// takes events through the implementation taken once, as the frame loop does. Under the tsan
// preset this is the race check of the queue and its lock.
TEST(RunnerViewConcurrency, RenderThreadSeesEveryUncoalescedEventInOrder) {
  struct Kind {
    const char* handler;
    int type;
  };
  const Kind pattern[] = {
      {"keyDown:", NSEventTypeKeyDown},
      {"mouseMoved:", NSEventTypeMouseMoved},
      {"mouseMoved:", NSEventTypeMouseMoved},
      {"mouseDragged:", NSEventTypeLeftMouseDragged},
      {"mouseDragged:", NSEventTypeLeftMouseDragged},
      {"mouseDragged:", NSEventTypeLeftMouseDragged},
      {"rightMouseDragged:", NSEventTypeRightMouseDragged},
      {"keyUp:", NSEventTypeKeyUp},
      {"otherMouseDragged:", NSEventTypeOtherMouseDragged},
      {"otherMouseDragged:", NSEventTypeOtherMouseDragged},
      {"scrollWheel:", NSEventTypeScrollWheel},
  };
  constexpr size_t kCount = 100000;
  const size_t kinds = std::size(pattern);
  // Stamp i uses pattern slot i mod 11. For example, 13 maps to slot 2, a move after a move.
  auto kindOf = [&](size_t i) -> const Kind& { return pattern[i % kinds]; };
  auto coalescing = [](const Kind& k) {
    return k.type == NSEventTypeMouseMoved || k.type == NSEventTypeLeftMouseDragged ||
           k.type == NSEventTypeRightMouseDragged || k.type == NSEventTypeOtherMouseDragged;
  };
  // An event may be dropped only when it is a move or drag sent right after one of its own kind.
  std::vector<bool> mayDrop(kCount, false);
  for (size_t i = 1; i < kCount; ++i)
    mayDrop[i] = coalescing(kindOf(i)) && kindOf(i - 1).type == kindOf(i).type;

  id view = newView();
  SEL nextSel = ZZ_SEL("nextQueuedEvent");
  // Taken once and called directly, the way the frame loop calls it.
  IMP nextFn = methodForSelector(view, nextSel);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (size_t i = 0; i < kCount; ++i) {
      const Kind& kind = kindOf(i);
      NSEvent* event = makeEvent(kind.type, double(i));
      objc_send(view, sel_registerName(kind.handler), static_cast<id>(event));
      objc_release(event);
    }
    done.store(true, std::memory_order_release);
  });

  std::vector<size_t> seen;
  seen.reserve(kCount);
  for (;;) {
    // done is read before the take. A null result after done was true means every send finished
    // before the take, so nothing can still arrive; reading it after the take could end the loop
    // with events still queued.
    bool finished = done.load(std::memory_order_acquire);
    auto* event = static_cast<NSEvent*>(objc_callImp<id>(nextFn, view, nextSel));
    if (event == nullptr) {
      if (finished) break;
      std::this_thread::yield();
      continue;
    }
    seen.push_back(static_cast<size_t>(event->data.timestamp));
    objc_release(event);
  }
  producer.join();

  size_t at = 0;
  size_t lost = 0;
  for (size_t i = 0; i < kCount; ++i) {
    // seen must be strictly increasing stamps from 0 to kCount − 1. Walking every index moves `at`
    // past each match, so a repeat or an out-of-order stamp leaves `at` short of seen.size().
    if (at < seen.size() && seen[at] == i) {
      ++at;
    } else if (!mayDrop[i]) {
      // A missing index that could not have been coalesced counts as lost.
      ++lost;
    }
  }
  EXPECT_EQ(at, seen.size()) << "events out of order or repeated";
  EXPECT_EQ(lost, 0u);
  objc_release(view);
}

}  // namespace
