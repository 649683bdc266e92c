// Window states (and the pointer) that SDL has no call for, asked of the X server and the window
// manager directly for an SDL window (through SDL_GetWindowWMInfo). Each does nothing and says NO
// when the window is not on X11 or the server lacks what it needs.
//
//   setStackingLayer(window, layer)    main thread; EWMH _NET_WM_STATE_BELOW / _ABOVE: a client
//                                      message to the window manager for a mapped window, the
//                                      property itself for one not yet mapped (the window
//                                      manager reads it when it maps the window)
//   setInputTransparent(window, on)    main thread; an empty XShape input region lets clicks
//                                      through to what lies behind; off restores the default
//                                      (the whole window)
//   requestFrameTop(window, ms)        main thread; for a window not yet mapped, the height of
//                                      the frame's top (the title bar) the window manager would
//                                      give it (_NET_REQUEST_FRAME_EXTENTS), waiting at most `ms`;
//                                      0 when no window manager offers the request or answers
//   pointerOnDesktop(window, &x, &y)   main thread; where the pointer is, in root coordinates
//                                      (SDL's desktop coordinates), asked of the server of the
//                                      window: a round trip. NO when not on X11 or the pointer is
//                                      on another X screen
#pragma once

struct SDL_Window;

enum class StackingLayer { KeptBelow, Normal, KeptAbove };

bool setStackingLayer(SDL_Window* window, StackingLayer layer);
bool setInputTransparent(SDL_Window* window, bool transparent);
int requestFrameTop(SDL_Window* window, int milliseconds);
bool pointerOnDesktop(SDL_Window* window, int* x, int* y);
// The X window behind an SDL window; 0 when it is not on X11.
unsigned long x11WindowId(SDL_Window* window);
