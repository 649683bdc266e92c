// What a bundle carries besides the player, its composition and its plug-ins, so that it plays
// on a desktop that has none of the build machine's libraries: every library beyond the desktop
// baseline (desktop_baseline.h) that the player or a plug-in needs, the font text is set in,
// and the licence of each Debian package whose code the bundle holds.
#pragma once

#include <string>
#include <vector>

struct CarriedFile {
  std::string source;       // the file on this machine
  std::string destination;  // its place in the bundle, e.g. "lib/libplist-2.0.so.3"
};

// What the build linked into the player, which the player file itself does not tell.
struct PlayerParts {
  std::vector<std::string> debianArchives;  // static libraries from Debian packages
  // Parts built from Debian sources by the build: the name the licence is carried under, and
  // the licence file.
  std::vector<std::pair<std::string, std::string>> builtLicences;
  std::string font;  // the font file bundles carry
};

// lib/<soname> for each library the player and the plug-ins need beyond the desktop, directly or
// through another carried library, resolved as this machine's dynamic loader resolves them;
// lib/<package>.copyright for the Debian package of each of those and of each archive linked
// into the player, lib/<name>.copyright for each part built from source; the font and its
// package's licence in the bundle's Resources/Fonts/. Throws PackFailure for a library this
// machine lacks and for a file whose licence cannot be found.
std::vector<CarriedFile> runtimeFiles(const std::string& player,
                                      const std::vector<std::string>& pluginLibraries,
                                      const PlayerParts& parts);
