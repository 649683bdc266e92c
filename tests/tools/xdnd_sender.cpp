// Drops files on a window the way a file manager does: the XDND protocol from the source's side
// (enter, position, wait for the target's status, drop, hand over the text/uri-list selection,
// wait until the target says it has finished). Test tool: the window is named by its X id.
//
//   xdnd_sender WINDOW FILE...     exit 0 when the target accepted and finished the drop
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long kProtocolVersion = 5;

struct Atoms {
  Atom aware, selection, enter, position, status, drop, finished, actionCopy, uriList;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        actionCopy(XInternAtom(d, "XdndActionCopy", False)),
        uriList(XInternAtom(d, "text/uri-list", False)) {}
};

std::string fileUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

void sendMessage(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3,
                 long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

// The next event, or false after the deadline.
bool nextEvent(Display* d, std::chrono::steady_clock::time_point deadline, XEvent* e) {
  while (!XPending(d)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  XNextEvent(d, e);
  return true;
}

int fail(const char* message) {
  std::fprintf(stderr, "xdnd_sender: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: xdnd_sender WINDOW FILE...");
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("no display");
  Atoms atoms(d);
  Window target = std::strtoul(argv[1], nullptr, 0);
  std::string uris;
  for (int i = 2; i < argc; ++i) uris += fileUri(argv[i]) + "\r\n";

  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, target, atoms.aware, 0, 1, False, XA_ATOM, &type, &format, &count,
                         &after, &data) != Success ||
      count == 0)
    return fail("the window does not take drops (no XdndAware)");
  long version = std::min(kProtocolVersion, *reinterpret_cast<long*>(data));
  XFree(data);

  Window root = DefaultRootWindow(d);
  Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, atoms.selection, source, CurrentTime);

  XWindowAttributes attributes;
  XGetWindowAttributes(d, target, &attributes);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, target, root, attributes.width / 2, attributes.height / 2, &x, &y,
                        &child);

  sendMessage(d, target, atoms.enter, static_cast<long>(source), version << 24,
              static_cast<long>(atoms.uriList), None, None);
  sendMessage(d, target, atoms.position, static_cast<long>(source), 0, (x << 16) | y, CurrentTime,
              static_cast<long>(atoms.actionCopy));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool dropped = false;
  XEvent e;
  while (nextEvent(d, deadline, &e)) {
    if (e.type == ClientMessage && e.xclient.message_type == atoms.status && !dropped) {
      if (!(e.xclient.data.l[1] & 1)) return fail("the window refused the drop");
      sendMessage(d, target, atoms.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
      dropped = true;
    } else if (e.type == SelectionRequest) {
      XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      reply.xselection.property = None;
      if (r.target == atoms.uriList) {
        XChangeProperty(d, r.requestor, r.property, atoms.uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uris.data()),
                        static_cast<int>(uris.size()));
        reply.xselection.property = r.property;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (e.type == ClientMessage && e.xclient.message_type == atoms.finished) {
      XCloseDisplay(d);
      return 0;
    }
  }
  return fail(dropped ? "the window did not finish the drop" : "the window did not answer");
}
