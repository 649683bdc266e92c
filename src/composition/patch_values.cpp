#include "composition/patch_values.h"

#include <cmath>

namespace {

bool finiteComponent(const Value& v, double* out) {
  if (!v.isNumber()) return false;
  *out = v.doubleValue();
  return std::isfinite(*out);
}

}  // namespace

ColorRGBA readColor(const Value& value, ColorRGBA fallback) {
  ColorRGBA c{0, 0, 0, 1};
  switch (value.type()) {
    case Value::Type::Color:
      c = value.colorValue();
      break;
    case Value::Type::Array: {
      const size_t n = value.count();
      if (n != 3 && n != 4) return fallback;
      double* parts[] = {&c.red, &c.green, &c.blue, &c.alpha};
      for (size_t i = 0; i < n; ++i)
        if (!finiteComponent(value.objectAtIndex(i), parts[i])) return fallback;
      break;
    }
    case Value::Type::Dictionary: {
      struct Part {
        const char* key;
        double* out;
      };
      const Part parts[] = {
          {"red", &c.red}, {"green", &c.green}, {"blue", &c.blue}, {"alpha", &c.alpha}};
      for (const Part& part : parts) {
        Value v = value.objectForKey(part.key);
        if (!v.isNull() && !finiteComponent(v, part.out)) return fallback;
      }
      break;
    }
    default:
      return fallback;
  }
  for (double component : {c.red, c.green, c.blue, c.alpha})
    if (!std::isfinite(component)) return fallback;
  return c;
}

const ImageData* readImage(const Value& value) {
  const ImageData* image = value.imagePtr();
  if (image == nullptr || image->width <= 0 || image->height <= 0) return nullptr;
  if (image->rgba.size() != static_cast<size_t>(image->width) * image->height * 4) return nullptr;
  return image;
}

double readNumber(const Value& value, double fallback) {
  if (!value.isNumber() && !value.isString()) return fallback;
  const double d = value.doubleValue();
  return std::isfinite(d) ? d : fallback;
}
