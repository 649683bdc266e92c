// Value and MutableDictionary. The lenient readings follow the platform's number and string
// objects, because settings written by hand (and by older players) rely on them: "YES" is true,
// "12abc" is 12, a real too large for an int is the largest int. Every conversion here is
// defined for every input, NaN and infinities included.
#include <locale.h>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/foundation.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Numbers from text

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Compares byte ranges directly, so the process locale never changes which characters count as
// digits, as it could with std::isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the index of the first non-space character, or s.size() when the text is empty or all
// white space.
size_t skipSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// The leading integer after white space; saturates; 0 when there is none.
int64_t leadingInteger(std::string_view s) {
  // "  -12abc" reads -12, "+7" reads 7, "abc" reads 0, and a lone sign with no digits falls
  // through to 0.
  size_t i = skipSpace(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulate towards the sign so that INT64_MIN itself is reachable.
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // "42x": value goes 0 → 4 → 42, and the loop stops at 'x'.
  for (; i < s.size() && isDigit(s[i]); ++i) {
    const int digit = s[i] - '0';
    if (negative) {
      // value * 10 - digit stays at or above kMin exactly when value is at least (kMin + digit) /
      // 10, since that division truncates toward zero. For "-9223372036854775808", at the last
      // digit value is -922337203685477580, which equals the bound, so value reaches kMin instead
      // of saturating early.
      if (value < (kMin + digit) / 10) return kMin;
      value = value * 10 - digit;
    } else {
      // The mirror bound: the positive quotient truncates downward, so value * 10 + digit never
      // exceeds kMax once this check passes.
      if (value > (kMax - digit) / 10) return kMax;
      value = value * 10 + digit;
    }
  }
  return value;
}

// The leading decimal number after white space ("-3.5e2xyz" → -350); 0 when there is none.
// Only decimal notation counts: strtod alone would also take hex, "inf" and "nan".
double leadingReal(std::string_view s) {
  // Only the span from the sign to the last accepted character is handed to strtod, so anything
  // strtod would read past that span is ignored.
  size_t i = skipSpace(s);
  const size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && isDigit(s[i]); ++i) ++digits;
  // A sign or point with no digits ("-.", ".e5", "inf") is no number and gives 0; ".5" and "5."
  // have one digit and read 0.5 and 5.
  if (digits == 0) return 0;
  // The exponent is taken only when digits follow it: "2e" and "2e+" read 2, while "2e3" reads
  // 2000.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  // strtod in the C locale: the process locale may use a decimal comma. It rounds, overflows to
  // infinity and underflows to zero as a reader of text should.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod needs NUL-terminated text, which a string_view does not provide, so the span is copied.
  const std::string text(s.substr(start, i - start));
  return strtod_l(text.c_str(), nullptr, cLocale);
}

