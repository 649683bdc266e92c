// AppKit: the application object, menus and the hand-over from main to the event loop.
//
// Contracts (thread; ownership; failure):
//   NSApplicationMain(argc, argv)   main thread; loads Resources/MainMenu.plist of the main
//                                   bundle, creates the controller it names through the runtime,
//                                   makes it the application's delegate, sends it awakeFromNib,
//                                   then runs the event loop. Returns only if the loop ends
//                                   without termination; a missing or damaged interface file is
//                                   logged and gives status 1.
//   NSApplication::terminate        main thread; sends applicationWillTerminate: to a delegate
//                                   that implements it, then ends the process with the
//                                   termination status (0 unless set). Does not return.
//   NSApplication::sendAction       main thread; sends a menu action to the target, else to the
//                                   delegate; terminate: is the application's own. NO when
//                                   nobody implements the action.
//   SIGINT, SIGTERM                 from installTerminationSignals on: until the event loop
//                                   runs they end the process at once with status 1 (nothing
//                                   could take a request before then); afterwards they are
//                                   delivered as terminate: on the main thread's run loop.
//   NSMenu, NSMenuItem              main thread; menus own their items, items their submenus.
//   NSEvent                         an input event as a runtime object (reference counted); its
//                                   Value form is built once, when the event is made
//   NSResponder, NSView             runtime classes: events reach views by selector (the
//                                   backend sends keyDown:, mouseMoved:, ... to the first
//                                   responder); -initWithFrame: is id (id, SEL, NSRect)
//   NSView::moveToWindow(w)         main; sets `window` on the view and every view under it and
//                                   sends -viewDidMoveToWindow (void (id, SEL)) to each whose
//                                   window changed and that implements it, the view before its
//                                   subviews; NSWindow::setContentView and
//                                   NSContainerView::addSubview call it
//   viewsUnderPoint(v, p)           main; the chain from `v` down to the deepest view under
//                                   `p`, where the backends send mouse events and drops; never
//                                   empty for a non-null `v`
//   NSDraggingInfo                  what a file drag offers: the source's operation mask and the
//                                   pasteboard's file names
//
// The window system is not part of this shell: a backend installs its event loop with
// setEventLoop, so the same shell runs under the real and the fake backend.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/event_types.h"
#include "platform/foundation.h"
#include "platform/objc_runtime.h"
#include "platform/spin_lock.h"

class NSMenu;

struct NSEvent : objc_object {
  EventData data;
  Value value;  // Value::event(data), what the composition receives
  // A new event the caller owns (retain count 1).
  static NSEvent* eventWithData(const EventData& data);
  int type() const { return data.type; }
  const std::string& charactersIgnoringModifiers() const {
    return data.charactersIgnoringModifiers;
  }
  // +[NSEvent mouseLocation]: any thread; the pointer in screen coordinates (bottom-left
  // origin), asked of the installed window system; (0, 0) when none is installed. Also a
  // runtime class method (NSPoint (id, SEL)) once a window system is installed.
  static NSPoint mouseLocation();
};

struct NSResponder : objc_object {};

struct NSWindow;
struct NSScreen;

struct NSView : NSResponder {
  NSRect frame;
  NSWindow* window = nullptr;  // not owned
  std::vector<std::string> draggedTypes;
  // -[NSView initWithFrame:]: the base initialiser subclasses call; returns self.
  static id initWithFrame(id self, SEL, NSRect frame);
  // The runtime class "NSView" (asking for it keeps its registration in the program).
  static Class viewClass();

  // The view and everything under it now belong to `window` (null: to no window).
  void moveToWindow(NSWindow* window);
  // The views directly under this one, in the order they were added; none for a plain view.
  virtual std::span<NSView* const> subviewsOfView() const { return {}; }

  // -[NSView enterFullScreenMode:withOptions:] without options: main thread; the view's window
  // covers `screen` above every other window without a title bar, the view filling it. NO when
  // the view is not a window's content view or is in full-screen mode already.
  bool enterFullScreenMode(const NSScreen& screen);
  // -[NSView exitFullScreenModeWithOptions:] without options: main thread; the window comes back
  // to its frame, level and style (as they were asked for meanwhile). Nothing when not in it.
  void exitFullScreenMode();
  // -[NSView isInFullScreenMode]: main thread.
  bool isInFullScreenMode() const;
};

