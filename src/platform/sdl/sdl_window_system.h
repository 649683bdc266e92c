// The real window system: SDL2 video and OpenGL on X11. What it does and what it cannot is
// listed at the top of sdl_window_system.cpp.
//
// Contracts (thread; ownership; failure):
//   installSdlWindowSystem(error)   main thread, once, before any window; initialises SDL video,
//                                   installs the system with setWindowSystem and the displays'
//                                   refresh rates as the display link's provider, and the
//                                   handler for the server going away (display_loss.h). The
//                                   system lives until the process ends. Null and `error` (why,
//                                   in a few words) when $DISPLAY cannot be opened or used (then
//                                   nothing is installed)
#pragma once

#include <string>

#include "platform/appkit.h"

class SdlWindowSystem;

SdlWindowSystem* installSdlWindowSystem(std::string* error);
