/*
 * Exercises the rules that turn a composition's window and application output dictionaries into
 * window-system calls, each checked against the fake window system's call log. The fixture builds
 * a controller in the state set-up leaves it, with a player window, its render view and a hidden
 * parameters window. `pass` stores the two dictionaries in `_winDictOutput` and `_appDictOutput`,
 * sends `applyUpdates:` and returns only the calls made during that pass. Tests that need a fresh
 * controller per case call `TearDown` and then `SetUp` themselves. Some rules carry state from one
 * pass to the next (motion lockout, full screen, cursor, preference snapshot), and several tests
 * depend on the order of their passes.
 */
#include "playback/host_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controller/runner_controller.h"
#include "platform/coregraphics.h"
#include "platform/fake/fake_window_system.h"
#include "playback/render_pass.h"
#include "test_support.h"
#include "views/runner_view.h"

namespace {

using Dict = Value::DictionaryT;

// A controller whose parameters: command is a stand-in that counts its calls and shows the
// parameters window, as the real one will.
struct ParametersCountingController : RunnerController {
  // Counts sends of `parameters:` to this controller; tests that check it reset it before each
  // case.
  int parametersCalls = 0;
};

// Installed as the class's `parameters:` method. The receiver is an instance of `controllerClass`,
// so the cast reaches the counter.
void countParameters(id self, SEL, id) {
  auto* c = static_cast<ParametersCountingController*>(self);
  ++c->parametersCalls;
  // With no parameters window the call is still counted but nothing is shown, which is what the
  // "no window counts as hidden" case expects.
  if (c->parameterWindow) c->parameterWindow->makeKeyAndOrderFront(nullptr);
}

// Registers a runtime subclass of RunnerController. The encoding "v@:@" is a void method taking
// self, _cmd and one object.
const RuntimeClass<ParametersCountingController> controllerClass(
    "HostControlTestController", "RunnerController", [](Class cls) {
      class_addMethod(cls, sel_registerName("parameters:"), imp_cast(&countParameters), "v@:@");
    });

// Window levels for the table entries at indexes 0 to 4 in `SetUp`. The parameters window is
// expected one level above the player, as in kFloating + 1.
constexpr int32_t kDesktop = -2147483623, kNormal = 0, kFloating = 3, kScreenSaver = 1000,
                  kShielding = 2147483630;

// A controller as set-up leaves it for the control rules: a titled, visible player window
// with content 640 × 480 at (100, 200) on the fake system's 1920 × 1080 screen, its render view,
// a hidden parameters window, the level table and the 22-point title bar. The window starts as
// the absent keys leave it (no shadow, not opaque, clicks taken) so that each pass logs only
// what it changes.
class HostControlTest : public ::testing::Test {
 protected:
  // The fake system is installed before any window exists, so every window created here belongs to
  // it. `runPending` drains queued main-loop work before the log is cleared at the end of set-up.
  void SetUp() override {
    system = &installFakeWindowSystem();
    system->titleBar = 22;
    system->setScreens({NSMakeRect(0, 0, 1920, 1080)});
    system->setCursorVisible(true);
    NSRunLoop::mainRunLoop()->runPending();
    // Frame changes must not render pulses here: no render method.
    savedRenderFn = renderFn;
    // Restored in `TearDown`. A manual `TearDown` then `SetUp` puts the original back before
    // saving again, so the saved value stays the first one.
    renderFn = nullptr;
    // Must match `system->titleBar`: a titled frame is content height plus this, e.g. 480 + 22 =
    // 502.
    titleBarHeight = 22;
    // A `windowLevel` request is an index into this table: 2 selects kFloating, values above 4
    // clamp to 4, negative values are ignored.
    windowLevels = {kDesktop, kNormal, kFloating, kScreenSaver, kShielding};

    controller = zzNewInstance<ParametersCountingController>();
    // Bordered means titled: the title bar is added to frame heights and `windowTitle` is applied.
    controller->_bordered = true;
    window =
        NSWindow::initWithContentRect(NSMakeRect(100, 200, 640, 480), NSTitledWindowMask, 2, false);
    ASSERT_NE(window, nullptr);
    view = static_cast<RunnerView*>(
        objc_sendClass<id>(objc_getClass("RunnerView"), sel_registerName("new")));
    window->setContentView(view);
    objc_release(view);
    window->makeKeyAndOrderFront(nullptr);
    window->setHasShadow(false);
    window->setOpaque(false);
    controller->appWindow = window;
    controller->runnerView = view;
    parameters =
        NSWindow::initWithContentRect(NSMakeRect(0, 0, 300, 400), NSTitledWindowMask, 2, false);
    ASSERT_NE(parameters, nullptr);
    controller->parameterWindow = parameters;
    // Set-up calls are dropped here, so a test's first pass logs only what the rules change.
    system->clearCallLog();
  }

