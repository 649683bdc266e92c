// Interpolation: from `start` to `end` over `duration` seconds of the composition's time.
//
//   inputs    start (0), end (1), duration (seconds, 1)
//   settings  curve: "linear" (the default), "ease-in", "ease-out", "ease-in-out"
//             repeat: "none" (the default: hold the end), "loop" (start again), "mirror"
//             (go back and forth)
//   output    value = start + (end - start) × curve(progress)
//
// Progress is time / duration, held within 0…1 as `repeat` says; a duration that is not
// positive means the end has been reached. The eased curves are quadratic.
#include <algorithm>
#include <cmath>

#include "composition/patch.h"
#include "composition/patch_values.h"

namespace {

enum class Curve { Linear, EaseIn, EaseOut, EaseInOut };
enum class Repeat { None, Loop, Mirror };

template <class T>
struct Named {
  const char* name;
  T value;
};
const Named<Curve> kCurves[] = {{"linear", Curve::Linear},
                                {"ease-in", Curve::EaseIn},
                                {"ease-out", Curve::EaseOut},
                                {"ease-in-out", Curve::EaseInOut}};
const Named<Repeat> kRepeats[] = {
    {"none", Repeat::None}, {"loop", Repeat::Loop}, {"mirror", Repeat::Mirror}};

double curve(Curve c, double u) {
  switch (c) {
    case Curve::Linear:
      return u;
    case Curve::EaseIn:
      return u * u;
    case Curve::EaseOut:
      return 1 - (1 - u) * (1 - u);
    case Curve::EaseInOut:
      return u < 0.5 ? 2 * u * u : 1 - 2 * (1 - u) * (1 - u);
  }
  return u;
}

double progress(Repeat r, double t) {
  switch (r) {
    case Repeat::None:
      return std::clamp(t, 0.0, 1.0);
    case Repeat::Loop:
      return t - std::floor(t);
    case Repeat::Mirror: {
      const double p = t - 2 * std::floor(t / 2);  // 0 ≤ p < 2
      return p <= 1 ? p : 2 - p;
    }
  }
  return 0;
}

enum Input { Start, End, Duration };

class InterpolationPatch final : public Patch {
 public:
  InterpolationPatch(std::string id, Curve c, Repeat r)
      : Patch(std::move(id)), curve_(c), repeat_(r) {
    addInput("start", PortType::Number, Value::real(0));
    addInput("end", PortType::Number, Value::real(1));
    addInput("duration", PortType::Number, Value::real(1));
    addOutput("value", PortType::Number);
  }

  bool execute(ExecutionContext& ctx) override {
    const double duration = readNumber(inputs[Duration], 1);
    double u = duration > 0 ? progress(repeat_, ctx.time / duration) : 1;
    if (!(u >= 0 && u <= 1)) u = 1;
    const double from = readNumber(inputs[Start], 0), to = readNumber(inputs[End], 1);
    outputs[0] = Value::real(from + (to - from) * curve(curve_, u));
    return true;
  }

 private:
  Curve curve_;
  Repeat repeat_;
};

// The named choice of a setting, its first row when absent; false (reported) when unknown.
template <class T, size_t N>
bool choose(const PatchSpec& spec, const char* key, const Named<T> (&rows)[N], T* out) {
  const Value setting = spec.settings.objectForKey(key);
  if (setting.isNull()) {
    *out = rows[0].value;
    return true;
  }
  if (const std::string* name = setting.stringPtr())
    for (const Named<T>& row : rows)
      if (*name == row.name) {
        *out = row.value;
        return true;
      }
  std::string expected;
  for (size_t i = 0; i < N; ++i)
    expected += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + rows[i].name;
  spec.fail(std::string("settings.") + key, "expected " + expected);
  return false;
}

std::unique_ptr<Patch> makeInterpolation(const PatchSpec& spec) {
  Curve c;
  Repeat r;
  const bool curveOk = choose(spec, "curve", kCurves, &c);
  if (!choose(spec, "repeat", kRepeats, &r) || !curveOk) return nullptr;
  return std::make_unique<InterpolationPatch>(spec.id, c, r);
}

const PatchClassRegistration registration("Interpolation", &makeInterpolation);

}  // namespace
