// The second half of the controller's set-up: everything after the package has been read and
// the window settings taken — the levels and frame-path implementations that need the window
// layer, the drawing context, the view and window, the render method, the renderer, menus,
// observers, the first window geometry, the start fade and the display link.
//
// setUpWindowAndRenderer(self)   main thread, once, at the end of awakeFromNib, and only when a
//                                window system is installed (without one the player stays
//                                headless). A drawing context that cannot be had even on the
//                                plain pixel format ends the player (status 1); a renderer that
//                                cannot be made is logged and the player goes on without one.
#pragma once

struct RunnerController;

// The player's messages from this part of set-up; each goes through the localisation.
inline const char* const kMessageContextFailed = "Zidazuvad: Failed to create OpenGL Context...";
inline const char* const kMessageWindowFailed = "Zidazuvad: Failed to create the window...";
inline const char* const kMessageRendererFailed = "Zidazuvad: Failed to create QCRenderer...";
inline const char* const kMessageRendererRetry = "retrying with alternative colorspace.";

void setUpWindowAndRenderer(RunnerController* self);
