/*
 * Reads patch inputs leniently and words the messages about values that are not read as written.
 * readColor and readNumber turn any value into a finite result or the caller's fallback, and
 * readImage accepts only a picture whose buffer matches its size. valueMismatch checks a file
 * value against its input, with readColor as the colour test, and builds its message from the
 * nouns table, portTypeWithArticle and whatPortTakes.
 */
#include "composition/patch_values.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool finiteComponent(const Value& v, double* out) {
  if (!v.isNumber()) return false;
  *out = v.doubleValue();
  // The component is written even when it is not finite; callers then return their fallback, so it
  // is never used.
  return std::isfinite(*out);
}

}  // namespace

ColorRGBA readColor(const Value& value, ColorRGBA fallback) {
  // These starting values are what absent parts read: a missing dictionary key gives 0 and a
  // missing alpha 1, as does a three-element array.
  ColorRGBA c{0, 0, 0, 1};
  switch (value.type()) {
    case Value::Type::Color:
      c = value.colorValue();
      break;
    case Value::Type::Array: {
      const size_t n = value.count();
      // [1, 0, 0] gives opaque red; [1, 0] or five elements give the fallback.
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
        // An absent key keeps its default, but a present one that is not a finite number, such as
        // {"red": "1"}, gives the fallback.
        if (!v.isNull() && !finiteComponent(v, part.out)) return fallback;
      }
      break;
    }
    default:
      return fallback;
  }
  // This also checks Color values, which the switch takes as they are.
  for (double component : {c.red, c.green, c.blue, c.alpha})
    if (!std::isfinite(component)) return fallback;
  return c;
}

const ImageData* readImage(const Value& value) {
  const ImageData* image = value.imagePtr();
  if (image == nullptr || image->width <= 0 || image->height <= 0) return nullptr;
  // The product is taken in size_t; a 2×3 picture needs exactly 24 bytes.
  if (image->rgba.size() != static_cast<size_t>(image->width) * image->height * 4) return nullptr;
  return image;
}

double readNumber(const Value& value, double fallback) {
  if (!value.isNumber() && !value.isString()) return fallback;
  const double d = value.doubleValue();
  return std::isfinite(d) ? d : fallback;
}

namespace {

struct ValueNoun {
  Value::Type type;
  const char* noun;
};
// Types without a row (null, strings, colours, pictures) keep the description built before the
// table is searched.
constexpr ValueNoun kValueNouns[] = {
    {Value::Type::Boolean, "a boolean"}, {Value::Type::Integer, "a number"},
    {Value::Type::Real, "a number"},     {Value::Type::Data, "data"},
    {Value::Type::Array, "an array"},    {Value::Type::Dictionary, "a dictionary"},
};

bool numeric(PortType type) {
  return type == PortType::Boolean || type == PortType::Index || type == PortType::Number;
}

}  // namespace

std::string portTypeWithArticle(PortType type) {
  const char* name = portTypeName(type);
  return (std::strchr("AEIOU", name[0]) ? "an " : "a ") + std::string(name);
}

bool readsOnPurpose(PortType from, const PortDecl& to) {
  // A Number output feeding a Boolean input is on purpose; a Number feeding a String input is only
  // when that input takes numbers as text; Color into String never is.
  if (from == to.type || from == PortType::Structure || to.type == PortType::Structure) return true;
  if (numeric(to.type)) return numeric(from);
  if (to.type == PortType::String) return to.numbersAsText && numeric(from);
  return false;
}

const char* whatPortTakes(const PortDecl& port) {
  switch (port.type) {
    case PortType::Boolean:
    case PortType::Index:
    case PortType::Number:
      return "a number or a boolean";
    case PortType::String:
      return port.numbersAsText ? "a string or a number" : "a string";
    case PortType::Color:
      return "[red, green, blue], [red, green, blue, alpha] or {red, green, blue, alpha} of "
             "numbers";
    case PortType::Image:
      return "a picture from a connection (an Image patch reads a file)";
    case PortType::Structure:
      break;
  }
  return "any value";
}

// Strings of at most 32 characters are quoted, with the lenient reading added for numeric inputs:
// "2x" on a Number input reads "\"2x\" (read as 2) on a Number input, which takes a number or a
// boolean".
std::string valueMismatch(const Value& value, const PortDecl& input) {
  const PortType type = input.type;
  bool read = true;
  switch (type) {
    case PortType::Boolean:
    case PortType::Index:
    case PortType::Number:
      read = value.isNumber();
      break;
    case PortType::String:
      read = value.isString() || (input.numbersAsText && value.isNumber());
      break;
    case PortType::Color: {
      const double nan = std::nan("");
      // A NaN fallback works as a marker: readColor otherwise returns only finite components, so a
      // NaN red means the value could not be read.
      read = !std::isnan(readColor(value, {nan, nan, nan, nan}).red);
      break;
    }
    case PortType::Image:
      // The file cannot hold a picture value: pictures come from Image patches.
      read = false;
      break;
    case PortType::Structure:
      break;
  }
  if (read) return std::string();
  std::string what = "a value";
  if (const std::string* text = value.stringPtr()) {
    what = text->size() <= 32 ? "\"" + *text + "\"" : "a string";
    // What the lenient reading makes of it, which is seldom what was meant.
    char reading[40] = "";
    if (type == PortType::Boolean)
      std::snprintf(reading, sizeof reading, " (read as %s)", value.boolValue() ? "true" : "false");
    else if (type == PortType::Number || type == PortType::Index)
      std::snprintf(reading, sizeof reading, " (read as %g)", readNumber(value, 0));
    what += reading;
  }
  for (const ValueNoun& row : kValueNouns)
    if (row.type == value.type()) what = row.noun;
  return what + " on " + portTypeWithArticle(type) + " input, which takes " + whatPortTakes(input);
}
