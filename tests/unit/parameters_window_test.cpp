// The parameters window on the fake backend: which inputs the editor may show, where the panel
// goes, its states (Absent, Hidden, Shown, Closing) as set-up, the menu command and the close
// button move it between them, its two looks and the Help command; then the platform pieces it
// stands on: the alpha animation, views learning their window, and hit-testing.
//
// Set-up runs for real (a bundle with a scrambled package, the controller made through the
// runtime and sent awakeFromNib); the delayed close and the fades run on the main run loop,
// which the tests turn by hand. Stored input values go to the test run's own configuration
// folder (input_persistence_test.cpp's environment, shared by this binary).
#include "controller/parameters_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "controller/runner_controller.h"
#include "frame_path_support.h"
#include "package/unscramble_package.h"
#include "platform/appkit_controls.h"
#include "platform/coregraphics.h"
#include "platform/fake/fake_window_system.h"
#include "test_support.h"
#include "views/runner_view.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writePlist;

Value str(const char* s) { return Value::string(s); }

Value port(const char* key, const char* name, const char* type) {
  return Value::dictionary({{"key", str(key)}, {"name", str(name)}, {"type", str(type)}});
}

// Two inputs a user can edit, and ones the filter keeps out.
Value::ArrayT editableInputs() {
  return {port("speed", "Speed", "Number"), port("caption", "Caption", "String"),
          port("_secret", "Secret", "Number"), port("layout", "Layout", "Structure")};
}

std::string scrambled(const Value& plist) {
  Bytes bytes = *dataFromPropertyList(plist, PropertyListFormat::XML);
  unscramblePackage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return std::string(bytes.begin(), bytes.end());
}

// Turns the main run loop (timers included) until `done` holds or `seconds` pass.
bool runLoopUntil(const std::function<bool()>& done, double seconds) {
  const double limit = monotonicSeconds() + seconds;
  for (;;) {
    double next = NSRunLoop::mainRunLoop()->runPending();
    if (done()) return true;
    if (monotonicSeconds() > limit) return false;
    NSRunLoop::mainRunLoop()->waitForWork(std::min(next, 0.02));
  }
}

void runLoopFor(double seconds) {
  runLoopUntil([] { return false; }, seconds);
}

// The alpha values the fake window system was asked for, in order.
std::vector<double> alphasIn(const std::vector<std::string>& log) {
  std::vector<double> alphas;
  for (const std::string& line : log)
    if (line.rfind("setAlphaValue ", 0) == 0) alphas.push_back(std::atof(line.c_str() + 14));
  return alphas;
}

