// A fragment shader file (as found on the web, in any convention shader_source.h reads) as a
// composition the packager builds, checks and previews like any other: one Shader patch over
// a Clear, its inputs published so that the parameters panel edits them.
//
// Contracts: both functions are pure, need no GL and never throw.
#pragma once

#include <string_view>
#include <vector>

#include "composition/composition_format.h"

// .frag, .fs, .glsl or .isf, in any letter case.
bool isShaderFilePath(std::string_view path);

// The composition that plays `text`, and every problem with it. Problems with the shader's text
// are placed as its author reads them ("line 3: ...", "ISF header: INPUTS[1].TYPE: ..."); the
// composition is usable only when there are none.
Value compositionFromShaderText(std::string_view text, std::vector<FormatProblem>* problems);
