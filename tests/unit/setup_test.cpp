// The controller's set-up on the fake window system: a bundle with a scrambled package, the
// controller made through the runtime and sent awakeFromNib, then the window, the drawing
// context, the menus and the display link as set-up left them.
#include "controller/runner_setup.h"

#include <gtest/gtest.h>

#include "controller/runner_controller.h"
#include "frame_path_support.h"
#include "package/unscramble_package.h"
#include "platform/coregraphics.h"
#include "platform/fake/fake_window_system.h"
#include "test_support.h"
#include "views/runner_view.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writePlist;

// The fake window system, with refusals keyed to what is asked rather than all-or-nothing.
class PickyWindowSystem : public FakeWindowSystem {
 public:
  // A list counts as multisample only when its first attribute is NSOpenGLPFAMultisample; any
  // other list is always accepted.
  bool acceptsPixelFormat(const std::vector<uint32_t>& attributes) override {
    bool multisample = !attributes.empty() && attributes[0] == NSOpenGLPFAMultisample;
    return !(refuseMultisampleFormats && multisample);
  }
  std::unique_ptr<GLContextPeer> createGLContextPeer(const std::vector<uint32_t>& attributes,
                                                     GLContextPeer* share) override {
    // Refuses the next contextsToRefuse creations, counting down, then defers to the fake. With 1,
    // the first attempt gets null and the second succeeds.
    if (contextsToRefuse > 0) {
      --contextsToRefuse;
      return nullptr;
    }
    return FakeWindowSystem::createGLContextPeer(attributes, share);
  }
  bool refuseMultisampleFormats = false;
  int contextsToRefuse = 0;
};

std::string scrambled(const Value& plist) {
  // Serialises the settings as an XML property list and runs the bytes through unscramblePackage,
  // giving the file content written as the package.
  Bytes bytes = *dataFromPropertyList(plist, PropertyListFormat::XML);
  unscramblePackage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return std::string(bytes.begin(), bytes.end());
}

std::shared_ptr<NSMenu> menuWith(const std::string& title, std::vector<std::string> items) {
  auto menu = std::make_shared<NSMenu>(title);
  // Items have no action and an empty key equivalent; titles are kept as given, "%@" placeholders
  // included.
  for (const std::string& item : items)
    menu->addItem(std::make_shared<NSMenuItem>(item, nullptr, ""));
  return menu;
}

std::vector<std::string> titles(const NSMenu* menu) {
  std::vector<std::string> out;
  for (const auto& item : menu->itemArray()) out.push_back(item->title());
  return out;
}

// Installed over both render methods, so display-link passes and delegate pulses draw nothing.
void doNotRender(id, SEL, const CVTimeStamp*) {}

class RunnerSetUp : public testing::Test {
 protected:
  void SetUp() override {
    installFakeWindowSystem();
    // The test's own window system replaces the installed fake, so its refusals and screens apply
    // during set-up.
    setWindowSystem(&system);
    // No frame is drawn here (there is no GL behind the fake), and startTime stays as set-up
    // left it: the display link's passes and the delegate pulses render through these.
    for (const char* name : {"renderAtTime:", "renderWithoutProtocolAtTime:"}) {
      Method m = class_getInstanceMethod(objc_getClass("RunnerController"), sel_registerName(name));
      // Each original implementation is kept so TearDown can put it back; the renderer test adds
      // its own entry here.
      replaced.push_back({m, method_setImplementation(m, imp_cast(&doNotRender))});
    }
  }

  void TearDown() override {
    releaseController();
    // The controller is released before the render methods are restored, so nothing it runs while
    // going away reaches the real renderer.
    for (auto& [m, imp] : replaced) method_setImplementation(m, imp);
    setDisplayFadeProvider(nullptr);
    // Points back at the installed fake before `system`, a member, is destroyed.
    setWindowSystem(&installFakeWindowSystem());
  }

  // What set-up built goes, so that the next row starts from a fresh controller.
  void releaseController() { testing_support::releaseControllerBuiltBySetUp(controller); }

