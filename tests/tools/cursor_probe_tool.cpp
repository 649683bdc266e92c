// Says whether the pointer can be seen where it is, from the cursor image the X server shows
// (XFixes). A cursor that a program hid is still a cursor to X: an image without a single pixel
// that is not fully transparent (SDL's is 1x1 and empty).
//
//   cursor_probe     prints "visible WxH opaque=N" or "hidden WxH opaque=0"; exit 0,
//                    1 when the display or XFixes is missing
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cursor_probe: cannot open the display\n");
    return 1;
  }
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
    std::fprintf(stderr, "cursor_probe: the server has no XFixes\n");
    XCloseDisplay(display);
    return 1;
  }
  // XFixesGetCursorImage needs version 1 or later, asked for before the first request.
  int major = 4, minor = 0;
  XFixesQueryVersion(display, &major, &minor);
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) {
    std::fprintf(stderr, "cursor_probe: the server gives no cursor image\n");
    XCloseDisplay(display);
    return 1;
  }
  // Each pixel is 32-bit ARGB held in an unsigned long.
  unsigned long count = static_cast<unsigned long>(image->width) * image->height;
  unsigned long opaque = 0;
  for (unsigned long i = 0; i < count; ++i)
    if ((image->pixels[i] >> 24) & 0xff) ++opaque;
  std::printf("%s %ux%u opaque=%lu\n", opaque > 0 ? "visible" : "hidden", image->width,
              image->height, opaque);
  XFree(image);
  XCloseDisplay(display);
  return 0;
}
