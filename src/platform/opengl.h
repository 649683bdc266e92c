// OpenGL drawing contexts as the player and the engine see them.
//
// Contracts (thread; ownership; failure):
//   CGLContextObject            made by a backend (a window's context, or an offscreen one);
//                               the backend owns it
//   CGLSetCurrentContext(ctx)   any thread; makes ctx current on the calling thread (null
//                               releases the current one); non-zero when the system refuses.
//                               A context is current on at most one thread at a time: the
//                               caller stops other users first (the display link is stopped
//                               before the main thread renders)
//   CGLGetCurrentContext()      the calling thread's current context or null
//   CGLFlushDrawable(ctx)       presents the back buffer (or finishes drawing offscreen)
//   CGLClearColor, CGLClear, CGLEnable(ctx, ...)   the thread that may make ctx current (the
//                               main thread at set-up); the GL call of the same name made
//                               with ctx current, the previous context restored after. For
//                               code that has no GL of its own (the player); nothing happens
//                               when ctx cannot be made current
//   OffscreenGLContext          any one thread at a time; an offscreen framebuffer of a fixed
//                               size for tests and previews; create() gives null and a reason
//                               when no GL is available
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation.h"

// A change of GL state made through a context: glClearColor(rgba), glClear(value) or
// glEnable(value).
struct CGLStateChange {
  enum Kind { ClearColor, Clear, Enable } kind;
  float rgba[4] = {0, 0, 0, 0};
  uint32_t value = 0;
};

struct CGLContextObject {
  virtual ~CGLContextObject() = default;
  virtual bool makeCurrent() = 0;
  virtual void clearCurrent() = 0;
  virtual void flushDrawable() = 0;
  // Makes the change with this context current (see CGLClear and the others below).
  virtual void changeState(const CGLStateChange& change) = 0;
};
using CGLContextObj = CGLContextObject*;

// Pixel formats and colour spaces are opaque to the engine; it accepts any, including null.
struct CGLPixelFormatObject;
using CGLPixelFormatObj = CGLPixelFormatObject*;
struct CGColorSpace;
using CGColorSpaceRef = CGColorSpace*;

int CGLSetCurrentContext(CGLContextObj ctx);
CGLContextObj CGLGetCurrentContext();
void CGLFlushDrawable(CGLContextObj ctx);
void CGLClearColor(CGLContextObj ctx, float red, float green, float blue, float alpha);
void CGLClear(CGLContextObj ctx, uint32_t mask);
void CGLEnable(CGLContextObj ctx, uint32_t capability);

// Makes a context current for a scope and restores the previous one.
class CurrentContextScope {
 public:
  explicit CurrentContextScope(CGLContextObj ctx);
  ~CurrentContextScope();
  bool ok() const { return ok_; }
  CurrentContextScope(const CurrentContextScope&) = delete;
  CurrentContextScope& operator=(const CurrentContextScope&) = delete;

 private:
  CGLContextObj previous_;
  bool ok_;
};

// An offscreen GL 3.3 core context rendering into a framebuffer of width × height, with the
// viewport set to it. Deterministic: the same drawing gives the same pixels.
class OffscreenGLContext {
 public:
  static std::unique_ptr<OffscreenGLContext> create(int width, int height, std::string* error);
  virtual ~OffscreenGLContext() = default;
  virtual CGLContextObj context() = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The framebuffer's pixels, rows top to bottom, RGBA8 (the context must not be current on
  // another thread).
  virtual ImageData readPixels() = 0;
};
