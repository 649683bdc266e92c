/*
 * Runs this machine's dynamic loader in trace mode on a file and turns what it prints into a map
 * from soname to resolved path. runProgram gives the loader's output and exit status. A nonzero
 * status becomes a PackFailure carrying the first line of stderr; otherwise each stdout line is
 * parsed on its own.
 */
#include "library_resolution.h"

#include <sstream>
#include <vector>

#include "pack_failure.h"
#include "run_program.h"

namespace {

constexpr const char* kLoader = "/lib64/ld-linux-x86-64.so.2";

// Text up to the first newline; text with no newline comes back whole.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::map<std::string, std::string> resolveLibraries(const std::string& path,
                                                    const std::string& libraryPath) {
  std::vector<std::string> environment{"LD_TRACE_LOADED_OBJECTS=1"};
  if (!libraryPath.empty()) environment.push_back("LD_LIBRARY_PATH=" + libraryPath);
  const ProgramOutput run = runProgram({kLoader, path}, environment);
  if (run.status != 0)
    throw PackFailure(path + ": the dynamic loader cannot list its libraries (" +
                      firstLine(run.err) + ")");

  // "\tlibfoo.so.1 => /usr/lib/libfoo.so.1 (0x...)" or "\tlibfoo.so.1 => not found"; the loader
  // itself comes as "\t/lib64/ld-linux-x86-64.so.2 (0x...)", the kernel's vDSO without a path.
  std::map<std::string, std::string> libraries;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const size_t arrow = line.find(" => ");
    if (arrow == std::string::npos) {
      const size_t address = line.rfind(" (0x");
      // Only a line led by a path and followed by an address counts: the loader's own line gives
      // the key "ld-linux-x86-64.so.2" with its full path as the value, while the vDSO line, which
      // starts with a bare name, is dropped.
      if (line[start] == '/' && address != std::string::npos) {
        const std::string file = line.substr(start, address - start);
        libraries[file.substr(file.rfind('/') + 1)] = file;
      }
      continue;
    }
    const std::string soname = line.substr(start, arrow - start);
    std::string target = line.substr(arrow + 4);
    if (target.starts_with("not found")) {
      libraries[soname] = "";
      continue;
    }
    const size_t address = target.rfind(" (0x");
    // Strips the load address, so "/usr/lib/libfoo.so.1 (0x7f00)" leaves "/usr/lib/libfoo.so.1"; a
    // soname listed twice keeps the last line's target.
    if (address != std::string::npos) target.resize(address);
    libraries[soname] = target;
  }
  return libraries;
}
