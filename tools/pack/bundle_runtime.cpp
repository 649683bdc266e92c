#include "bundle_runtime.h"

#include <map>
#include <set>

#include "debian_packages.h"
#include "desktop_baseline.h"
#include "elf_file.h"
#include "library_resolution.h"
#include "pack_failure.h"
#include "package_file.h"
#include "platform/appkit_controls.h"
#include "platform/foundation.h"

namespace {

constexpr const char* kLibraryFolder = "lib";

std::string inLibraryFolder(const std::string& name) {
  return stringByAppendingPathComponent(kLibraryFolder, name);
}

// soname -> file, for every library beyond the desktop that `root` needs directly or through
// the libraries found so far.
void collectLibraries(const std::string& root, std::map<std::string, std::string>& carried) {
  // Resolved once for the root, and used for every library the walk reaches from it.
  const std::map<std::string, std::string> resolved = resolveLibraries(root);
  // A stack of files still to read; popping from the back makes the walk depth-first.
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    const std::optional<ElfFile> elf = readElfFile(path);
    if (!elf) throw PackFailure(path + ": not a program or library (no ELF file)");
    for (const std::string& soname : elf->needed) {
      // Skipping sonames already in the map ends cycles, and the map persists across calls, so a
      // plug-in's library already carried for the player is not walked again.
      if (isDesktopLibrary(soname) || carried.contains(soname)) continue;
      const auto found = resolved.find(soname);
      // An empty resolved path is treated like an unresolved one.
      if (found == resolved.end() || found->second.empty())
        throw PackFailure(lastPathComponent(path) + " needs " + soname +
                          ", which is not installed here, so the bundle cannot carry it");
      // Added before it is queued, so a library two others need is read only once.
      carried.emplace(soname, found->second);
      pending.push_back(found->second);
    }
  }
}

}  // namespace

std::vector<CarriedFile> runtimeFiles(const std::string& player,
                                      const std::vector<std::string>& pluginLibraries,
                                      const PlayerParts& parts) {
  std::map<std::string, std::string> libraries;
  collectLibraries(player, libraries);
  for (const std::string& plugin : pluginLibraries) collectLibraries(plugin, libraries);

  std::vector<std::string> packaged = parts.debianArchives;
  for (const auto& [soname, file] : libraries) packaged.push_back(file);
  packaged.push_back(parts.font);
  // One lookup for all files; keys are the file paths given.
  const std::map<std::string, std::string> packages = debianPackagesOf(packaged);
  const auto packageOf = [&](const std::string& file, const std::string& what) {
    const auto found = packages.find(file);
    if (found == packages.end())
      throw PackFailure(what + " (" + file +
                        ") was installed by no Debian package, so its licence is unknown and "
                        "the bundle cannot carry it");
    return found->second;
  };

  std::vector<CarriedFile> files;
  std::set<std::string> licences;
  const auto addLicence = [&](const std::string& name, const std::string& source,
                              const std::string& folder) {
    const std::string destination = stringByAppendingPathComponent(folder, name + ".copyright");
    if (!licences.insert(destination).second) return;
    if (!NSFileManager::defaultManager()->fileExistsAtPath(source))
      throw PackFailure("the licence of " + name + " (" + source + ") is missing");
    files.push_back({source, destination});
  };
  for (const auto& [soname, file] : libraries) {
    files.push_back({file, inLibraryFolder(soname)});
    const std::string package = packageOf(file, soname);
    addLicence(package, copyrightFileOf(package), kLibraryFolder);
  }
  for (const std::string& archive : parts.debianArchives) {
    const std::string package = packageOf(archive, lastPathComponent(archive));
    addLicence(package, copyrightFileOf(package), kLibraryFolder);
  }
  // Licences of parts built from source also go to lib/, under the name given, with no package
  // lookup.
  for (const auto& [name, licence] : parts.builtLicences) addLicence(name, licence, kLibraryFolder);

  const std::string fontFile = stringByAppendingPathComponent(kPackageFolder, kBundledFontFile);
  const std::string package = packageOf(parts.font, "the font");
  files.push_back({parts.font, fontFile});
  // The font's licence goes into the font's own folder, so the same package could also have a copy
  // in lib/.
  addLicence(package, copyrightFileOf(package), stringByDeletingLastPathComponent(fontFile));
  return files;
}
