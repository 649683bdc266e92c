// The menu bar as a popup menu, for desktops where the application has no menu bar of its own.
//
// Contracts (thread; ownership; failure):
//   runPopupMenu(glx, menu, x, y)  main thread; shows every menu's items at (x, y) (top-left
//                                  screen coordinates) and runs until the user picks one or
//                                  dismisses it; the picked item (owned by the menu; the caller
//                                  sends its action) or null. Null at once when no window or
//                                  context can be made. Events for other windows that arrive
//                                  meanwhile are queued again for the event loop.
#pragma once

#include "platform/appkit.h"
#include "platform/sdl/glx_connection.h"

NSMenuItem* runPopupMenu(GlxConnection& glx, const NSMenu& menu, int x, int y);