// From `view` down to the deepest view under `point`, given in the coordinates `view`'s frame
// is in (a content view's: the window's, bottom-left origin). Where subviews overlap the one
// added last is on top. `view` itself heads the chain even when the point is outside it (a drag
// that left the window still belongs to it); empty only for a null view.
std::vector<NSView*> viewsUnderPoint(NSView* view, NSPoint point);

inline const char* const NSFilenamesPboardType = "NSFilenamesPboardType";

enum NSDragOperation : uint64_t {
  NSDragOperationNone = 0,
  NSDragOperationCopy = 1,
  NSDragOperationLink = 2,
  NSDragOperationGeneric = 4,
};

struct NSDraggingInfo {
  uint64_t sourceOperationMask = 0;    // draggingSourceOperationMask
  std::vector<std::string> fileNames;  // propertyListForType: NSFilenamesPboardType
};

class NSMenuItem {
 public:
  NSMenuItem() = default;
  NSMenuItem(std::string title, SEL action, std::string keyEquivalent)
      : title_(std::move(title)), action_(action), keyEquivalent_(std::move(keyEquivalent)) {}
  static std::shared_ptr<NSMenuItem> separatorItem();

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title) { title_ = title; }
  SEL action() const { return action_; }
  void setAction(SEL action) { action_ = action; }
  id target() const { return target_; }
  void setTarget(id target) { target_ = target; }  // not retained, as the platform does
  // One character, "F1".."F12" or "" (none). The platform's command modifier is Ctrl here.
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  bool isSeparatorItem() const { return separator_; }
  NSMenu* submenu() const { return submenu_.get(); }
  void setSubmenu(std::shared_ptr<NSMenu> submenu) { submenu_ = std::move(submenu); }

 private:
  std::string title_;
  SEL action_ = nullptr;
  std::string keyEquivalent_;
  id target_ = nullptr;
  bool separator_ = false;
  std::shared_ptr<NSMenu> submenu_;
};

class NSMenu {
 public:
  explicit NSMenu(std::string title = {}) : title_(std::move(title)) {}
  const std::string& title() const { return title_; }
  const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const { return items_; }
  size_t numberOfItems() const { return items_.size(); }
  NSMenuItem* itemAtIndex(size_t index) const;                // null past the end
  NSMenuItem* itemWithTitle(const std::string& title) const;  // first match or null
  void addItem(std::shared_ptr<NSMenuItem> item) { items_.push_back(std::move(item)); }
  void removeItemAtIndex(size_t index);  // an index past the end is ignored

 private:
  std::string title_;
  std::vector<std::shared_ptr<NSMenuItem>> items_;
};

// The interface file's content: which class the controller is, and the main menu.
struct InterfaceFile {
  std::string controllerClass;
  std::shared_ptr<NSMenu> mainMenu;
};
// Decodes MainMenu.plist ({controllerClass, mainMenu: [{title, items: [{title, action,
// keyEquivalent, separator, items}]}]}). Nothing and `error` set when it is unusable.
std::optional<InterfaceFile> interfaceFileFromPropertyList(const Value& plist, std::string* error);
// The default interface file the packager writes into bundles.
Value defaultInterfaceFile(const std::string& controllerClass);

class NSApplication {
 public:
  static NSApplication* sharedApplication();

  id delegate() const { return delegate_; }
  void setDelegate(id delegate) { delegate_ = delegate; }  // not retained
  NSMenu* mainMenu() const { return mainMenu_.get(); }
  void setMainMenu(std::shared_ptr<NSMenu> menu) { mainMenu_ = std::move(menu); }

  [[noreturn]] void terminate(id sender);
  // -hide: every window is minimised (the desktop has no hidden applications); -keyWindow: the
  // window with the keyboard, or null. Main thread.
  void hide(id sender);
  NSWindow* keyWindow() const;
  void setTerminationStatus(int status) { terminationStatus_ = status; }
  int terminationStatus() const { return terminationStatus_; }
  bool isTerminating() const { return terminating_; }

  BOOL sendAction(SEL action, id target, id sender);

  // Runs the event loop; the default loop is the main run loop alone.
  void run();
  // YES once run has been entered: from then on a termination request is taken.
  bool isRunning() const { return running_.load(std::memory_order_acquire); }
  void setEventLoop(std::function<void()> loop) { eventLoop_ = std::move(loop); }
  // Called by terminate after the delegate, before the process ends (backends close windows).
  void setTerminationHook(std::function<void()> hook) { terminationHook_ = std::move(hook); }

