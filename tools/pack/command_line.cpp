/*
 * Splits arguments into operands and option values, checking each option against a table of
 * OptionRule. value, values and has read the pairs back.
 */
#include "command_line.h"

#include "pack_failure.h"

std::string CommandLine::value(const std::string& option, const std::string& fallback) const {
  auto it = options.find(option);
  // An entry only lasts once a value has been pushed to it, so front() always has a value.
  return it == options.end() ? fallback : it->second.front();
}

const std::vector<std::string>& CommandLine::values(const std::string& option) const {
  // A static empty vector lets an absent option be returned by reference.
  static const std::vector<std::string> none;
  auto it = options.find(option);
  return it == options.end() ? none : it->second;
}

CommandLine parseCommandLine(std::span<const std::string> arguments,
                             std::span<const OptionRule> rules) {
  CommandLine line;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is an operand, as in most tools.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      line.operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& r : rules)
      if (argument == r.name) rule = &r;
    if (rule == nullptr) throw PackFailure("unknown option " + argument);
    if (i + 1 == arguments.size()) throw PackFailure(argument + " needs a value");
    std::vector<std::string>& values = line.options[argument];
    if (!values.empty() && !rule->repeats) throw PackFailure(argument + " is given twice");
    // The next argument is taken as the value even if it starts with '-': "-o -x" gives -o the
    // value "-x".
    values.push_back(arguments[++i]);
  }
  return line;
}
