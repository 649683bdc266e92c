// The end of the display: when the X server goes away (killed, the session ended) every call on
// our connections to it fails, on whichever thread makes it, SDL's event loop and the display
// link's drawing alike.
//
// Contracts (thread; ownership; failure):
//   installDisplayLossHandler()   main thread, before the first X connection is opened; Xlib has
//                                 one I/O-error handler for every connection of the process (SDL's
//                                 and the GL one). The first thread that finds the server gone
//                                 stops every display link, writes the user defaults, logs one
//                                 line and ends the process with status 1, without running exit
//                                 handlers that the other threads, still inside Xlib, could
//                                 trip over; any other thread that finds it gone meanwhile
//                                 waits for the end.
#pragma once

void installDisplayLossHandler();
