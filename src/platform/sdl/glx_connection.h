// OpenGL for the X11 backend through GLX on an X connection of its own.
//
// Why not SDL's GL calls: SDL would draw and swap on the connection its event loop waits on, so
// every swap made by the display link's thread wakes the event loop (replies and events on the
// same socket), and SDL picks a context's configuration by its attributes alone, which may not
// be the windows' visual. Here the configuration is chosen once, the windows are made with its
// visual (SDL_HINT_VIDEO_X11_WINDOW_VISUALID) and SDL never loads GL at all.
//
// Contracts (thread; ownership; failure):
//   GlxConnection::open(samples)   main thread, once, after XInitThreads and before SDL's video
//                                  start (this is the process's first connection to $DISPLAY,
//                                  so its failure says whether there is a display at all); picks
//                                  a double-buffered RGBA8 + depth 24 configuration: a depth-32
//                                  visual (alpha reaches a compositing desktop) with `samples`
//                                  samples, else depth 32 unsampled, else depth 24 with, else
//                                  without samples. NO and `error` when there is no display or
//                                  no usable GLX
//   visualID(), samples(), hasAlphaVisual()   any thread after open
//   createContext(share)           main thread; a GL 3.3 core context sharing with `share`
//                                  (may be null), or null; the caller owns it
//   destroyContext(ctx)            main thread; not current anywhere
//   makeCurrent(window, ctx)       the calling thread; window is an X window id of the chosen
//                                  visual; NO when GLX refuses
//   release()                      the calling thread's context is no longer current
//   swap(window)                   the thread whose context is current on window
//   setSwapInterval(window, n)     the thread whose context is current; nothing when the
//                                  server offers no swap control
#pragma once

#include <X11/Xlib.h>
#include <epoxy/glx.h>

#include <string>

class GlxConnection {
 public:
  bool open(int samples, std::string* error);
  ~GlxConnection();

  unsigned long visualID() const { return visualID_; }
  int samples() const { return samples_; }
  bool hasAlphaVisual() const { return alpha_; }

  GLXContext createContext(GLXContext share);
  void destroyContext(GLXContext context);
  bool makeCurrent(Window window, GLXContext context);
  void release();
  void swap(Window window);
  void setSwapInterval(Window window, int interval);

 private:
  Display* display_ = nullptr;
  GLXFBConfig config_ = nullptr;
  unsigned long visualID_ = 0;
  int samples_ = 0;
  bool alpha_ = false;
  bool swapControlEXT_ = false;
  bool swapControlMESA_ = false;
};
