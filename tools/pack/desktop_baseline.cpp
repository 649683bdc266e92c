#include "desktop_baseline.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace {

// Close to AppImage's exclude list, which records why each entry is there. Besides the
// libraries every desktop has, the list holds those that the desktop's GL driver shares with the
// program (libglapi, libgbm, libdrm, libwayland-client): a second copy loaded from the bundle
// would stand in for the driver's own and break it.
constexpr std::array kDesktopLibraries = {
    // glibc
    "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libmvec.so.1", "libdl.so.2",
    "libpthread.so.0", "librt.so.1", "libresolv.so.2", "libutil.so.1", "libanl.so.1",
    "libBrokenLocale.so.1", "libthread_db.so.1",
    // the C++ runtime
    "libstdc++.so.6", "libgcc_s.so.1",
    // OpenGL and the driver
    "libGL.so.1", "libGLX.so.0", "libEGL.so.1", "libOpenGL.so.0", "libGLdispatch.so.0",
    "libGLESv1_CM.so.1", "libGLESv2.so.2", "libglapi.so.0", "libgbm.so.1", "libdrm.so.2",
    "libwayland-client.so.0",
    // X11
    "libX11.so.6", "libX11-xcb.so.1", "libxcb.so.1", "libXext.so.6", "libXrandr.so.2", "libXi.so.6",
    "libXfixes.so.3", "libXcursor.so.1", "libXrender.so.1", "libXss.so.1", "libxkbcommon.so.0",
    // sound, fonts, compression, XML
    "libasound.so.2", "libfontconfig.so.1", "libfreetype.so.6", "libz.so.1", "libexpat.so.1"};

struct VersionFloor {
  std::string_view prefix;  // the version names of one library family
  std::string_view newest;  // the newest version the oldest supported desktops define
  std::string_view what;
};

// glibc 2.34: Ubuntu 22.04 and Fedora 35 have it or newer. GCC 11's libstdc++ (Fedora 35,
// RHEL 9) ends at GLIBCXX_3.4.29 and CXXABI_1.3.13.
constexpr std::array kFloors = {
    VersionFloor{"GLIBC_", "2.34", "glibc 2.34"},
    VersionFloor{"GLIBCXX_", "3.4.29", "GCC 11's libstdc++"},
    VersionFloor{"CXXABI_", "1.3.13", "GCC 11's libstdc++"},
};

// "2.34" -> {2, 34}; nullopt for anything that is not numbers between dots.
std::optional<std::vector<unsigned>> versionNumbers(std::string_view text) {
  std::vector<unsigned> numbers;
  while (true) {
    unsigned n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    numbers.push_back(n);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (text.empty()) return numbers;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
}

}  // namespace

bool isDesktopLibrary(std::string_view soname) {
  if (soname.starts_with("libnss_")) return true;  // glibc's name services
  return std::find(kDesktopLibraries.begin(), kDesktopLibraries.end(), soname) !=
         kDesktopLibraries.end();
}

std::optional<std::string> versionBeyondDesktop(std::string_view version) {
  if (version == "GLIBC_PRIVATE")
    return std::string("glibc's private interface, which differs from build to build");
  for (const VersionFloor& floor : kFloors) {
    if (!version.starts_with(floor.prefix)) continue;
    const auto numbers = versionNumbers(version.substr(floor.prefix.size()));
    if (numbers && *numbers > *versionNumbers(floor.newest))
      return "newer than " + std::string(floor.what);
    return std::nullopt;
  }
  return std::nullopt;
}
