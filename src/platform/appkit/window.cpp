// Windows, screens and drawing contexts over whichever window system the executable installs.
// The window keeps every setting itself, so the player reads them back the same way under the
// real and the fake backend; the system only carries them out.
#include "platform/appkit.h"

#include <algorithm>

namespace {

// Set only by setWindowSystem; while null, screens are empty, windows and GL objects cannot be
// made, the mouse is at the origin and frames get no title-bar adjustment.
WindowSystem* installedSystem = nullptr;

NSPoint eventMouseLocation(id, SEL) { return NSEvent::mouseLocation(); }
// A context without a peer flushes nothing.
void contextFlushBuffer(id self, SEL) {
  auto* context = static_cast<NSOpenGLContext*>(self);
  if (context->peer_) context->peer_->flushBuffer();
}

// The windows initWithContentRect made, in creation order, until each one's destructor removes it;
// the list holds no references.
std::vector<NSWindow*>& allWindows() {
  static std::vector<NSWindow*> windows;
  return windows;
}

// The notification lives on the stack, so the pointer the delegate gets is good only during the
// call.
void sendNotification(id delegate, SEL sel, NSWindow* window, const char* name) {
  if (delegate == nullptr || !respondsToSelector(delegate, sel)) return;
  NSNotification note{name, window, {}};
  objc_send<void, const NSNotification*>(delegate, sel, &note);
}

// A perform request's shape: the object is not looked at.
void windowClose(id self, SEL, id) { static_cast<NSWindow*>(self)->close(); }

const RuntimeClass<NSWindow> windowClass("NSWindow", "NSResponder", [](Class cls) {
  class_addMethod(cls, sel_registerName("close"), imp_cast(&windowClose), "v@:@");
});
const RuntimeClass<NSOpenGLContext> contextClass("NSOpenGLContext", "NSObject", [](Class cls) {
  class_addMethod(cls, sel_registerName("flushBuffer"), imp_cast(&contextFlushBuffer), "v@:");
});

}  // namespace

// A null system still registers mouseLocation but leaves any earlier event loop and wake handler
// as they were.
void setWindowSystem(WindowSystem* windowSystem) {
  installedSystem = windowSystem;
  // The class method is added here rather than where NSEvent is registered: static
  // initialisers of different files run in no fixed order.
  if (Class eventClass = objc_getClass("NSEvent"))
    class_addClassMethod(eventClass, sel_registerName("mouseLocation"),
                         imp_cast(&eventMouseLocation), "{NSPoint}@:");
  if (windowSystem == nullptr) return;
  NSApp()->setEventLoop([windowSystem] { windowSystem->runEventLoop(); });
  NSRunLoop::mainRunLoop()->setWakeHandler([windowSystem] { windowSystem->wake(); });
}

WindowSystem* currentWindowSystem() { return installedSystem; }

NSPoint NSEvent::mouseLocation() {
  return installedSystem ? installedSystem->mouseLocation() : NSPoint{};
}

std::vector<NSScreen> NSScreen::screens() {
  std::vector<NSScreen> result;
  if (installedSystem)
    for (const NSRect& frame : installedSystem->screens()) result.push_back(NSScreen{frame});
  return result;
}

// The system's first screen counts as the main one.
std::optional<NSScreen> NSScreen::mainScreen() {
  std::vector<NSScreen> all = screens();
  if (all.empty()) return std::nullopt;
  return all.front();
}

namespace {

// Zero for rectangles that only touch or do not meet; (0,0,10,10) and (5,5,10,10) overlap 5 × 5 =
// 25.
double overlapArea(NSRect a, NSRect b) {
  double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) -
             std::max(a.origin.x, b.origin.x);
  double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) -
             std::max(a.origin.y, b.origin.y);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

NSRect NSWindow::contentRectForFrameRect(NSRect frame, uint64_t styleMask) {
  // Only titled windows lose the title bar, and only its height: origin and width stay. A titled
  // frame 800×622 with a bar 22 high gives content 800×600.
  if ((styleMask & NSTitledWindowMask) == 0 || installedSystem == nullptr) return frame;
  frame.size.height -= installedSystem->titleBarHeight();
  return frame;
}

NSRect NSWindow::frameRectForContentRect(NSRect content, uint64_t styleMask) {
  if ((styleMask & NSTitledWindowMask) == 0 || installedSystem == nullptr) return content;
  content.size.height += installedSystem->titleBarHeight();
  return content;
}

