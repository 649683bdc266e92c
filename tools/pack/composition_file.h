// A composition file as the packager reads it (XML or binary property list, or a fragment
// shader file: .frag, .fs, .glsl, .isf, made into a one-shader composition), with every problem
// the decoder finds.
#pragma once

#include <string>
#include <vector>

#include "composition/composition_format.h"
#include "platform/foundation.h"

struct CompositionFile {
  Value plist;  // the whole property list; null when it is not one
  std::vector<FormatProblem> problems;
  // Values an input reads otherwise than written: reported, never a reason to refuse the file.
  std::vector<FormatProblem> warnings;
};

// Every command that takes a composition reads it here. PackFailure when the file cannot be
// read at all; a file that reads but does not decode gives its problems instead, so that
// `check` can list them.
CompositionFile readCompositionFile(const std::string& path);

// "FILE: PLACE: MESSAGE", the form editors jump to.
std::string problemLine(const std::string& file, const FormatProblem& problem);
// "FILE: PLACE: warning: MESSAGE".
std::string warningLine(const std::string& file, const FormatProblem& warning);

// `plist` with each --set KEY=VALUE argument at its top level. PackFailure for an argument that is
// no KEY=VALUE, and when what comes out no longer decodes ("after --set: ...").
MutableDictionary compositionWithSettings(const Value& plist,
                                          const std::vector<std::string>& settings);
