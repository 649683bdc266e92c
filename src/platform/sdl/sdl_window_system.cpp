// The window system on SDL2 + OpenGL (X11).
//
// Implemented:
//  [x] Screens: SDL displays in bottom-left coordinates, main (display 0) first, y flipped
//      against the main display's height; refresh rates per display for the display link.
//  [x] Windows: content position <-> frame (frame = content + the top border SDL reports,
//      0 without a window manager); borderless and resizable from the style mask; title;
//      opacity; min size; content aspect ratio (enforced on the user's resizes); show, hide,
//      raise; key window from focus events.
//  [x] Levels: the number is kept on the window; the window manager gets the EWMH state
//      _NET_WM_STATE_BELOW at the desktop level and under it, _NET_WM_STATE_ABOVE above
//      normal, neither in between (x11_window_state.cpp), asked for again when a hidden window
//      shows. Only the desktop level itself is kept below: the parameters window, one level
//      above a player window at the desktop level, belongs among the ordinary windows, where
//      the user can reach it.
//  [x] A view's full-screen mode: SDL's desktop full screen (_NET_WM_STATE_FULLSCREEN) on the
//      screen asked for, above everything, no title bar; back to the frame and level asked for
//      meanwhile. The program hears of both frames at once, as for setFrame.
//  [x] A window without a title is named after the program (the bundle) on the desktop; the
//      window's own title stays empty.
//  [x] Click-through (setIgnoresMouseEvents): an empty XShape input region.
//  [x] Pointer hiding: SDL_ShowCursor, which hides it over this program's windows only; X11
//      lets no client hide it over the others'.
//  [x] Delegate notifications for the program's own setFrame and for the user's moves and
//      resizes (window events); windowShouldClose:/windowWillClose: for the close button, and
//      applicationShouldTerminateAfterLastWindowClosed: after it.
//  [x] GL: GLX on an X connection of its own (glx_connection.cpp), so that the display link's
//      swaps never wake the event loop; SDL makes the windows with the chosen visual and never
//      loads GL. One configuration for the process (double buffer, RGBA8, depth 24, 4x
//      multisample when the server has such a visual), GL 3.3 core contexts (shared when
//      asked), current on the calling thread, swap interval through GLX swap control,
//      flushBuffer = glXSwapBuffers.
//  [x] Transparency: when GLX offers a depth-32 visual, every window has it, so a compositing
//      desktop shows the picture's alpha; the multisampled variant is taken when there is one,
//      else multisampling gives way to transparency. The alpha is set to 1 just before each
//      swap unless both the window and the context's surface are not opaque.
//  [x] Display fades: the CRTCs' gamma ramps through XRandR (xrandr_display_fade.cpp).
//  [x] Events: keys (characters from text input paired with the key-down, the platform's
//      private-use characters for arrows, function and editing keys, the platform's key codes),
//      modifier changes, mouse buttons, moves and drags, wheel; delivered by selector: keys to
//      the key window's first responder (the content view when there is none), mouse events to
//      the deepest view under the pointer that handles them (hit-testing through the view
//      tree), drags and the release to the view that took the press. Menu key equivalents
//      (Ctrl+key, F-keys) go to the application first.
//  [x] The pointer's place (mouseLocation, the popup, drops): from our windows' motion events
//      while it is over one of them, asked of the server while it is elsewhere; absolute motion
//      (XTEST, VNC, remote desktops, touch screens, tablets) counts like any other.
//  [x] Application hide: the application is hidden while every window the program shows is
//      minimised (by the window manager, the Minimize or Hide command), unhidden when one is
//      restored; a window the program hid itself is not minimised.
//  [x] File drops: one array per drop to the deepest view under the pointer registered for
//      file names, else the content view (draggingEntered:, prepareForDragOperation:,
//      performDragOperation:), offered as generic|copy.
//  [x] Panels: a utility panel (NSUtilityWindowMask) is an EWMH utility window kept out of
//      the taskbar and transient for the application's first ordinary window, so the window
//      manager keeps it above that window; it never becomes main. The heads-up look is the
//      panel's content's; made not opaque, its alpha shows on a compositing desktop.
//      makeKeyWindow asks the window manager to activate the window.
//  [x] The display: the GL connection is the process's first, so a display that cannot be had
//      is reported as such; SDL is held to its X11 driver. A server that goes away ends the
//      player with one line and status 1 (display_loss.cpp).
//  [x] The event loop waits in SDL_WaitEventTimeout for the run loop's next timer; other
//      threads wake it with an SDL user event.
// Not implemented on this system (yet):
//  [ ] Shadow and background colour: kept on the window, not carried out. X11 has no portable
//      shadow control (the window manager or a compositor draws shadows, if at all), and the
//      picture covers the whole view, so a background colour would never show.
//  [ ] Miniaturise and zoom: the window contract has no such requests yet.
//  [ ] Hiding on deactivation: kept on the window, never carried out (the player asks for NO).
//  [x] Gestures: two-finger touches (SDL's finger and multi-gesture events, XInput 2 touch
//      devices) become begin/magnify/rotate/end gesture events (appkit/touch_gestures.cpp) for
//      the window under the pointer.
//  [ ] Mouse entered/exited, tablets, swipes and the touches themselves: SDL gives no tracking
//      areas, tablet pressure or proximity, and no swipe recognition here.
//  [ ] Pixel formats are not per context: GLX needs the window's visual to match the context,
//      and windows exist before their contexts, so every window and context uses the one
//      format chosen at start-up; formats asking for more than it are refused.
//  [ ] The title bar height is asked of the window manager at start (_NET_REQUEST_FRAME_EXTENTS);
//      one without that request leaves it unknown until a titled window has been shown: it
//      reads 0 and the window's frame is corrected (with notifications) when it is shown.
#include "platform/sdl/sdl_window_system.h"
#include "platform/appkit/touch_gestures.h"
#include "platform/sdl/display_loss.h"
#include "platform/sdl/gl_state.h"
#include "platform/sdl/glx_connection.h"
#include "platform/sdl/popup_menu.h"
#include "platform/sdl/xrandr_display_fade.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/coregraphics.h"
#include "platform/corevideo.h"
#include "platform/opengl.h"
#include "platform/sdl/x11_window_state.h"