bool logHas(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

void doNotRender(id, SEL, const CVTimeStamp*) {}

class ParametersWindow : public testing::Test {
 protected:
  void SetUp() override {
    system = &installFakeWindowSystem();
    system->setScreens({NSMakeRect(0, 0, 1920, 1080)});
    // Nothing draws on the fake backend; the delegate pulses must not try.
    for (const char* name : {"renderAtTime:", "renderWithoutProtocolAtTime:"}) {
      Method m = class_getInstanceMethod(objc_getClass("RunnerController"), sel_registerName(name));
      replaced.push_back({m, method_setImplementation(m, imp_cast(&doNotRender))});
    }
  }

  void TearDown() override {
    releaseController();
    for (auto& [m, imp] : replaced) method_setImplementation(m, imp);
    system->setScreens({NSMakeRect(0, 0, 1920, 1080)});
  }

  void releaseController() {
    if (controller == nullptr) return;
    if (NSWindow* panel = controller->parameterWindow) {
      // A pending close and a running fade each hold the panel; both end here.
      NSRunLoop::mainRunLoop()->cancelPreviousPerformRequests(panel);
      runLoopUntil([] { return NSRunLoop::mainRunLoop()->runPending() > 1e6; }, 3);
    }
    testing_support::releaseControllerBuiltBySetUp(controller);
  }

  // The player's settings beside the composition's inputs, as the packager writes them.
  void writeBundle(Value::DictionaryT settings, Value::ArrayT inputs = editableInputs(),
                   Value info = Value::dictionary({})) {
    settings["protocols"] = Value::array({str(ZZHostProtocol)});
    settings["inputs"] = Value::array(std::move(inputs));
    writeFile(dir / "Resources/.stub.qtz", scrambled(Value::dictionary(settings)));
    writePlist(dir / "Info.plist", info);
    NSBundle::setMainBundlePath(dir.path());
    NSApp()->setMainMenu(std::make_shared<NSMenu>());
  }

  void awake() {
    controller =
        static_cast<RunnerController*>(class_createInstance(objc_getClass("RunnerController")));
    objc_send<void>(controller, ZZ_SEL("awakeFromNib"));
  }

  // Set-up with the given look; no panel means a failed precondition.
  void awakeWithPanel(int look = 1) {
    writeBundle({{"zediravi.ov.parameters", Value::integer(look)}});
    awake();
    ASSERT_NE(controller->parameterWindow, nullptr);
    system->clearCallLog();
  }

  NSWindow* panel() const { return controller->parameterWindow; }
  void parameters() { objc_send<void, id>(controller, ZZ_SEL("parameters:"), nullptr); }
  BOOL shouldClose(NSWindow* window) {
    return objc_send<BOOL, id>(controller, ZZ_SEL("windowShouldClose:"), window);
  }
  Value parametersVisible() const {
    return controller->_winDictInput.objectForKey("parametersVisible");
  }
  // Neither shown, faded, focused nor closed.
  void expectNoPanelCalls() {
    for (const std::string& line : system->callLog())
      for (const char* call : {"setAlphaValue", "makeKey", "close", "orderFront"})
        EXPECT_EQ(line.find(call), std::string::npos) << line;
  }
  Value input(const std::string& key) const {
    return objc_send<Value, const std::string&>(controller->renderer, ZZ_SEL("valueForInputKey:"),
                                                key);
  }

  TempDir dir;
  FakeWindowSystem* system = nullptr;
  RunnerController* controller = nullptr;
  std::vector<std::pair<Method, IMP>> replaced;
};

// ---------------------------------------------------------------------------------------------
// The input filter

TEST_F(ParametersWindow, TheFilterKeepsOutUnderscoredUntypedAndStructureInputs) {
  RunnerController* c =
      static_cast<RunnerController*>(class_createInstance(objc_getClass("RunnerController")));
  const Value number = str(QCPortTypeNumber);
  const Value structure = str(QCPortTypeStructure);
  struct Case {
    const char* name;
    std::string key;
    Value::DictionaryT attributes;
    bool expected;
  } cases[] = {
      {"an ordinary input", "speed", {{"name", str("Speed")}, {"type", number}}, true},
      {"key starting with an underscore",
       "_speed",
       {{"name", str("Speed")}, {"type", number}},
       false},
      {"protocol input", "_protocolInput_NSWindow", {{"type", structure}}, false},
      {"name starting with an underscore",
       "speed",
       {{"name", str("_Speed")}, {"type", number}},
       false},
      {"underscore further into the key and name",
       "top_speed",
       {{"name", str("Top_speed")}, {"type", number}},
       true},
      {"no name at all", "speed", {{"type", number}}, true},
      {"a name that is not text", "speed", {{"name", Value::integer(1)}, {"type", number}}, true},
      {"no type", "speed", {{"name", str("Speed")}}, false},
      {"no attributes", "speed", {}, false},
      {"structure", "layout", {{"name", str("Layout")}, {"type", structure}}, false},
      {"key is case-sensitive, a blank is no underscore", " _speed", {{"type", number}}, true},
  };
  const SEL filter = ZZ_SEL("compositionParameterView:shouldDisplayParameterWithKey:attributes:");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ((objc_send<BOOL, id, const std::string&, const Value&>(
                  c, filter, nullptr, row.key, Value::dictionary(row.attributes))),
              row.expected);
  }
  objc_release(c);
}

// ---------------------------------------------------------------------------------------------
// Placement

