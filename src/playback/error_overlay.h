// The error overlay: a message drawn over the top of the picture, white monospaced text on a
// dark red band, for a composition played from its source whose last version failed. It is a
// small composition of its own (a Text patch feeding a Shader patch) with a renderer on the
// player's drawing context, rendered after the composition in every frame while it shows.
//
// Entries (main thread, the display link stopped, as every change to what the frame path draws):
//   showErrorOverlay(self, message)   makes the overlay the first time, gives it the message
//                                     (wrapped to the content's width) and shows it; false, with
//                                     one line logged, when the overlay cannot be made
//   hideErrorOverlay(self)            the frames draw no overlay from now on; the overlay stays
//                                     made for the next message
#pragma once

#include <cstddef>
#include <string>

#include "platform/foundation.h"

struct RunnerController;

bool showErrorOverlay(RunnerController* self, const std::string& message);
void hideErrorOverlay(RunnerController* self);

// The overlay's composition: the published String input "message", drawn in `fontFile` (a
// TrueType file; empty for the Text patch's own face) at `fontSize` pixels.
Value errorOverlayComposition(const std::string& fontFile, double fontSize);

// `message` as at most `maxLines` lines of at most `columns` characters (UTF-8 code points):
// its own line breaks kept, long lines broken at the last space that fits or, without one, in
// the middle of a word. What does not fit ends in "…" on the last line.
std::string wrapMessage(const std::string& message, size_t columns, size_t maxLines);
