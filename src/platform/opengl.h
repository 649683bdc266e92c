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
//   OffscreenGLContext          any one thread at a time; an offscreen framebuffer of a fixed
//                               size for tests and previews; create() gives null and a reason
//                               when no GL is available
#pragma once

#include <memory>
#include <string>

#include "platform/foundation.h"

struct CGLContextObject {
  virtual ~CGLContextObject() = default;
  virtual bool makeCurrent() = 0;
  virtual void clearCurrent() = 0;
  virtual void flushDrawable() = 0;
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
