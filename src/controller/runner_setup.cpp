// The controller's set-up from the window settings on. The order is the one the composition
// and the user can observe: the window exists before the render method is chosen, the renderer
// before the menus and observers, and the display link starts last, so that nothing renders
// before every value the frame path reads has been taken.
#include "controller/runner_setup.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "controller/input_persistence.h"
#include "controller/parameters_window.h"
#include "controller/runner_controller.h"
#include "package/player_settings.h"
#include "platform/coregraphics.h"
#include "playback/host_state.h"
#include "playback/live_source.h"
#include "playback/render_pass.h"
#include "views/runner_view.h"
#include "views/runner_window.h"

// Height of the title bar in points, set by takeWindowMetrics; it is zero until then.
float titleBarHeight = 0;
// Window levels in the order desktop, normal, floating, screen saver, shielding, filled by
// takeWindowMetrics.
std::array<int32_t, 5> windowLevels{};

namespace {

// A hardware, double-buffered format with a 24-bit depth buffer that does not fall back onto
// another renderer; the first list also asks for four samples.
const std::vector<uint32_t> kMultisampleAttributes{NSOpenGLPFAMultisample,
                                                   NSOpenGLPFASampleBuffers,
                                                   1,
                                                   NSOpenGLPFASamples,
                                                   4,
                                                   NSOpenGLPFAAccelerated,
                                                   72,  // no recovery
                                                   NSOpenGLPFADoubleBuffer,
                                                   NSOpenGLPFADepthSize,
                                                   24,
                                                   0};
// The same request without the multisample entries. It is the fallback both for a missing
// multisample format and for a context that cannot be made on one.
const std::vector<uint32_t> kPlainAttributes{NSOpenGLPFAAccelerated, 72, NSOpenGLPFADoubleBuffer,
                                             NSOpenGLPFADepthSize,   24, 0};

constexpr int kBackingStoreBuffered = 2;
// Seconds the display fade reservation may be held; it spans the fade to black here and the fade
// back at the end of set-up.
constexpr float kMaximumFadeReservation = 15.0f;
// GL constants for the first clear (the player calls no GL itself).
constexpr uint32_t kGLColorBufferBit = 0x4000;
constexpr uint32_t kGLDepthBufferBit = 0x0100;
constexpr uint32_t kGLMultisample = 0x809D;

// Caches the implementations the frame path calls directly, looked up on the classes rather than
// on instances, so each frame skips the message lookup.
void takeRemainingFramePathImplementations() {
  eventClass = objc_getClass("NSEvent");
  mouseLocationFn = methodForSelector(eventClass, ZZ_SEL("mouseLocation"));
  flushBufferFn =
      instanceMethodForSelector(objc_getClass("NSOpenGLContext"), ZZ_SEL("flushBuffer"));
  rendererRenderFn = reinterpret_cast<RenderAtTimeIMP>(
      instanceMethodForSelector(objc_getClass("QCRenderer"), ZZ_SEL("renderAtTime:arguments:")));
}

void takeWindowMetrics() {
  NSRect content =
      NSWindow::contentRectForFrameRect(NSMakeRect(0, 0, 100, 100), NSTitledWindowMask);
  // The title bar is what a 100 by 100 frame loses to its content: a content rectangle 78 high
  // gives 22.
  titleBarHeight = static_cast<float>(100.0 - content.size.height);
  windowLevels = {CGWindowLevelForKey(kCGDesktopWindowLevelKey),
                  CGWindowLevelForKey(kCGNormalWindowLevelKey),
                  CGWindowLevelForKey(kCGFloatingWindowLevelKey),
                  CGWindowLevelForKey(kCGScreenSaverWindowLevelKey), CGShieldingWindowLevel()};
}

// Takes the multisampled format only when multisampling is set, and the plain one otherwise or
// when that format is unavailable. If no context comes from it, the plain format is rebuilt,
// multisampling cleared and one more context tried; failing that ends the player.
void createDrawingContext(RunnerController* self) {
  if (self->multisampling)
    self->pixelFormat = NSOpenGLPixelFormat::initWithAttributes(kMultisampleAttributes);
  if (!self->pixelFormat)
    self->pixelFormat = NSOpenGLPixelFormat::initWithAttributes(kPlainAttributes);
  self->glContext = NSOpenGLContext::initWithFormat(self->pixelFormat.get(), nullptr);
  if (self->glContext == nullptr) {
    // Some systems offer a multisampled format they then cannot make a context for.
    self->pixelFormat = NSOpenGLPixelFormat::initWithAttributes(kPlainAttributes);
    // Cleared so that the multisample enable in setUpWindowAndRenderer is skipped for this plain
    // context.
    self->multisampling = false;
    self->glContext = NSOpenGLContext::initWithFormat(self->pixelFormat.get(), nullptr);
    if (self->glContext == nullptr) {
      logLocalized(kMessageContextFailed);
      terminateWithFailure(self);
    }
  }
  // Swaps wait for the refresh; the picture's alpha may show through the window.
  self->glContext->setValues(1, NSOpenGLCPSwapInterval);
  self->glContext->setValues(0, NSOpenGLCPSurfaceOpacity);
}

// Where the window starts: a screen frame, the content size, whether the window covers that
// screen, and a fade reservation that is valid only while the display is faded to black.
struct StartPlace {
  NSRect screen;
  NSSize content;
  bool coversScreen = false;
  CGDisplayFadeReservationToken fade = kCGDisplayFadeReservationInvalidToken;
};

// A screen setting means full-screen on that screen at its frame size. Without one, the window
// uses the main screen and the width and height settings.
StartPlace chooseStartPlace(const RunnerController* self) {
  StartPlace place;
  std::vector<NSScreen> screens = NSScreen::screens();
  std::optional<int> n = screenSetting(self->compositionDict);
  if (n && !screens.empty()) {
    // The setting counts from one and is clamped to the last screen: a setting of 3 with two
    // screens picks index 1.
    size_t index = std::min(static_cast<size_t>(*n - 1), screens.size() - 1);
    place.screen = screens[index].frame;
    place.content = NSSize{static_cast<float>(place.screen.size.width),
                           static_cast<float>(place.screen.size.height)};
    place.coversScreen = true;
    CGDisplayFadeReservationToken token;
    if (settingBool(self->compositionDict, Setting::FadeInOut) &&
        CGAcquireDisplayFadeReservation(kMaximumFadeReservation, &token) == kCGErrorSuccess) {
      // To black before the window appears; the fade back comes once it is shown.
      CGDisplayFade(token, 0.3f, 0.0f, 1.0f, 0, 0, 0, true);
      // Kept so that set-up can fade back and release it later. With no fade setting, or no
      // reservation granted, it stays invalid.
      place.fade = token;
    }
    return place;
  }
  if (std::optional<NSScreen> main = NSScreen::mainScreen()) place.screen = main->frame;
  place.content =
      NSSize{windowWidthSetting(self->compositionDict), windowHeightSetting(self->compositionDict)};
  return place;
}

// Centres the content on the screen: a 1440 by 900 screen at the origin with 640 by 480 content
// gives x = 720 - 320 = 400 and y = 450 - 240 = 210.
NSRect centredContent(const StartPlace& place) {
  float width = static_cast<float>(place.content.width);
  float height = static_cast<float>(place.content.height);
  float halfWidth = width * -0.5f;
  float halfHeight = height * -0.5f;
  return NSMakeRect(place.screen.origin.x + place.screen.size.width * 0.5 + halfWidth,
                    place.screen.origin.y + place.screen.size.height * 0.5 + halfHeight, width,
                    height);
}

// Picks the render method, and makes the window clear and non-opaque when the composition lacks
// the host protocol.
void chooseWindowLook(RunnerController* self) {
  if (!chooseRenderMethod(self, self->composition)) {
    // Without the protocol nothing could ever make the window transparent, so it starts so.
    self->appWindow->setBackgroundColor(ColorRGBA{0, 0, 0, 0});
    self->appWindow->setOpaque(false);
  }
}

// A throw on the first attempt brings one retry with a device RGB colour space; a second throw
// leaves the controller without a renderer.
void createRenderer(RunnerController* self) {
  // There are no system colour profiles here, so the first attempt has no colour space.
  CGColorSpaceRef colorSpace = nullptr;
  try {
    self->renderer = newRendererFor(self, self->composition, colorSpace);
  } catch (const std::exception&) {
    logLocalized(kMessageRendererRetry);
    CGColorSpaceRelease(colorSpace);
    colorSpace = CGColorSpaceCreateDeviceRGB();
    try {
      self->renderer = newRendererFor(self, self->composition, colorSpace);
    } catch (const std::exception& e) {
      // A composition that cannot be built twice over is a damaged one; the window still
      // shows, empty, rather than the player vanishing without a word.
      NSLog("%s", e.what());
      self->renderer = nullptr;
    }
  }
  // Also reached when the first attempt returns null without throwing, a case that gets no retry.
  if (self->renderer == nullptr) logLocalized(kMessageRendererFailed);
  CGColorSpaceRelease(colorSpace);

  // Without a renderer, the frame path's input and output functions are not taken.
  if (self->renderer != nullptr) takeRendererImplementations(self->renderer);
}

void trimMenus(const RunnerController* self) {
  NSMenu* mainMenu = NSApp()->mainMenu();
  if (mainMenu == nullptr) return;
  if (settingInt(self->compositionDict, Setting::Parameters) == 0) {
    // No parameters window: its command and the separator with it leave the application menu.
    if (NSMenuItem* app = mainMenu->itemAtIndex(0); app && app->submenu()) {
      // Index 2 goes before index 1, so the second removal still hits the item that was at index
      // 1.
      app->submenu()->removeItemAtIndex(2);
      app->submenu()->removeItemAtIndex(1);
    }
  }
  // Shorter than "http://" cannot be an address worth opening.
  Value help = NSBundle::mainBundle()->infoDictionary().objectForKey("helpURL");
  if (utf16Length(help.stringValue()) <= 6) {
    // Drops the first Help item when the bundle's helpURL is six UTF-16 units or shorter.
    if (NSMenuItem* item = mainMenu->itemWithTitle("Help"); item && item->submenu())
      item->submenu()->removeItemAtIndex(0);
  }
}

void tellCompositionWhereItLives(const RunnerController* self) {
  if (self->renderer != nullptr) setCompositionLocation(self->renderer, self->packagePath);
}

// startTime is reset before the link starts, so it is in place before any callback. If no link can
// be created, displayLink stays null and nothing starts.
void startDisplayLink(RunnerController* self) {
  if (CVDisplayLinkCreateWithCGDisplay(CGMainDisplayID(), &self->displayLink) == kCVReturnSuccess)
    CVDisplayLinkSetOutputCallback(self->displayLink, &frameCallback, self);
  else
    self->displayLink = nullptr;
  self->startTime = -1.0;
  if (self->displayLink) CVDisplayLinkStart(self->displayLink);
}

}  // namespace