// The window's frame is the content rect grown by the title bar; a null cls makes a plain
// NSWindow. Null comes back without a system or when the system cannot make a peer.
NSWindow* NSWindow::initWithContentRect(NSRect contentRect, uint64_t styleMask, int, bool,
                                        Class cls) {
  if (installedSystem == nullptr) return nullptr;
  auto* window =
      cls ? static_cast<NSWindow*>(class_createInstance(cls)) : zzNewInstance<NSWindow>();
  window->styleMask_ = styleMask;
  window->frame_ = frameRectForContentRect(contentRect, styleMask);
  window->peer_ = installedSystem->createWindowPeer(window, window->frame_, styleMask);
  // The half-made window is released before it joins the window list.
  if (!window->peer_) {
    objc_release(window);
    return nullptr;
  }
  allWindows().push_back(window);
  return window;
}

const std::vector<NSWindow*>& NSWindow::windows() { return allWindows(); }

// Leaving the list first keeps hide, keyWindow and performClose from meeting a window being
// destroyed; the content view's tree is then told it has no window.
NSWindow::~NSWindow() {
  std::erase(allWindows(), this);
  if (contentView_) contentView_->moveToWindow(nullptr);
}

NSRect NSWindow::frame() const {
  SpinLockGuard guard(frameLock_);
  return frame_;
}

// Frame and content size come from under the lock systemDidChangeFrame writes them under, so the
// two always match; contentSize must not be null.
NSRect NSWindow::frame(NSSize* contentSize) const {
  SpinLockGuard guard(frameLock_);
  *contentSize = contentView_ ? contentView_->frame.size : NSSize{};
  return frame_;
}

// While a view covers the screen the request is only remembered for the way back. Otherwise frame_
// changes only when the system reports the new frame through systemDidChangeFrame.
void NSWindow::setFrame(NSRect frame, bool display, bool animate) {
  if (fullScreenView_) {
    windowedFrame_ = frame;
    return;
  }
  peer_->setFrame(frame, display, animate);
}

// Each screen is scored by its overlap area with the window's frame.
std::optional<NSScreen> NSWindow::screen() const {
  std::vector<NSScreen> all = NSScreen::screens();
  if (all.empty()) return std::nullopt;
  NSRect window = frame();
  const NSScreen* best = &all.front();
  double bestArea = 0;
  // Ties go to the earlier screen, so a window off every screen belongs to the main one.
  for (const NSScreen& s : all) {
    double area = overlapArea(window, s.frame);
    if (area > bestArea) {
      bestArea = area;
      best = &s;
    }
  }
  return *best;
}

// Only the current content view may cover the screen, and only one at a time; the windowed frame
// is kept for stopCoveringScreen.
bool NSWindow::coverScreenWithView(NSView* view, NSRect screenFrame) {
  if (fullScreenView_ != nullptr || view == nullptr || view != contentView_.get()) return false;
  windowedFrame_ = frame();
  // Set first: the frame the system answers with has no title bar.
  fullScreenView_ = view;
  peer_->enterFullScreen(screenFrame);
  return true;
}

// Goes back to the remembered frame with whatever level was set while covering.
void NSWindow::stopCoveringScreen() {
  if (fullScreenView_ == nullptr) return;
  fullScreenView_ = nullptr;
  peer_->exitFullScreen(windowedFrame_, level_);
}

