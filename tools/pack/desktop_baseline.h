// What a bundle counts on every x86-64 X11 desktop to have, and so never carries: glibc, the C++
// runtime, the OpenGL driver's libraries, the X client libraries, ALSA, fontconfig and FreeType,
// zlib and expat. A library outside this list must be in the bundle's lib/ folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether the library with this soname belongs to the desktop.
bool isDesktopLibrary(std::string_view soname);

// Why a symbol version is newer than the oldest desktops bundles promise to start on have
// (glibc 2.34, GCC 11's libstdc++), e.g. "newer than glibc 2.34"; nullopt when it is not.
std::optional<std::string> versionBeyondDesktop(std::string_view version);