TEST_F(ParametersWindow, ThePanelSitsAQuarterAcrossTheScreenThePlayerStartedOn) {
  const NSRect main = NSMakeRect(0, 0, 1920, 1080);
  const NSRect second = NSMakeRect(1920, 100, 1280, 800);
  struct Case {
    const char* name;
    std::vector<NSRect> screens;
    Value screenSetting;
    NSRect expected;
  } cases[] = {
      {"windowed on a 1920 x 1080 main screen", {main}, Value(), NSMakeRect(330, 340, 300, 400)},
      {"windowed with two screens: the main one",
       {main, second},
       Value(),
       NSMakeRect(330, 340, 300, 400)},
      {"screen 0 is a windowed start",
       {main, second},
       Value::integer(0),
       NSMakeRect(330, 340, 300, 400)},
      {"covering screen 2", {main, second}, Value::integer(2), NSMakeRect(2090, 300, 300, 400)},
      {"screen 5 of two is the last",
       {main, second},
       Value::integer(5),
       NSMakeRect(2090, 300, 300, 400)},
      {"a main screen away from the origin",
       {NSMakeRect(-1000, 50, 1000, 600)},
       Value(),
       NSMakeRect(-900, 150, 300, 400)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    system->setScreens(row.screens);
    Value::DictionaryT settings{{"zediravi.ov.parameters", Value::integer(1)}};
    if (!row.screenSetting.isNull()) settings["zediravi.ov.screen"] = row.screenSetting;
    writeBundle(settings);
    awake();
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(NSWindow::contentRectForFrameRect(panel()->frame(), panel()->styleMask()),
              row.expected);
    releaseController();
  }
}

// The panel starts one level above the player window, whichever level set-up gave that window:
// a composition that never asks for a level, or asks for the one the window already has, must
// still find the panel above it.
TEST_F(ParametersWindow, ThePanelStartsOneLevelAboveThePlayerWindow) {
  struct Case {
    const char* name;
    Value::DictionaryT settings;
    int64_t player;
  } cases[] = {
      {"windowed", {}, NSNormalWindowLevel},
      {"covering the screen",
       {{"zediravi.ov.screen", Value::integer(1)}},
       CGShieldingWindowLevel()},
  };
  for (Case& row : cases) {
    SCOPED_TRACE(row.name);
    row.settings["zediravi.ov.parameters"] = Value::integer(1);
    writeBundle(row.settings);
    awake();
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(controller->appWindow->level(), row.player);
    EXPECT_EQ(panel()->level(), row.player + 1);
    releaseController();
  }
}

// ---------------------------------------------------------------------------------------------
// Construction and the two looks

TEST_F(ParametersWindow, SetUpLeavesAUtilityPanelTransparentAndOffScreen) {
  writeBundle({{"zediravi.ov.parameters", Value::integer(1)}});
  awake();
  ASSERT_NE(panel(), nullptr);
  const std::vector<std::string> log = system->callLog();
  EXPECT_TRUE(logHas(log, "createWindow 330 340 300 422 mask 19"));
  EXPECT_EQ(panel()->styleMask(), 19u);
  EXPECT_EQ(panel()->alphaValue(), 0.0);
  EXPECT_FALSE(panel()->isVisible());
  EXPECT_FALSE(panel()->hidesOnDeactivate());
  EXPECT_TRUE(panel()->isOpaque());
  EXPECT_EQ(panel()->delegate(), static_cast<id>(controller));
  // The editor is in the panel and knows it, so it can draw there.
  auto* content = static_cast<NSContainerView*>(panel()->contentView());
  ASSERT_NE(content, nullptr);
  ASSERT_EQ(content->subviews().size(), 1u);
  EXPECT_EQ(content->subviews()[0], static_cast<NSView*>(controller->qcparamView));
  EXPECT_EQ(content->subviews()[0]->window, panel());
  EXPECT_EQ(content->subviews()[0]->frame, NSMakeRect(0, 0, 300, 400));
  EXPECT_TRUE(objc_send<BOOL>(controller->qcparamView, ZZ_SEL("drawsBackground")));
  EXPECT_EQ(objc_send<id>(controller->qcparamView, ZZ_SEL("delegate")),
            static_cast<id>(controller));
  EXPECT_EQ(objc_send<id>(controller->qcparamView, ZZ_SEL("compositionRenderer")),
            controller->renderer);
  // Nothing is said about it until the command.
  EXPECT_TRUE(parametersVisible().isNull());
}

TEST_F(ParametersWindow, AnyOtherLookIsAHeadsUpPanelWithoutBackgroundAndWithWhiteLabels) {
  for (int look : {2, -1, 7}) {
    SCOPED_TRACE(look);
    writeBundle({{"zediravi.ov.parameters", Value::integer(look)}});
    awake();
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->styleMask(), 8211u);
    EXPECT_FALSE(objc_send<BOOL>(controller->qcparamView, ZZ_SEL("drawsBackground")));
    // Translucent: the backend fills in alpha only behind opaque windows.
    EXPECT_FALSE(panel()->isOpaque());
    auto* editor = static_cast<NSContainerView*>(controller->qcparamView);
    ASSERT_FALSE(editor->subviews().empty());
    for (NSView* label : editor->subviews())
      EXPECT_EQ(static_cast<NSTextField*>(label)->textColor(), (ColorRGBA{1, 1, 1, 1}));
    releaseController();
  }
}

