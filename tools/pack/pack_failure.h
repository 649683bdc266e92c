// The one way a command fails: a usage error or bad input, reported as one line on stderr and
// exit status 1. Thrown from wherever the problem is found, caught in main.
#pragma once

#include <stdexcept>
#include <string>

class PackFailure : public std::runtime_error {
 public:
  explicit PackFailure(const std::string& message) : std::runtime_error(message) {}
};
