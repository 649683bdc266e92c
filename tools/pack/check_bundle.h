// Whether a bundle will play: on this machine, and on the other desktops it promises to play on.
#pragma once

#include <string>
#include <vector>

// Every problem found in the executable, the libraries in lib/ and the plug-ins' libraries, one
// line each, naming the file relative to the bundle:
// - a library one of them needs that neither the bundle nor this machine has;
// - a library found on this machine outside the bundle that is not the desktop's (another
//   desktop may lack it);
// - a library in lib/ that the desktop provides and a bundle must not carry;
// - a symbol version newer than the oldest supported desktops have (glibc 2.34, GCC 11's
//   libstdc++), or one the library found on this machine lacks.
// Libraries resolve as this machine's dynamic loader resolves them when the player starts, and
// a plug-in's as they resolve once the player has loaded its own. Empty when all is well.
// Throws PackFailure when `bundlePath` is no bundle with an executable.
std::vector<std::string> checkBundle(const std::string& bundlePath);
