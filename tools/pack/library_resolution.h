// Where this machine's dynamic loader finds the libraries a program or library needs, asked of
// the loader itself (/lib64/ld-linux-x86-64.so.2 tracing, as ldd does) so that every rule it
// follows (DT_RPATH with $ORIGIN, DT_RUNPATH, the cache, the default folders) is the real one.
// The loader only maps the files to list them; none of their code runs.
#pragma once

#include <map>
#include <string>

// soname -> the file the loader would load, or "" for one it cannot find; every library `path`
// needs, directly or through other libraries. `libraryPath` stands for LD_LIBRARY_PATH (empty:
// unset); nothing else from the caller's environment is passed on. Throws PackFailure when the
// loader refuses the file itself (no ELF file, another architecture).
std::map<std::string, std::string> resolveLibraries(const std::string& path,
                                                    const std::string& libraryPath = {});
