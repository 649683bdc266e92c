// The KEY=VALUE arguments of --set and --info.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation.h"

// "true" and "false" read as booleans, a whole number that fits 64 bits as an integer, any other
// finite number as a real, and everything else as the text itself.
Value valueFromArgument(std::string_view text);

struct KeyValue {
  std::string key;
  Value value;
};

// Splits at the first '=', so the value may itself hold '='. Throws PackFailure when there is
// no '=' or the key is empty; `option` names the option in the message.
KeyValue keyValueFromArgument(std::string_view option, std::string_view argument);
