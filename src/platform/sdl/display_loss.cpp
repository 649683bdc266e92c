#include "platform/sdl/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>

#include "platform/corevideo.h"
#include "platform/foundation.h"

namespace {

std::atomic<bool> displayGone{false};

// Xlib ends the process with exit() when this returns, so it never does.
int displayLost(Display* display) {
  // The main thread and the display link's find the server gone at about the same moment, each
  // on its own connection: one of them ends the process, the other waits inside Xlib for that.
  if (displayGone.exchange(true)) {
    for (;;) pause();
  }
  // No frame starts any more; one under way stays stuck in Xlib like the thread above.
  haltDisplayLinks();
  NSUserDefaults::standardUserDefaults()->synchronize();
  NSLog("Zidazuvad: the display %s went away; the player ends", DisplayString(display));
  // Not exit(): its handlers and static destructors would run under threads that are still
  // inside Xlib, SDL and the GL driver.
  _exit(1);
}

}  // namespace

void installDisplayLossHandler() { XSetIOErrorHandler(&displayLost); }