namespace {

// Modifier flags as the platform numbers them (EventData::modifierFlags).
enum : uint64_t {
  kModifierCapsLock = 1u << 16,
  kModifierShift = 1u << 17,
  kModifierControl = 1u << 18,
  kModifierOption = 1u << 19,
  kModifierCommand = 1u << 20,
  kModifierNumericPad = 1u << 21,
  kModifierFunction = 1u << 23,
};

uint64_t modifierFlags(Uint16 mod) {
  uint64_t flags = 0;
  if (mod & KMOD_CAPS) flags |= kModifierCapsLock;
  if (mod & KMOD_SHIFT) flags |= kModifierShift;
  if (mod & KMOD_CTRL) flags |= kModifierControl;
  if (mod & KMOD_ALT) flags |= kModifierOption;
  if (mod & KMOD_GUI) flags |= kModifierCommand;
  return flags;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Keys without text: the characters the platform gives them (private-use for arrows, function
// and editing keys) and its virtual key codes.
struct SpecialKey {
  SDL_Keycode key;
  char32_t character;
  uint16_t keyCode;
  const char* keyEquivalent;  // how a menu names the key, or null
};
constexpr SpecialKey kSpecialKeys[] = {
    {SDLK_UP, 0xF700, 126, nullptr},       {SDLK_DOWN, 0xF701, 125, nullptr},
    {SDLK_LEFT, 0xF702, 123, nullptr},     {SDLK_RIGHT, 0xF703, 124, nullptr},
    {SDLK_F1, 0xF704, 122, "F1"},          {SDLK_F2, 0xF705, 120, "F2"},
    {SDLK_F3, 0xF706, 99, "F3"},           {SDLK_F4, 0xF707, 118, "F4"},
    {SDLK_F5, 0xF708, 96, "F5"},           {SDLK_F6, 0xF709, 97, "F6"},
    {SDLK_F7, 0xF70A, 98, "F7"},           {SDLK_F8, 0xF70B, 100, "F8"},
    {SDLK_F9, 0xF70C, 101, "F9"},          {SDLK_F10, 0xF70D, 109, "F10"},
    {SDLK_F11, 0xF70E, 103, "F11"},        {SDLK_F12, 0xF70F, 111, "F12"},
    {SDLK_DELETE, 0xF728, 117, nullptr},   {SDLK_HOME, 0xF729, 115, nullptr},
    {SDLK_END, 0xF72B, 119, nullptr},      {SDLK_PAGEUP, 0xF72C, 116, nullptr},
    {SDLK_PAGEDOWN, 0xF72D, 121, nullptr}, {SDLK_ESCAPE, 0x1B, 53, nullptr},
    {SDLK_RETURN, 0x0D, 36, nullptr},      {SDLK_KP_ENTER, 0x03, 76, nullptr},
    {SDLK_TAB, 0x09, 48, nullptr},         {SDLK_BACKSPACE, 0x7F, 51, nullptr},
    {SDLK_SPACE, 0x20, 49, nullptr},
};

const SpecialKey* specialKey(SDL_Keycode key) {
  for (const SpecialKey& k : kSpecialKeys)
    if (k.key == key) return &k;
  return nullptr;
}

// The platform's key codes follow the physical layout, as scancodes do.
uint16_t platformKeyCode(const SDL_Keysym& sym) {
  if (const SpecialKey* k = specialKey(sym.sym)) return k->keyCode;
  static const std::unordered_map<int, uint16_t> codes = {
      {SDL_SCANCODE_A, 0},          {SDL_SCANCODE_S, 1},           {SDL_SCANCODE_D, 2},
      {SDL_SCANCODE_F, 3},          {SDL_SCANCODE_H, 4},           {SDL_SCANCODE_G, 5},
      {SDL_SCANCODE_Z, 6},          {SDL_SCANCODE_X, 7},           {SDL_SCANCODE_C, 8},
      {SDL_SCANCODE_V, 9},          {SDL_SCANCODE_B, 11},          {SDL_SCANCODE_Q, 12},
      {SDL_SCANCODE_W, 13},         {SDL_SCANCODE_E, 14},          {SDL_SCANCODE_R, 15},
      {SDL_SCANCODE_Y, 16},         {SDL_SCANCODE_T, 17},          {SDL_SCANCODE_1, 18},
      {SDL_SCANCODE_2, 19},         {SDL_SCANCODE_3, 20},          {SDL_SCANCODE_4, 21},
      {SDL_SCANCODE_6, 22},         {SDL_SCANCODE_5, 23},          {SDL_SCANCODE_EQUALS, 24},
      {SDL_SCANCODE_9, 25},         {SDL_SCANCODE_7, 26},          {SDL_SCANCODE_MINUS, 27},
      {SDL_SCANCODE_8, 28},         {SDL_SCANCODE_0, 29},          {SDL_SCANCODE_RIGHTBRACKET, 30},
      {SDL_SCANCODE_O, 31},         {SDL_SCANCODE_U, 32},          {SDL_SCANCODE_LEFTBRACKET, 33},
      {SDL_SCANCODE_I, 34},         {SDL_SCANCODE_P, 35},          {SDL_SCANCODE_L, 37},
      {SDL_SCANCODE_J, 38},         {SDL_SCANCODE_APOSTROPHE, 39}, {SDL_SCANCODE_K, 40},
      {SDL_SCANCODE_SEMICOLON, 41}, {SDL_SCANCODE_BACKSLASH, 42},  {SDL_SCANCODE_COMMA, 43},
      {SDL_SCANCODE_SLASH, 44},     {SDL_SCANCODE_N, 45},          {SDL_SCANCODE_M, 46},
      {SDL_SCANCODE_PERIOD, 47},    {SDL_SCANCODE_GRAVE, 50},      {SDL_SCANCODE_LSHIFT, 56},
      {SDL_SCANCODE_RSHIFT, 60},    {SDL_SCANCODE_LCTRL, 59},      {SDL_SCANCODE_RCTRL, 62},
      {SDL_SCANCODE_LALT, 58},      {SDL_SCANCODE_RALT, 61},       {SDL_SCANCODE_LGUI, 55},
      {SDL_SCANCODE_RGUI, 54},      {SDL_SCANCODE_CAPSLOCK, 57},
  };
  auto it = codes.find(sym.scancode);
  return it == codes.end() ? 0 : it->second;
}

bool isModifierKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_CAPSLOCK:
      return true;
    default:
      return false;
  }
}

// Characters a key gives when no text input came with it (Ctrl held, key up, special keys).
std::string keyCharacters(const SDL_Keysym& sym) {
  if (const SpecialKey* k = specialKey(sym.sym)) return utf8(k->character);
  if (sym.sym >= 0x21 && sym.sym < 0x7F) {
    char c = static_cast<char>(sym.sym);
    bool upper = ((sym.mod & KMOD_SHIFT) != 0) != ((sym.mod & KMOD_CAPS) != 0);
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::string(1, c);
  }
  return {};
}

const char* selectorForType(int type) {
  switch (type) {
    case NSEventTypeLeftMouseDown:
      return "mouseDown:";
    case NSEventTypeLeftMouseUp:
      return "mouseUp:";
    case NSEventTypeRightMouseDown:
      return "rightMouseDown:";
    case NSEventTypeRightMouseUp:
      return "rightMouseUp:";
    case NSEventTypeOtherMouseDown:
      return "otherMouseDown:";
    case NSEventTypeOtherMouseUp:
      return "otherMouseUp:";
    case NSEventTypeMouseMoved:
      return "mouseMoved:";
    case NSEventTypeLeftMouseDragged:
      return "mouseDragged:";
    case NSEventTypeRightMouseDragged:
      return "rightMouseDragged:";
    case NSEventTypeOtherMouseDragged:
      return "otherMouseDragged:";
    case NSEventTypeKeyDown:
      return "keyDown:";
    case NSEventTypeKeyUp:
      return "keyUp:";
    case NSEventTypeFlagsChanged:
      return "flagsChanged:";
    case NSEventTypeScrollWheel:
      return "scrollWheel:";
    case NSEventTypeBeginGesture:
      return "beginGestureWithEvent:";
    case NSEventTypeEndGesture:
      return "endGestureWithEvent:";
    case NSEventTypeMagnify:
      return "magnifyWithEvent:";
    case NSEventTypeRotate:
      return "rotateWithEvent:";
    default:
      return nullptr;
  }
}

// Refresh rates per display, read by display-link threads while the main thread refreshes them.
std::mutex refreshRatesMutex;
std::vector<double> refreshRates;

void measureRefreshRates() {
  std::vector<double> rates;
  int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode{};
    rates.push_back(SDL_GetCurrentDisplayMode(i, &mode) == 0 ? mode.refresh_rate : 0.0);
  }
  std::lock_guard lock(refreshRatesMutex);
  refreshRates = std::move(rates);
}

double displayRefreshRate(CGDirectDisplayID display) {
  std::lock_guard lock(refreshRatesMutex);
  return display < refreshRates.size() ? refreshRates[display] : 0.0;
}

}  // namespace

class SdlWindowPeer;
class SdlGLContextPeer;

class SdlWindowSystem final : public WindowSystem {
 public:
  bool open(std::string* error);