 private:
  id delegate_ = nullptr;
  std::shared_ptr<NSMenu> mainMenu_;
  int terminationStatus_ = 0;
  bool terminating_ = false;
  std::atomic<bool> running_{false};  // read by the signal thread
  std::function<void()> eventLoop_;
  std::function<void()> terminationHook_;
};

inline NSApplication* NSApp() { return NSApplication::sharedApplication(); }

// Takes SIGINT and SIGTERM away from their default action for the rest of the process (see the
// contract above). Call it first in main, before any thread starts, so that no thread takes the
// signals itself; NSApplicationMain calls it too. Later calls do nothing.
void installTerminationSignals();
int NSApplicationMain(int argc, char** argv);

// ---------------------------------------------------------------------------------------------
// Windows, screens and drawing contexts
//
// Contracts (thread; ownership; failure):
//   setWindowSystem(ws)             main thread, once, before any window; the caller keeps
//                                   ownership; installs the system's event loop and wake-up
//   NSScreen::screens()             main thread; frames in bottom-left coordinates, main first;
//                                   empty without a window system
//   NSScreen::mainScreen()          the first screen, or nothing
//   NSWindow (runtime class "NSWindow" under "NSResponder"):
//     initWithContentRect(r, mask, backing, defer)  main thread; a new window the caller owns,
//                                   hidden, its frame = content + title bar (borderless: none);
//                                   null when no window system is installed or it refuses
//     frame()                       any thread (read unsynchronised by the render pass);
//                                   screen coordinates, bottom-left origin, title bar included
//     frame(&contentSize)           any thread; the frame and the content view's size from one
//                                   reading (the window changes the two together): the render
//                                   pass's view of the window
//     setFrame(r, display, animate) main thread; the window system sends the delegate
//                                   windowWillMove:/windowWillResize:toSize: before and
//                                   windowDidMove:/windowDidResize: after, also for this call
//     contentView(), setContentView main thread; the window retains its content view and
//                                   sizes it to the content rectangle
//     setDelegate                   main thread; not retained
//     setLevel, setTitle, setAlphaValue, setOpaque, setBackgroundColor, setHasShadow,
//     setIgnoresMouseEvents, setMinSize, setContentAspectRatio, setAcceptsMouseMovedEvents
//                                   main thread; kept on the window and passed to the system;
//                                   a title, opacity, shadow, background colour or mouse
//                                   setting equal to the one the window has is not passed again
//                                   (the host protocol asks for them every frame)
//     screen()                      main thread; the screen holding the largest part of the
//                                   window, else the main screen; nothing without screens
//     makeKeyAndOrderFront, orderOut, close   main thread; visible/key follow; -close is also
//                                   a runtime method void (id, SEL, id ignored), the shape of a
//                                   perform request, so that it can be sent after a delay
//     makeKeyWindow()               main thread; the window takes the keyboard, staying where it
//                                   is in the stacking order; key follows
//     setHidesOnDeactivate(b)       main thread; kept on the window (NO when made); the window
//                                   systems here never hide a window when the application
//                                   resigns active, which is what NO asks for
//     animator().setAlphaValue(a)   main thread; -[NSWindow animator]: the alpha goes from where
//                                   it is to `a` over about a quarter second in steps on the main
//                                   run loop, the last step exactly `a`; a new animation of the
//                                   window replaces one still running, starting from where that
//                                   one got to. The window is retained until its animation ends
//     makeFirstResponder(r)         main thread; YES; events go to r from then on
//     contentRectForFrameRect(r, mask)  any thread; the frame less the title bar
//   Delegate methods, sent by selector when implemented:
//     windowWillMove:, windowDidMove:, windowDidResize:   void (id, SEL, const NSNotification*)
//     windowWillResize:toSize:      NSSize (id, SEL, id window, NSSize proposed): the size used
//   NSOpenGLPixelFormat             main thread; initWithAttributes gives null when the system
//                                   cannot provide the attributes
//   NSOpenGLContext (runtime class "NSOpenGLContext"):
//     initWithFormat(fmt, share)    main thread; a context the caller owns, or null when the
//                                   system refuses (null format included)
//     -flushBuffer                  runtime method void (id, SEL); the rendering thread; presents
//     update()                      main thread, display link stopped; follows the view's size
//     setView(v)                    main thread; not retained
//     CGLContextObj()               the context's CGL object, owned by the context
//     setViewport(x, y, w, h)       the rendering or main thread with the link stopped: the GL
//                                   viewport, set with the context current and released after
//     setValues(value, parameter)   main thread; NSOpenGLCPSwapInterval (1: swaps wait for the
//                                   refresh) and NSOpenGLCPSurfaceOpacity (0: the picture's alpha
//                                   shows where the window is not opaque; 1, the default: it
//                                   does not); other parameters are ignored

