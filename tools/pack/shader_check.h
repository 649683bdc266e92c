// Compiling a composition's shaders offscreen, so that `check` and `preview` report a shader
// that does not compile instead of passing it on to draw nothing.
#pragma once

#include <vector>

#include "composition/composition_format.h"

// Every Shader patch of a composition that decodes, built in an offscreen GL context: one
// problem per patch that does not build ({"patch ID", "line 3: error: ..."}), or one that says
// no context could be made. No context is made for a composition without Shader patches.
std::vector<FormatProblem> shaderCompileProblems(const Value& composition);
