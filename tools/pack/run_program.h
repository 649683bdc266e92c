// Starts another program for the packager (the dynamic loader, dpkg-query) and collects what it
// writes. Never through a shell: the arguments reach the program as they are.
#pragma once

#include <string>
#include <vector>

struct ProgramOutput {
  int status = -1;  // exit status; -1 when the program was ended by a signal
  std::string out, err;
};

// Runs `arguments[0]` (a path) with exactly `environment` ("NAME=value" entries), standard input
// from /dev/null, and waits for it. Throws PackFailure when it cannot be started.
ProgramOutput runProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment);
