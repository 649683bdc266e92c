// The command line of one command: operands, and options that each take a value.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

struct OptionRule {
  const char* name;  // "-o", "--set", ...
  bool repeats;      // may be given more than once
};

struct CommandLine {
  std::vector<std::string> operands;
  std::map<std::string, std::vector<std::string>> options;

  // The value of an option given at most once; `fallback` when absent.
  std::string value(const std::string& option, const std::string& fallback = {}) const;
  bool has(const std::string& option) const { return options.contains(option); }
  const std::vector<std::string>& values(const std::string& option) const;
};

// Options may come before, between or after the operands; "--" ends them, so that a file
// named "-x" can still be an operand. Throws PackFailure for an unknown option, an option
// without its value and a single option given twice.
CommandLine parseCommandLine(std::span<const std::string> arguments,
                             std::span<const OptionRule> rules);
