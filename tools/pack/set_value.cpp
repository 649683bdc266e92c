#include "set_value.h"

#include <charconv>
#include <cmath>

#include "pack_failure.h"

namespace {

// from_chars over the whole text; a partial parse is no number at all ("12abc", "1 ").
template <typename T>
bool parseWhole(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

Value valueFromArgument(std::string_view text) {
  if (text == "true") return Value::boolean(true);
  if (text == "false") return Value::boolean(false);
  // from_chars takes no '+', which people write when they mean a positive number; a sign alone
  // or a doubled one stays text.
  std::string_view number = text;
  if (number.size() > 1 && number[0] == '+' && number[1] != '-' && number[1] != '+')
    number.remove_prefix(1);
  int64_t whole = 0;
  if (parseWhole(number, whole)) return Value::integer(whole);
  // Spelled-out infinities and NaNs are words to the user, and no property list holds them.
  double real = 0;
  if (parseWhole(number, real) && std::isfinite(real)) return Value::real(real);
  return Value::string(std::string(text));
}

KeyValue keyValueFromArgument(std::string_view option, std::string_view argument) {
  const size_t equals = argument.find('=');
  if (equals == std::string_view::npos)
    throw PackFailure(std::string(option) + " " + std::string(argument) + ": expected KEY=VALUE");
  if (equals == 0)
    throw PackFailure(std::string(option) + " " + std::string(argument) + ": the key is empty");
  return {std::string(argument.substr(0, equals)), valueFromArgument(argument.substr(equals + 1))};
}