TEST_F(ParametersWindow, SettingZeroMakesNoEditorNoPanelAndACommandThatDoesNothing) {
  writeBundle({{"zediravi.ov.parameters", Value::integer(0)}});
  awake();
  EXPECT_EQ(controller->qcparamView, nullptr);
  EXPECT_EQ(panel(), nullptr);
  system->clearCallLog();
  parameters();
  EXPECT_TRUE(shouldClose(controller->appWindow));
  runLoopFor(0.05);
  EXPECT_TRUE(parametersVisible().isNull());
  expectNoPanelCalls();
}

TEST_F(ParametersWindow, NothingToEditMeansNoPanelButStoredValuesStillComeBack) {
  NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
  defaults->setObject(Value::real(7), "_secret");
  writeBundle({{"zediravi.ov.parameters", Value::integer(1)}},
              {port("_secret", "Secret", "Number"), port("layout", "Layout", "Structure")});
  awake();
  EXPECT_NE(controller->qcparamView, nullptr);
  EXPECT_FALSE(objc_send<BOOL>(controller->qcparamView, ZZ_SEL("hasParameters")));
  EXPECT_EQ(panel(), nullptr);
  EXPECT_EQ(input("_secret").doubleValue(), 7.0);
  parameters();
  EXPECT_TRUE(parametersVisible().isNull());
  defaults->removeObjectForKey("_secret");
}

// ---------------------------------------------------------------------------------------------
// States: Hidden -> Shown -> Closing -> Hidden, and Closing -> Shown

TEST_F(ParametersWindow, TheCommandFadesThePanelInAndMakesItKey) {
  awakeWithPanel();
  parameters();
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_TRUE(panel()->isKeyWindow());
  EXPECT_EQ(parametersVisible(), Value::boolean(true));
  EXPECT_EQ(panel()->alphaValue(), 0.0);  // the fade has only begun
  ASSERT_TRUE(runLoopUntil([&] { return panel()->alphaValue() == 1.0; }, 3));
  std::vector<double> alphas = alphasIn(system->callLog());
  ASSERT_GT(alphas.size(), 3u);  // a fade, not a jump
  EXPECT_TRUE(std::is_sorted(alphas.begin(), alphas.end()));
  EXPECT_EQ(alphas.back(), 1.0);
  // Asked again while shown: the same steps, nothing visible changes.
  parameters();
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_EQ(parametersVisible(), Value::boolean(true));
}

TEST_F(ParametersWindow, TheCloseButtonFadesOutAndTakesThePanelAwayASecondLater) {
  awakeWithPanel();
  parameters();
  ASSERT_TRUE(runLoopUntil([&] { return panel()->alphaValue() == 1.0; }, 3));
  // As the system does when the panel takes the keyboard.
  controller->appWindow->systemDidChangeKey(false);
  system->clearCallLog();

  const double closedAt = monotonicSeconds();
  EXPECT_FALSE(shouldClose(panel()));
  // At once: the composition hears of it and the player window has the keyboard again.
  EXPECT_EQ(parametersVisible(), Value::boolean(false));
  EXPECT_TRUE(controller->appWindow->isKeyWindow());
  EXPECT_TRUE(logHas(system->callLog(), "makeKeyWindow"));
  EXPECT_TRUE(panel()->isVisible());

  ASSERT_TRUE(runLoopUntil([&] { return !panel()->isVisible(); }, 5));
  EXPECT_GE(monotonicSeconds() - closedAt, kParametersCloseDelay - 0.01);
  const std::vector<std::string> log = system->callLog();
  EXPECT_TRUE(logHas(log, "close"));
  std::vector<double> alphas = alphasIn(log);
  ASSERT_FALSE(alphas.empty());
  EXPECT_TRUE(std::is_sorted(alphas.rbegin(), alphas.rend()));
  EXPECT_EQ(alphas.back(), 0.0);
  EXPECT_EQ(panel()->alphaValue(), 0.0);
  // Hidden again, the panel is the same one and shows again.
  parameters();
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_EQ(parametersVisible(), Value::boolean(true));
}

