// Any bytes as the settings of the drawing patches, as the reading of a colour, and as a shader
// compiler's log: decoding gives problems with their place or a patch, never a crash; colours
// read finite or the fallback; an error line is never empty.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "composition/composition_format.h"
#include "composition/patch_values.h"
#include "composition/shader_source.h"

static void check(bool ok, const char* what, const std::string& detail) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string log(reinterpret_cast<const char*>(data), size);
  check(!describeShaderError(log).empty(), "empty error line", log);

  const Value value = propertyListFromData(data, size);
  if (value.isNull()) return 0;

  const ColorRGBA fallback{0.25, 0.5, 0.75, 1};
  const ColorRGBA c = readColor(value, fallback);
  for (double part : {c.red, c.green, c.blue, c.alpha})
    check(std::isfinite(part), "colour not finite", value.description());
  check(std::isfinite(readNumber(value, 0)), "number not finite", value.description());

  for (const char* cls : {"Clear", "Shader", "Sprite", "Image"}) {
    Value patch = Value::dictionary(
        {{"id", Value::string("p")}, {"class", Value::string(cls)}, {"settings", value}});
    Value composition = Value::dictionary({{"patches", Value::array({patch})}});
    CompositionModel model;
    for (const FormatProblem& problem : decodeComposition(composition, model))
      check(problem.place.rfind("patches.p", 0) == 0, "problem without its place", problem.text());
  }
  return 0;
}