// The order is: will-move, the delegate's chance to change the size, the content view resized from
// the possibly changed frame, both stored, the view notification, did-move and did-resize, then
// autosave. A titled frame 622 high with a bar 22 high gives a content view at (0,0) 600 high.
void NSWindow::systemDidChangeFrame(NSRect frame) {
  NSRect old = this->frame();
  bool moved = old.origin != frame.origin;
  bool resized = old.size != frame.size;
  if (moved)
    sendNotification(delegate_, ZZ_SEL("windowWillMove:"), this, "NSWindowWillMoveNotification");
  // The delegate's answer replaces the size that is stored and used for the content view.
  if (resized && delegate_ && respondsToSelector(delegate_, ZZ_SEL("windowWillResize:toSize:")))
    frame.size = objc_send<NSSize, id, NSSize>(delegate_, ZZ_SEL("windowWillResize:toSize:"), this,
                                               frame.size);
  NSRect viewFrame{};
  if (contentView_) {
    // A view covering the screen has no title bar above it.
    NSRect content =
        contentRectForFrameRect(frame, fullScreenView_ ? NSBorderlessWindowMask : styleMask_);
    viewFrame = NSMakeRect(0, 0, content.size.width, content.size.height);
  }
  // A move alone leaves the content view's frame equal, so no view notification is posted for it.
  bool contentResized = contentView_ && viewFrame != contentView_->frame;
  {
    // The content view's size with the frame: the render pass reads the two together.
    SpinLockGuard guard(frameLock_);
    frame_ = frame;
    if (contentResized) contentView_->frame = viewFrame;
  }
  // Before the delegate hears of the change: what it draws then already fills the view.
  if (contentResized)
    NSNotificationCenter::defaultCenter()->postNotificationName("NSViewFrameDidChangeNotification",
                                                                contentView_.get());
  if (moved)
    sendNotification(delegate_, ZZ_SEL("windowDidMove:"), this, "NSWindowDidMoveNotification");
  if (resized)
    sendNotification(delegate_, ZZ_SEL("windowDidResize:"), this, "NSWindowDidResizeNotification");
  // Autosave runs only on a real change; saveFrameUsingName itself does nothing without an
  // autosave name.
  if (moved || resized) saveFrameUsingName();
}

// The old view is held until the new one is retained, so setting the same view again does not free
// it, and only a different old view loses its window. Null leaves the window with no content view.
void NSWindow::setContentView(NSView* view) {
  StrongRef<NSView> previous = std::move(contentView_);
  contentView_ = StrongRef<NSView>::retain(view);
  if (previous && previous.get() != view) previous->moveToWindow(nullptr);
  if (view == nullptr) return;
  NSRect content = contentRectForFrameRect(frame(), styleMask_);
  view->frame = NSMakeRect(0, 0, content.size.width, content.size.height);
  // Sized first: a view that starts drawing when it hears of its window sees its real size.
  view->moveToWindow(this);
}

void NSWindow::setLevel(int64_t level) {
  level_ = level;
  // A view covering the screen stays above everything; the level applies on the way back.
  if (fullScreenView_ == nullptr) peer_->setLevel(level);
}
// Setters with an equality check skip the peer when nothing changes; alpha, minimum size, aspect
// ratio and mouse-moved always reach it.
void NSWindow::setTitle(const std::string& title) {
  if (title == title_) return;
  title_ = title;
  peer_->setTitle(title);
}
void NSWindow::setAlphaValue(double alpha) {
  alpha_ = alpha;
  peer_->setAlphaValue(alpha);
}
void NSWindow::setOpaque(bool opaque) {
  if (opaque == opaque_) return;
  opaque_ = opaque;
  peer_->setOpaque(opaque);
}
// Until backgroundColorSet_ is true every call reaches the peer, so the first colour is sent even
// if it equals the stored one.
void NSWindow::setBackgroundColor(ColorRGBA color) {
  if (backgroundColorSet_ && color == backgroundColor_) return;
  backgroundColorSet_ = true;
  backgroundColor_ = color;
  peer_->setBackgroundColor(color);
}
void NSWindow::setHasShadow(bool shadow) {
  if (shadow == hasShadow_) return;
  hasShadow_ = shadow;
  peer_->setHasShadow(shadow);
}
void NSWindow::setIgnoresMouseEvents(bool ignores) {
  if (ignores == ignoresMouseEvents_) return;
  ignoresMouseEvents_ = ignores;
  peer_->setIgnoresMouseEvents(ignores);
}
void NSWindow::setMinSize(NSSize size) {
  minSize_ = size;
  peer_->setMinSize(size);
}
void NSWindow::setContentAspectRatio(NSSize ratio) {
  contentAspectRatio_ = ratio;
  peer_->setContentAspectRatio(ratio);
}
void NSWindow::setAcceptsMouseMovedEvents(bool accepts) {
  acceptsMouseMoved_ = accepts;
  peer_->setAcceptsMouseMovedEvents(accepts);
}
// A runtime canBecomeKeyWindow method decides when present; otherwise only titled windows can
// become key.
bool NSWindow::canBecomeKeyWindow() {
  SEL sel = ZZ_SEL("canBecomeKeyWindow");
  if (respondsToSelector(this, sel)) return objc_send<BOOL>(this, sel);
  return (styleMask_ & NSTitledWindowMask) != 0;
}

