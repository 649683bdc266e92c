// Stacking layers, click-through and frame extents on X11, for SDL windows. SDL's own
// always-on-top knows no "below", SDL has no input shapes and learns a window's frame only once
// it is mapped, so these go to the server here.
#include "platform/sdl/x11_window_state.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <vector>

namespace {

// The connection and window id SDL already uses for one window, taken from SDL as they are;
// nothing here opens or closes the connection.
struct X11Window {
  Display* display = nullptr;
  Window window = 0;
};

// SDL_VERSION has to fill in the requested version before SDL_GetWindowWMInfo, which refuses the
// query otherwise. Returns false for a null window, a driver other than X11, or when SDL reports
// no display or window; `out` may already be written when the last check fails.
bool x11Window(SDL_Window* sdl, X11Window* out) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (sdl == nullptr || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
    return false;
  out->display = info.info.x11.display;
  out->window = info.info.x11.window;
  return out->display != nullptr && out->window != 0;
}

}  // namespace

unsigned long x11WindowId(SDL_Window* window) {
  X11Window x;
  return x11Window(window, &x) ? x.window : 0;
}

namespace {

// EWMH: _NET_WM_STATE_REMOVE, _NET_WM_STATE_ADD; the request comes from an application.
constexpr long kRemove = 0, kAdd = 1, kSourceApplication = 1;

// The window manager hears _NET_WM_STATE requests through substructure redirect on the root
// window, so the message goes there rather than to the window itself. `second` may be None to
// change one state only.
void sendStateMessage(const X11Window& x, Window root, long action, Atom first, Atom second) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = x.window;
  event.xclient.message_type = XInternAtom(x.display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = action;
  event.xclient.data.l[1] = static_cast<long>(first);
  event.xclient.data.l[2] = static_cast<long>(second);
  event.xclient.data.l[3] = kSourceApplication;
  XSendEvent(x.display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Before the window is mapped the window manager is not listening; it reads the property when
// the window maps, so the property carries the wish until then.
void rewriteStateProperty(const X11Window& x, Atom above, Atom below, Atom wanted) {
  Atom state = XInternAtom(x.display, "_NET_WM_STATE", False);
  std::vector<Atom> atoms;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // Reads up to 1024 entries of the current list. Any failure or unexpected type leaves `atoms`
  // empty, so the property is then rewritten with the wanted state alone.
  if (XGetWindowProperty(x.display, x.window, state, 0, 1024, False, XA_ATOM, &type, &format,
                         &count, &remaining, &data) == Success &&
      data != nullptr && type == XA_ATOM && format == 32) {
    // Format 32 properties come as longs whatever the width of an atom.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    // Drops both the above and the below state, so the two are never written together, and keeps
    // every other state as it was.
    for (unsigned long i = 0; i < count; ++i)
      if (items[i] != above && items[i] != below) atoms.push_back(static_cast<Atom>(items[i]));
  }
  if (data) XFree(data);
  // Normal passes None, which leaves neither layer state in the list.
  if (wanted != None) atoms.push_back(wanted);
  // Format 32 takes an array of longs, and Atom is an unsigned long in Xlib, so the vector's
  // storage is passed as it is.
  XChangeProperty(x.display, x.window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
}

}  // namespace

bool setStackingLayer(SDL_Window* sdl, StackingLayer layer) {
  X11Window x;
  if (!x11Window(sdl, &x)) return false;
  XWindowAttributes attributes;
  // Fails when the server cannot report the window, for example when it is already destroyed.
  if (!XGetWindowAttributes(x.display, x.window, &attributes)) return false;
  Atom above = XInternAtom(x.display, "_NET_WM_STATE_ABOVE", False);
  Atom below = XInternAtom(x.display, "_NET_WM_STATE_BELOW", False);
  // An unmapped window gets the property written directly, which the window manager reads when it
  // maps the window.
  if (attributes.map_state == IsUnmapped) {
    rewriteStateProperty(x, above, below,
                         layer == StackingLayer::KeptAbove   ? above
                         : layer == StackingLayer::KeptBelow ? below
                                                             : None);
  } else {
    // For a mapped window the opposite state is removed before the wanted one is added, so the
    // window never asks for both at once.
    switch (layer) {
      case StackingLayer::KeptAbove:
        sendStateMessage(x, attributes.root, kRemove, below, None);
        sendStateMessage(x, attributes.root, kAdd, above, None);
        break;
      case StackingLayer::KeptBelow:
        sendStateMessage(x, attributes.root, kRemove, above, None);
        sendStateMessage(x, attributes.root, kAdd, below, None);
        break;
      case StackingLayer::Normal:
        // One message carries both atoms, so Normal clears both layers in a single request.
        sendStateMessage(x, attributes.root, kRemove, above, below);
        break;
    }
  }
  // None of these calls waits on the server, so without a flush the requests would stay in Xlib's
  // buffer until some later request.
  XFlush(x.display);
  return true;
}

bool setInputTransparent(SDL_Window* sdl, bool transparent) {
  X11Window x;
  if (!x11Window(sdl, &x)) return false;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // Input shapes arrived with version 1.1 of the extension.
  if (!XShapeQueryExtension(x.display, &eventBase, &errorBase) ||
      !XShapeQueryVersion(x.display, &major, &minor) || (major == 1 && minor < 1) || major < 1)
    return false;
  // Zero rectangles with ShapeSet make the input region empty, so no pointer event reaches the
  // window. Setting the mask to None returns the input region to its default, the whole window.
  if (transparent)
    XShapeCombineRectangles(x.display, x.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  else
    XShapeCombineMask(x.display, x.window, ShapeInput, 0, 0, None, ShapeSet);
  XFlush(x.display);
  return true;
}

namespace {

// Looks for `feature` in the root window's _NET_SUPPORTED list, reading up to 4096 entries.
// Returns false when the property is missing, is not a list of atoms, or lacks the feature.
bool windowManagerSupports(const X11Window& x, Atom feature) {
  Atom supported = XInternAtom(x.display, "_NET_SUPPORTED", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(x.display, DefaultRootWindow(x.display), supported, 0, 4096, False,
                         XA_ATOM, &type, &format, &count, &remaining, &data) == Success &&
      data != nullptr && type == XA_ATOM && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = items[i] == feature;
  }
  if (data) XFree(data);
  return found;
}

// The top of _NET_FRAME_EXTENTS (left, right, top, bottom), or -1 while it is not there.
long frameExtentsTop(const X11Window& x, Atom extents) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  long top = -1;
  // Asks for exactly four cardinals, left, right, top and bottom, so index 2 is the top. A
  // property with fewer than four values counts as not there yet.
  if (XGetWindowProperty(x.display, x.window, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &remaining, &data) == Success &&
      data != nullptr && type == XA_CARDINAL && format == 32 && count == 4)
    top = static_cast<long>(reinterpret_cast<const unsigned long*>(data)[2]);
  if (data) XFree(data);
  return top;
}

}  // namespace

int requestFrameTop(SDL_Window* sdl, int milliseconds) {
  X11Window x;
  if (!x11Window(sdl, &x)) return 0;
  Atom request = XInternAtom(x.display, "_NET_REQUEST_FRAME_EXTENTS", False);
  Atom extents = XInternAtom(x.display, "_NET_FRAME_EXTENTS", False);
  // Without a window manager that answers, waiting would only delay the start.
  if (!windowManagerSupports(x, request)) return 0;
  // The message carries no data. The window manager answers by setting _NET_FRAME_EXTENTS on the
  // window, which the loop below polls for.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = x.window;
  event.xclient.message_type = request;
  event.xclient.format = 32;
  XSendEvent(x.display, DefaultRootWindow(x.display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x.display);
  Uint64 deadline = SDL_GetTicks64() + static_cast<Uint64>(milliseconds);
  // Polls every 2 ms, and each poll is a round trip. With `milliseconds` 0 the property is read
  // once. A window manager that reports a top of 0 looks the same to the caller as no answer.
  for (;;) {
    long top = frameExtentsTop(x, extents);
    if (top >= 0) return static_cast<int>(top);
    if (SDL_GetTicks64() >= deadline) return 0;
    SDL_Delay(2);
  }
}

bool pointerOnDesktop(SDL_Window* sdl, int* x, int* y) {
  X11Window w;
  if (!x11Window(sdl, &w)) return false;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int buttons = 0;
  // XQueryPointer returns False when the pointer is on another screen of the server than the
  // window.
  if (!XQueryPointer(w.display, w.window, &root, &child, &rootX, &rootY, &windowX, &windowY,
                     &buttons))
    return false;
  *x = rootX;
  *y = rootY;
  return true;
}
