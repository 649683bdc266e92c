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

#include <string>

#include "platform/objc_runtime.h"

struct RunnerController;
struct CGColorSpace;

// The player's messages from this part of set-up; each goes through the localisation.
inline const char* const kMessageContextFailed = "Zidazuvad: Failed to create OpenGL Context...";
inline const char* const kMessageWindowFailed = "Zidazuvad: Failed to create the window...";
inline const char* const kMessageRendererFailed = "Zidazuvad: Failed to create QCRenderer...";
inline const char* const kMessageRendererRetry = "retrying with alternative colorspace.";

void setUpWindowAndRenderer(RunnerController* self);

// Pieces of set-up that a composition swapped in later (playback/live_source.h) goes through
// again, main thread:
//   newRendererFor           a QCRenderer for `composition` on the controller's context and pixel
//                            format; raises like -initWithCGLContext:... does
//   takeRendererImplementations  the renderer methods the frame path calls, taken from
//                            `renderer` (the display link stopped or not yet started)
//   chooseRenderMethod       renderFn and renderSel for `composition`'s protocols (the display
//                            link stopped or not yet started); whether it speaks the protocol
//   setCompositionLocation   the renderer's ".options" say its composition is the file at `path`
//                            (its resources are found beside it)
id newRendererFor(RunnerController* self, id composition, CGColorSpace* colorSpace);
void takeRendererImplementations(id renderer);
bool chooseRenderMethod(RunnerController* self, id composition);
void setCompositionLocation(id renderer, const std::string& path);
