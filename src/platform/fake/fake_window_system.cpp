// The fake window system. Each request is logged in the words of the request, then answered
// the way a window manager would: a frame change comes back as the window's new frame.
#include "platform/fake/fake_window_system.h"

#include <cstdio>

namespace {

// Origin then size as four %g numbers: NSMakeRect(0, 0, 640, 480) gives "0 0 640 480".
std::string rectText(NSRect r) {
  char text[128];
  std::snprintf(text, sizeof text, "%g %g %g %g", r.origin.x, r.origin.y, r.size.width,
                r.size.height);
  return text;
}

// Each call appends one line to the system's log. setFrame, enterFullScreen and exitFullScreen
// also report the new frame straight back to the window.
class FakeWindowPeer : public WindowPeer {
 public:
  FakeWindowPeer(FakeWindowSystem* system, NSWindow* window) : system_(system), window_(window) {}

  void setFrame(NSRect frame, bool display, bool animate) override {
    system_->log("setFrame " + rectText(frame) + (display ? " display" : "") +
                 (animate ? " animate" : ""));
    // Answered synchronously, so the window holds its new frame before setFrame returns.
    window_->systemDidChangeFrame(frame);
  }
  void setLevel(int64_t level) override { system_->log("setLevel " + std::to_string(level)); }
  void setTitle(const std::string& title) override { system_->log("setTitle " + title); }
  void orderFront(bool makeKey) override {
    system_->log(makeKey ? "makeKeyAndOrderFront" : "orderFront");
  }
  void orderOut() override { system_->log("orderOut"); }
  void makeKey() override { system_->log("makeKeyWindow"); }
  void miniaturize() override { system_->log("miniaturize"); }
  void close() override { system_->log("close"); }
  void setAlphaValue(double alpha) override {
    system_->log("setAlphaValue " + std::to_string(alpha));
  }
  void setOpaque(bool opaque) override { system_->log(opaque ? "setOpaque 1" : "setOpaque 0"); }
  void setBackgroundColor(ColorRGBA) override { system_->log("setBackgroundColor"); }
  void setHasShadow(bool shadow) override {
    system_->log(shadow ? "setHasShadow 1" : "setHasShadow 0");
  }
  void setIgnoresMouseEvents(bool ignores) override {
    system_->log(ignores ? "setIgnoresMouseEvents 1" : "setIgnoresMouseEvents 0");
  }
  void setMinSize(NSSize size) override {
    // A zero origin formats as "0 0 ", which substr(4) drops: a 200 × 100 size logs "setMinSize
    // 200 100".
    system_->log("setMinSize " + rectText(NSRect{{}, size}).substr(4));
  }
  void setContentAspectRatio(NSSize ratio) override {
    system_->log("setContentAspectRatio " + rectText(NSRect{{}, ratio}).substr(4));
  }
  void setAcceptsMouseMovedEvents(bool accepts) override {
    system_->log(accepts ? "setAcceptsMouseMovedEvents 1" : "setAcceptsMouseMovedEvents 0");
  }
  void enterFullScreen(NSRect screen) override {
    system_->log("enterFullScreen " + rectText(screen));
    window_->systemDidChangeFrame(screen);
  }
  void exitFullScreen(NSRect frame, int64_t level) override {
    system_->log("exitFullScreen " + rectText(frame) + " level " + std::to_string(level));
    window_->systemDidChangeFrame(frame);
  }

 private:
  // Neither pointer is owned; both are used on every call, so both must outlive the peer.
  FakeWindowSystem* system_;
  NSWindow* window_;
};

}  // namespace

// The mouse, cursor visibility and log start from their member defaults.
FakeWindowSystem::FakeWindowSystem() : screens_{NSMakeRect(0, 0, 1920, 1080)} {}

std::vector<NSRect> FakeWindowSystem::screens() {
  std::lock_guard lock(mutex_);
  return screens_;
}

NSPoint FakeWindowSystem::mouseLocation() {
  std::lock_guard lock(mutex_);
  return mouse_;
}

void FakeWindowSystem::setScreens(std::vector<NSRect> frames) {
  std::lock_guard lock(mutex_);
  screens_ = std::move(frames);
}

void FakeWindowSystem::setMouseLocation(NSPoint p) {
  std::lock_guard lock(mutex_);
  mouse_ = p;
}

// The screens, mouse and log all share one mutex, so lines logged from several threads each land
// whole.
void FakeWindowSystem::log(std::string line) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(line));
}

// A copy, so a test can inspect it while other threads keep logging.
std::vector<std::string> FakeWindowSystem::callLog() {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeWindowSystem::clearCallLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// The style mask is logged in decimal. Making the peer never fails here.
std::unique_ptr<WindowPeer> FakeWindowSystem::createWindowPeer(NSWindow* window, NSRect frame,
                                                               uint64_t styleMask) {
  log("createWindow " + rectText(frame) + " mask " + std::to_string(styleMask));
  return std::make_unique<FakeWindowPeer>(this, window);
}

// The attributes are ignored; only refusePixelFormats decides.
bool FakeWindowSystem::acceptsPixelFormat(const std::vector<uint32_t>&) {
  return !refusePixelFormats;
}

// The share context is ignored. A refusal returns before lastContext is set, so lastContext keeps
// the previous context's peer.
std::unique_ptr<GLContextPeer> FakeWindowSystem::createGLContextPeer(const std::vector<uint32_t>&,
                                                                     GLContextPeer*) {
  if (refuseContexts) return nullptr;
  auto peer = std::make_unique<FakeGLContextPeer>();
  peer->system = this;
  lastContext = peer.get();
  return peer;
}

void FakeGLContextPeer::setValues(int value, int parameter) {
  system->log("setValues " + std::to_string(value) + " " + std::to_string(parameter));
}

// One GL-call-shaped line per change, with enums in hex: Clear with 0x4100 logs "glClear 0x4100".
void FakeGLContextPeer::changeState(const CGLStateChange& change) {
  char line[96];
  switch (change.kind) {
    case CGLStateChange::ClearColor:
      std::snprintf(line, sizeof line, "glClearColor %g %g %g %g", change.rgba[0], change.rgba[1],
                    change.rgba[2], change.rgba[3]);
      break;
    case CGLStateChange::Clear:
      std::snprintf(line, sizeof line, "glClear 0x%x", change.value);
      break;
    case CGLStateChange::Enable:
      std::snprintf(line, sizeof line, "glEnable 0x%x", change.value);
      break;
  }
  system->log(line);
}

// Blocks until stop() is called on the main run loop.
void FakeWindowSystem::runEventLoop() { NSRunLoop::mainRunLoop()->run(); }

bool FakeWindowSystem::openURL(const NSURL& url) {
  log("openURL " + url.absoluteString);
  return true;
}

// cursorIsVisible reports the flag set here; setCursorVisible sets it without a log line.
void FakeWindowSystem::hideCursor() {
  log("hideCursor");
  cursorVisible_ = false;
}

void FakeWindowSystem::showCursor() {
  log("showCursor");
  cursorVisible_ = true;
}

// A function-local static is initialised once, even with concurrent first callers. The lambda
// installs the system as window system, cursor provider and URL opener before anyone receives it.
FakeWindowSystem& installFakeWindowSystem() {
  // Never destroyed: the application shell keeps calling into it until the process ends.
  static FakeWindowSystem* system = [] {
    auto* s = new FakeWindowSystem();
    setWindowSystem(s);
    setCursorProvider(s);
    setURLOpener(s);
    return s;
  }();
  return *system;
}
