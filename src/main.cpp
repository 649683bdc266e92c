// Process entry: the window system when there is a display, then the player's main.
#include <cstdlib>
#include <string>

#include "launch/launch_sequence.h"
#include "platform/sdl/sdl_font.h"
#include "platform/sdl/sdl_window_system.h"

int main(int argc, char** argv) {
  // Without a display the player runs headless: the package is still loaded and checked and a
  // termination request still ends it through the normal path. A display that is named but
  // cannot be opened is worth a line.
  const char* display = std::getenv("DISPLAY");
  std::string error;
  if (display && *display && installSdlWindowSystem(&error) == nullptr)
    NSLog("Zidazuvad: cannot open the display %s (%s); playing without a window", display,
          error.c_str());
  // Labels are measured with the desktop's font, display or not.
  installSdlFontMetrics();
  return runnerMain(argc, argv);
}