// Key-ness is decided before showing; a window that cannot become key is shown without taking key.
void NSWindow::makeKeyAndOrderFront(id) {
  bool key = canBecomeKeyWindow();
  visible_ = true;
  key_ = key;
  peer_->orderFront(key);
}
void NSWindow::orderOut(id) {
  visible_ = false;
  key_ = false;
  peer_->orderOut();
}
void NSWindow::close() {
  visible_ = false;
  key_ = false;
  peer_->close();
}

// The extra reference keeps the window alive through the delegate calls and close even if one of
// them releases it. windowShouldClose: answering NO stops everything here.
void NSWindow::performClose(id) {
  StrongRef<NSWindow> keep = StrongRef<NSWindow>::retain(this);
  if (delegate_ && respondsToSelector(delegate_, ZZ_SEL("windowShouldClose:")) &&
      !objc_send<BOOL, id>(delegate_, ZZ_SEL("windowShouldClose:"), this))
    return;
  sendNotification(delegate_, ZZ_SEL("windowWillClose:"), this, "NSWindowWillCloseNotification");
  close();
  // Any window still visible ends it; this one no longer counts because close cleared visible_.
  for (NSWindow* other : allWindows())
    if (other->isVisible()) return;
  id appDelegate = NSApp()->delegate();
  SEL lastClosed = ZZ_SEL("applicationShouldTerminateAfterLastWindowClosed:");
  // The application ends only when its delegate answers YES; the argument passed is nil.
  if (appDelegate && respondsToSelector(appDelegate, lastClosed) &&
      objc_send<BOOL, id>(appDelegate, lastClosed, nullptr))
    NSApp()->terminate(nullptr);
}

void NSWindow::miniaturize(id) { peer_->miniaturize(); }

void NSApplication::hide(id) {
  for (NSWindow* window : NSWindow::windows())
    if (window->isVisible()) window->miniaturize(nullptr);
}

// The first key window in creation order, or null.
NSWindow* NSApplication::keyWindow() const {
  for (NSWindow* window : NSWindow::windows())
    if (window->isKeyWindow()) return window;
  return nullptr;
}
// Any responder, null included, is taken and YES returned.
BOOL NSWindow::makeFirstResponder(NSResponder* responder) {
  firstResponder_ = responder;
  return YES;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<NSOpenGLPixelFormat> NSOpenGLPixelFormat::initWithAttributes(
    std::vector<uint32_t> attributes) {
  // The attributes are kept for initWithFormat, which hands them to the system again.
  if (installedSystem == nullptr || !installedSystem->acceptsPixelFormat(attributes))
    return nullptr;
  auto format = std::make_unique<NSOpenGLPixelFormat>();
  format->attributes_ = std::move(attributes);
  return format;
}

// A share context's peer is passed on; a null format, no system or a failed peer gives null.
NSOpenGLContext* NSOpenGLContext::initWithFormat(const NSOpenGLPixelFormat* format,
                                                 NSOpenGLContext* share) {
  if (format == nullptr || installedSystem == nullptr) return nullptr;
  std::unique_ptr<GLContextPeer> peer = installedSystem->createGLContextPeer(
      format->attributes(), share ? share->peer_.get() : nullptr);
  if (!peer) return nullptr;
  auto* context = zzNewInstance<NSOpenGLContext>();
  context->peer_ = std::move(peer);
  return context;
}

// Goes through the flushBuffer selector, so a runtime method added to a subclass is reached; the
// registered default is contextFlushBuffer.
void NSOpenGLContext::flushBuffer() { objc_send<void>(this, ZZ_SEL("flushBuffer")); }
void NSOpenGLContext::update() {
  if (peer_) peer_->update();
}
void NSOpenGLContext::setView(NSView* view) {
  if (peer_) peer_->setView(view);
}
CGLContextObject* NSOpenGLContext::CGLContextObj() {
  return peer_ ? peer_->CGLContextObj() : nullptr;
}
void NSOpenGLContext::setValues(int value, int parameter) {
  if (peer_) peer_->setValues(value, parameter);
}

void NSOpenGLContext::setViewport(int x, int y, int width, int height) {
  if (peer_) peer_->setViewport(x, y, width, height);
}