struct CGLContextObject;
struct NSOpenGLContext;

// NSOpenGLPixelFormatAttribute values the player asks for.
enum : uint32_t {
  NSOpenGLPFADoubleBuffer = 5,
  NSOpenGLPFAColorSize = 8,
  NSOpenGLPFAAlphaSize = 11,
  NSOpenGLPFADepthSize = 12,
  NSOpenGLPFASampleBuffers = 55,
  NSOpenGLPFASamples = 56,
  NSOpenGLPFAMultisample = 59,
  NSOpenGLPFAAccelerated = 73,
};

enum : int {
  NSOpenGLCPSwapInterval = 222,
  NSOpenGLCPSurfaceOpacity = 236,
};

// Window levels as numbers; the backend maps them to what the window manager offers.
enum : int64_t {
  NSNormalWindowLevel = 0,
  NSFloatingWindowLevel = 3,
  NSScreenSaverWindowLevel = 1000,
};

enum : uint64_t {
  NSBorderlessWindowMask = 0,
  NSTitledWindowMask = 1,
  NSClosableWindowMask = 2,
  NSMiniaturizableWindowMask = 4,
  NSResizableWindowMask = 8,
  // Panels: a utility panel floats over its application's windows and never becomes the main
  // window; the heads-up look is dark, and translucent once the window is made not opaque.
  NSUtilityWindowMask = 16,
  NSHUDWindowMask = 8192,
};

struct NSWindow;

// The saved-frame string "x y w h sx sy sw sh" (or just the frame): the frame, or nothing for
// a string that is not four or eight finite numbers with a positive size.
std::optional<NSRect> frameFromAutosaveString(const std::string& text);
std::string autosaveStringFromFrame(NSRect frame, NSRect screen);

// What one window asks of the window system. Every call comes from the main thread; a call
// that changes the frame is answered through NSWindow::systemDidChangeFrame.
class WindowPeer {
 public:
  virtual ~WindowPeer() = default;
  virtual void setFrame(NSRect frame, bool display, bool animate) = 0;
  virtual void setLevel(int64_t level) = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual void orderFront(bool makeKey) = 0;
  virtual void orderOut() = 0;
  virtual void close() = 0;
  virtual void setAlphaValue(double alpha) = 0;
  virtual void setOpaque(bool opaque) = 0;
  virtual void setBackgroundColor(ColorRGBA color) = 0;
  virtual void setHasShadow(bool shadow) = 0;
  virtual void setIgnoresMouseEvents(bool ignores) = 0;
  virtual void setMinSize(NSSize size) = 0;
  virtual void setContentAspectRatio(NSSize ratio) = 0;
  virtual void setAcceptsMouseMovedEvents(bool accepts) = 0;
  // Cover `screen` above every other window, without a title bar; answered with the new frame.
  virtual void enterFullScreen(NSRect screen) = 0;
  // Leave it for `frame` with the window's own style at `level`; answered with the new frame.
  virtual void exitFullScreen(NSRect frame, int64_t level) = 0;
  // Take the keyboard without changing the stacking order; systems that cannot tell the two
  // apart bring the window to the front.
  virtual void makeKey() { orderFront(true); }
  // Minimise to the desktop's taskbar or icon area; the system reports it (miniaturize
  // notifications) when it happens.
  virtual void miniaturize() = 0;
};