// Whether the text reads as YES: "Y", "y", "T", "t" or a non-zero leading integer.
bool textIsTrue(std::string_view s) {
  // Text that is empty or only white space is NO.
  size_t i = skipSpace(s);
  if (i == s.size()) return false;
  const char c = s[i];
  if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
  // "-0042" is YES and "000" is NO; "0.5" is NO because a '.' follows the zeros. The same text
  // reads 0.5 through doubleValue.
  if (c == '+' || c == '-') ++i;
  while (i < s.size() && s[i] == '0') ++i;
  return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

// ---------------------------------------------------------------------------------------------
// Numbers between types

int64_t saturatingInt64(double d) {
  // NaN has no integer value, so it reads as 0.
  if (std::isnan(d)) return 0;
  // 2^63 is exact in a double; every double below it and at or above -2^63 converts.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // The value here lies in [-2^63, 2^63), and the cast truncates toward zero, so -3.9 gives -3.
  return static_cast<int64_t>(d);
}

// Clamps to int's range: 5000000000 gives INT_MAX and -5000000000 gives INT_MIN.
int saturatingInt(int64_t i) {
  if (i > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (i < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(i);
}

// A number read exactly: an integer (signed, or unsigned above INT64_MAX) or a real, never
// rounded on the way.
struct Number {
  // Only the member that matches kind is meaningful; isEqual leaves the others at zero.
  enum Kind { Signed, Unsigned, Real } kind;
  int64_t i;
  uint64_t u;
  double d;
};

// Two reals are equal when they are ==, and two NaNs also count as equal here. Two integers must
// have the same kind, which is enough because Unsigned is only used above INT64_MAX.
bool numbersEqual(const Number& a, const Number& b) {
  if (a.kind == Number::Real && b.kind == Number::Real)
    return a.d == b.d || (std::isnan(a.d) && std::isnan(b.d));
  if (a.kind != Number::Real && b.kind != Number::Real)
    return a.kind == b.kind && (a.kind == Number::Signed ? a.i == b.i : a.u == b.u);
  // Mixed case: n is the integer operand and d is the real one.
  const Number& n = a.kind == Number::Real ? b : a;
  const double d = a.kind == Number::Real ? a.d : b.d;
  // Compare exactly: converting the integer to a double would round 2^53 + 1 onto 2^53.
  if (d != std::trunc(d)) return false;  // NaN and fractions
  // An unsigned integer is always at least 2^63, so only a real in [2^63, 2^64) can match it.
  // Inside that range the cast is exact.
  if (n.kind == Number::Unsigned)
    return d >= 9223372036854775808.0 && d < 18446744073709551616.0 &&
           static_cast<uint64_t>(d) == n.u;
  // Written as a negation, so infinities, which pass the trunc test, are rejected here before the
  // cast.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  return static_cast<int64_t>(d) == n.i;
}

// ---------------------------------------------------------------------------------------------
// Description

std::string formatReal(double d) {
  // std::to_chars has no portable spelling for NaN and infinities, so fixed words are used for
  // them.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buffer[64];
  // With no format argument, to_chars writes the shortest text that reads back to the same double:
  // 0.1 gives "0.1" and 1e21 gives "1e+21". Sixty-four bytes hold any such text.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, result.ptr);
}

// "2001-01-01 00:00:00 +0000", as the platform describes a date (to the second, rounded down);
// a moment past the calendar's years is given in seconds.
std::string formatDate(double seconds) {
  // Trace for -1 s: days is floor(-1/86400) = -1, so the Unix day is 11322, which is 2000-12-31.
  // The second of the day is -1 + 86400 = 86399, which prints as 23:59:59.
  constexpr double kSecondsPerDay = 86400;
  // 2001-01-01 is day 11323 of the Unix epoch; chrono's calendar runs to year ±32767.
  constexpr double kReferenceDay = 11323;
  const double days = std::floor(seconds / kSecondsPerDay);
  // The limit is about 30000 years each way, inside chrono's calendar. NaN fails the comparison,
  // so it also takes the seconds form ("nan s from ...").
  if (!(std::fabs(days + kReferenceDay) < 11000000))
    return formatReal(seconds) + " s from 2001-01-01 00:00:00 +0000";
  const auto day =
      std::chrono::sys_days(std::chrono::days(static_cast<int64_t>(days + kReferenceDay)));
  const std::chrono::year_month_day date(day);
  // Always in [0, 86400) because days was floored.
  const auto second = static_cast<int64_t>(std::floor(seconds - days * kSecondsPerDay));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d +0000",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(second / 3600),
                static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
  return buffer;
}

// Strings inside collections are quoted unless they are a plain word, so that "a, b" inside an
// array cannot be mistaken for two entries.
void appendQuotedIfNeeded(std::string& out, std::string_view s) {
  // An empty string is never plain, so it is written as "" and stays visible inside a collection.
  // Bytes at or above 0x80 count as plain, so UTF-8 text is kept as it is.
  const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || u >= 0x80 || c == '_' || c == '.' || c == '$' || c == '/' ||
           c == ':' || c == '-';
  });
  if (plain) {
    out.append(s);
    return;
  }
  out += '"';
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", static_cast<unsigned char>(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  out += '"';
}

// nested is false only for the outermost value, so a bare string prints unquoted while strings
// inside arrays and dictionaries go through quoting.
void describe(const Value& value, std::string& out, bool nested) {
  switch (value.type()) {
    case Value::Type::Null:
      out += "(null)";
      return;
    case Value::Type::Boolean:
      out += value.boolValue() ? "YES" : "NO";
      return;
    case Value::Type::Integer:
      // longLongValue is INT64_MAX for integers above it, which is not negative, so those take the
      // unsigned branch and print in full.
      out += value.longLongValue() < 0 ? std::to_string(value.longLongValue())
                                       : std::to_string(value.unsignedLongLongValue());
      return;
    case Value::Type::Real:
      out += formatReal(value.doubleValue());
      return;
    case Value::Type::String:
      if (nested)
        appendQuotedIfNeeded(out, *value.stringPtr());
      else
        out += *value.stringPtr();
      return;
    case Value::Type::Data: {
      // Logs want the size and a glimpse, not a megabyte of hex.
      constexpr size_t kShown = 32;
      const Bytes& bytes = *value.dataPtr();
      out += '<';
      // Shows at most 32 bytes, with a space every four: "<00010203 04050607 ... 100 bytes>".
      for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out += hex;
      }
      if (bytes.size() > kShown) out += " ... " + std::to_string(bytes.size()) + " bytes";
      out += '>';
      return;
    }
    case Value::Type::Array: {
      out += '(';
      bool first = true;
      for (const Value& item : *value.arrayPtr()) {
        if (!first) out += ", ";
        first = false;
        describe(item, out, true);
      }
      out += ')';
      return;
    }
    case Value::Type::Dictionary: {
      out += '{';
      for (const auto& [key, item] : *value.dictionaryPtr()) {
        appendQuotedIfNeeded(out, key);
        out += " = ";
        describe(item, out, true);
        out += "; ";
      }
      // Removes the space after the last "; ", giving "{a = 1; b = 2;}". When the dictionary is
      // empty, the last character is '{' and nothing is removed.
      if (out.back() == ' ') out.pop_back();
      out += '}';
      return;
    }
    case Value::Type::Point: {
      const NSPoint p = value.pointValue();
      out += "{" + formatReal(p.x) + ", " + formatReal(p.y) + "}";
      return;
    }
    case Value::Type::Size: {
      const NSSize s = value.sizeValue();
      out += "{" + formatReal(s.width) + ", " + formatReal(s.height) + "}";
      return;
    }
    case Value::Type::Rect: {
      const NSRect r = value.rectValue();
      out += "{{" + formatReal(r.origin.x) + ", " + formatReal(r.origin.y) + "}, {" +
             formatReal(r.size.width) + ", " + formatReal(r.size.height) + "}}";
      return;
    }
    case Value::Type::Color: {
      const ColorRGBA c = value.colorValue();
      out += "rgba(" + formatReal(c.red) + ", " + formatReal(c.green) + ", " + formatReal(c.blue) +
             ", " + formatReal(c.alpha) + ")";
      return;
    }
    case Value::Type::Image: {
      const ImageData& image = *value.imagePtr();
      out += "<image " + std::to_string(image.width) + "x" + std::to_string(image.height) + ">";
      return;
    }
    case Value::Type::Event: {
      const EventData& event = *value.eventPtr();
      out += "<event type " + std::to_string(event.type) + " at {" +
             formatReal(event.locationInWindow.x) + ", " + formatReal(event.locationInWindow.y) +
             "}>";
      return;
    }
    case Value::Type::Date:
      out += formatDate(value.doubleValue());
      return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value: construction

Value Value::boolean(bool b) {
  // Each factory builds a default Value and replaces its variant alternative.
  Value v;
  v.v_.emplace<bool>(b);
  return v;
}
Value Value::integer(int64_t i) {
  Value v;
  v.v_.emplace<int64_t>(i);
  return v;
}
Value Value::unsignedInteger(uint64_t u) {
  // Values that fit in int64 are stored as signed, so UnsignedStorage only ever holds values above
  // INT64_MAX. Other code depends on this, including numbersEqual and the signed/unsigned choice
  // in describe.
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return integer(static_cast<int64_t>(u));
  Value v;
  v.v_.emplace<UnsignedStorage>(UnsignedStorage{u});
  return v;
}
Value Value::real(double d) {
  Value v;
  v.v_.emplace<double>(d);
  return v;
}
Value Value::string(std::string s) {
  Value v;
  // Strings, data, arrays, dictionaries, images and events live behind a shared pointer to const.
  // Copies of a Value share one immutable payload.
  v.v_.emplace<std::shared_ptr<const std::string>>(
      std::make_shared<const std::string>(std::move(s)));
  return v;
}
Value Value::data(Bytes bytes) {
  Value v;
  v.v_.emplace<std::shared_ptr<const Bytes>>(std::make_shared<const Bytes>(std::move(bytes)));
  return v;
}
Value Value::array(ArrayT items) {
  Value v;
  v.v_.emplace<std::shared_ptr<const ArrayT>>(std::make_shared<const ArrayT>(std::move(items)));
  return v;
}
Value Value::dictionary(DictionaryT entries) {
  Value v;
  v.v_.emplace<std::shared_ptr<const DictionaryT>>(
      std::make_shared<const DictionaryT>(std::move(entries)));
  return v;
}
Value Value::point(NSPoint p) {
  Value v;
  v.v_.emplace<NSPoint>(p);
  return v;
}
Value Value::size(NSSize s) {
  Value v;
  v.v_.emplace<NSSize>(s);
  return v;
}
Value Value::rect(NSRect r) {
  Value v;
  v.v_.emplace<NSRect>(r);
  return v;
}
Value Value::color(ColorRGBA c) {
  Value v;
  v.v_.emplace<ColorRGBA>(c);
  return v;
}
Value Value::image(ImageData image) {
  Value v;
  v.v_.emplace<std::shared_ptr<const ImageData>>(
      std::make_shared<const ImageData>(std::move(image)));
  return v;
}
Value Value::event(EventData event) {
  Value v;
  v.v_.emplace<std::shared_ptr<const EventData>>(
      std::make_shared<const EventData>(std::move(event)));
  return v;
}
Value Value::date(double secondsSinceReferenceDate) {
  Value v;
  // The DateStorage wrapper keeps a date distinct from a plain real inside the variant, even
  // though both hold seconds as a double.
  v.v_.emplace<DateStorage>(DateStorage{secondsSinceReferenceDate});
  return v;
}

// ---------------------------------------------------------------------------------------------
// Value: lenient readings

bool Value::isNumber() const {
  // Dates and strings are not numbers here, even though doubleValue reads both.
  const Type t = type();
  return t == Type::Boolean || t == Type::Integer || t == Type::Real;
}

bool Value::boolValue() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_);
    case Type::Integer:
      // Goes through longLongValue, so an unsigned value above INT64_MAX reads as INT64_MAX and is
      // therefore YES.
      return longLongValue() != 0;
    case Type::Real:
    case Type::Date: {
      // NaN reads as 0 everywhere, so it is NO here too.
      const double d = doubleValue();
      return d != 0 && !std::isnan(d);
    }
    case Type::String:
      return textIsTrue(*stringPtr());
    default:
      return false;
  }
}

