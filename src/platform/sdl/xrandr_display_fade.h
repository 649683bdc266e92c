// Display fades for the X11 backend (XRandR gamma ramps).
//
// Contracts (thread; ownership; failure):
//   installXrandrDisplayFade()    main thread, once; installs the fade provider of
//                                 coregraphics.h for the displays of $DISPLAY. NO (and nothing
//                                 installed: fades are then skipped) when the server has no
//                                 RandR 1.2. Fades run on the calling thread and return when
//                                 done; the ramps a fade started from come back when a fade ends
//                                 at blend 0, and at process exit.
#pragma once

#include "platform/coregraphics.h"

bool installXrandrDisplayFade();