  // Settings and the composition's own keys side by side, as the packager writes them.
  void writeBundle(Value::DictionaryT settings, bool protocol = true, Value info = Value()) {
    // Adds the host protocol to the settings; without it, set-up picks the no-protocol render path
    // and a transparent window.
    if (protocol) settings["protocols"] = Value::array({Value::string(ZZHostProtocol)});
    writeFile(dir / "Resources/.stub.qtz", scrambled(Value::dictionary(settings)));
    // A null `info` becomes an empty Info.plist, so no helpURL is present.
    writePlist(dir / "Info.plist", info.isNull() ? Value::dictionary({}) : info);
    // Set-up reads the package and Info.plist through the main bundle, so the path must be set
    // before awake().
    NSBundle::setMainBundlePath(dir.path());
    // The full menus are rebuilt on every call because set-up removes items, so each row starts
    // from the complete set.
    auto mainMenu = std::make_shared<NSMenu>();
    auto app = std::make_shared<NSMenuItem>("%@", nullptr, "");
    app->setSubmenu(menuWith("%@", {"About %@", "Parameters…", "-", "Quit %@"}));
    auto help = std::make_shared<NSMenuItem>("Help", nullptr, "");
    help->setSubmenu(menuWith("Help", {"%@ Help", "Website"}));
    mainMenu->addItem(app);
    mainMenu->addItem(help);
    NSApp()->setMainMenu(mainMenu);
  }

  void awake() {
    controller =
        static_cast<RunnerController*>(class_createInstance(objc_getClass("RunnerController")));
    objc_send<void>(controller, sel_registerName("awakeFromNib"));
  }

  NSRect contentRect() const {
    NSWindow* w = controller->appWindow;
    // Strips the frame down to the content area, so the title bar is not counted.
    return NSWindow::contentRectForFrameRect(w->frame(), w->styleMask());
  }

  TempDir dir;
  PickyWindowSystem system;
  RunnerController* controller = nullptr;
  std::vector<std::pair<Method, IMP>> replaced;
};