// Reals and dates are clamped straight from the double, without passing through int64.
int Value::intValue() const {
  if (type() == Type::Real || type() == Type::Date) {
    const double d = doubleValue();
    if (std::isnan(d)) return 0;
    // 2147483647.9 truncates to INT_MAX. -2147483648.9 truncates to INT_MIN, so only values at or
    // below -2147483649 need this clamp.
    if (d >= 2147483648.0) return std::numeric_limits<int>::max();
    if (d <= -2147483649.0) return std::numeric_limits<int>::min();
    return static_cast<int>(d);
  }
  // Integers, booleans and strings are read as int64 first and then clamped: "99999999999" gives
  // INT_MAX.
  return saturatingInt(longLongValue());
}

int64_t Value::longLongValue() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      // Above INT64_MAX it saturates, as a real that large does.
      return std::holds_alternative<int64_t>(v_) ? std::get<int64_t>(v_)
                                                 : std::numeric_limits<int64_t>::max();
    case Type::Real:
    case Type::Date:
      return saturatingInt64(doubleValue());
    case Type::String:
      return leadingInteger(*stringPtr());
    default:
      return 0;
  }
}

uint64_t Value::unsignedLongLongValue() const {
  // The full unsigned value is returned only for UnsignedStorage. Every other value goes through
  // longLongValue and is converted modulo 2^64, so -1 reads as 18446744073709551615.
  if (const auto* u = std::get_if<UnsignedStorage>(&v_)) return u->value;
  return static_cast<uint64_t>(longLongValue());
}