  std::vector<NSRect> screens() override;
  NSPoint mouseLocation() override;
  double titleBarHeight() override { return titleBar_; }
  std::unique_ptr<WindowPeer> createWindowPeer(NSWindow* window, NSRect frame,
                                               uint64_t styleMask) override;
  bool acceptsPixelFormat(const std::vector<uint32_t>& attributes) override;
  std::unique_ptr<GLContextPeer> createGLContextPeer(const std::vector<uint32_t>& attributes,
                                                     GLContextPeer* share) override;
  void runEventLoop() override;
  void wake() override;

  // Bottom-left y of a rectangle <-> SDL's top-left y; the same flip both ways.
  double flipY(double y, double height) { return mainScreenHeight() - (y + height); }
  double mainScreenHeight();
  // Takes the title bar height from a shown window once the window manager reports it.
  bool noteBorders(SDL_Window* window);
  void awaitBorders(SDL_Window* window);
  void bordersMayHaveChanged(SDL_Window* window);

  void addWindow(SdlWindowPeer* peer);
  void removeWindow(SdlWindowPeer* peer);
  SdlWindowPeer* windowFor(NSView* view);
  void addContext(SdlGLContextPeer* context) { contexts_.insert(context); }
  void removeContext(SdlGLContextPeer* context) { contexts_.erase(context); }
  SDL_Window* helperWindow() const { return helper_; }
  Window helperXWindow() const { return helperXWindow_; }
  // Whether windows have an alpha channel the desktop composites (a 32-bit visual).
  bool hasTransparentVisual() const { return glx_.hasAlphaVisual(); }
  GlxConnection& glx() { return glx_; }

 private:
  void handle(const SDL_Event& event);
  void handleWindowEvent(const SDL_WindowEvent& event);
  bool resizePending(Uint32 windowID);
  void handleKey(const SDL_KeyboardEvent& event);
  void handleText(const SDL_TextInputEvent& event);
  void handleMouseButton(const SDL_MouseButtonEvent& event);
  void handleMouseMotion(const SDL_MouseMotionEvent& event);
  void handleWheel(const SDL_MouseWheelEvent& event);
  void handleDrop(const SDL_DropEvent& event);
  void deliverGesture(std::vector<EventData> events);
  bool performKeyEquivalent(const SDL_Keysym& sym, const std::string& characters);
  void deliver(SdlWindowPeer* peer, EventData data, bool toFirstResponder);
  SdlWindowPeer* peerForID(Uint32 windowID);
  // Window and application notifications to the delegates, as the platform sends them.
  void notifyWindow(NSWindow* window, const char* selector, const char* name);
  void notifyApplication(const char* selector, const char* name);
  static bool canBecomeMain(NSWindow* window);
  bool allShownWindowsMinimised();
  bool focusMovesToOwnWindow(Uint32 losingWindowID);
  id mouseTarget(SdlWindowPeer* peer, const EventData& data, SEL sel);
  SdlWindowPeer* panelOwner();
  void refreshMouse();

  static constexpr int kDepthSize = 24;
  SDL_Window* helper_ = nullptr;  // a hidden window to create contexts against
  static constexpr int kWantedSamples = 4;
  GlxConnection glx_;
  Window helperXWindow_ = 0;
  TouchGestures gestures_;
  bool active_ = false;  // one of our windows has the focus
  bool hidden_ = false;  // every shown window of ours is minimised
  Uint32 wakeEvent_ = 0;
  std::atomic<bool> wakePending_{false};
  double titleBar_ = 0;
  std::unordered_map<Uint32, SdlWindowPeer*> windows_;
  std::unordered_set<SdlGLContextPeer*> contexts_;
  std::unordered_map<int, std::string> keyDownText_;  // by scancode, for the key-up
  std::vector<std::string> droppedFiles_;
  // The view that took the last mouse press, and its window: it gets the drags and the release.
  StrongRef<NSView> pressedView_;
  Uint32 pressedWindowID_ = 0;
  SDL_Point pointer_{0, 0};  // in SDL's (top-left) desktop coordinates; main thread
  std::mutex mouseMutex_;
  NSPoint mouse_;  // the pointer in the program's coordinates, for any thread
};

namespace {
SdlWindowSystem* theSystem = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Windows

namespace {

Window xWindowOf(SDL_Window* sdl) { return x11WindowId(sdl); }

// Errors about a window or drawable that is already gone are expected and passed over; any
// other is logged, once per kind of request and error, and playing goes on.
int survivableXError(Display* display, XErrorEvent* event) {
  if (event->error_code == BadWindow || event->error_code == BadDrawable) return 0;
  static std::mutex mutex;
  static std::set<std::pair<int, int>> seen;
  {
    std::lock_guard lock(mutex);
    if (!seen.insert({event->request_code, event->error_code}).second) return 0;
  }
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  NSLog("Zidazuvad: X error %s (request %d.%d)", text, event->request_code, event->minor_code);
  return 0;
}

// What the desktop calls a window without a title (taskbars, window lists, the frame): the
// program's name, which is the bundle's, rather than the window manager's "Unnamed Window".
const char* untitledName() { return program_invocation_short_name; }

}  // namespace

class SdlWindowPeer final : public WindowPeer {
 public:
  SdlWindowPeer(SdlWindowSystem* system, NSWindow* window, SDL_Window* sdl, uint64_t styleMask)
      : system_(system),
        window_(window),
        sdl_(sdl),
        styleMask_(styleMask),
        xWindow_(xWindowOf(sdl)),
        titleBarAtPlacement_(system->titleBarHeight()) {
    system_->addWindow(this);
  }
  ~SdlWindowPeer() override {
    system_->removeWindow(this);
    SDL_DestroyWindow(sdl_);
  }

  SDL_Window* sdl() const { return sdl_; }
  Window xWindow() const { return xWindow_; }
  NSWindow* window() const { return window_; }

  void setFrame(NSRect frame, bool, bool) override {
    // The delegate may change the size in windowWillResize:toSize:; the system then gets what
    // the window settled on.
    window_->systemDidChangeFrame(frame);
    applyFrame(window_->frame());
  }

  // The frame SDL reports now, after the user (or the window manager) moved or sized it.
  void syncFromSystem() {
    // A hidden window's position is what the window manager left when it let go of it (the
    // frame's, not the content's); the program's frame stays the truth until it shows again.
    if (SDL_GetWindowFlags(sdl_) & SDL_WINDOW_HIDDEN) return;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(sdl_, &x, &y);
    SDL_GetWindowSize(sdl_, &w, &h);
    NSRect content = NSMakeRect(x, system_->flipY(y, h), w, h);
    NSRect frame = NSWindow::frameRectForContentRect(content, shownStyleMask());
    if (frame == window_->frame()) return;
    window_->systemDidChangeFrame(frame);
    if (window_->frame() != frame) applyFrame(window_->frame());
  }

  // The user's resize, held to the content aspect ratio before anyone hears of it.
  void userResized() {
    int width = 0, height = 0;
    SDL_GetWindowSize(sdl_, &width, &height);
    if (aspect_.width > 0 && aspect_.height > 0 && !fullScreen_) {
      int wanted = static_cast<int>(std::lround(width * aspect_.height / aspect_.width));
      if (wanted != height && wanted > 0) SDL_SetWindowSize(sdl_, width, wanted);
    }
    syncFromSystem();
  }