TEST_F(ParametersWindow, ReopeningWithinTheSecondCancelsTheEarlierClose) {
  awakeWithPanel();
  parameters();
  ASSERT_TRUE(runLoopUntil([&] { return panel()->alphaValue() == 1.0; }, 3));
  EXPECT_FALSE(shouldClose(panel()));
  // Part of the way out, then back.
  ASSERT_TRUE(runLoopUntil([&] { return panel()->alphaValue() < 0.8; }, 3));
  const double partWay = panel()->alphaValue();
  system->clearCallLog();
  parameters();
  EXPECT_EQ(parametersVisible(), Value::boolean(true));
  runLoopFor(kParametersCloseDelay + 0.3);
  const std::vector<std::string> log = system->callLog();
  EXPECT_FALSE(logHas(log, "close"));
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_EQ(panel()->alphaValue(), 1.0);
  // The fade in starts where the fade out got to.
  std::vector<double> alphas = alphasIn(log);
  ASSERT_FALSE(alphas.empty());
  EXPECT_GE(alphas.front(), partWay);
  EXPECT_TRUE(std::is_sorted(alphas.begin(), alphas.end()));
}

TEST_F(ParametersWindow, ThePlayerWindowClosesTheOrdinaryWay) {
  awakeWithPanel();
  EXPECT_TRUE(shouldClose(controller->appWindow));
  EXPECT_TRUE(shouldClose(nullptr));
  runLoopFor(0.05);
  EXPECT_TRUE(parametersVisible().isNull());
  EXPECT_FALSE(panel()->isVisible());
  expectNoPanelCalls();
}

// ---------------------------------------------------------------------------------------------
// Help

TEST_F(ParametersWindow, HelpOpensOnlyAnAbsoluteWellFormedAddressOfEightOrMore) {
  struct Case {
    const char* name;
    Value helpURL;
    const char* opened;  // null: nothing
  } cases[] = {
      {"missing", Value(), nullptr},
      {"seven characters", str("http://"), nullptr},
      {"eight characters", str("http://a"), "http://a"},
      {"a full address", str("https://example.org/help?topic=a%20b#top"),
       "https://example.org/help?topic=a%20b#top"},
      {"a blank inside", str("https://example.org/my help"), nullptr},
      {"a broken escape", str("https://example.org/%zz"), nullptr},
      {"an escape cut short", str("https://example.org/%4"), nullptr},
      {"two fragments", str("https://example.org/#a#b"), nullptr},
      {"not ASCII", str("https://exämple.org/"), nullptr},
      {"relative, no scheme", str("example.org/help"), nullptr},
      {"looks like an option", str("--manual-page"), nullptr},
      {"not text", Value::integer(123456789), nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Value::DictionaryT info;
    if (!row.helpURL.isNull()) info["helpURL"] = row.helpURL;
    writeBundle({{"zediravi.ov.parameters", Value::integer(1)}}, editableInputs(),
                Value::dictionary(info));
    awake();
    system->clearCallLog();
    objc_send<void, id>(controller, ZZ_SEL("showHelp:"), nullptr);
    const std::vector<std::string> log = system->callLog();
    if (row.opened)
      EXPECT_EQ(log, std::vector<std::string>{std::string("openURL ") + row.opened});
    else
      EXPECT_TRUE(log.empty()) << log.front();
    releaseController();
  }
}

// ---------------------------------------------------------------------------------------------
// The platform pieces the panel stands on

// A static label (exactly NSTextField), an editable field, a subclass's static label and a
// label nested under a label: only the first kind turns white, at every depth.
const Class labelSubclass = objc_registerClass(ClassSpec{
    "ParametersTestLabelSubclass", "NSTextField", []() -> id { return new NSTextField; }});

TEST(WhitenStaticTextFields, OnlyStaticPlainTextFieldsAtAnyDepthTurnWhite) {
  const ColorRGBA white{1, 1, 1, 1};
  const ColorRGBA black{0, 0, 0, 1};
  auto make = [](Class cls) { return static_cast<NSContainerView*>(class_createInstance(cls)); };
  auto label = [&](Class cls, bool editable) {
    auto* field = static_cast<NSTextField*>(make(cls));
    field->setEditable(editable);
    return field;
  };
  NSContainerView* root = make(NSContainerView::viewClass());
  NSContainerView* group = make(NSContainerView::viewClass());
  NSTextField* top = label(NSTextField::viewClass(), false);
  NSTextField* editable = label(NSTextField::viewClass(), true);
  NSTextField* subclass = label(labelSubclass, false);
  NSTextField* nested = label(NSTextField::viewClass(), false);
  NSTextField* underLabel = label(NSTextField::viewClass(), false);
  NSTextField* underEditable = label(NSTextField::viewClass(), false);
  root->addSubview(top);
  root->addSubview(group);
  group->addSubview(editable);
  group->addSubview(subclass);
  group->addSubview(nested);
  top->addSubview(underLabel);
  editable->addSubview(underEditable);
  whitenStaticTextFields(root);
  struct Case {
    const char* name;
    NSTextField* field;
    ColorRGBA expected;
  } cases[] = {
      {"static, first level", top, white},
      {"editable", editable, black},
      {"a subclass", subclass, black},
      {"static, second level", nested, white},
      {"under a static label", underLabel, white},
      {"under an editable field", underEditable, white},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.field->textColor(), row.expected);
  }
  for (NSView* v : std::initializer_list<NSView*>{top, group, editable, subclass, nested,
                                                  underLabel, underEditable})
    objc_release(v);
  objc_release(root);
}