  // Runs both from gtest and by hand between cases. The guard covers a set-up that stopped before
  // creating the controller.
  void TearDown() override {
    renderFn = savedRenderFn;
    if (controller == nullptr) return;
    objc_release(window);
    objc_release(parameters);
    objc_release(controller);
  }

  // One pass over the given outputs; the call log of that pass alone.
  std::vector<std::string> pass(Value win, Value app = Value()) {
    // Each pass starts from an empty log. A null `Value()` output is an absent dictionary, which
    // the missing-outputs test shows resets the cursor, full screen and appearance.
    system->clearCallLog();
    controller->_winDictOutput = std::move(win);
    controller->_appDictOutput = std::move(app);
    // `applyUpdates:` takes one object argument, sent as nil.
    objc_send<void, id>(controller, sel_registerName("applyUpdates"), nullptr);
    return system->callLog();
  }

  FakeWindowSystem* system = nullptr;
  IMP savedRenderFn = nullptr;
  ParametersCountingController* controller = nullptr;
  NSWindow* window = nullptr;
  NSWindow* parameters = nullptr;
  RunnerView* view = nullptr;
};

// Builds a `windowFrame` request. w and h are content size, and the title bar is added to h when
// bordered.
Value frameRequest(int x, int y, int w, int h, bool animate = false) {
  return Value::dictionary({{"x", Value::integer(x)},
                            {"y", Value::integer(y)},
                            {"w", Value::integer(w)},
                            {"h", Value::integer(h)},
                            {"animate", Value::boolean(animate)}});
}

using Log = std::vector<std::string>;

// Every case runs on a rebuilt fixture, so a state left by an earlier case cannot hide a change.
// Worked values: level index 2 gives 3 for the player and 4 for the panel above it, and a titled
// request 300 × 200 gives height 200 + 22 = 222.
TEST_F(HostControlTest, EachKeyAsksForItsOwnChangeOnly) {
  struct Case {
    const char* name;
    Dict win;
    Dict app;
    Log expected;
  };
  const Case cases[] = {
      {"nothing asked", {}, {}, {}},
      {"hideMouse", {}, {{"hideMouse", Value::boolean(true)}}, {"hideCursor"}},
      {"windowLevel", {{"windowLevel", Value::integer(2)}}, {}, {"setLevel 3", "setLevel 4"}},
      {"windowFullscreen",
       {{"windowFullscreen", Value::boolean(true)}},
       {},
       {"setFrame 0 0 1920 1080 display"}},
      {"windowFrame",
       {{"windowFrame", frameRequest(10, 20, 300, 200, true)}},
       {},
       {"setFrame 10 20 300 222 display animate"}},
      {"windowFrame that is no dictionary", {{"windowFrame", Value::integer(5)}}, {}, {}},
      {"windowTitle", {{"windowTitle", Value::string("Aurora")}}, {}, {"setTitle Aurora"}},
      {"windowTitle that is no string", {{"windowTitle", Value::integer(7)}}, {}, {}},
      {"parametersWindowTitle",
       {{"parametersWindowTitle", Value::string("Knobs")}},
       {},
       {"setTitle Knobs"}},
      {"parametersWindowVisible",
       {{"parametersWindowVisible", Value::boolean(true)}},
       {},
       {"makeKeyAndOrderFront"}},
      {"windowHasShadow", {{"windowHasShadow", Value::boolean(true)}}, {}, {"setHasShadow 1"}},
      {"windowOpaque", {{"windowOpaque", Value::boolean(true)}}, {}, {"setOpaque 1"}},
      {"windowBackgroundColor",
       {{"windowBackgroundColor", Value::color({1, 0.5, 0, 1})}},
       {},
       {"setBackgroundColor"}},
      {"windowBackgroundColor that is no colour",
       {{"windowBackgroundColor", Value::array({Value::real(1), Value::real(0)})}},
       {},
       {}},
      {"windowIgnoresMouseEvents",
       {{"windowIgnoresMouseEvents", Value::boolean(true)}},
       {},
       {"setIgnoresMouseEvents 1"}},
      {"window keys in the application dictionary do nothing",
       {},
       {{"windowTitle", Value::string("x")}, {"windowLevel", Value::integer(4)}},
       {}},
      {"application keys in the window dictionary do nothing",
       {{"hideMouse", Value::boolean(true)}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the controller and windows for this case.
    TearDown();
    SetUp();
    EXPECT_EQ(pass(Value::dictionary(c.win), Value::dictionary(c.app)), c.expected);
  }
}

// The first pass turns everything on and enters full screen. The second pass with both outputs
// null undoes only the cursor, full screen and the three appearance flags: title and level stay as
// they were set.
TEST_F(HostControlTest, MissingOutputsShowTheCursorLeaveFullScreenAndTurnAppearanceOff) {
  pass(Value::dictionary({{"windowFullscreen", Value::boolean(true)},
                          {"windowHasShadow", Value::boolean(true)},
                          {"windowOpaque", Value::boolean(true)},
                          {"windowIgnoresMouseEvents", Value::boolean(true)},
                          {"windowTitle", Value::string("kept")},
                          {"windowLevel", Value::integer(2)}}),
       Value::dictionary({{"hideMouse", Value::boolean(true)}}));
  ASSERT_TRUE(controller->_isFullScreen);

  const Log expected = {"showCursor", "setFrame 100 200 640 502 display", "setHasShadow 0",
                        "setOpaque 0", "setIgnoresMouseEvents 0"};
  // Order of the undo: cursor, then the frame back to 100 200 640 480 + 22, then shadow, opacity
  // and clicks.
  EXPECT_EQ(pass(Value(), Value()), expected);
  EXPECT_FALSE(controller->_isFullScreen);
  EXPECT_EQ(window->title(), "kept");
  EXPECT_EQ(window->level(), kFloating);
  EXPECT_EQ(pass(Value(), Value()), Log{}) << "a second pass finds nothing to change";
}

// All cases share one fixture, so each case resets both levels first. 3.9 truncates to index 3,
// the text "2" reads as 2, and 5 and 7 clamp to index 4.
TEST_F(HostControlTest, LevelIsAnIndexIntoTheTableClampedAboveAndIgnoredBelow) {
  constexpr int32_t kElsewhere = 77;  // a panel level that is not one above the player window
  struct Case {
    const char* name;
    Value request;
    int32_t parametersBefore;
    int32_t expectedPlayer;
    int32_t expectedParameters;
    Log expectedLog;
  };
  const Case cases[] = {
      {"0 desktop", Value::integer(0), kNormal + 1, kDesktop, kDesktop + 1,
       Log{"setLevel -2147483623", "setLevel -2147483622"}},
      {"2 floating", Value::integer(2), kNormal + 1, kFloating, kFloating + 1,
       Log{"setLevel 3", "setLevel 4"}},
      {"3.9 reads 3", Value::real(3.9), kNormal + 1, kScreenSaver, kScreenSaver + 1,
       Log{"setLevel 1000", "setLevel 1001"}},
      {"4 shielding", Value::integer(4), kNormal + 1, kShielding, kShielding + 1,
       Log{"setLevel 2147483630", "setLevel 2147483631"}},
      {"5 is the last entry", Value::integer(5), kNormal + 1, kShielding, kShielding + 1,
       Log{"setLevel 2147483630", "setLevel 2147483631"}},
      {"7 is the last entry", Value::integer(7), kNormal + 1, kShielding, kShielding + 1,
       Log{"setLevel 2147483630", "setLevel 2147483631"}},
      {"text \"2\" reads 2", Value::string("2"), kNormal + 1, kFloating, kFloating + 1,
       Log{"setLevel 3", "setLevel 4"}},
      {"1 on a normal window, panel one above: nothing changes", Value::integer(1), kNormal + 1,
       kNormal, kNormal + 1, Log{}},
      // A composition that asks for the level the player window already has, from the start.
      {"1 on a normal window brings a panel left elsewhere one above it", Value::integer(1),
       kElsewhere, kNormal, kNormal + 1, Log{"setLevel 1"}},
      {"-1 is ignored", Value::integer(-1), kElsewhere, kNormal, kElsewhere, Log{}},
      {"far below is ignored", Value::integer(-2147483647), kElsewhere, kNormal, kElsewhere, Log{}},
      {"absent", Value(), kElsewhere, kNormal, kElsewhere, Log{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Player starts at kNormal, so index 1 logs no setLevel for it, and only a panel that is not
    // already one above moves.
    window->setLevel(kNormal);
    parameters->setLevel(c.parametersBefore);
    Dict win;
    // For the "absent" case the key is left out entirely rather than stored as null.
    if (!c.request.isNull()) win["windowLevel"] = c.request;
    EXPECT_EQ(pass(Value::dictionary(win)), c.expectedLog);
    EXPECT_EQ(window->level(), c.expectedPlayer);
    EXPECT_EQ(parameters->level(), c.expectedParameters);
  }

  // Without a parameters window only the player window moves.
  controller->parameterWindow = nullptr;
  // Index 2 moves the player to 3 and, with no panel, nothing else.
  EXPECT_EQ(pass(Value::dictionary({{"windowLevel", Value::integer(2)}})), Log{"setLevel 3"});
}

// A frame equal to the current one (640 × 480 + 22 = 502 at 100, 200) is not applied and starts no
// lockout. A changed frame is applied and sets the lockout to 7, each later pass ignores requests
// and counts it down to 0, and the eighth pass applies.
TEST_F(HostControlTest, FrameChangesStartASevenPassLockoutAndEqualFramesDoNot) {
  const Value here = Value::dictionary({{"windowFrame", frameRequest(100, 200, 640, 480)}});
  const Value there = Value::dictionary({{"windowFrame", frameRequest(300, 100, 800, 600)}});
  const Value elsewhere = Value::dictionary({{"windowFrame", frameRequest(0, 0, 400, 300)}});

  EXPECT_EQ(pass(here), Log{}) << "the frame the window has";
  EXPECT_EQ(controller->_motionLockout, 0u);

  EXPECT_EQ(pass(there), Log{"setFrame 300 100 800 622 display"}) << "applied at once";
  EXPECT_EQ(controller->_motionLockout, 7u);
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(pass(elsewhere), Log{}) << "pass " << i << " of the lockout";
    EXPECT_EQ(controller->_motionLockout, 7u - i);
  }
  // Height 300 + 22 = 322.
  EXPECT_EQ(pass(elsewhere), Log{"setFrame 0 0 400 322 display"}) << "the 8th pass applies it";
  EXPECT_EQ(window->frame(), NSMakeRect(0, 0, 400, 322));
}

// 16777217 cannot be held exactly in a float. The expected height repeats the float sum:
// 16777217.0f becomes 16777216, plus 21.7 is 16777237.7, which rounds to 16777238. Reals truncate
// toward zero: −3.5 reads −3, and 50.5 reads 50, plus 22 gives 72.
TEST_F(HostControlTest, FrameRequestsGiveContentSizeAndTheTitleBarIsAddedInFloat) {
  struct Case {
    const char* name;
    bool bordered;
    float titleBar;
    Value request;
    NSRect expected;
  };
  const Case cases[] = {
      {"titled", true, 22.0f, frameRequest(100, 200, 640, 480), NSMakeRect(100, 200, 640, 502)},
      {"borderless", false, 22.0f, frameRequest(100, 200, 640, 480),
       NSMakeRect(100, 200, 640, 480)},
      {"fractional title bar", true, 21.7f, frameRequest(-50, 10, 300, 16777217),
       NSMakeRect(-50, 10, 300, double(16777217.0f + 21.7f))},
      {"missing entries read 0", true, 22.0f, Value::dictionary({{"w", Value::integer(320)}}),
       NSMakeRect(0, 0, 320, 22)},
      {"reals are cut to whole numbers", true, 22.0f,
       Value::dictionary({{"x", Value::real(10.9)},
                          {"y", Value::real(-3.5)},
                          {"w", Value::real(99.99)},
                          {"h", Value::real(50.5)}}),
       NSMakeRect(10, -3, 99, 72)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes the frame, so the lockout from the previous case is cleared first.
    controller->_motionLockout = 0;
    controller->_bordered = c.bordered;
    // The float title-bar height used in the frame arithmetic.
    titleBarHeight = c.titleBar;
    pass(Value::dictionary({{"windowFrame", c.request}}));
    EXPECT_EQ(window->frame(), c.expected);
  }
}

// At the normal level, or with an aspect ratio, full screen sets the window to the screen frame,
// leaving content 1920 × (1080 − 22). At the shielding level with no aspect ratio, the view covers
// the whole screen instead. Leaving restores 640 × 502 at 100, 200, animated only when the
// `windowFrame` request asks.
TEST_F(HostControlTest, FullScreenResizesOrCoversTheScreenAndComesBack) {
  const NSRect windowed = NSMakeRect(100, 200, 640, 502);
  struct Case {
    const char* name;
    int32_t level;
    double aspectRatio;
    bool animateBack;
    Log enter;
    Log leave;
    NSSize contentInFullScreen;
  };
  const Case cases[] = {
      {"normal level: the window takes the screen's frame",
       kNormal,
       0.0,
       true,
       {"setFrame 0 0 1920 1080 display"},
       {"setFrame 100 200 640 502 display animate"},
       {1920, 1058}},
      {"not animated when windowFrame does not ask",
       kNormal,
       0.0,
       false,
       {"setFrame 0 0 1920 1080 display"},
       {"setFrame 100 200 640 502 display"},
       {1920, 1058}},
      {"shielding level without aspect ratio: the view covers the screen",
       kShielding,
       0.0,
       true,
       {"enterFullScreen 0 0 1920 1080"},
       {"exitFullScreen 100 200 640 502 level 2147483630"},
       {1920, 1080}},
      {"shielding level with an aspect ratio: resized",
       kShielding,
       1.6,
       false,
       {"setFrame 0 0 1920 1080 display"},
       {"setFrame 100 200 640 502 display"},
       {1920, 1058}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->setLevel(c.level);
    parameters->setLevel(c.level + 1);
    controller->_aspectRatio = c.aspectRatio;
    // Index 4 is kShielding and 1 is kNormal, the level the window already has, so the level
    // request adds no setLevel to the logs.
    const Value level = Value::integer(c.level == kShielding ? 4 : 1);
    EXPECT_EQ(pass(Value::dictionary(
                  {{"windowFullscreen", Value::boolean(true)}, {"windowLevel", level}})),
              c.enter);
    EXPECT_TRUE(controller->_isFullScreen);
    EXPECT_EQ(view->frame.size, c.contentInFullScreen);
    EXPECT_EQ(pass(Value::dictionary({{"windowFullscreen", Value::boolean(true)},
                                      {"windowLevel", level},
                                      {"windowFrame", frameRequest(0, 0, 10, 10)}})),
              Log{})
        << "in full screen: nothing more, and no frame request";

    // Set before leaving and checked after, to show the leave pass neither resets nor counts down
    // the lockout.
    controller->_motionLockout = 3;
    EXPECT_EQ(
        pass(Value::dictionary({{"windowLevel", level},
                                {"windowFrame", frameRequest(100, 200, 640, 480, c.animateBack)}})),
        c.leave);
    EXPECT_FALSE(controller->_isFullScreen);
    EXPECT_FALSE(view->isInFullScreenMode());
    EXPECT_EQ(window->frame(), windowed);
    EXPECT_EQ(view->frame.size, (NSSize{640, 480}));
    EXPECT_EQ(controller->_motionLockout, 3u) << "entering and leaving leave the lockout alone";
  }
}

// The window spans x 1800 to 2440: 120 points on the first screen and 520 on the second, so the
// second is taken. `_windowedSize` keeps the frame from before entering.
TEST_F(HostControlTest, FullScreenTakesTheScreenHoldingMostOfTheWindow) {
  system->setScreens({NSMakeRect(0, 0, 1920, 1080), NSMakeRect(1920, 0, 1280, 1024)});
  window->setFrame(NSMakeRect(1800, 100, 640, 502), false, false);
  EXPECT_EQ(pass(Value::dictionary({{"windowFullscreen", Value::boolean(true)}})),
            Log{"setFrame 1920 0 1280 1024 display"});
  EXPECT_EQ(controller->_windowedSize, NSMakeRect(1800, 100, 640, 502));

  // Off every screen: the main one.
  pass(Value());
  window->setFrame(NSMakeRect(5000, 5000, 640, 502), false, false);
  EXPECT_EQ(pass(Value::dictionary({{"windowFullscreen", Value::boolean(true)}})),
            Log{"setFrame 0 0 1920 1080 display"});
}

// At the shielding level the view covers the screen. A pass asking index 2 without
// `windowFullscreen` logs setLevel 4 first, and the player's new level 3 reaches the system in the
// exit call.
TEST_F(HostControlTest, LevelAskedForWhileTheViewCoversTheScreenAppliesOnTheWayBack) {
  window->setLevel(kShielding);
  pass(Value::dictionary(
      {{"windowFullscreen", Value::boolean(true)}, {"windowLevel", Value::integer(4)}}));
  ASSERT_TRUE(view->isInFullScreenMode());
  // Level first, then full screen, in one pass: the window comes back at the new level.
  EXPECT_EQ(pass(Value::dictionary({{"windowLevel", Value::integer(2)}})),
            (Log{"setLevel 4", "exitFullScreen 100 200 640 502 level 3"}));
  EXPECT_EQ(window->level(), kFloating);
}

// Three hide requests log one hide, and two shows log one show. The final null output finds the
// cursor already shown.
TEST_F(HostControlTest, CursorIsHiddenOnceAndShownOnce) {
  const Value hide = Value::dictionary({{"hideMouse", Value::boolean(true)}});
  const Value show = Value::dictionary({{"hideMouse", Value::boolean(false)}});
  Log log;
  for (const Value& app : {hide, hide, hide, show, show, Value()}) {
    Log one = pass(Value(), app);
    log.insert(log.end(), one.begin(), one.end());
  }
  EXPECT_EQ(log, (Log{"hideCursor", "showCursor"}));
}

// A request calls `parameters:` only when the window is not visible, and NO or absent never hides
// it. Without a window the call is made, but the fixture's detached window stays hidden.
TEST_F(HostControlTest, ParametersWindowIsShownOnRequestAndNeverHidden) {
  struct Case {
    const char* name;
    bool hasWindow;
    bool visible;
    Value request;
    int calls;
    bool visibleAfter;
  };
  const Case cases[] = {
      {"hidden, asked", true, false, Value::boolean(true), 1, true},
      {"shown, asked", true, true, Value::boolean(true), 0, true},
      {"shown, NO never closes it", true, true, Value::boolean(false), 0, true},
      {"shown, absent never closes it", true, true, Value(), 0, true},
      {"hidden, not asked", true, false, Value::boolean(false), 0, false},
      {"no window counts as hidden", false, false, Value::boolean(true), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->parametersCalls = 0;
    // The fixture's window is detached, not released, so its visibility can still be checked
    // afterwards.
    controller->parameterWindow = c.hasWindow ? parameters : nullptr;
    if (c.visible)
      parameters->makeKeyAndOrderFront(nullptr);
    else
      parameters->orderOut(nullptr);
    Dict win;
    if (!c.request.isNull()) win["parametersWindowVisible"] = c.request;
    pass(Value::dictionary(win));
    EXPECT_EQ(controller->parametersCalls, c.calls);
    EXPECT_EQ(parameters->isVisible(), c.visibleAfter);
  }
}

// `windowTitle` is applied only to a bordered window, while `parametersWindowTitle` is applied
// whenever a parameters window exists. An expected "" is the untouched title of a fresh fixture.
TEST_F(HostControlTest, WindowTitleNeedsATitleBarAndTheParametersTitleDoesNot) {
  struct Case {
    const char* name;
    bool bordered;
    bool hasParameters;
    const char* expectedTitle;
    const char* expectedParametersTitle;
  };
  const Case cases[] = {
      {"titled", true, true, "Player", "Knobs"},
      {"borderless", false, true, "", "Knobs"},
      {"no parameters window", true, false, "Player", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    controller->_bordered = c.bordered;
    if (!c.hasParameters) controller->parameterWindow = nullptr;
    pass(Value::dictionary({{"windowTitle", Value::string("Player")},
                            {"parametersWindowTitle", Value::string("Knobs")}}));
    EXPECT_EQ(window->title(), c.expectedTitle);
    EXPECT_EQ(parameters->title(), c.expectedParametersTitle);
  }
}

// The second pass asks for the same values, so although the rules apply them again, the fake
// system records nothing.
TEST_F(HostControlTest, AppearanceIsAppliedEveryPassAndReachesTheSystemOnChange) {
  const Value on = Value::dictionary({{"windowHasShadow", Value::boolean(true)},
                                      {"windowOpaque", Value::boolean(true)},
                                      {"windowIgnoresMouseEvents", Value::boolean(true)},
                                      {"windowTitle", Value::string("T")}});
  EXPECT_EQ(pass(on),
            (Log{"setTitle T", "setHasShadow 1", "setOpaque 1", "setIgnoresMouseEvents 1"}));
  EXPECT_EQ(pass(on), Log{}) << "asked again, nothing new for the window system";
  EXPECT_TRUE(window->hasShadow());
  EXPECT_TRUE(window->isOpaque());
  EXPECT_TRUE(window->ignoresMouseEvents());
}

// Writes are decided by comparing with `_prefs`, not with the store. Real 1.0 equals integer 1, so
// case one writes nothing and the store keeps 2. In case two only b is written. After any write,
// `_prefs` becomes the store's whole dictionary representation.
TEST_F(HostControlTest, PreferencesAreWrittenWhereTheyDifferFromTheSnapshot) {
  // These checks write real preferences, so they run only when the standard defaults live in the
  // scratch folder.
  if (!testing_support::standardDefaultsInScratch())
    GTEST_SKIP() << "the standard defaults were made before this test, outside a scratch folder";
  NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
  defaults->setObject(Value::integer(2), "hostControl.a");
  defaults->removeObjectForKey("hostControl.b");
  // A snapshot that says a is 1, while the store holds 2: only the snapshot is compared with.
  const Value snapshot = Value::dictionary({{"hostControl.a", Value::integer(1)}});

  struct Case {
    const char* name;
    Value preferences;
    bool newSnapshot;
    Value storedA;
    Value storedB;
  };
  const Case cases[] = {
      {"equal to the snapshot: nothing written",
       Value::dictionary({{"hostControl.a", Value::real(1.0)}}), false, Value::integer(2), Value()},
      {"one new key: that key only",
       Value::dictionary(
           {{"hostControl.a", Value::integer(1)}, {"hostControl.b", Value::string("new")}}),
       true, Value::integer(2), Value::string("new")},
      {"a changed key", Value::dictionary({{"hostControl.a", Value::integer(3)}}), true,
       Value::integer(3), Value()},
      {"not a dictionary", Value::integer(3), false, Value::integer(2), Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Store and snapshot are reset per case so each case starts from a = 2, no b, and a snapshot
    // of a = 1.
    defaults->setObject(Value::integer(2), "hostControl.a");
    defaults->removeObjectForKey("hostControl.b");
    controller->_prefs = snapshot;
    pass(Value(), Value::dictionary({{"applicationPreferences", c.preferences}}));
    EXPECT_TRUE(defaults->objectForKey("hostControl.a").isEqual(c.storedA));
    EXPECT_TRUE(defaults->objectForKey("hostControl.b").isEqual(c.storedB));
    if (c.newSnapshot) {
      EXPECT_TRUE(controller->_prefs.isEqual(defaults->dictionaryRepresentation()));
    } else {
      // Pointer identity: an ignored request must keep the very same snapshot object, not an equal
      // copy.
      EXPECT_EQ(controller->_prefs.dictionaryPtr(), snapshot.dictionaryPtr()) << "kept as it was";
    }
  }
  // Removes the test keys from the store.
  defaults->removeObjectForKey("hostControl.a");
  defaults->removeObjectForKey("hostControl.b");
}

// Terminating ends the process, so the checks run in the termination hook of a child process:
// the preference written in the same pass is stored and on disk, and the rules after terminate
// did not run.
RunnerController* terminatingController = nullptr;

// The child passes only by exiting with code 0. Code 5 means defaults outside scratch, 3 a
// preference missing in memory or on disk, 4 the later title rule having run, and 6 the pass
// returning after terminate.
TEST_F(HostControlTest, TerminateComesAfterThePreferencesAreStored) {
  // The threadsafe death-test style re-runs the test binary to execute this test in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hook lambda captures nothing, so it reaches the controller through this global.
  terminatingController = controller;
  EXPECT_EXIT(
      {
        if (!testing_support::standardDefaultsInScratch()) std::_Exit(5);
        NSApp()->setDelegate(terminatingController);
        NSApp()->setTerminationHook([] {
          // Reads the file back, so "on disk" means the preference was flushed, not only held in
          // memory.
          NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
          Value onDisk = propertyListFromFile(defaults->path());
          bool stored = defaults->objectForKey("hostControl.quit").stringValue() == "bye" &&
                        onDisk.objectForKey("hostControl.quit").stringValue() == "bye";
          // The window dictionary asks for the title "after". Seeing it shows a rule ran after
          // termination was asked.
          bool laterRulesRan = terminatingController->appWindow->title() == "after";
          if (!stored) std::_Exit(3);
          if (laterRulesRan) std::_Exit(4);
        });
        pass(Value::dictionary({{"windowTitle", Value::string("after")}}),
             Value::dictionary({{"applicationPreferences",
                                 Value::dictionary({{"hostControl.quit", Value::string("bye")}})},
                                {"applicationShouldTerminate", Value::boolean(true)}}));
        std::_Exit(6);  // the pass went on
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