// Allocates a bare QCRenderer and initialises it on cgl_ctx, so cgl_ctx must already be taken; an
// exception from the initialiser reaches the caller.
id newRendererFor(RunnerController* self, id composition, CGColorSpaceRef colorSpace) {
  id renderer = class_createInstance(objc_getClass("QCRenderer"));
  return objc_send<id, CGLContextObject*, CGLPixelFormatObject*, CGColorSpace*, id>(
      renderer, ZZ_SEL("initWithCGLContext:pixelFormat:colorSpace:composition:"), self->cgl_ctx,
      reinterpret_cast<CGLPixelFormatObject*>(self->pixelFormat.get()), colorSpace, composition);
}

// Looked up on this renderer object; the pointers then stand in for setValue:forInputKey: and
// valueForOutputKey:.
void takeRendererImplementations(id renderer) {
  setValueForInputKeyFn = reinterpret_cast<SetValueForInputKeyIMP>(
      methodForSelector(renderer, ZZ_SEL("setValue:forInputKey:")));
  valueForOutputKeyFn =
      reinterpret_cast<ValueForKeyIMP>(methodForSelector(renderer, ZZ_SEL("valueForOutputKey:")));
}

// Both render selectors are resolved on the controller's own class, not on the composition; the
// result tells whether the composition lists the host protocol.
bool chooseRenderMethod(RunnerController* self, id composition) {
  bool speaksProtocol = static_cast<QCComposition*>(composition)
                            ->protocols()
                            .containsObject(Value::string(ZZHostProtocol));
  renderSel = speaksProtocol ? ZZ_SEL("renderAtTime:") : ZZ_SEL("renderWithoutProtocolAtTime:");
  renderFn = instanceMethodForSelector(object_getClass(self), renderSel);
  return speaksProtocol;
}

