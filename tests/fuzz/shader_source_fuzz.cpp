// Any bytes as a shader file (its GLSL, its ISF header): reading the convention, translating it
// and making the composition give problems with their place or a program, never a crash; the
// author's text keeps its lines, so that compile errors point at them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "composition/shader_file.h"
#include "composition/shader_source.h"

static void check(bool ok, const char* what, const std::string& detail) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TranslatedShader shader = translateShader(text);
  for (const FormatProblem& problem : shader.problems)
    check(problem.place.empty() && !problem.message.empty(), "problem without its place",
          problem.text());
  if (shader.problems.empty()) {
    const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    check(lines(shader.fragmentSource) >= lines(text), "the author's lines were lost", text);
    for (const ShaderInput& in : shader.inputs)
      check(!in.ports.empty(), "input without ports", in.uniform);
  }
  check(!describeShaderError(text).empty(), "empty error line", text);

  std::vector<FormatProblem> problems;
  const Value composition = compositionFromShaderText(text, &problems);
  check(composition.isDictionary(), "no composition", text);
  for (const FormatProblem& problem : problems)
    check(!problem.text().empty(), "empty problem", text);
  return 0;
}
