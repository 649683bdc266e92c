// A composition file as the packager reads it (XML or binary property list), with every
// problem the decoder finds.
#pragma once

#include <string>
#include <vector>

#include "composition/composition_format.h"
#include "platform/foundation.h"

struct CompositionFile {
  Value plist;  // the whole property list; null when it is not one
  std::vector<FormatProblem> problems;
};

// PackFailure when the file cannot be read at all; a file that reads but does not decode gives
// its problems instead, so that `check` can list them.
CompositionFile readCompositionFile(const std::string& path);

// "FILE: PLACE: MESSAGE", the form editors jump to.
std::string problemLine(const std::string& file, const FormatProblem& problem);

// `plist` with each --set KEY=VALUE argument at its top level. PackFailure for an argument that is
// no KEY=VALUE, and when what comes out no longer decodes ("after --set: ...").
MutableDictionary compositionWithSettings(const Value& plist,
                                          const std::vector<std::string>& settings);