// A drawing context of the window system.
class GLContextPeer {
 public:
  virtual ~GLContextPeer() = default;
  virtual void flushBuffer() = 0;
  virtual void update() = 0;
  virtual void setView(NSView* view) = 0;
  virtual CGLContextObject* CGLContextObj() = 0;
  virtual void setViewport(int x, int y, int width, int height) = 0;
  // NSOpenGLContext parameters (NSOpenGLCPSwapInterval, NSOpenGLCPSurfaceOpacity).
  virtual void setValues(int value, int parameter) = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Screen frames in bottom-left coordinates, the main screen first.
  virtual std::vector<NSRect> screens() = 0;
  // Any thread.
  virtual NSPoint mouseLocation() = 0;
  virtual double titleBarHeight() = 0;
  // Null when the system cannot make the window. `frame` includes the title bar.
  virtual std::unique_ptr<WindowPeer> createWindowPeer(NSWindow* window, NSRect frame,
                                                       uint64_t styleMask) = 0;
  virtual bool acceptsPixelFormat(const std::vector<uint32_t>& attributes) = 0;
  // Null when refused.
  virtual std::unique_ptr<GLContextPeer> createGLContextPeer(
      const std::vector<uint32_t>& attributes, GLContextPeer* share) = 0;
  // The application's event loop (NSApplication::run) and its wake-up from other threads.
  virtual void runEventLoop() = 0;
  virtual void wake() = 0;
};

void setWindowSystem(WindowSystem* windowSystem);
WindowSystem* currentWindowSystem();

// -[NSWindow animator]: the window's animation proxy.
class NSWindowAnimator {
 public:
  explicit NSWindowAnimator(NSWindow* window) : window_(window) {}
  void setAlphaValue(double alpha);

 private:
  NSWindow* window_;
};

struct NSScreen {
  NSRect frame;
  static std::vector<NSScreen> screens();
  static std::optional<NSScreen> mainScreen();
};

struct NSWindow : NSResponder {
  // `cls` makes an instance of a subclass (a runtime class under "NSWindow"); null: NSWindow.
  static NSWindow* initWithContentRect(NSRect contentRect, uint64_t styleMask, int backing,
                                       bool defer, Class cls = nullptr);
  // -canBecomeKeyWindow: a subclass's runtime method when it has one, else YES for a window
  // with a title bar. makeKeyAndOrderFront gives the keyboard only to a window that can take it.
  bool canBecomeKeyWindow();
  static NSRect contentRectForFrameRect(NSRect frame, uint64_t styleMask);
  static NSRect frameRectForContentRect(NSRect content, uint64_t styleMask);

  NSRect frame() const;
  NSRect frame(NSSize* contentSize) const;
  void setFrame(NSRect frame, bool display, bool animate);
  NSView* contentView() const { return contentView_.get(); }
  void setContentView(NSView* view);
  id delegate() const { return delegate_; }
  void setDelegate(id delegate) { delegate_ = delegate; }
  int64_t level() const { return level_; }
  void setLevel(int64_t level);
  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  std::optional<NSScreen> screen() const;
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque);
  ColorRGBA backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(ColorRGBA color);
  bool hasShadow() const { return hasShadow_; }
  void setHasShadow(bool shadow);
  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  void setIgnoresMouseEvents(bool ignores);
  NSSize minSize() const { return minSize_; }
  void setMinSize(NSSize size);
  NSSize contentAspectRatio() const { return contentAspectRatio_; }
  void setContentAspectRatio(NSSize ratio);
  bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
  void setAcceptsMouseMovedEvents(bool accepts);
  void makeKeyAndOrderFront(id sender);
  void orderOut(id sender);
  void close();
  // -performClose: as the close button does it: windowShouldClose: may refuse; then
  // windowWillClose:, close, and the application's applicationShouldTerminateAfterLastWindowClosed:
  // when no window is left on screen. -miniaturize: asks the system to minimise the window.
  void performClose(id sender);
  void miniaturize(id sender);
  // The windows that exist, in the order they were made; main thread.
  static const std::vector<NSWindow*>& windows();
  void makeKeyWindow() {
    if (!canBecomeKeyWindow()) return;
    key_ = true;
    peer_->makeKey();
  }
  bool isVisible() const { return visible_; }
  bool isKeyWindow() const { return key_; }
  bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
  void setHidesOnDeactivate(bool hides) { hidesOnDeactivate_ = hides; }
  NSWindowAnimator animator() { return NSWindowAnimator(this); }
  BOOL makeFirstResponder(NSResponder* responder);
  NSResponder* firstResponder() const { return firstResponder_; }
  uint64_t styleMask() const { return styleMask_; }

  // For window systems: the window now has `frame` (whoever asked). Sends the delegate its
  // will/did notifications around the change and sizes the content view.
  void systemDidChangeFrame(NSRect frame);

  // -setFrameUsingName: takes the frame saved under `name` in the standard user defaults (NO,
  // and nothing changes, when there is none, it does not parse or lies on no screen);
  // -setFrameAutosaveName: saves the frame under `name` now and after every change. Main thread.
  bool setFrameUsingName(const std::string& name);
  void setFrameAutosaveName(const std::string& name);
  const std::string& frameAutosaveName() const { return autosaveName_; }
  // -setReleasedWhenClosed: windows here are never released by closing; kept for the caller.
  void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }
  // For window systems: focus and visibility as the system sees them.
  void systemDidChangeKey(bool key) { key_ = key; }

  // For NSView's full-screen mode. While a view covers the screen, a level or frame asked for
  // is kept for the way back rather than carried out.
  bool coverScreenWithView(NSView* view, NSRect screenFrame);
  void stopCoveringScreen();
  NSView* fullScreenView() const { return fullScreenView_; }

  ~NSWindow() override;

 private:
  std::unique_ptr<WindowPeer> peer_;
  // The render pass reads the frame and the content view's size on its own thread; a short
  // lock keeps the two whole and together.
  mutable OSSpinLock frameLock_;
  NSRect frame_;
  StrongRef<NSView> contentView_;
  id delegate_ = nullptr;
  NSResponder* firstResponder_ = nullptr;
  int64_t level_ = NSNormalWindowLevel;
  std::string title_;
  double alpha_ = 1.0;
  bool opaque_ = true;
  bool hasShadow_ = true;
  bool ignoresMouseEvents_ = false;
  ColorRGBA backgroundColor_{};
  bool backgroundColorSet_ = false;
  NSView* fullScreenView_ = nullptr;  // the content view while it covers a screen
  NSRect windowedFrame_;              // where the window goes back to from there
  NSSize minSize_;
  NSSize contentAspectRatio_;
  bool acceptsMouseMoved_ = false;
  bool visible_ = false;
  bool key_ = false;
  bool hidesOnDeactivate_ = false;
  uint64_t styleMask_ = 0;
  std::string autosaveName_;
  bool releasedWhenClosed_ = true;
  void saveFrameUsingName();
};

