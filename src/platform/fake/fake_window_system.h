// The fake backend: a window system that answers deterministically and writes down every
// request, so player logic can be tested without a display.
//
// What it implements: screens (settable, main first), a scripted mouse location, windows that
// log each call and answer frame changes with the delegate's will/did notifications (as a real
// system answers the program's own setFrame), full screen as a frame change to the screen and
// back, pixel formats (refused when told to), drawing contexts that count flushes and updates
// and remember the viewport, a pointer that logs hiding and showing and remembers whether it
// shows, an event loop that is the main run loop, addresses opened (logged, nothing started).
// Window animations step on the main run loop's timers like any perform request: a test
// advances them by running the loop. What it cannot: draw anything (there is no GL behind its
// contexts).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appkit.h"
#include "platform/coregraphics.h"
#include "platform/opengl.h"

struct FakeViewport {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FakeViewport&) const = default;
};

class FakeWindowSystem;

// A drawing context with nothing behind it; counters are read by tests on any thread.
class FakeGLContextPeer : public GLContextPeer, public CGLContextObject {
 public:
  void flushBuffer() override { flushes.fetch_add(1); }
  void update() override { updates.fetch_add(1); }
  void setView(NSView* v) override { view = v; }
  CGLContextObject* CGLContextObj() override { return this; }
  void setViewport(int x, int y, int width, int height) override {
    viewport = FakeViewport{x, y, width, height};
  }
  // Logged to the fake system's call log: "setValues 1 222", "glClear 0x4100", ...
  void setValues(int value, int parameter) override;
  bool makeCurrent() override { return true; }
  void clearCurrent() override {}
  void flushDrawable() override { flushBuffer(); }
  void changeState(const CGLStateChange& change) override;

  std::atomic<int> flushes{0};
  std::atomic<int> updates{0};
  NSView* view = nullptr;
  FakeViewport viewport;
  FakeWindowSystem* system = nullptr;  // whose call log it writes to
};

class FakeWindowSystem : public WindowSystem, public CursorProvider, public URLOpener {
 public:
  // One 1920 × 1080 screen, the pointer at (0, 0) and shown, a 22-point title bar.
  FakeWindowSystem();

  std::vector<NSRect> screens() override;
  NSPoint mouseLocation() override;
  double titleBarHeight() override { return titleBar; }
  std::unique_ptr<WindowPeer> createWindowPeer(NSWindow* window, NSRect frame,
                                               uint64_t styleMask) override;
  bool acceptsPixelFormat(const std::vector<uint32_t>& attributes) override;
  std::unique_ptr<GLContextPeer> createGLContextPeer(const std::vector<uint32_t>& attributes,
                                                     GLContextPeer* share) override;
  void runEventLoop() override;
  void wake() override {}

  // CursorProvider: "hideCursor" and "showCursor" in the call log.
  bool cursorIsVisible() override { return cursorVisible_; }
  void hideCursor() override;
  void showCursor() override;
  // Tests start from a known pointer without a log line.
  void setCursorVisible(bool visible) { cursorVisible_ = visible; }
  // URLOpener: "openURL ADDRESS" in the call log; nothing is started.
  bool openURL(const NSURL& url) override;

  void setScreens(std::vector<NSRect> frames);
  void setMouseLocation(NSPoint p);
  // Appends one line to the call log ("setLevel 3", "setFrame 0 0 640 502", ...).
  void log(std::string line);
  std::vector<std::string> callLog();
  void clearCallLog();

  double titleBar = 22;
  bool refusePixelFormats = false;
  bool refuseContexts = false;
  FakeGLContextPeer* lastContext = nullptr;  // owned by its NSOpenGLContext

 private:
  std::mutex mutex_;
  std::vector<NSRect> screens_;
  NSPoint mouse_;
  bool cursorVisible_ = true;  // main thread only
  std::vector<std::string> log_;
};

// The process's one fake window system, installed with setWindowSystem and as the cursor
// provider on first use (tests in one binary share it; each resets what it relies on).
FakeWindowSystem& installFakeWindowSystem();