float Value::floatValue() const {
  const double d = doubleValue();
  // Narrowing a double beyond float's range is undefined; the platform gives infinity.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
    return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  // NaN and infinities pass through the cast unchanged.
  return static_cast<float>(d);
}

double Value::doubleValue() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::Integer:
      // Integers above 2^53 round to the nearest double.
      return std::holds_alternative<int64_t>(v_)
                 ? static_cast<double>(std::get<int64_t>(v_))
                 : static_cast<double>(std::get<UnsignedStorage>(v_).value);
    case Type::Real:
      return std::get<double>(v_);
    case Type::Date:
      return std::get<DateStorage>(v_).seconds;
    case Type::String:
      // Uses leadingReal, so "12abc" reads 12.0 and "0x10" reads 0.0.
      return leadingReal(*stringPtr());
    default:
      return 0.0;
  }
}

// ---------------------------------------------------------------------------------------------
// Value: typed views

const std::string* Value::stringPtr() const {
  // Null when the value holds another type. The pointer stays valid as long as this Value, or a
  // copy sharing the same payload, is alive.
  const auto* p = std::get_if<std::shared_ptr<const std::string>>(&v_);
  return p ? p->get() : nullptr;
}
const Bytes* Value::dataPtr() const {
  const auto* p = std::get_if<std::shared_ptr<const Bytes>>(&v_);
  return p ? p->get() : nullptr;
}
const Value::ArrayT* Value::arrayPtr() const {
  const auto* p = std::get_if<std::shared_ptr<const ArrayT>>(&v_);
  return p ? p->get() : nullptr;
}
const Value::DictionaryT* Value::dictionaryPtr() const {
  const auto* p = std::get_if<std::shared_ptr<const DictionaryT>>(&v_);
  return p ? p->get() : nullptr;
}
const ImageData* Value::imagePtr() const {
  const auto* p = std::get_if<std::shared_ptr<const ImageData>>(&v_);
  return p ? p->get() : nullptr;
}
const EventData* Value::eventPtr() const {
  const auto* p = std::get_if<std::shared_ptr<const EventData>>(&v_);
  return p ? p->get() : nullptr;
}

