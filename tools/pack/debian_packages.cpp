/*
 * Maps files to the Debian packages that installed them, with one dpkg-query --search run. Each
 * file is asked under every name it may be registered under, and each reported path is traced back
 * to the file it was asked for.
 */
#include "debian_packages.h"

#include <filesystem>
#include <set>
#include <sstream>

#include "pack_failure.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// The names under which dpkg may have registered `file`.
std::vector<std::string> registeredNamesOf(const std::string& file) {
  std::set<std::string> names{file};
  std::error_code ec;
  const fs::path real = fs::canonical(file, ec);
  if (!ec) names.insert(real.string());
  // Iterates over a copy because names grows inside the loop.
  // "/usr/lib/x86_64-linux-gnu/libz.so.1" adds "/lib/x86_64-linux-gnu/libz.so.1", and "/lib/..."
  // adds "/usr/lib/...".
  for (const std::string& name : std::set<std::string>(names)) {
    if (name.starts_with("/usr/lib/"))
      names.insert(name.substr(4));
    else if (name.starts_with("/lib/"))
      names.insert("/usr" + name);
  }
  return {names.begin(), names.end()};
}

}  // namespace

std::map<std::string, std::string> debianPackagesOf(const std::vector<std::string>& files) {
  // "--" keeps any name that starts with '-' from being read as an option.
  std::vector<std::string> arguments{"/usr/bin/dpkg-query", "--search", "--"};
  std::map<std::string, std::string> fileOfName;
  for (const std::string& file : files)
    for (const std::string& name : registeredNamesOf(file)) {
      // A name that two files share is asked once and belongs to the first of them.
      if (fileOfName.emplace(name, file).second) arguments.push_back(name);
    }
  // Status 1 only says that some name is no package's.
  const ProgramOutput run = runProgram(arguments, {"PATH=/usr/bin:/bin", "LC_ALL=C"});
  if (run.status != 0 && run.status != 1)
    throw PackFailure("dpkg-query cannot tell which packages the carried files come from (" +
                      run.err.substr(0, run.err.find('\n')) + ")");

  // "libplist3:amd64: /usr/lib/x86_64-linux-gnu/libplist-2.0.so.3.3.0"; a path several
  // packages share lists them with ", "; diversions come as lines of their own.
  std::map<std::string, std::string> packages;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("diversion by ")) continue;
    // Package names contain ": " only before the path, so the first ": /" splits the package list
    // from the path.
    const size_t separator = line.find(": /");
    if (separator == std::string::npos) continue;
    const auto found = fileOfName.find(line.substr(separator + 2));
    if (found == fileOfName.end()) continue;
    // "libfoo1:amd64, libfoo-dev:amd64" becomes "libfoo1:amd64" and then "libfoo1".
    std::string package = line.substr(0, separator);
    package = package.substr(0, package.find(", "));
    package = package.substr(0, package.find(':'));
    // When several names of one file match, the first package reported stays.
    packages.emplace(found->second, package);
  }
  return packages;
}

std::string copyrightFileOf(const std::string& package) {
  return "/usr/share/doc/" + package + "/copyright";
}
