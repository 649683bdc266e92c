// Any bytes as the Lua text of a Script patch and of a Math expression, and as the values on
// the script's inputs, run for a few frames outside any renderer. Never a crash, a hang (the
// instruction budget and the guarded library calls stop every loop) or a leak; a refusal names
// its place, and every output holds its port's kind of value.
//
// Input: the text up to the first NUL byte; after it a number (8 bytes), an index, a boolean
// and a colour (one byte each, then four), and the rest as a string and, read as a property
// list, a structure.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "composition/patch.h"

namespace {

void check(bool ok, const char* what, const std::string& detail) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

bool holdsItsKind(const Value& v, PortType type) {
  if (v.isNull()) return true;  // never set
  switch (type) {
    case PortType::Number:
      return v.type() == Value::Type::Real && std::isfinite(v.doubleValue());
    case PortType::Index:
      return v.type() == Value::Type::Integer && v.longLongValue() >= 0;
    case PortType::Boolean:
      return v.type() == Value::Type::Boolean;
    case PortType::String:
      return v.isString();
    case PortType::Color: {
      const ColorRGBA c = v.colorValue();
      return v.type() == Value::Type::Color && std::isfinite(c.red) && std::isfinite(c.green) &&
             std::isfinite(c.blue) && std::isfinite(c.alpha);
    }
    default:
      return true;
  }
}

std::unique_ptr<Patch> make(const char* cls, const Value& settings) {
  std::vector<FormatProblem> problems;
  PatchSpec spec{"p", settings, {}, "patches.p", &problems};
  std::unique_ptr<Patch> patch = patchFactory(cls)(spec);
  for (const FormatProblem& problem : problems)
    check(problem.place.rfind("patches.p.settings", 0) == 0, "problem without its place",
          problem.text());
  check((patch != nullptr) == problems.empty(), "patch and problems disagree", cls);
  return patch;
}

void runFrames(Patch& patch) {
  MutableDictionary arguments;
  for (int frame = 0; frame < 3; ++frame) {
    arguments.setObject(Value::point({0.25 * frame, 0.5}), "QCRuntimeMouseLocationKey");
    ExecutionContext ctx;
    ctx.time = frame / 60.0;
    ctx.arguments = &arguments;
    ctx.viewportWidth = 64;
    ctx.viewportHeight = 48;
    ctx.generation = static_cast<uint64_t>(frame) + 1;
    patch.execute(ctx);
    for (size_t i = 0; i < patch.outputs.size(); ++i)
      check(holdsItsKind(patch.outputs[i], patch.outputPorts()[i].type), "output of another kind",
            patch.outputPorts()[i].key + " = " + patch.outputs[i].description());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  const size_t split = std::find(data, data + size, 0) - data;
  const std::string source(text, split);
  size_t at = split < size ? split + 1 : size;
  auto take = [&](size_t n) {
    const uint8_t* p = at + n <= size ? data + at : nullptr;
    at = std::min(size, at + n);
    return p;
  };
  double number = 0;
  if (const uint8_t* p = take(8)) std::memcpy(&number, p, 8);
  const uint8_t* index = take(1);
  const uint8_t* boolean = take(1);
  const uint8_t* colour = take(4);
  const std::string rest(text + at, size - at);

  const char* const kinds[] = {"Number", "Index", "Boolean", "Color", "String", "Structure"};
  Value::DictionaryT ports;
  for (const char* kind : kinds) ports[kind] = Value::string(kind);
  if (auto script = make("Script", Value::dictionary({{"source", Value::string(source)},
                                                      {"inputs", Value::dictionary(ports)},
                                                      {"outputs", Value::dictionary(ports)}}))) {
    auto set = [&](const char* key, Value v) { script->inputs[script->inputIndex(key)] = v; };
    set("Boolean", Value::boolean(boolean && (*boolean & 1)));
    if (colour)
      set("Color", Value::color({colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0,
                                 colour[3] / 255.0}));
    set("Index", Value::integer(index ? *index : 0));
    set("Number", Value::real(number));
    set("String", Value::string(rest));
    set("Structure",
        propertyListFromData(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()));
    runFrames(*script);
  }

  if (auto math =
          make("Math", Value::dictionary(
                           {{"expression", Value::string(source)},
                            {"inputs", Value::array({Value::string("a"), Value::string("b")})}}))) {
    math->inputs[0] = Value::real(number);
    math->inputs[1] = Value::string(rest);
    runFrames(*math);
  }
  return 0;
}
