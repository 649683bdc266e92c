/*
 * Tests the window, screen, event and OpenGL layer against a fake window system that each test
 * installs afresh and then drives: frame changes and the delegate notifications they cause,
 * content-rect arithmetic, settings and the order the system logs them, refused pixel formats and
 * contexts, screens and the mouse, frames saved under a name, key-window rules and menu commands
 * routed through the application. Delegates are runtime classes built from plain functions
 * registered with class_addMethod, so the window under test finds them the way it finds any
 * delegate. SetUp resets every fake setting a test may change, so tests do not depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/appkit.h"
#include "platform/fake/fake_window_system.h"

namespace {

// A window delegate that writes down which notification came, in order, and may hold the width
// of a resize to a minimum.
struct RecordingWindowDelegate : objc_object {
  // Selector names in arrival order; the test clears it after setDelegate, so only the
  // notifications from setFrame are compared.
  std::vector<std::string> received;
  // With 0, any positive proposed width comes back unchanged, so only the case that sets 250 is
  // clamped.
  double minimumWidth = 0;
};

// One implementation serves all three notification selectors; the selector's name is what tells
// them apart in `received`.
void record(id self, SEL sel, const NSNotification*) {
  static_cast<RecordingWindowDelegate*>(self)->received.push_back(sel_getName(sel));
}
// Records the call, then raises only the width to the minimum. In the fourth case 100x122 is
// proposed, the minimum is 250, so 250x122 comes back and becomes the window's size.
NSSize willResize(id self, SEL sel, id, NSSize proposed) {
  auto* d = static_cast<RecordingWindowDelegate*>(self);
  d->received.push_back(sel_getName(sel));
  if (proposed.width < d->minimumWidth) proposed.width = d->minimumWidth;
  return proposed;
}

// The type strings are Objective-C encodings: "v@:@" is a void method taking self, _cmd and one
// object; the resize method returns an NSSize and takes an object and an NSSize.
const RuntimeClass<RecordingWindowDelegate> delegateClass(
    "RecordingWindowDelegate", "NSObject", [](Class cls) {
      for (const char* name : {"windowWillMove:", "windowDidMove:", "windowDidResize:"})
        class_addMethod(cls, sel_registerName(name), imp_cast(&record), "v@:@");
      class_addMethod(cls, sel_registerName("windowWillResize:toSize:"), imp_cast(&willResize),
                      "{NSSize}@:@{NSSize}");
    });

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system = &installFakeWindowSystem();
    // 22 is the height every expected frame adds above the content, e.g. 200 of content gives a
    // 222 frame.
    system->titleBar = 22;
    system->refusePixelFormats = false;
    system->refuseContexts = false;
    // Creating windows logs calls too; clearing here and again before each check keeps only the
    // calls a test makes itself.
    system->clearCallLog();
    delegate = zzNewInstance<RecordingWindowDelegate>();
  }
  void TearDown() override { objc_release(delegate); }

  FakeWindowSystem* system = nullptr;
  RecordingWindowDelegate* delegate = nullptr;
};

TEST_F(WindowTest, OwnFrameChangesReachTheDelegateAsTheSystemWouldSendThem) {
  struct Case {
    const char* name;
    NSRect to;
    double minimumWidth;
    std::vector<std::string> expected;
    NSRect resulting;
  };
  // The content rect passed at creation, 300x200 at (10, 20), plus the 22-point title bar.
  const NSRect start = NSMakeRect(10, 20, 300, 222);
  // In the fourth case both "will" notifications come before both "did" ones, and the delegate's
  // width replaces the requested one.
  const Case cases[] = {
      {"same frame: nothing", start, 0, {}, start},
      {"move only",
       NSMakeRect(50, 60, 300, 222),
       0,
       {"windowWillMove:", "windowDidMove:"},
       NSMakeRect(50, 60, 300, 222)},
      {"resize only",
       NSMakeRect(10, 20, 400, 322),
       0,
       {"windowWillResize:toSize:", "windowDidResize:"},
       NSMakeRect(10, 20, 400, 322)},
      {"both, delegate's size wins",
       NSMakeRect(0, 0, 100, 122),
       250,
       {"windowWillMove:", "windowWillResize:toSize:", "windowDidMove:", "windowDidResize:"},
       NSMakeRect(0, 0, 250, 122)},
  };
  for (const Case& c : cases) {
    NSWindow* window =
        NSWindow::initWithContentRect(NSMakeRect(10, 20, 300, 200), NSTitledWindowMask, 2, false);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->frame(), start) << "the frame includes the title bar";
    // The view is released right after setContentView, yet contentView() is read later, so the
    // test relies on the window keeping its own reference.
    auto* view = zzNewInstance<NSView>();
    window->setContentView(view);
    objc_release(view);
    window->setDelegate(delegate);
    delegate->received.clear();
    delegate->minimumWidth = c.minimumWidth;

    window->setFrame(c.to, true, false);
    EXPECT_EQ(delegate->received, c.expected) << c.name;
    EXPECT_EQ(window->frame(), c.resulting) << c.name;
    // The content view starts at zero and is the frame less the title bar: in the fourth case 250
    // by 122 - 22 = 100.
    EXPECT_EQ(window->contentView()->frame,
              NSMakeRect(0, 0, c.resulting.size.width, c.resulting.size.height - 22))
        << c.name;
    objc_release(window);
  }
}

// 502 less the 22-point title bar gives 480; a borderless window's content fills its whole frame.
TEST_F(WindowTest, ContentRectLeavesOutTheTitleBarOnlyForTitledWindows) {
  const NSRect frame = NSMakeRect(5, 6, 640, 502);
  EXPECT_EQ(NSWindow::contentRectForFrameRect(frame, NSTitledWindowMask | NSResizableWindowMask),
            NSMakeRect(5, 6, 640, 480));
  EXPECT_EQ(NSWindow::contentRectForFrameRect(frame, NSBorderlessWindowMask), frame);
}

TEST_F(WindowTest, SettingsAreKeptOnTheWindowAndLoggedByTheSystemInOrder) {
  NSWindow* window =
      NSWindow::initWithContentRect(NSMakeRect(0, 0, 64, 48), NSTitledWindowMask, 2, false);
  ASSERT_NE(window, nullptr);
  // Clears what creating the window logged, so the expected log starts with setLevel.
  system->clearCallLog();
  window->setLevel(NSFloatingWindowLevel);
  window->setTitle("Clock");
  window->setAlphaValue(0.5);
  window->setMinSize({32, 24});
  window->makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isKeyWindow());
  // Hiding changes only visibility; the getters below still return every value set before.
  window->orderOut(nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->level(), NSFloatingWindowLevel);
  EXPECT_EQ(window->title(), "Clock");
  EXPECT_EQ(window->alphaValue(), 0.5);
  EXPECT_EQ(window->minSize(), (NSSize{32, 24}));
  // The fake logs the level as a number and the alpha value with six decimals.
  const std::vector<std::string> expected = {
      "setLevel 3",       "setTitle Clock",       "setAlphaValue 0.500000",
      "setMinSize 32 24", "makeKeyAndOrderFront", "orderOut"};
  EXPECT_EQ(system->callLog(), expected);
  objc_release(window);
}

TEST_F(WindowTest, RefusedPixelFormatsAndContextsGiveNull) {
  system->refusePixelFormats = true;
  EXPECT_EQ(NSOpenGLPixelFormat::initWithAttributes({NSOpenGLPFADoubleBuffer}), nullptr);
  // With formats refused there is no format, and a null format gives a null context.
  EXPECT_EQ(NSOpenGLContext::initWithFormat(nullptr, nullptr), nullptr);
  system->refusePixelFormats = false;
  // The format is held by a smart pointer and lent through get(); the context is a counted object
  // released at the end.
  auto format = NSOpenGLPixelFormat::initWithAttributes({NSOpenGLPFADoubleBuffer});
  ASSERT_NE(format, nullptr);
  system->refuseContexts = true;
  EXPECT_EQ(NSOpenGLContext::initWithFormat(format.get(), nullptr), nullptr);
  system->refuseContexts = false;
  NSOpenGLContext* context = NSOpenGLContext::initWithFormat(format.get(), nullptr);
  ASSERT_NE(context, nullptr);
  // The per-frame path calls the runtime method's implementation directly.
  IMP flush = methodForSelector(context, sel_registerName("flushBuffer"));
  ASSERT_NE(flush, nullptr);
  objc_callImp<void>(flush, context, sel_registerName("flushBuffer"));
  // The fake counts flushes on the most recently made context; one direct call through the IMP
  // must count once.
  EXPECT_EQ(system->lastContext->flushes.load(), 1);
  objc_release(context);
}

TEST_F(WindowTest, ScreensAndMouseComeFromTheWindowSystem) {
  system->setScreens({NSMakeRect(0, 0, 1280, 800), NSMakeRect(1280, -100, 1920, 1080)});
  std::vector<NSScreen> screens = NSScreen::screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1].frame, NSMakeRect(1280, -100, 1920, 1080));
  // The main screen is the first one given, not the larger one.
  EXPECT_EQ(NSScreen::mainScreen()->frame, NSMakeRect(0, 0, 1280, 800));
  system->setScreens({});
  // With no screens, mainScreen returns an empty optional instead of a screen.
  EXPECT_FALSE(NSScreen::mainScreen().has_value());
  system->setScreens({NSMakeRect(0, 0, 1920, 1080)});

  system->setMouseLocation({12.5, -3});
  EXPECT_EQ(NSEvent::mouseLocation(), (NSPoint{12.5, -3}));
  Class eventClass = objc_getClass("NSEvent");
  // For a class, methodForSelector finds the class method; it is called with the class as receiver
  // and a null selector, so the implementation cannot rely on _cmd.
  IMP fn = methodForSelector(eventClass, sel_registerName("mouseLocation"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(objc_callImp<NSPoint>(fn, objc_classAsObject(eventClass), nullptr),
            (NSPoint{12.5, -3}));
}

}  // namespace

namespace {

// Accepts four numbers, or eight of which only the first four form the frame, with spaces around
// them allowed; refuses other counts, a zero or negative size, nan, inf, values out of double
// range or as large as 1e9, trailing text and commas.
TEST(WindowAutosave, SavedFrameStringsParseOnlyWhenWhole) {
  struct Case {
    const char* text;
    std::optional<NSRect> expected;
  } cases[] = {
      {"100 200 640 502 0 0 1920 1080", NSMakeRect(100, 200, 640, 502)},
      {"-50.5 10 300 200", NSMakeRect(-50.5, 10, 300, 200)},
      {"  1 2 3 4  ", NSMakeRect(1, 2, 3, 4)},
      {"", std::nullopt},
      {"1 2 3", std::nullopt},
      {"1 2 3 4 5", std::nullopt},
      {"1 2 3 4 5 6 7 8 9", std::nullopt},
      {"1 2 0 4", std::nullopt},
      {"1 2 3 -4", std::nullopt},
      {"1 2 nan 4", std::nullopt},
      {"1 2 inf 4", std::nullopt},
      {"1e400 2 3 4", std::nullopt},
      {"1 2 3 4x", std::nullopt},
      {"1,2,3,4", std::nullopt},
      {"1e9 2 3 4", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<NSRect> got = frameFromAutosaveString(c.text);
    // Comparing presence first, as an assertion, means *c.expected is read only when both sides
    // hold a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

TEST_F(WindowTest, AFrameSavedUnderANameComesBackOnAScreen) {
  system->setScreens({NSMakeRect(0, 0, 1920, 1080)});
  // The process id in the name keeps concurrent runs from sharing a defaults key.
  const std::string name = "autosave-test-" + std::to_string(::getpid());
  NSWindow* first = NSWindow::initWithContentRect(NSMakeRect(0, 0, 300, 200), 1, 2, false);
  first->setFrameAutosaveName(name);
  // Setting the frame after naming it stores it under "NSWindow Frame " + name, which the second
  // window reads back.
  first->setFrame(NSMakeRect(120, 140, 400, 322), true, false);
  objc_release(first);

  NSWindow* second = NSWindow::initWithContentRect(NSMakeRect(0, 0, 300, 200), 1, 2, false);
  EXPECT_TRUE(second->setFrameUsingName(name));
  EXPECT_EQ(second->frame(), NSMakeRect(120, 140, 400, 322));

  // Saved while the window sat on a screen that is gone now: left where it is.
  NSUserDefaults::standardUserDefaults()->setObject(
      Value::string("3000 3000 400 322 2000 0 1920 1080"), "NSWindow Frame " + name);
  // The last four numbers record a screen at x 2000 that no longer exists, so the frame is refused
  // and the window stays as it was.
  EXPECT_FALSE(second->setFrameUsingName(name));
  EXPECT_EQ(second->frame(), NSMakeRect(120, 140, 400, 322));
  // Something else under the key, or nothing: the same.
  NSUserDefaults::standardUserDefaults()->setObject(Value::integer(7), "NSWindow Frame " + name);
  EXPECT_FALSE(second->setFrameUsingName(name));
  EXPECT_FALSE(second->setFrameUsingName(name + "-never-saved"));
  // Overwrites the entry with an empty Value, so no frame is left under the key afterwards.
  NSUserDefaults::standardUserDefaults()->setObject(Value(), "NSWindow Frame " + name);
  objc_release(second);
}

}  // namespace

namespace {

// A delegate that answers windowShouldClose: as told and writes down windowWillClose:.
struct ClosingDelegate : objc_object {
  // What windowShouldClose: answers; false keeps the window open.
  bool allowClose = true;
  // Counts windowWillClose: calls, which must not come while closing is refused.
  int willClose = 0;
};
const RuntimeClass<ClosingDelegate> closingDelegateClass(
    "WindowTestClosingDelegate", "NSObject", [](Class cls) {
      class_addMethod(cls, sel_registerName("windowShouldClose:"),
                      imp_cast(+[](id self, SEL, id) -> BOOL {
                        return static_cast<ClosingDelegate*>(self)->allowClose ? YES : NO;
                      }),
                      "c@:@");
      class_addMethod(cls, sel_registerName("windowWillClose:"),
                      imp_cast(+[](id self, SEL, const NSNotification*) {
                        ++static_cast<ClosingDelegate*>(self)->willClose;
                      }),
                      "v@:@");
    });

TEST_F(WindowTest, OnlyAWindowThatCanTakeTheKeyboardBecomesKey) {
  NSWindow* titled = NSWindow::initWithContentRect(NSMakeRect(0, 0, 300, 200), 1, 2, false);
  NSWindow* borderless = NSWindow::initWithContentRect(NSMakeRect(0, 0, 300, 200), 0, 2, false);
  titled->makeKeyAndOrderFront(nullptr);
  borderless->makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(titled->isKeyWindow());
  EXPECT_FALSE(borderless->isKeyWindow());
  // A borderless window is still ordered front and shown; it just cannot become key.
  EXPECT_TRUE(borderless->isVisible());
  objc_release(titled);
  objc_release(borderless);
}

TEST_F(WindowTest, MenuCommandsReachTheKeyWindowAndTheApplication) {
  NSWindow* window = NSWindow::initWithContentRect(NSMakeRect(0, 0, 300, 200), 15, 2, false);
  auto* closing = zzNewInstance<ClosingDelegate>();
  window->setDelegate(closing);
  window->makeKeyAndOrderFront(nullptr);
  // Menu actions sent with a null target go to the key window, so this window must be key first.
  ASSERT_EQ(NSApp()->keyWindow(), window);

  system->clearCallLog();
  EXPECT_TRUE(NSApp()->sendAction(sel_registerName("performMiniaturize:"), nullptr, nullptr));
  EXPECT_TRUE(NSApp()->sendAction(sel_registerName("hide:"), nullptr, nullptr));
  // The fake logs both performMiniaturize: and hide: as the same miniaturize call.
  EXPECT_EQ(system->callLog(), (std::vector<std::string>{"miniaturize", "miniaturize"}));

  // The delegate may keep the window open; otherwise it hears of the close first.
  closing->allowClose = false;
  // sendAction reports the action as handled even when the delegate refuses the close.
  EXPECT_TRUE(NSApp()->sendAction(sel_registerName("performClose:"), nullptr, nullptr));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(closing->willClose, 0);
  closing->allowClose = true;
  window->performClose(nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(closing->willClose, 1);
  // Without a key window the window commands find nobody.
  EXPECT_EQ(NSApp()->keyWindow(), nullptr);
  EXPECT_FALSE(NSApp()->sendAction(sel_registerName("performClose:"), nullptr, nullptr));

  objc_release(window);
  objc_release(closing);
}

}  // namespace