// Returns an empty string for anything but a string; numbers are not converted to text.
std::string Value::stringValue() const {
  const std::string* s = stringPtr();
  return s ? *s : std::string();
}

// Returns the string's length as utf16Length computes it, and 0 for any non-string.
size_t Value::length() const {
  const std::string* s = stringPtr();
  return s ? utf16Length(*s) : 0;
}

NSPoint Value::pointValue() const {
  // These accessors return the zero value when the type differs; they do not convert.
  const auto* p = std::get_if<NSPoint>(&v_);
  return p ? *p : NSPoint{};
}
NSSize Value::sizeValue() const {
  const auto* p = std::get_if<NSSize>(&v_);
  return p ? *p : NSSize{};
}
NSRect Value::rectValue() const {
  const auto* p = std::get_if<NSRect>(&v_);
  return p ? *p : NSRect{};
}
ColorRGBA Value::colorValue() const {
  const auto* p = std::get_if<ColorRGBA>(&v_);
  return p ? *p : ColorRGBA{};
}

// ---------------------------------------------------------------------------------------------
// Value: collections

Value Value::objectForKey(std::string_view key) const {
  // A missing key and a receiver that is not a dictionary both give Value().
  const DictionaryT* d = dictionaryPtr();
  if (!d) return {};
  const auto it = d->find(key);
  return it == d->end() ? Value() : it->second;
}

Value Value::objectAtIndex(size_t index) const {
  const ArrayT* a = arrayPtr();
  // An index past the end, or a receiver that is not an array, gives Value().
  return a && index < a->size() ? (*a)[index] : Value();
}

size_t Value::count() const {
  // Counts only arrays and dictionaries; a string's count is 0 (use length for strings).
  if (const ArrayT* a = arrayPtr()) return a->size();
  if (const DictionaryT* d = dictionaryPtr()) return d->size();
  return 0;
}

