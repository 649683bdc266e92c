// Process entry: the window system when there is a display, then the player's main.
#include <malloc.h>

#include <cstdlib>
#include <string>

#include "launch/launch_sequence.h"
#include "platform/appkit.h"
#include "platform/sdl/sdl_font.h"
#include "platform/sdl/sdl_window_system.h"

namespace {

// Without a display there is nothing to play on. The package is still read and checked first
// (a missing or damaged one reports its own error); then, where the event loop would run, the
// player says why it cannot play and ends with status 1 through the ordinary termination.
void installWindowSystemOrRefusal() {
  const char* display = std::getenv("DISPLAY");
  std::string reason;
  if (display == nullptr || *display == '\0') {
    reason = "no display to play on: DISPLAY is not set (an X11 or XWayland session sets it)";
  } else if (std::string error; installSdlWindowSystem(&error) == nullptr) {
    reason = std::string("cannot play on the display ") + display + ": " + error;
  } else {
    return;
  }
  NSApp()->setEventLoop([reason] {
    NSLog("Zidazuvad: %s", reason.c_str());
    NSApp()->setTerminationStatus(1);
    NSApp()->terminate(nullptr);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // First, before any thread exists: Ctrl+C and SIGTERM must end a player stalled in start-up.
  installTerminationSignals();
  // Mesa's software renderer allocates a back buffer for every new window size, on the thread
  // that renders. glibc raises its mmap threshold when the first such buffer is freed, so later
  // ones come from that thread's arena, where buffers of ever new sizes leave holes the arena
  // keeps: resident memory crept by half a megabyte a minute while the window was resized.
  // Holding the threshold at glibc's own starting value maps large buffers and returns them on
  // free; nothing the player allocates per frame is that large.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  installWindowSystemOrRefusal();
  // Labels are measured with the desktop's font, display or not.
  installSdlFontMetrics();
  return runnerMain(argc, argv);
}