class PanelPlatform : public testing::Test {
 protected:
  void SetUp() override {
    system = &installFakeWindowSystem();
    window =
        NSWindow::initWithContentRect(NSMakeRect(0, 0, 300, 400), kParametersPanelMask, 2, true);
    ASSERT_NE(window, nullptr);
    system->clearCallLog();
  }
  void TearDown() override {
    // A running animation holds the window until its last step.
    runLoopUntil([] { return NSRunLoop::mainRunLoop()->runPending() > 1e6; }, 3);
    objc_release(window);
  }
  FakeWindowSystem* system = nullptr;
  NSWindow* window = nullptr;
};

TEST_F(PanelPlatform, TheAnimatorFadesOverAQuarterSecondAndEndsExactly) {
  window->setAlphaValue(0.0);
  system->clearCallLog();
  const double start = monotonicSeconds();
  window->animator().setAlphaValue(0.8);
  EXPECT_EQ(window->alphaValue(), 0.0);
  ASSERT_TRUE(runLoopUntil([&] { return window->alphaValue() == 0.8; }, 3));
  EXPECT_GE(monotonicSeconds() - start, 0.2);
  const std::vector<double> alphas = alphasIn(system->callLog());
  ASSERT_GT(alphas.size(), 3u);
  EXPECT_TRUE(std::is_sorted(alphas.begin(), alphas.end()));
  EXPECT_GT(alphas.front(), 0.0);
  EXPECT_EQ(window->alphaValue(), 0.8);  // exactly, not the last step's rounding
  runLoopFor(0.1);
  EXPECT_EQ(alphasIn(system->callLog()).size(), alphas.size());  // and then it stops
}

TEST_F(PanelPlatform, ANewAnimationTakesOverFromWhereTheRunningOneGot) {
  window->setAlphaValue(0.0);
  window->animator().setAlphaValue(1.0);
  ASSERT_TRUE(runLoopUntil([&] { return window->alphaValue() > 0.3; }, 3));
  const double reached = window->alphaValue();
  system->clearCallLog();
  window->animator().setAlphaValue(0.0);
  ASSERT_TRUE(runLoopUntil([&] { return window->alphaValue() == 0.0; }, 3));
  runLoopFor(0.3);  // the first animation's remaining steps would show by now
  const std::vector<double> alphas = alphasIn(system->callLog());
  ASSERT_FALSE(alphas.empty());
  EXPECT_LT(alphas.front(), reached);
  EXPECT_TRUE(std::is_sorted(alphas.rbegin(), alphas.rend()));
  EXPECT_EQ(alphas.back(), 0.0);
}