bool Value::containsObject(const Value& item) const {
  const ArrayT* a = arrayPtr();
  // Matches through isEqual, so an array holding 1.0 or YES contains 1. Anything that is not an
  // array contains nothing.
  return a && std::any_of(a->begin(), a->end(), [&](const Value& v) { return v.isEqual(item); });
}

// ---------------------------------------------------------------------------------------------
// Value: equality and description

bool Value::isEqual(const Value& other) const {
  // Numbers are compared across types before the type check, so YES equals 1 and 1 equals 1.0.
  if (isNumber() && other.isNumber()) {
    const auto number = [](const Value& v) {
      if (v.type() == Type::Real) return Number{Number::Real, 0, 0, std::get<double>(v.v_)};
      if (const auto* u = std::get_if<UnsignedStorage>(&v.v_))
        return Number{Number::Unsigned, 0, u->value, 0};
      // Booleans and signed integers both become Signed through longLongValue, with YES as 1.
      return Number{Number::Signed, v.longLongValue(), 0, 0};
    };
    return numbersEqual(number(*this), number(other));
  }
  // Beyond numbers, values of different types are never equal; a date and a real holding the same
  // seconds are not equal.
  if (type() != other.type()) return false;
  switch (type()) {
    case Type::Null:
      return true;
    case Type::String:
      return *stringPtr() == *other.stringPtr();
    case Type::Data:
      return *dataPtr() == *other.dataPtr();
    case Type::Array:
      // Element by element through isEqual, so that 1 and 1.0 inside arrays match too.
      return std::equal(arrayPtr()->begin(), arrayPtr()->end(), other.arrayPtr()->begin(),
                        other.arrayPtr()->end(),
                        [](const Value& a, const Value& b) { return a.isEqual(b); });
    case Type::Dictionary:
      // Compares entries in iteration order: keys exactly, and values through isEqual.
      return std::equal(dictionaryPtr()->begin(), dictionaryPtr()->end(),
                        other.dictionaryPtr()->begin(), other.dictionaryPtr()->end(),
                        [](const auto& a, const auto& b) {
                          return a.first == b.first && a.second.isEqual(b.second);
                        });
    case Type::Point:
      return pointValue() == other.pointValue();
    case Type::Size:
      return sizeValue() == other.sizeValue();
    case Type::Rect:
      return rectValue() == other.rectValue();
    case Type::Color:
      return colorValue() == other.colorValue();
    case Type::Image:
      return *imagePtr() == *other.imagePtr();
    case Type::Event:
      return *eventPtr() == *other.eventPtr();
    case Type::Date: {
      // Dates follow the same NaN rule as reals in numbersEqual.
      const double a = doubleValue(), b = other.doubleValue();
      return a == b || (std::isnan(a) && std::isnan(b));
    }
    default:
      return false;  // numbers were handled above
  }
}

std::string Value::description() const {
  std::string out;
  describe(*this, out, false);
  return out;
}

// ---------------------------------------------------------------------------------------------
// MutableDictionary

MutableDictionary MutableDictionary::dictionaryWithDictionary(const Value& dict) {
  // Anything that is not a dictionary, including null, gives an empty MutableDictionary.
  const Value::DictionaryT* entries = dict.dictionaryPtr();
  return entries ? MutableDictionary(*entries) : MutableDictionary();
}

void MutableDictionary::setObject(const Value& value, std::string_view key) {
  // Storing a null Value removes the key, so the map never holds a null entry.
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  // Looks the key up first, so an existing key is assigned without building a std::string from the
  // view.
  const auto it = d_.find(key);
  if (it != d_.end())
    it->second = value;
  else
    d_.emplace(std::string(key), value);
}

void MutableDictionary::removeObjectForKey(std::string_view key) {
  const auto it = d_.find(key);
  // Removing a missing key does nothing.
  if (it != d_.end()) d_.erase(it);
}

Value MutableDictionary::objectForKey(std::string_view key) const {
  const auto it = d_.find(key);
  // A missing key gives Value().
  return it == d_.end() ? Value() : it->second;
}
