// LFO: a periodic wave over the composition's time.
//
//   inputs    period (seconds, 1), phase (fraction of a period, 0), amplitude (1), offset (0)
//   settings  shape: "sine" (the default), "triangle", "square" or "sawtooth"
//   output    value = offset + amplitude × wave(fraction of time / period + phase)
//
// Sine and triangle start a period at 0 and rise, square is +1 for the first half and -1 for
// the second, sawtooth rises from -1 to +1 over the period. A period that is not positive
// holds the wave where the phase puts it.
#include <cmath>
#include <numbers>

#include "composition/patch.h"
#include "composition/patch_values.h"

namespace {

enum class Shape { Sine, Triangle, Square, Sawtooth };

struct ShapeName {
  const char* name;
  Shape shape;
};
const ShapeName kShapes[] = {{"sine", Shape::Sine},
                             {"triangle", Shape::Triangle},
                             {"square", Shape::Square},
                             {"sawtooth", Shape::Sawtooth}};

// f is the position in the period, 0 ≤ f < 1.
double wave(Shape shape, double f) {
  switch (shape) {
    case Shape::Sine:
      return std::sin(2 * std::numbers::pi * f);
    case Shape::Triangle:
      return f < 0.25 ? 4 * f : f < 0.75 ? 2 - 4 * f : 4 * f - 4;
    case Shape::Square:
      return f < 0.5 ? 1 : -1;
    case Shape::Sawtooth:
      return 2 * f - 1;
  }
  return 0;
}

enum Input { Period, Phase, Amplitude, Offset };

class LfoPatch final : public Patch {
 public:
  LfoPatch(std::string id, Shape shape) : Patch(std::move(id)), shape_(shape) {
    addInput("period", PortType::Number, Value::real(1));
    addInput("phase", PortType::Number, Value::real(0));
    addInput("amplitude", PortType::Number, Value::real(1));
    addInput("offset", PortType::Number, Value::real(0));
    addOutput("value", PortType::Number);
  }

  bool execute(ExecutionContext& ctx) override {
    const double period = readNumber(inputs[Period], 1);
    double cycles = readNumber(inputs[Phase], 0);
    if (period > 0) cycles += ctx.time / period;
    double f = cycles - std::floor(cycles);
    if (!(f >= 0 && f < 1)) f = 0;  // rounding at the edge of a huge cycle count
    outputs[0] = Value::real(readNumber(inputs[Offset], 0) +
                             readNumber(inputs[Amplitude], 1) * wave(shape_, f));
    return true;
  }

 private:
  Shape shape_;
};

std::unique_ptr<Patch> makeLfo(const PatchSpec& spec) {
  const Value setting = spec.settings.objectForKey("shape");
  if (setting.isNull()) return std::make_unique<LfoPatch>(spec.id, Shape::Sine);
  if (const std::string* name = setting.stringPtr())
    for (const ShapeName& row : kShapes)
      if (*name == row.name) return std::make_unique<LfoPatch>(spec.id, row.shape);
  spec.fail("settings.shape", "expected sine, triangle, square or sawtooth");
  return nullptr;
}

const PatchClassRegistration registration("LFO", &makeLfo);

}  // namespace