void setCompositionLocation(id renderer, const std::string& path) {
  id patch = objc_send<id>(renderer, ZZ_SEL("patch"));
  auto* userInfo = objc_send<MutableDictionary*>(patch, ZZ_SEL("userInfo"));
  if (userInfo == nullptr) return;
  MutableDictionary options =
      MutableDictionary::dictionaryWithDictionary(userInfo->objectForKey(".options"));
  options.setObject(Value::string("file://" + path), "compositionURL");
  userInfo->setObject(options.copy(), ".options");
}

void setUpWindowAndRenderer(RunnerController* self) {
  takeRemainingFramePathImplementations();
  takeWindowMetrics();
  createDrawingContext(self);

  self->runnerView =
      static_cast<RunnerView*>(objc_sendClass<id>(objc_getClass("RunnerView"), ZZ_SEL("new")));
  // The view gets its controller before it becomes the window's content, and its queued-event
  // implementation is cached for the frame path.
  objc_send<void, id>(self->runnerView, ZZ_SEL("setController:"), self);
  nextQueuedEventFn = methodForSelector(self->runnerView, ZZ_SEL("nextQueuedEvent"));

  StartPlace place = chooseStartPlace(self);
  // Full-screen content is the screen frame itself; otherwise it is the settings' size centred on
  // the main screen.
  NSRect content = place.coversScreen ? place.screen : centredContent(place);
  self->appWindow =
      NSWindow::initWithContentRect(content, static_cast<uint64_t>(self->windowStyleMask),
                                    kBackingStoreBuffered, false, RunnerWindow::windowClass());
  NSWindow* window = self->appWindow;
  if (window == nullptr) {
    logLocalized(kMessageWindowFailed);
    terminateWithFailure(self);
  }
  // A covering window sits at the shielding level.
  if (place.coversScreen) window->setLevel(CGShieldingWindowLevel());
  // A frame the user left the window in last time comes back, in either start mode.
  if (std::string name = settingString(self->compositionDict, Setting::AutosaveName);
      !name.empty()) {
    window->setFrameUsingName(name);
    window->setFrameAutosaveName(name);
  }
  window->setMinSize(NSSize{80.0, 45.0});
  window->setAcceptsMouseMovedEvents(true);
  window->setContentView(self->runnerView);
  window->setDelegate(self);
  // Closing does not release the window, so appWindow stays valid after a close.
  window->setReleasedWhenClosed(false);

  chooseWindowLook(self);
  self->_aspectRatio = settingDouble(self->compositionDict, Setting::AspectRatio);
  // Zero means no constraint; a setting of 1.7778 locks the content to 1.7778 by 1.
  if (self->_aspectRatio != 0.0) window->setContentAspectRatio(NSSize{self->_aspectRatio, 1.0});

  // The context is attached to the content view and cgl_ctx taken before createRenderer, because
  // newRendererFor builds on cgl_ctx.
  self->glContext->setView(window->contentView());
  self->cgl_ctx = self->glContext->CGLContextObj();
  CGLClearColor(self->cgl_ctx, 0, 0, 0, 0);
  CGLClear(self->cgl_ctx, kGLColorBufferBit | kGLDepthBufferBit);
  // Enabled only while multisampling is still set after createDrawingContext.
  if (self->multisampling) CGLEnable(self->cgl_ctx, kGLMultisample);
  createRenderer(self);
  setUpParametersWindow(self, place.screen);
  restoreInputParameters(self);

  trimMenus(self);
  tellCompositionWhereItLives(self);
  self->_appDictInput.setObject(screenConfiguration(), "applicationScreenConfiguration");

  NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
  // Frame changes of this content view call updateRenderView:, and screen parameter changes from
  // any sender call screenConfigurationChanged:.
  center->addObserver(self, ZZ_SEL("updateRenderView:"), "NSViewFrameDidChangeNotification",
                      window->contentView());
  center->addObserver(self, ZZ_SEL("screenConfigurationChanged:"),
                      "NSApplicationDidChangeScreenParametersNotification", nullptr);

  window->makeKeyAndOrderFront(self);
  window->makeFirstResponder(self->runnerView);

  // Position comes from the outer frame and size from the content view, each stored as a
  // single-precision number.
  NSRect frame = window->frame();
  NSRect contentFrame = window->contentView()->frame;
  auto number = [](double v) { return Value::real(static_cast<float>(v)); };
  self->_winDictInput.setObject(number(frame.origin.x), "windowXPosition");
  self->_winDictInput.setObject(number(frame.origin.y), "windowYPosition");
  self->_winDictInput.setObject(number(contentFrame.size.width), "windowWidth");
  self->_winDictInput.setObject(number(contentFrame.size.height), "windowHeight");

  // Only when the screen was faded to black: the window is raised to the shielding level, the
  // display fades back over half a second, waiting until it is done, and the reservation is
  // released.
  if (place.fade != kCGDisplayFadeReservationInvalidToken) {
    window->setLevel(CGShieldingWindowLevel());
    CGDisplayFade(place.fade, 0.5f, 1.0f, 0.0f, 0, 0, 0, true);
    CGReleaseDisplayFadeReservation(place.fade);
  }

  startLiveSource(self);
  startDisplayLink(self);
}