// A view that counts the times it hears of a window.
struct WindowWatchingView : NSContainerView {
  int moves = 0;
  NSWindow* heardWindow = nullptr;
  NSWindow* firstSubviewWindow = nullptr;  // what its first subview had at that moment
};
void watchMove(id self, SEL) {
  auto* view = static_cast<WindowWatchingView*>(self);
  ++view->moves;
  view->heardWindow = view->window;
  view->firstSubviewWindow = view->subviews().empty() ? nullptr : view->subviews()[0]->window;
}
const RuntimeClass<WindowWatchingView> watchingClass(
    "ParametersTestWindowWatchingView", "NSContainerView", [](Class cls) {
      class_addMethod(cls, sel_registerName("viewDidMoveToWindow"), imp_cast(&watchMove), "v@:");
    });

TEST_F(PanelPlatform, ViewsHearOfTheirWindowWhenTheyOrAViewAboveThemGetOne) {
  auto* content = zzNewInstance<WindowWatchingView>();
  auto* inner = zzNewInstance<WindowWatchingView>();
  auto* leaf = zzNewInstance<WindowWatchingView>();
  inner->addSubview(leaf);
  content->addSubview(inner);
  EXPECT_EQ(inner->moves + leaf->moves, 0);  // no window yet: nothing to hear

  window->setContentView(content);
  for (WindowWatchingView* v : {content, inner, leaf}) {
    EXPECT_EQ(v->moves, 1);
    EXPECT_EQ(v->window, window);
    EXPECT_EQ(v->heardWindow, window);
  }
  // The whole tree had its window before anyone heard of it.
  EXPECT_EQ(content->firstSubviewWindow, window);

  // Added under a view that is in a window: the new view and its own subviews hear of it.
  auto* late = zzNewInstance<WindowWatchingView>();
  auto* lateChild = zzNewInstance<WindowWatchingView>();
  late->addSubview(lateChild);
  leaf->addSubview(late);
  EXPECT_EQ(late->moves, 1);
  EXPECT_EQ(lateChild->window, window);
  EXPECT_EQ(lateChild->moves, 1);
  EXPECT_EQ(inner->moves, 1);  // nothing changed for those already there

  // Setting the same content view again changes nothing; replacing it takes the tree out.
  window->setContentView(content);
  EXPECT_EQ(content->moves, 1);
  window->setContentView(nullptr);
  for (WindowWatchingView* v : {content, inner, leaf, late, lateChild}) {
    EXPECT_EQ(v->window, nullptr);
    EXPECT_EQ(v->moves, 2);
    EXPECT_EQ(v->heardWindow, nullptr);
  }
  for (WindowWatchingView* v : {lateChild, late, leaf, inner, content}) objc_release(v);
}

TEST(ViewsUnderPoint, TheDeepestViewUnderThePointerEndsTheChain) {
  auto make = [](NSRect frame) {
    auto* v = static_cast<NSContainerView*>(class_createInstance(NSContainerView::viewClass()));
    v->frame = frame;
    return v;
  };
  // An editor filling the content with a label in it, and a smaller view over its corner.
  NSContainerView* content = make(NSMakeRect(0, 0, 300, 400));
  NSContainerView* editor = make(NSMakeRect(0, 0, 300, 400));
  NSContainerView* label = make(NSMakeRect(10, 350, 100, 20));
  NSContainerView* corner = make(NSMakeRect(200, 0, 100, 100));
  editor->addSubview(label);
  content->addSubview(editor);
  content->addSubview(corner);
  struct Case {
    const char* name;
    NSPoint point;
    std::vector<NSView*> expected;
  } cases[] = {
      {"on the label", {50, 360}, {content, editor, label}},
      {"the label's bottom-left corner", {10, 350}, {content, editor, label}},
      {"just right of the label", {110, 360}, {content, editor}},
      {"the editor alone", {50, 100}, {content, editor}},
      {"where the later view overlaps", {250, 50}, {content, corner}},
      {"outside the window: the content view still", {-5, 10}, {content}},
      {"above the content", {50, 400}, {content}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(viewsUnderPoint(content, row.point), row.expected);
  }
  EXPECT_TRUE(viewsUnderPoint(nullptr, {0, 0}).empty());
  for (NSView* v : std::initializer_list<NSView*>{label, corner, editor, content}) objc_release(v);
}

}  // namespace