// Both screens are set on every row. The default 512×384 content on the 1920×1080 main screen sits
// at x = (1920 − 512) / 2 = 704 and y = (1080 − 384) / 2 = 348. A width of 641 gives (1920 − 641)
// / 2 = 639.5, and a width of 20000 is cut to 16384, giving 960 − 8192.
TEST_F(RunnerSetUp, SettingsShapeTheWindow) {
  const ColorRGBA clear{0, 0, 0, 0};
  const NSRect main = NSMakeRect(0, 0, 1920, 1080);
  const NSRect second = NSMakeRect(1920, 100, 1280, 800);
  struct Case {
    const char* name;
    Value::DictionaryT settings;
    bool protocol;
    uint64_t mask;
    NSRect content;
    int64_t level;
    bool transparent;
    NSSize aspect;
  } cases[] = {
      {"titled with every control",
       {{"zediravi.ov.closable", Value::boolean(true)},
        {"zediravi.ov.miniaturizable", Value::boolean(true)},
        {"zediravi.ov.resizable", Value::boolean(true)}},
       true,
       15,
       NSMakeRect(704, 348, 512, 384),
       0,
       false,
       {}},
      {"titled alone", {}, true, 1, NSMakeRect(704, 348, 512, 384), 0, false, {}},
      {"borderless ignores the controls",
       {{"zediravi.ov.borderless", Value::boolean(true)},
        {"zediravi.ov.closable", Value::boolean(true)},
        {"zediravi.ov.resizable", Value::boolean(true)}},
       true,
       0,
       NSMakeRect(704, 348, 512, 384),
       0,
       false,
       {}},
      {"a side below 16 falls back, the other is kept",
       {{"zediravi.ov.width", Value::integer(100)}, {"zediravi.ov.height", Value::integer(10)}},
       true,
       1,
       NSMakeRect(910, 348, 100, 384),
       0,
       false,
       {}},
      {"odd sizes are centred in halves",
       {{"zediravi.ov.width", Value::real(641)}, {"zediravi.ov.height", Value::integer(16)}},
       true,
       1,
       NSMakeRect(639.5, 532, 641, 16),
       0,
       false,
       {}},
      {"sides above 16384 are cut",
       {{"zediravi.ov.width", Value::integer(20000)}, {"zediravi.ov.height", Value::integer(16)}},
       true,
       1,
       NSMakeRect(960 - 8192, 532, 16384, 16),
       0,
       false,
       {}},
      {"a screen past the last covers the last",
       {{"zediravi.ov.screen", Value::integer(5)}},
       true,
       1,
       second,
       2147483630,
       false,
       {}},
      {"screen 1 covers the main screen",
       {{"zediravi.ov.screen", Value::integer(1)}, {"zediravi.ov.fadeInOut", Value::boolean(true)}},
       true,
       1,
       main,
       2147483630,
       false,
       {}},
      {"screen 0 is a windowed start",
       {{"zediravi.ov.screen", Value::integer(0)}},
       true,
       1,
       NSMakeRect(704, 348, 512, 384),
       0,
       false,
       {}},
      {"without the protocol the window is transparent",
       {},
       false,
       1,
       NSMakeRect(704, 348, 512, 384),
       0,
       true,
       {}},
      {"an aspect ratio constrains the content",
       {{"zediravi.ov.aspectRatio", Value::real(1.5)}},
       true,
       1,
       NSMakeRect(704, 348, 512, 384),
       0,
       false,
       {1.5, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system.setScreens({main, second});
    writeBundle(c.settings, c.protocol);
    awake();
    NSWindow* w = controller->appWindow;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->styleMask(), c.mask);
    // _bordered follows the style mask: it is false only for the borderless mask of 0.
    EXPECT_EQ(controller->_bordered, c.mask != 0);
    EXPECT_TRUE(contentRect() == c.content)
        << contentRect().origin.x << " " << contentRect().origin.y << " "
        << contentRect().size.width << " " << contentRect().size.height;
    EXPECT_EQ(w->level(), c.level);
    EXPECT_EQ(w->isOpaque(), !c.transparent);
    if (c.transparent) {
      EXPECT_EQ(w->backgroundColor(), clear);
    }
    // renderSel is a global that set-up chooses from whether the protocol is listed.
    EXPECT_STREQ(sel_getName(renderSel),
                 c.protocol ? "renderAtTime:" : "renderWithoutProtocolAtTime:");
    EXPECT_EQ(w->contentAspectRatio(), c.aspect);
    // The minimum size is the same whatever the settings say.
    EXPECT_EQ(w->minSize(), (NSSize{80, 45}));
    EXPECT_TRUE(w->isVisible());
    // The player's window class takes the keyboard with or without a title bar.
    EXPECT_EQ(object_getClass(w), objc_getClass("RunnerWindow"));
    EXPECT_TRUE(w->isKeyWindow());
    EXPECT_EQ(w->contentView(), static_cast<NSView*>(controller->runnerView));
    EXPECT_EQ(w->firstResponder(), static_cast<NSResponder*>(controller->runnerView));
    EXPECT_EQ(w->delegate(), static_cast<id>(controller));
    releaseController();
  }
}

TEST_F(RunnerSetUp, WindowLevelsAndTitleBarAreTheSystemsNumbers) {
  system.titleBar = 30;
  writeBundle({});
  awake();
  // The title-bar height set on the fake comes back unchanged, showing that set-up asks the window
  // system rather than using its own value.
  EXPECT_EQ(titleBarHeight, 30.0f);
  std::array<int32_t, 5> expected{-2147483623, 0, 3, 1000, 2147483630};
  EXPECT_EQ(windowLevels, expected);
}

TEST_F(RunnerSetUp, MenusLoseWhatThePlayerCannotOffer) {
  struct Case {
    const char* name;
    Value parameters;
    Value helpURL;
    std::vector<std::string> appItems;
    std::vector<std::string> helpItems;
  } cases[] = {
      {"parameters 0, help of 6",
       Value::integer(0),
       Value::string("http:/"),
       {"About App", "Quit App"},
       {"Website"}},
      {"parameters absent, no help", Value(), Value(), {"About App", "Quit App"}, {"Website"}},
      {"parameters 1, help of 7",
       Value::integer(1),
       Value::string("http://"),
       {"About App", "Parameters…", "-", "Quit App"},
       {"App Help", "Website"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name replaces "%@" in the menu titles, as the expected "About App" and "App Help" show.
    Value::DictionaryT settings{{"name", Value::string("App")}};
    // Parameters 0 or absent removes both "Parameters…" and the separator that follows it.
    if (!c.parameters.isNull()) settings["zediravi.ov.parameters"] = c.parameters;
    Value::DictionaryT info;
    // A 6-character helpURL loses the "%@ Help" item, while a 7-character one keeps it; "Website"
    // stays in every row.
    if (!c.helpURL.isNull()) info["helpURL"] = c.helpURL;
    writeBundle(settings, true, Value::dictionary(info));
    awake();
    NSMenu* menu = NSApp()->mainMenu();
    EXPECT_EQ(titles(menu->itemAtIndex(0)->submenu()), c.appItems);
    EXPECT_EQ(titles(menu->itemWithTitle("Help")->submenu()), c.helpItems);
    releaseController();
  }
}

TEST_F(RunnerSetUp, FirstGeometryIsTheFramesOriginAndTheContentsSize) {
  system.titleBar = 22;
  writeBundle(
      {{"zediravi.ov.width", Value::integer(640)}, {"zediravi.ov.height", Value::integer(480)}});
  awake();
  const MutableDictionary& geometry = controller->_winDictInput;
  NSRect frame = controller->appWindow->frame();
  EXPECT_EQ(geometry.objectForKey("windowXPosition").doubleValue(), frame.origin.x);
  EXPECT_EQ(geometry.objectForKey("windowYPosition").doubleValue(), frame.origin.y);
  EXPECT_EQ(geometry.objectForKey("windowWidth").doubleValue(), 640);
  // The frame includes the title bar; the size handed to the composition does not.
  EXPECT_EQ(geometry.objectForKey("windowHeight").doubleValue(), 480);
  // The frame is 502 high (480 plus the 22-point title bar), while the geometry reports 480.
  EXPECT_EQ(frame.size.height, 480 + 22);
  // Stays at -1 because the render methods are replaced, so no frame ever sets it.
  EXPECT_EQ(controller->startTime.load(), -1.0);
  ASSERT_NE(controller->displayLink, nullptr);
  EXPECT_TRUE(CVDisplayLinkIsRunning(controller->displayLink));
  EXPECT_TRUE(controller->_appDictInput.objectForKey("applicationScreenConfiguration").isArray());
  ASSERT_NE(controller->renderer, nullptr);
  // The composition finds its resources beside the package.
  id patch = objc_send<id>(controller->renderer, sel_registerName("patch"));
  auto* userInfo = objc_send<MutableDictionary*>(patch, sel_registerName("userInfo"));
  EXPECT_EQ(userInfo->objectForKey(".options").objectForKey("compositionURL").stringValue(),
            "file://" + controller->packagePath);
}

// When only the multisample format is refused, the plain format is used but the multisampling flag
// stays set. A refused first context clears the flag as well. glEnable appears only when the flag
// is still set.
TEST_F(RunnerSetUp, MultisamplingFallsBackToThePlainFormat) {
  const std::vector<uint32_t> multisample{59, 55, 1, 56, 4, 73, 72, 5, 12, 24, 0};
  const std::vector<uint32_t> plain{73, 72, 5, 12, 24, 0};
  struct Case {
    const char* name;
    bool multisampling;
    bool refuseMultisampleFormat;
    int contextsToRefuse;
    std::vector<uint32_t> format;
    bool stillMultisampling;
  } cases[] = {
      {"granted", true, false, 0, multisample, true},
      {"format refused", true, true, 0, plain, true},
      {"first context refused", true, false, 1, plain, false},
      {"not asked for", false, false, 0, plain, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system.refuseMultisampleFormats = c.refuseMultisampleFormat;
    system.contextsToRefuse = c.contextsToRefuse;
    writeBundle({{"zediravi.ov.multisampling", Value::boolean(c.multisampling)}});
    // Cleared after writeBundle so that only this row's set-up calls are in the log.
    system.clearCallLog();
    awake();
    ASSERT_NE(controller->glContext, nullptr);
    ASSERT_NE(controller->pixelFormat, nullptr);
    EXPECT_EQ(controller->pixelFormat->attributes(), c.format);
    EXPECT_EQ(controller->multisampling, c.stillMultisampling);
    EXPECT_EQ(controller->cgl_ctx, controller->glContext->CGLContextObj());
    // The context last created is attached to the runner view.
    EXPECT_EQ(system.lastContext->view, static_cast<NSView*>(controller->runnerView));
    // The context's parameters, then its first clear, through the context itself.
    std::vector<std::string> contextCalls;
    for (const std::string& line : system.callLog())
      if (line.rfind("setValues", 0) == 0 || line.rfind("gl", 0) == 0) contextCalls.push_back(line);
    std::vector<std::string> expected{"setValues 1 222", "setValues 0 236", "glClearColor 0 0 0 0",
                                      "glClear 0x4100"};
    if (c.stillMultisampling) expected.push_back("glEnable 0x809d");
    EXPECT_EQ(contextCalls, expected);
    releaseController();
  }
}

TEST_F(RunnerSetUp, NoContextEvenOnThePlainFormatEndsThePlayer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  writeBundle({});
  system.contextsToRefuse = 2;
  // The child must exit with status 1, with that message on stderr.
  EXPECT_EXIT(awake(), testing::ExitedWithCode(1), "Failed to create OpenGL Context");
}

struct RecordingFades : DisplayFadeProvider {
  void fade(float seconds, float startBlend, float endBlend, float, float, float,
            bool synchronous) override {
    // Records the duration, the start and end blends, and synchronous as 1 or 0; the colour
    // arguments are ignored.
    fades.push_back({seconds, startBlend, endBlend, synchronous ? 1.0f : 0.0f});
  }
  std::vector<std::array<float, 4>> fades;
};

TEST_F(RunnerSetUp, OnlyAScreenCoveringStartFadesInAndReleasesItsReservation) {
  struct Case {
    const char* name;
    Value::DictionaryT settings;
    std::vector<std::array<float, 4>> fades;
  } cases[] = {
      {"covering, fade asked",
       {{"zediravi.ov.screen", Value::integer(1)}, {"zediravi.ov.fadeInOut", Value::boolean(true)}},
       {{0.3f, 0, 1, 1}, {0.5f, 1, 0, 1}}},
      {"covering, no fade asked", {{"zediravi.ov.screen", Value::integer(1)}}, {}},
      {"windowed, fade asked", {{"zediravi.ov.fadeInOut", Value::boolean(true)}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFades provider;
    setDisplayFadeProvider(&provider);
    writeBundle(c.settings);
    awake();
    EXPECT_EQ(provider.fades, c.fades);
    // Whatever happened, no reservation is left behind for the fade at quit.
    CGDisplayFadeReservationToken token;
    // Acquiring succeeds only if set-up has no reservation still held.
    ASSERT_EQ(CGAcquireDisplayFadeReservation(15, &token), kCGErrorSuccess);
    CGReleaseDisplayFadeReservation(token);
    setDisplayFadeProvider(nullptr);
    releaseController();
  }
}

// The engine's initialiser replaced for one test: raises the first `raises` times.
int rendererRaises = 0;
// Counts every call, including those that raise.
int rendererInits = 0;
// The engine's own initialiser, kept so successful attempts can be forwarded to it.
IMP engineRendererInit = nullptr;
id raisingInit(id self, SEL sel, CGLContextObject* ctx, CGLPixelFormatObject* fmt,
               CGColorSpace* space, id composition) {
  ++rendererInits;
  // Post-decrement: with rendererRaises at 1, the first call sees 1 and raises; the second sees 0
  // and forwards.
  if (rendererRaises-- > 0) {
    // The object is released before raising, because no caller will get it back to release.
    objc_release(self);
    throw NSException(NSInvalidArgumentException, "no graph");
  }
  return reinterpret_cast<RendererInitIMP>(engineRendererInit)(self, sel, ctx, fmt, space,
                                                               composition);
}

TEST_F(RunnerSetUp, ARendererThatRaisesIsRetriedOnceThenDoneWithout) {
  Method init = class_getInstanceMethod(
      objc_getClass("QCRenderer"),
      sel_registerName("initWithCGLContext:pixelFormat:colorSpace:composition:"));
  engineRendererInit = method_setImplementation(init, imp_cast(&raisingInit));
  // Listed in `replaced`, so TearDown restores the engine's initialiser.
  replaced.push_back({init, engineRendererInit});
  struct Case {
    const char* name;
    int raises;
    bool renderer;
    bool retried;
  } cases[] = {
      {"first attempt", 0, true, false},
      {"second attempt", 1, true, true},
      {"neither", 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rendererRaises = c.raises;
    rendererInits = 0;
    writeBundle({});
    // Captures only awake()'s output, so each row checks its own messages.
    testing::internal::CaptureStderr();
    awake();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rendererInits, c.retried ? 2 : 1);
    EXPECT_EQ(controller->renderer != nullptr, c.renderer);
    EXPECT_EQ(log.find(kMessageRendererRetry) != std::string::npos, c.retried) << log;
    EXPECT_EQ(log.find(kMessageRendererFailed) != std::string::npos, !c.renderer) << log;
    // Set-up goes on either way: the window shows and the link runs.
    EXPECT_TRUE(controller->appWindow->isVisible());
    ASSERT_NE(controller->displayLink, nullptr);
    EXPECT_TRUE(CVDisplayLinkIsRunning(controller->displayLink));
    releaseController();
  }
}

}  // namespace
