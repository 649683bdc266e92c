// What the dynamic loader reads from an ELF file to link it: the libraries it needs, where it
// asks for them to be searched, and the symbol versions it needs and defines. Read with libelf.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct VersionNeed {
  std::string library;  // the soname the versions are needed from, e.g. "libc.so.6"
  std::string version;  // e.g. "GLIBC_2.34"
};

struct ElfFile {
  bool x86_64 = false;                          // a 64-bit x86 file, the only kind bundles hold
  std::string soname;                           // DT_SONAME; empty for executables
  std::vector<std::string> needed;              // DT_NEEDED, in order
  std::string rpath;                            // DT_RPATH, as written ($ORIGIN unexpanded)
  std::string runpath;                          // DT_RUNPATH, as written
  std::vector<VersionNeed> versionNeeds;        // .gnu.version_r
  std::vector<std::string> versionDefinitions;  // .gnu.version_d, the file's own name left out
};

// The file's dynamic linking facts; nullopt when it is no ELF file (a text file, a picture).
// Throws PackFailure when it cannot be read or claims to be ELF but is damaged.
std::optional<ElfFile> readElfFile(const std::string& path);
// The same for a file's bytes; `name` names it in failures.
std::optional<ElfFile> readElfData(std::string bytes, const std::string& name);