  void setLevel(int64_t level) override {
    level_ = level;
    setStackingLayer(sdl_, level <= CGWindowLevelForKey(kCGDesktopWindowLevelKey)
                               ? StackingLayer::KeptBelow
                           : level > NSNormalWindowLevel ? StackingLayer::KeptAbove
                                                         : StackingLayer::Normal);
  }
  void setTitle(const std::string& title) override {
    SDL_SetWindowTitle(sdl_, title.empty() ? untitledName() : title.c_str());
  }
  void orderFront(bool makeKey) override {
    SDL_ShowWindow(sdl_);
    if (makeKey) SDL_RaiseWindow(sdl_);
    // Only a mapped window learns its borders, from a property the window manager sets soon
    // after; the frame then follows what the system says.
    system_->awaitBorders(sdl_);
    // The window manager forgets a window's layer when the window is hidden.
    if (level_ != NSNormalWindowLevel) setLevel(level_);
    // The window manager puts a newly mapped window's whole frame where the content was asked
    // for (SDL did not know the borders yet), and leaves a window it let go of where its frame
    // was. Now that SDL knows the borders it places the content where the program wants it.
    NSRect content = window_->frame();
    if (styleMask_ & NSTitledWindowMask)
      content.size.height -= placed_ ? system_->titleBarHeight() : titleBarAtPlacement_;
    placed_ = true;
    SDL_SetWindowPosition(
        sdl_, static_cast<int>(std::lround(content.origin.x)),
        static_cast<int>(std::lround(system_->flipY(content.origin.y, content.size.height))));
    syncFromSystem();
  }
  void orderOut() override { SDL_HideWindow(sdl_); }
  void makeKey() override { SDL_RaiseWindow(sdl_); }
  void miniaturize() override { SDL_MinimizeWindow(sdl_); }
  // The window goes when its owner releases it; until then it is only hidden, so that a
  // context drawing into it is never left with a destroyed drawable.
  void close() override { SDL_HideWindow(sdl_); }
  void setAlphaValue(double alpha) override {
    SDL_SetWindowOpacity(sdl_, static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  }
  void setOpaque(bool opaque) override { opaque_.store(opaque); }
  // Read by the thread that presents the window's picture.
  bool isOpaque() const { return opaque_.load(); }
  // Kept on the window only (see the checklist).
  void setBackgroundColor(ColorRGBA) override {}
  void setHasShadow(bool) override {}
  void setIgnoresMouseEvents(bool ignores) override { setInputTransparent(sdl_, ignores); }
  void setMinSize(NSSize size) override {
    NSRect content = NSWindow::contentRectForFrameRect(NSRect{{}, size}, styleMask_);
    SDL_SetWindowMinimumSize(sdl_, std::max(1, static_cast<int>(content.size.width)),
                             std::max(1, static_cast<int>(content.size.height)));
  }
  void setContentAspectRatio(NSSize ratio) override { aspect_ = ratio; }
  void setAcceptsMouseMovedEvents(bool) override {}

  void enterFullScreen(NSRect screen) override {
    fullScreen_ = true;
    // As for setFrame, SDL will not report what the program did itself.
    window_->systemDidChangeFrame(screen);
    // The window manager fills the screen the window is on.
    int display = displayShowing(screen);
    if (display >= 0 && SDL_GetWindowDisplayIndex(sdl_) != display)
      SDL_SetWindowPosition(sdl_, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                            SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    setStackingLayer(sdl_, StackingLayer::KeptAbove);
    SDL_SetWindowFullscreen(sdl_, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  void exitFullScreen(NSRect frame, int64_t level) override {
    fullScreen_ = false;
    SDL_SetWindowFullscreen(sdl_, 0);
    setLevel(level);
    window_->systemDidChangeFrame(frame);
    applyFrame(window_->frame());
  }

 private:
  // Covering the screen, the window has no title bar.
  uint64_t shownStyleMask() const { return fullScreen_ ? NSBorderlessWindowMask : styleMask_; }

  int displayShowing(NSRect screen) const {
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
      SDL_Rect b{};
      if (SDL_GetDisplayBounds(i, &b) == 0 &&
          NSMakeRect(b.x, system_->flipY(b.y, b.h), b.w, b.h) == screen)
        return i;
    }
    return -1;
  }

  void applyFrame(NSRect frame) {
    // The frame was laid out with the title bar height known now.
    titleBarAtPlacement_ = system_->titleBarHeight();
    NSRect content = NSWindow::contentRectForFrameRect(frame, styleMask_);
    int w = std::max(1, static_cast<int>(std::lround(content.size.width)));
    int h = std::max(1, static_cast<int>(std::lround(content.size.height)));
    SDL_SetWindowSize(sdl_, w, h);
    SDL_SetWindowPosition(sdl_, static_cast<int>(std::lround(content.origin.x)),
                          static_cast<int>(std::lround(system_->flipY(content.origin.y, h))));
  }

  SdlWindowSystem* system_;
  NSWindow* window_;
  SDL_Window* sdl_;
  uint64_t styleMask_;
  Window xWindow_;
  double titleBarAtPlacement_;
  bool placed_ = false;
  NSSize aspect_;
  int64_t level_ = NSNormalWindowLevel;
  bool fullScreen_ = false;
  std::atomic<bool> opaque_{true};
};

// ---------------------------------------------------------------------------------------------
// Drawing contexts

class SdlGLContextPeer final : public GLContextPeer, public CGLContextObject {
 public:
  SdlGLContextPeer(SdlWindowSystem* system, GLXContext context)
      : system_(system),
        context_(context),
        drawable_(system->helperXWindow()),
        drawableSize_(system->helperWindow()) {
    system_->addContext(this);
  }
  ~SdlGLContextPeer() override {
    system_->removeContext(this);
    if (CGLGetCurrentContext() == this) CGLSetCurrentContext(nullptr);
    system_->glx().destroyContext(context_);
  }
  GLXContext glxContext() const { return context_; }

  // GLContextPeer
  // The renderer releases the context after drawing; the swap needs it current on this thread.
  void flushBuffer() override {
    CurrentContextScope scope(this);
    if (!scope.ok()) return;
    // The picture's alpha reaches the desktop only through a surface that is not opaque in a
    // window that is not opaque.
    if (const SdlWindowPeer* peer = drawnWindow_.load();
        peer && (surfaceOpaque_.load() || peer->isOpaque()) && system_->hasTransparentVisual())
      fillAlpha();
    system_->glx().swap(drawable_.load());
  }
  void update() override { attach(); }
  void setView(NSView* view) override {
    view_ = view;
    attach();
  }
  CGLContextObject* CGLContextObj() override { return this; }
  void setViewport(int x, int y, int width, int height) override {
    CurrentContextScope scope(this);
    if (scope.ok()) glViewport(x, y, width, height);
  }

  // CGLContextObject
  bool makeCurrent() override { return system_->glx().makeCurrent(drawable_.load(), context_); }
  void clearCurrent() override { system_->glx().release(); }
  void flushDrawable() override { flushBuffer(); }
  void changeState(const CGLStateChange& change) override {
    CurrentContextScope scope(this);
    if (scope.ok()) applyGLStateChange(change);
  }
  void setValues(int value, int parameter) override {
    if (parameter == NSOpenGLCPSurfaceOpacity) {
      surfaceOpaque_.store(value != 0);
    } else if (parameter == NSOpenGLCPSwapInterval) {
      swapInterval_ = value;
      CurrentContextScope scope(this);
      if (scope.ok()) system_->glx().setSwapInterval(drawable_.load(), value);
    }
  }

  // The window it drew into is going: draw nowhere visible until it gets another.
  void windowGone(SDL_Window* window) {
    if (drawableSize_ != window) return;
    drawnWindow_.store(nullptr);
    drawable_.store(system_->helperXWindow());
    drawableSize_ = system_->helperWindow();
  }

 private:
  void attach() {
    SdlWindowPeer* peer = system_->windowFor(view_);
    SDL_Window* target = peer ? peer->sdl() : system_->helperWindow();
    drawnWindow_.store(peer);
    if (target == drawableSize_) return;
    drawableSize_ = target;
    drawable_.store(peer ? peer->xWindow() : system_->helperXWindow());
    CurrentContextScope scope(this);
    if (!scope.ok()) return;
    system_->glx().setSwapInterval(drawable_.load(), swapInterval_);
    // A context starts with the viewport of the drawable it was first made current with (the
    // 1 × 1 helper window); attached to a view it draws over the whole view, until the view's
    // frame changes and the player sets the viewport itself.
    int width = 0, height = 0;
    SDL_GetWindowSize(target, &width, &height);
    glViewport(0, 0, width, height);
  }

  // An opaque window on a visual with alpha must not let the desktop see through where the
  // picture is translucent: its alpha becomes 1 before the picture is shown. The picture's
  // colours stay as drawn.
  void fillAlpha() {
    GLboolean mask[4];
    GLfloat clear[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
  }

  SdlWindowSystem* system_;
  GLXContext context_;
  std::atomic<Window> drawable_;  // the X window drawn into, read by the drawing thread
  SDL_Window* drawableSize_;      // the same window for SDL's size queries; main thread
  std::atomic<const SdlWindowPeer*> drawnWindow_{nullptr};
  std::atomic<bool> surfaceOpaque_{true};
  int swapInterval_ = 1;
  NSView* view_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The system

bool SdlWindowSystem::open(std::string* error) {
  // Two threads talk to the server (the event loop and the display link), and a server that
  // goes away must end the player in one piece.
  XInitThreads();
  installDisplayLossHandler();
  // The GL connection is the first: it says whether there is a display at all, before SDL,
  // which would fall back to drawing nowhere (its offscreen driver) when X cannot be had. One
  // pixel format for every window and context (see the checklist), chosen there; SDL makes
  // every window with its visual and never loads GL itself.
  if (!glx_.open(kWantedSamples, error)) return false;
  // Tests and users click straight into a window that has just come up.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The application shell turns SIGINT and SIGTERM into terminate: itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Closing a window is the delegate's business, not a reason to quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A full-screen composition keeps playing while another window has the focus.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // Everything here is X11, whatever SDL_VIDEODRIVER says.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = std::string("SDL cannot use it: ") + SDL_GetError();
    return false;
  }
  // Xlib's own handler ends the process on any protocol error. A window can go between a
  // request naming it and the server reading it (SDL wakes its event loop by sending an event
  // to a window from another thread), which is no reason to stop playing.
  XSetErrorHandler(&survivableXError);
  wakeEvent_ = SDL_RegisterEvents(1);

  SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(glx_.visualID()).c_str());
  helper_ = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
  if (helper_ == nullptr) {
    if (error) *error = std::string("no window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  helperXWindow_ = xWindowOf(helper_);
  measureRefreshRates();
  refreshMouse();
  // Windows are laid out (and compositions size them) before any is shown.
  if (int top = requestFrameTop(helper_, 250); top > 0) titleBar_ = top;
  return true;
}

double SdlWindowSystem::mainScreenHeight() {
  SDL_Rect bounds{};
  if (SDL_GetDisplayBounds(0, &bounds) != 0) return 0;
  return bounds.h;
}

std::vector<NSRect> SdlWindowSystem::screens() {
  std::vector<NSRect> result;
  int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect b{};
    if (SDL_GetDisplayBounds(i, &b) != 0) continue;
    result.push_back(NSMakeRect(b.x, flipY(b.y, b.h), b.w, b.h));
  }
  return result;
}

// Over one of our windows the pointer's motion events say where it is, for every kind of motion;
// elsewhere only the server knows, and is asked. (SDL's global pointer state is refreshed only
// by XInput 2's raw motion and buttons, which absolute motion does not make: XTEST, VNC servers,
// remote desktops, touch screens, tablets.)
void SdlWindowSystem::refreshMouse() {
  if (SDL_GetMouseFocus() == nullptr) {
    int x = 0, y = 0;
    if (pointerOnDesktop(helper_, &x, &y)) pointer_ = SDL_Point{x, y};
  }
  NSPoint p{static_cast<double>(pointer_.x), mainScreenHeight() - pointer_.y};
  std::lock_guard lock(mouseMutex_);
  mouse_ = p;
}

NSPoint SdlWindowSystem::mouseLocation() {
  // SDL's video state belongs to the main thread; other threads get the pointer as the event
  // loop last saw it.
  if (NSThread::isMainThread()) refreshMouse();
  std::lock_guard lock(mouseMutex_);
  return mouse_;
}

bool SdlWindowSystem::noteBorders(SDL_Window* window) {
  if (SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS) return true;
  int top = 0;
  if (SDL_GetWindowBordersSize(window, &top, nullptr, nullptr, nullptr) != 0 || top <= 0)
    return false;
  titleBar_ = top;
  return true;
}

void SdlWindowSystem::awaitBorders(SDL_Window* window) {
  // Without a window manager nobody answers: wait a little, then leave the title bar at 0.
  // The events pumped meanwhile stay queued for the loop.
  for (int i = 0; i < 20 && !noteBorders(window); ++i) {
    SDL_PumpEvents();
    SDL_Delay(5);
  }
}

void SdlWindowSystem::bordersMayHaveChanged(SDL_Window* window) {
  double before = titleBar_;
  noteBorders(window);
  if (titleBar_ == before) return;
  for (auto& [windowID, peer] : windows_) peer->syncFromSystem();
}

std::unique_ptr<WindowPeer> SdlWindowSystem::createWindowPeer(NSWindow* window, NSRect frame,
                                                              uint64_t styleMask) {
  NSRect content = NSWindow::contentRectForFrameRect(frame, styleMask);
  int w = std::max(1, static_cast<int>(std::lround(content.size.width)));
  int h = std::max(1, static_cast<int>(std::lround(content.size.height)));
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if ((styleMask & NSTitledWindowMask) == 0) flags |= SDL_WINDOW_BORDERLESS;
  if (styleMask & NSResizableWindowMask) flags |= SDL_WINDOW_RESIZABLE;
  if (styleMask & NSUtilityWindowMask) flags |= SDL_WINDOW_UTILITY | SDL_WINDOW_SKIP_TASKBAR;
  SDL_Window* sdl =
      SDL_CreateWindow(untitledName(), static_cast<int>(std::lround(content.origin.x)),
                       static_cast<int>(std::lround(flipY(content.origin.y, h))), w, h, flags);
  if (sdl == nullptr) return nullptr;
  // WM_TRANSIENT_FOR: the window manager keeps the panel above the window it belongs to.
  if (SdlWindowPeer* owner = (styleMask & NSUtilityWindowMask) ? panelOwner() : nullptr)
    SDL_SetWindowModalFor(sdl, owner->sdl());
  return std::make_unique<SdlWindowPeer>(this, window, sdl, styleMask);
}

SdlWindowPeer* SdlWindowSystem::panelOwner() {
  SdlWindowPeer* owner = nullptr;
  for (auto& [windowID, peer] : windows_)
    if (!(peer->window()->styleMask() & NSUtilityWindowMask) &&
        (owner == nullptr || windowID < SDL_GetWindowID(owner->sdl())))
      owner = peer;
  return owner;
}

bool SdlWindowSystem::acceptsPixelFormat(const std::vector<uint32_t>& attributes) {
  // SDL reports a context's real attributes only while one is current; the format chosen at
  // start-up is what every window has.
  int samples = glx_.samples(), depth = kDepthSize;
  // Attributes with a value take the next word; the rest are flags.
  for (size_t i = 0; i < attributes.size(); ++i) {
    uint32_t a = attributes[i];
    if (a == 0) break;
    bool valued = a == NSOpenGLPFAColorSize || a == NSOpenGLPFAAlphaSize ||
                  a == NSOpenGLPFADepthSize || a == NSOpenGLPFASampleBuffers ||
                  a == NSOpenGLPFASamples;
    if (!valued) continue;
    uint32_t v = i + 1 < attributes.size() ? attributes[++i] : 0;
    if (a == NSOpenGLPFAColorSize && v > 32) return false;
    if (a == NSOpenGLPFAAlphaSize && v > 8) return false;
    if (a == NSOpenGLPFADepthSize && v > static_cast<uint32_t>(depth)) return false;
    // Without multisampled visuals the window draws unsampled rather than not at all.
    if (a == NSOpenGLPFASamples && samples > 0 && v > static_cast<uint32_t>(samples)) return false;
  }
  return true;
}

std::unique_ptr<GLContextPeer> SdlWindowSystem::createGLContextPeer(
    const std::vector<uint32_t>& attributes, GLContextPeer* share) {
  if (!acceptsPixelFormat(attributes)) return nullptr;
  auto* shareContext = dynamic_cast<SdlGLContextPeer*>(share);
  GLXContext context = glx_.createContext(shareContext ? shareContext->glxContext() : nullptr);
  if (context == nullptr) return nullptr;
  return std::make_unique<SdlGLContextPeer>(this, context);
}

void SdlWindowSystem::addWindow(SdlWindowPeer* peer) {
  windows_[SDL_GetWindowID(peer->sdl())] = peer;
}

void SdlWindowSystem::removeWindow(SdlWindowPeer* peer) {
  windows_.erase(SDL_GetWindowID(peer->sdl()));
  for (SdlGLContextPeer* context : contexts_) context->windowGone(peer->sdl());
}

SdlWindowPeer* SdlWindowSystem::windowFor(NSView* view) {
  if (view == nullptr || view->window == nullptr) return nullptr;
  for (auto& [windowID, peer] : windows_)
    if (peer->window() == view->window) return peer;
  return nullptr;
}

SdlWindowPeer* SdlWindowSystem::peerForID(Uint32 windowID) {
  auto it = windows_.find(windowID);
  return it == windows_.end() ? nullptr : it->second;
}

void SdlWindowSystem::wake() {
  // Any thread. One wake-up in the queue is enough however many requests arrive.
  if (wakePending_.exchange(true)) return;
  SDL_Event event{};
  event.type = wakeEvent_;
  if (SDL_PushEvent(&event) != 1) wakePending_.store(false);
}

void SdlWindowSystem::runEventLoop() {
  // Ends only with the process (terminate: exits).
  for (;;) {
    double next = NSRunLoop::mainRunLoop()->runPending();
    refreshMouse();
    // While a window shows, the pointer is sampled at least at display rate for threads that
    // ask for it; otherwise sleep until the next timer.
    bool anyShown = false;
    for (auto& [windowID, peer] : windows_)
      if (SDL_GetWindowFlags(peer->sdl()) & SDL_WINDOW_SHOWN) anyShown = true;
    if (anyShown) next = std::min(next, 1.0 / 60);
    int timeout = static_cast<int>(std::ceil(std::min(next, 3600.0) * 1000));
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, timeout)) {
      handle(event);
      while (SDL_PollEvent(&event)) handle(event);
    }
  }
}

void SdlWindowSystem::handle(const SDL_Event& event) {
  if (event.type == wakeEvent_) {
    wakePending_.store(false);
    return;
  }
  switch (event.type) {
    case SDL_QUIT:  // the session ends; terminate: does not return
      NSApp()->terminate(nullptr);
    case SDL_WINDOWEVENT:
      handleWindowEvent(event.window);
      break;
    case SDL_DISPLAYEVENT:
      measureRefreshRates();
      NSNotificationCenter::defaultCenter()->postNotificationName(
          "NSApplicationDidChangeScreenParametersNotification", nullptr);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      handleKey(event.key);
      break;
    case SDL_TEXTINPUT:
      handleText(event.text);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      handleMouseButton(event.button);
      break;
    case SDL_MOUSEMOTION:
      handleMouseMotion(event.motion);
      break;
    case SDL_MOUSEWHEEL:
      handleWheel(event.wheel);
      break;
    case SDL_FINGERDOWN:
      deliverGesture(gestures_.fingerDown(static_cast<int64_t>(event.tfinger.fingerId)));
      break;
    case SDL_FINGERUP:
      deliverGesture(gestures_.fingerUp(static_cast<int64_t>(event.tfinger.fingerId)));
      break;
    case SDL_MULTIGESTURE:
      deliverGesture(gestures_.multiFinger(event.mgesture.dTheta, event.mgesture.dDist));
      break;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE:
      handleDrop(event.drop);
      break;
    default:
      break;
  }
}

bool SdlWindowSystem::resizePending(Uint32 windowID) {
  SDL_Event queued[32];
  int count = SDL_PeepEvents(queued, 32, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  for (int i = 0; i < count; ++i)
    if (queued[i].window.windowID == windowID && queued[i].window.event == SDL_WINDOWEVENT_RESIZED)
      return true;
  return false;
}

void SdlWindowSystem::handleWindowEvent(const SDL_WindowEvent& event) {
  SdlWindowPeer* peer = peerForID(event.windowID);
  if (peer == nullptr) return;
  NSWindow* window = peer->window();
  switch (event.event) {
    case SDL_WINDOWEVENT_SHOWN:
      bordersMayHaveChanged(peer->sdl());
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      bordersMayHaveChanged(peer->sdl());
      notifyWindow(window, "windowDidExpose:", "NSWindowDidExposeNotification");
      break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
      notifyWindow(window, "windowDidChangeScreen:", "NSWindowDidChangeScreenNotification");
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      // SDL reports every unmapping as a minimising, also the program's own orderOut and close.
      if (!window->isVisible()) break;
      notifyWindow(window, "windowWillMiniaturize:", "NSWindowWillMiniaturizeNotification");
      notifyWindow(window, "windowDidMiniaturize:", "NSWindowDidMiniaturizeNotification");
      // The desktop has no hidden application, only windows: ours are hidden when every one
      // that is shown is minimised.
      if (!hidden_ && allShownWindowsMinimised()) {
        hidden_ = true;
        notifyApplication("applicationWillHide:", "NSApplicationWillHideNotification");
        notifyApplication("applicationDidHide:", "NSApplicationDidHideNotification");
      }
      break;
    case SDL_WINDOWEVENT_RESTORED:
      if (hidden_ && !allShownWindowsMinimised()) {
        hidden_ = false;
        notifyApplication("applicationWillUnhide:", "NSApplicationWillUnhideNotification");
        notifyApplication("applicationDidUnhide:", "NSApplicationDidUnhideNotification");
      }
      break;
    case SDL_WINDOWEVENT_MOVED:
      peer->syncFromSystem();
      break;
    case SDL_WINDOWEVENT_RESIZED:
      peer->userResized();
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // SDL queues this ahead of the user's RESIZED; let that one speak, so that the delegate
      // hears of the size once, after the aspect ratio has been applied.
      if (!resizePending(event.windowID)) peer->syncFromSystem();
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: {
      // The application is active while one of its windows has the focus.
      bool activating = !active_;
      if (activating)
        notifyApplication("applicationWillBecomeActive:",
                          "NSApplicationWillBecomeActiveNotification");
      active_ = true;
      window->systemDidChangeKey(true);
      notifyWindow(window, "windowDidBecomeKey:", "NSWindowDidBecomeKeyNotification");
      if (canBecomeMain(window))
        notifyWindow(window, "windowDidBecomeMain:", "NSWindowDidBecomeMainNotification");
      if (activating)
        notifyApplication("applicationDidBecomeActive:",
                          "NSApplicationDidBecomeActiveNotification");
      break;
    }
    case SDL_WINDOWEVENT_FOCUS_LOST: {
      // Focus passing to another of our windows (the parameters panel) keeps the application
      // active; X reports the loss and the gain together, so the gain is already queued.
      bool resigning = active_ && !focusMovesToOwnWindow(event.windowID);
      if (resigning)
        notifyApplication("applicationWillResignActive:",
                          "NSApplicationWillResignActiveNotification");
      window->systemDidChangeKey(false);
      notifyWindow(window, "windowDidResignKey:", "NSWindowDidResignKeyNotification");
      if (canBecomeMain(window))
        notifyWindow(window, "windowDidResignMain:", "NSWindowDidResignMainNotification");
      if (resigning) {
        active_ = false;
        notifyApplication("applicationDidResignActive:",
                          "NSApplicationDidResignActiveNotification");
      }
      break;
    }
    case SDL_WINDOWEVENT_CLOSE:
      window->performClose(nullptr);
      break;
    default:
      break;
  }
}

void SdlWindowSystem::notifyWindow(NSWindow* window, const char* selector, const char* name) {
  id delegate = window->delegate();
  SEL sel = sel_registerName(selector);
  if (delegate == nullptr || !respondsToSelector(delegate, sel)) return;
  NSNotification note{name, window, {}};
  objc_send<void, const NSNotification*>(delegate, sel, &note);
}

void SdlWindowSystem::notifyApplication(const char* selector, const char* name) {
  id delegate = NSApp()->delegate();
  SEL sel = sel_registerName(selector);
  if (delegate && respondsToSelector(delegate, sel)) {
    NSNotification note{name, nullptr, {}};
    objc_send<void, const NSNotification*>(delegate, sel, &note);
  }
}

bool SdlWindowSystem::canBecomeMain(NSWindow* window) {
  // Utility panels take the keyboard but never become the main window.
  return !(window->styleMask() & NSUtilityWindowMask);
}

bool SdlWindowSystem::allShownWindowsMinimised() {
  // Shown means shown by the program: SDL marks an iconified window hidden (the window manager
  // unmapped it) before it reports the minimising, so its own shown flag says no for every
  // window just when they all are minimised.
  bool any = false;
  for (auto& [windowID, peer] : windows_) {
    if (!peer->window()->isVisible()) continue;
    if (!(SDL_GetWindowFlags(peer->sdl()) & SDL_WINDOW_MINIMIZED)) return false;
    any = true;
  }
  return any;
}

bool SdlWindowSystem::focusMovesToOwnWindow(Uint32 losingWindowID) {
  SDL_PumpEvents();
  SDL_Event queued[64];
  int count = SDL_PeepEvents(queued, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  for (int i = 0; i < count; ++i)
    if (queued[i].window.event == SDL_WINDOWEVENT_FOCUS_GAINED &&
        queued[i].window.windowID != losingWindowID && peerForID(queued[i].window.windowID))
      return true;
  return false;
}

bool SdlWindowSystem::performKeyEquivalent(const SDL_Keysym& sym, const std::string& characters) {
  NSMenu* menu = NSApp()->mainMenu();
  if (menu == nullptr) return false;
  // F10 opens the menus at the pointer: the desktop gives this application no menu bar.
  if (sym.sym == SDLK_F10 && !(sym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_SHIFT | KMOD_GUI))) {
    refreshMouse();
    if (NSMenuItem* item = runPopupMenu(glx_, *menu, pointer_.x, pointer_.y))
      NSApp()->sendAction(item->action(), item->target(), nullptr);
    return true;
  }
  std::string wanted;
  if (const SpecialKey* k = specialKey(sym.sym); k && k->keyEquivalent)
    wanted = k->keyEquivalent;
  else if ((sym.mod & KMOD_CTRL) && characters.size() == 1)
    wanted = characters;
  else
    return false;
  auto lower = [](std::string s) {
    if (s.size() == 1) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
  };
  wanted = lower(wanted);
  std::function<NSMenuItem*(NSMenu*)> find = [&](NSMenu* m) -> NSMenuItem* {
    for (const auto& item : m->itemArray()) {
      if (item->submenu())
        if (NSMenuItem* found = find(item->submenu())) return found;
      if (!item->keyEquivalent().empty() && lower(item->keyEquivalent()) == wanted &&
          item->action())
        return item.get();
    }
    return nullptr;
  };
  NSMenuItem* item = find(menu);
  if (item == nullptr) return false;
  NSApp()->sendAction(item->action(), item->target(), nullptr);
  return true;
}

namespace {

bool isMousePress(int type) {
  return type == NSEventTypeLeftMouseDown || type == NSEventTypeRightMouseDown ||
         type == NSEventTypeOtherMouseDown;
}
bool isMouseRelease(int type) {
  return type == NSEventTypeLeftMouseUp || type == NSEventTypeRightMouseUp ||
         type == NSEventTypeOtherMouseUp;
}
bool isMouseDrag(int type) {
  return type == NSEventTypeLeftMouseDragged || type == NSEventTypeRightMouseDragged ||
         type == NSEventTypeOtherMouseDragged;
}

}  // namespace

id SdlWindowSystem::mouseTarget(SdlWindowPeer* peer, const EventData& data, SEL sel) {
  const Uint32 windowID = SDL_GetWindowID(peer->sdl());
  // A drag that leaves the view (or the window) still belongs to the view that took the press,
  // as a slider being dragged does.
  if ((isMouseDrag(data.type) || isMouseRelease(data.type)) && pressedView_ &&
      pressedWindowID_ == windowID)
    return pressedView_.get();
  id target = nullptr;
  // The deepest view that handles the event; a label over an editor passes it to the editor.
  for (NSView* view : viewsUnderPoint(peer->window()->contentView(), data.locationInWindow))
    if (respondsToSelector(view, sel)) target = view;
  if (isMousePress(data.type)) {
    pressedView_ = StrongRef<NSView>::retain(static_cast<NSView*>(target));
    pressedWindowID_ = windowID;
  }
  return target;
}

void SdlWindowSystem::deliver(SdlWindowPeer* peer, EventData data, bool toFirstResponder) {
  if (peer == nullptr) return;
  NSWindow* window = peer->window();
  const char* name = selectorForType(data.type);
  if (name == nullptr) return;
  SEL sel = sel_registerName(name);
  id target = nullptr;
  if (toFirstResponder) {
    target = window->firstResponder();
    if (target == nullptr) target = window->contentView();
  } else {
    target = mouseTarget(peer, data, sel);
  }
  if (target != nullptr && respondsToSelector(target, sel)) {
    // The event may make its view go (a release ending a drag, say): it is held meanwhile.
    StrongRef<objc_object> held = StrongRef<objc_object>::retain(target);
    NSEvent* event = NSEvent::eventWithData(data);
    objc_send<void, id>(target, sel, event);
    objc_release(event);
  }
  if (isMouseRelease(data.type)) pressedView_.reset();
}

void SdlWindowSystem::handleKey(const SDL_KeyboardEvent& event) {
  SdlWindowPeer* peer = peerForID(event.windowID);
  EventData data;
  data.timestamp = monotonicSeconds();
  data.modifierFlags = modifierFlags(event.keysym.mod);
  data.keyCode = platformKeyCode(event.keysym);
  if (isModifierKey(event.keysym.sym)) {
    data.type = NSEventTypeFlagsChanged;
    deliver(peer, data, true);
    return;
  }
  std::string ignoringModifiers = keyCharacters(event.keysym);
  std::string characters;
  if (event.type == SDL_KEYDOWN) {
    // SDL reports the text a key typed as a separate event right behind the key-down.
    SDL_Event text;
    if (SDL_PeepEvents(&text, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1)
      characters = text.text.text;
    if (characters.empty()) characters = ignoringModifiers;
    keyDownText_[event.keysym.scancode] = characters;
    if (!event.repeat && performKeyEquivalent(event.keysym, ignoringModifiers)) return;
  } else {
    auto it = keyDownText_.find(event.keysym.scancode);
    characters = it != keyDownText_.end() ? it->second : ignoringModifiers;
    keyDownText_.erase(event.keysym.scancode);
  }
  if (ignoringModifiers.empty()) ignoringModifiers = characters;
  data.type = event.type == SDL_KEYDOWN ? NSEventTypeKeyDown : NSEventTypeKeyUp;
  data.characters = characters;
  data.charactersIgnoringModifiers = ignoringModifiers;
  data.isARepeat = event.repeat != 0;
  deliver(peer, data, true);
}

void SdlWindowSystem::handleText(const SDL_TextInputEvent& event) {
  // Text without a key-down ahead of it (an input method): a key-down of its own.
  EventData data;
  data.type = NSEventTypeKeyDown;
  data.timestamp = monotonicSeconds();
  data.modifierFlags = modifierFlags(SDL_GetModState());
  data.characters = data.charactersIgnoringModifiers = event.text;
  deliver(peerForID(event.windowID), data, true);
}

namespace {

NSPoint locationInWindow(SDL_Window* window, int x, int y) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  return NSPoint{static_cast<double>(x), static_cast<double>(h - y)};
}

}  // namespace

void SdlWindowSystem::handleMouseButton(const SDL_MouseButtonEvent& event) {
  if (event.which == SDL_TOUCH_MOUSEID) return;
  SdlWindowPeer* peer = peerForID(event.windowID);
  if (peer == nullptr) return;
  bool down = event.type == SDL_MOUSEBUTTONDOWN;
  EventData data;
  switch (event.button) {
    case SDL_BUTTON_LEFT:
      data.type = down ? NSEventTypeLeftMouseDown : NSEventTypeLeftMouseUp;
      data.buttonNumber = 0;
      break;
    case SDL_BUTTON_RIGHT:
      data.type = down ? NSEventTypeRightMouseDown : NSEventTypeRightMouseUp;
      data.buttonNumber = 1;
      break;
    default:
      data.type = down ? NSEventTypeOtherMouseDown : NSEventTypeOtherMouseUp;
      data.buttonNumber = event.button == SDL_BUTTON_MIDDLE ? 2 : event.button - 1;
      break;
  }
  data.timestamp = monotonicSeconds();
  data.locationInWindow = locationInWindow(peer->sdl(), event.x, event.y);
  data.modifierFlags = modifierFlags(SDL_GetModState());
  data.clickCount = event.clicks;
  data.pressure = down ? 1.0 : 0.0;
  deliver(peer, data, false);
}

void SdlWindowSystem::handleMouseMotion(const SDL_MouseMotionEvent& event) {
  SdlWindowPeer* peer = peerForID(event.windowID);
  // A touch moves the pointer too (its events are the gestures'). The last motion before the
  // pointer left is held to the window's edge; it is asked of the server instead.
  if (peer && SDL_GetMouseFocus() == peer->sdl()) {
    int left = 0, top = 0;
    SDL_GetWindowPosition(peer->sdl(), &left, &top);
    pointer_ = SDL_Point{left + event.x, top + event.y};
  }
  refreshMouse();
  if (event.which == SDL_TOUCH_MOUSEID || peer == nullptr) return;
  EventData data;
  if (event.state & SDL_BUTTON_LMASK) {
    data.type = NSEventTypeLeftMouseDragged;
  } else if (event.state & SDL_BUTTON_RMASK) {
    data.type = NSEventTypeRightMouseDragged;
    data.buttonNumber = 1;
  } else if (event.state != 0) {
    data.type = NSEventTypeOtherMouseDragged;
    data.buttonNumber = 2;
  } else {
    if (!peer->window()->acceptsMouseMovedEvents()) return;
    data.type = NSEventTypeMouseMoved;
  }
  data.timestamp = monotonicSeconds();
  data.locationInWindow = locationInWindow(peer->sdl(), event.x, event.y);
  data.modifierFlags = modifierFlags(SDL_GetModState());
  data.deltaX = event.xrel;
  data.deltaY = event.yrel;  // the platform's mouse deltas grow downwards, as SDL's do
  deliver(peer, data, false);
}

void SdlWindowSystem::handleWheel(const SDL_MouseWheelEvent& event) {
  if (event.which == SDL_TOUCH_MOUSEID) return;
  SdlWindowPeer* peer = peerForID(event.windowID);
  if (peer == nullptr) return;
  double flip = event.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
  EventData data;
  data.type = NSEventTypeScrollWheel;
  data.timestamp = monotonicSeconds();
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  data.locationInWindow = locationInWindow(peer->sdl(), x, y);
  data.modifierFlags = modifierFlags(SDL_GetModState());
  // Wheel up is positive on both; the platform's horizontal delta is positive to the left.
  data.deltaX = -event.preciseX * flip;
  data.deltaY = event.preciseY * flip;
  deliver(peer, data, false);
}

// Gestures go where a mouse event would: the window under the pointer, at the pointer.
void SdlWindowSystem::deliverGesture(std::vector<EventData> events) {
  if (events.empty()) return;
  SDL_Window* focus = SDL_GetMouseFocus();
  SdlWindowPeer* peer = focus ? peerForID(SDL_GetWindowID(focus)) : nullptr;
  if (peer == nullptr) return;
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  for (EventData& data : events) {
    data.timestamp = monotonicSeconds();
    data.locationInWindow = locationInWindow(peer->sdl(), x, y);
    data.modifierFlags = modifierFlags(SDL_GetModState());
    deliver(peer, data, false);
  }
}

void SdlWindowSystem::handleDrop(const SDL_DropEvent& event) {
  switch (event.type) {
    case SDL_DROPBEGIN:
      droppedFiles_.clear();
      return;
    case SDL_DROPFILE:
      if (event.file) droppedFiles_.emplace_back(event.file);
      SDL_free(event.file);
      return;
    case SDL_DROPTEXT:
      SDL_free(event.file);
      return;
    default:
      break;
  }
  std::vector<std::string> files;
  files.swap(droppedFiles_);
  SdlWindowPeer* peer = peerForID(event.windowID);
  NSView* content = peer ? peer->window()->contentView() : nullptr;
  if (content == nullptr || files.empty()) return;
  // SDL tells no drop position: the pointer is where the drop happens.
  refreshMouse();
  int x = 0, y = 0, height = 0;
  SDL_GetWindowPosition(peer->sdl(), &x, &y);
  SDL_GetWindowSize(peer->sdl(), nullptr, &height);
  const NSPoint point{static_cast<double>(pointer_.x - x),
                      static_cast<double>(height - (pointer_.y - y))};
  id view = content;
  for (NSView* candidate : viewsUnderPoint(content, point))
    if (std::find(candidate->draggedTypes.begin(), candidate->draggedTypes.end(),
                  NSFilenamesPboardType) != candidate->draggedTypes.end())
      view = candidate;
  NSDraggingInfo info{NSDragOperationGeneric | NSDragOperationCopy, std::move(files)};
  // The platform's drop sequence; a view that leaves out a step accepts it.
  if (respondsToSelector(view, ZZ_SEL("draggingEntered:")) &&
      objc_send<uint64_t, const NSDraggingInfo*>(view, ZZ_SEL("draggingEntered:"), &info) ==
          NSDragOperationNone)
    return;
  if (respondsToSelector(view, ZZ_SEL("prepareForDragOperation:")) &&
      !objc_send<BOOL, const NSDraggingInfo*>(view, ZZ_SEL("prepareForDragOperation:"), &info))
    return;
  if (respondsToSelector(view, ZZ_SEL("performDragOperation:")))
    objc_send<BOOL, const NSDraggingInfo*>(view, ZZ_SEL("performDragOperation:"), &info);
}

namespace {

class SdlCursor final : public CursorProvider {
 public:
  bool cursorIsVisible() override { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }
  void hideCursor() override { SDL_ShowCursor(SDL_DISABLE); }
  void showCursor() override { SDL_ShowCursor(SDL_ENABLE); }
};

}  // namespace

SdlWindowSystem* installSdlWindowSystem(std::string* error) {
  if (theSystem) return theSystem;
  auto* system = new SdlWindowSystem();
  if (!system->open(error)) {
    delete system;
    return nullptr;
  }
  // Lives until the process ends: the shell calls into it up to the last moment.
  theSystem = system;
  setWindowSystem(system);
  setDisplayRefreshRateProvider(&displayRefreshRate);
  static SdlCursor cursor;
  setCursorProvider(&cursor);
  installXrandrDisplayFade();
  return system;
}
