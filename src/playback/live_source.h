// Playing a composition from its source: a bundle that `zidazuvad-pack play` makes names, in
// Info.plist's "ZZLiveSource", the file the composition came from. The player follows that file
// and after each save decodes it again and swaps it in, keeping the composition's time, its
// window and the inputs someone gave a value (`_editedInputs`). A version that fails — it does
// not decode, its graph cannot be built, or a patch fails in its first frame — is not swapped
// in: the last good one plays on, and the error overlay (playback/error_overlay.h) and one
// line on stderr say what is wrong until a version plays again.
//
// Entries (main thread):
//   startLiveSource(self)     set-up, before the display link starts: nothing for a bundle
//                             without the key; otherwise follows the file (changes arrive on the
//                             main run loop) and tries the first frame of the composition set-up
//                             made, so that a patch that fails at once is shown at once
//   reloadLiveSource(self)    what a change of the file runs: the new version decoded, its
//                             renderer made and tried with the display link stopped, then either
//                             swapped in or refused, then one frame rendered as an event pulse
//                             renders it and the link restarted when it ran
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/foundation.h"

struct RunnerController;

inline const char* const ZZLiveSourceKey = "ZZLiveSource";

void startLiveSource(RunnerController* self);
void reloadLiveSource(RunnerController* self);

// The inputs whose values go from the version playing to the next: those in `edited` that both
// versions have, with the same type (attributes as -[QCRenderer attributes] gives them). The
// others start from the new version's defaults, so a default changed in the file shows.
std::vector<std::string> carriedInputs(const Value& playingAttributes, const Value& nextAttributes,
                                       const std::set<std::string>& edited);