class NSOpenGLPixelFormat {
 public:
  // Null when the window system cannot provide these attributes (or none is installed).
  static std::unique_ptr<NSOpenGLPixelFormat> initWithAttributes(std::vector<uint32_t> attributes);
  const std::vector<uint32_t>& attributes() const { return attributes_; }

 private:
  std::vector<uint32_t> attributes_;
};

struct NSOpenGLContext : objc_object {
  static NSOpenGLContext* initWithFormat(const NSOpenGLPixelFormat* format, NSOpenGLContext* share);
  void flushBuffer();  // sends -flushBuffer
  void update();
  void setView(NSView* view);
  CGLContextObject* CGLContextObj();
  void setViewport(int x, int y, int width, int height);
  // -[NSOpenGLContext setValues:forParameter:] with one value.
  void setValues(int value, int parameter);
  GLContextPeer* peer() const { return peer_.get(); }

  std::unique_ptr<GLContextPeer> peer_;
};

// ---------------------------------------------------------------------------------------------
// Addresses and the desktop's opener
//
// Contracts (thread; ownership; failure):
//   NSURL::URLWithString(s)         any thread; nothing for a malformed string: empty, a
//                                   character outside the address alphabet (blanks, controls,
//                                   non-ASCII, quotes, angle brackets, braces ...), a "%" without
//                                   two hex digits after it, or a second "#"
//   NSWorkspace::sharedWorkspace()  any thread; never null
//     openURL(url)                  main thread; hands an absolute address (one with a scheme)
//                                   to the installed opener, by default the desktop's xdg-open
//                                   started with an argument vector (never a shell) and reaped in
//                                   the background; NO for an address without a scheme or when
//                                   the opener cannot be started. What the desktop then does
//                                   with the address is not reported
//   setURLOpener(o)                 main thread; the caller keeps ownership; null goes back to
//                                   xdg-open (the fake backend installs one that logs)

struct NSURL {
  // -[NSURL absoluteString]: the text it was made from.
  std::string absoluteString;
  static std::optional<NSURL> URLWithString(const std::string& text);
  // "" for a relative address.
  std::string scheme() const;
};

class URLOpener {
 public:
  virtual ~URLOpener() = default;
  // `url` is absolute. NO when it could not be handed over.
  virtual bool openURL(const NSURL& url) = 0;
};
void setURLOpener(URLOpener* opener);

class NSWorkspace {
 public:
  static NSWorkspace* sharedWorkspace();
  BOOL openURL(const NSURL& url);
};
