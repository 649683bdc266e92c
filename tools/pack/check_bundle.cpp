/*
 * Checks an unpacked bundle folder for libraries and symbol versions that would stop it from
 * starting, and returns one text line per problem. checkBundle makes the folder path canonical and
 * hands it to a BundleCheck. Its run gathers subjects in order: the executable that Info.plist
 * names, each plug-in's library, then each ELF file in lib/. Each subject carries the
 * soname-to-path maps it is resolved through, asked in order, so a plug-in consults what the
 * player loaded at start before its own map. check then tests each subject's DT_NEEDED and version
 * needs against those maps and the desktop baseline, and reads found libraries through the elfAt
 * cache.
 */
#include "check_bundle.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "bundle_writer.h"
#include "desktop_baseline.h"
#include "elf_file.h"
#include "library_resolution.h"
#include "pack_failure.h"
#include "platform/foundation.h"

namespace fs = std::filesystem;

namespace {

using Resolution = std::map<std::string, std::string>;

// problems_ and elfFiles_ build up across calls, so running one object twice would report every
// problem twice.
class BundleCheck {
 public:
  explicit BundleCheck(fs::path bundle) : bundle_(std::move(bundle)) {}

  std::vector<std::string> run();

 private:
  // The resolution pointers point into maps that run owns, and these outlive the final check loop.
  struct Subject {
    fs::path path;
    ElfFile elf;
    std::vector<const Resolution*> resolutions;  // asked in order
  };

  std::string name(const fs::path& path) const;
  bool inBundle(const fs::path& path) const;
  std::string executableOf(const fs::path& bundle, const std::string& fallback) const;
  const ElfFile* elfAt(const std::string& path);
  void check(const Subject& subject);
  void problem(const fs::path& file, const std::string& text) {
    problems_.push_back(name(file) + ": " + text);
  }

  fs::path bundle_;
  std::vector<std::string> problems_;
  // Keyed by the path string the resolution maps give. A file that is not ELF is cached as an
  // empty ElfFile, so every version needed from it is reported as undefined.
  std::map<std::string, std::unique_ptr<ElfFile>> elfFiles_;
};

std::string BundleCheck::name(const fs::path& path) const {
  // With bundle_ "/b", the path "/b/lib/libx.so.1" names itself "lib/libx.so.1", and a path
  // outside stays absolute.
  return inBundle(path) ? path.lexically_relative(bundle_).string() : path.string();
}

bool BundleCheck::inBundle(const fs::path& path) const {
  std::error_code ec;
  // Symlinks are resolved first, so a lib/ entry that links out of the bundle counts as outside.
  const fs::path real = fs::weakly_canonical(path, ec);
  // Compares path components, not characters: for bundle "/b", "/bx/lib" fails at "bx", while
  // "/b/lib/x" uses up all of bundle_.
  const auto [end, unused] =
      std::mismatch(bundle_.begin(), bundle_.end(), real.begin(), real.end());
  return !ec && end == bundle_.end();
}

// The file Info.plist names; a name that leaves the folder is not taken.
std::string BundleCheck::executableOf(const fs::path& bundle, const std::string& fallback) const {
  auto info = NSBundle::bundleWithPath(bundle.string());
  std::string executable =
      info ? info->infoDictionary().objectForKey("CFBundleExecutable").stringValue()
           : std::string();
  // For the bundle itself the fallback is the folder name, so "/home/u/Demo" without
  // CFBundleExecutable gives "/home/u/Demo/Demo".
  if (executable.empty()) executable = fallback;
  // A rejected name gives an empty path, which run treats as having no executable.
  if (!isUsableApplicationName(executable)) return {};
  return (bundle / executable).string();
}

const ElfFile* BundleCheck::elfAt(const std::string& path) {
  // operator[] inserts a null slot the first time a path is seen, so each path is read at most
  // once.
  auto& slot = elfFiles_[path];
  if (!slot) {
    std::optional<ElfFile> elf = readElfFile(path);
    slot = std::make_unique<ElfFile>(elf ? std::move(*elf) : ElfFile{});
  }
  return slot.get();
}

void BundleCheck::check(const Subject& subject) {
  // The first map that holds the soname with a non-empty path wins. An entry with an empty path
  // falls through to the next map, so a plug-in's own map can supply what the player's start did
  // not find.
  const auto resolve = [&](const std::string& soname) -> std::string {
    for (const Resolution* resolution : subject.resolutions) {
      const auto found = resolution->find(soname);
      if (found != resolution->end() && !found->second.empty()) return found->second;
    }
    return {};
  };
  // A file built for another machine gets this one problem, and none of its needs are checked.
  if (!subject.elf.x86_64) {
    problem(subject.path, "not an x86-64 program or library");
    return;
  }
  // A need that was found is still a problem when it lies outside the bundle, unless the desktop
  // list has it.
  for (const std::string& soname : subject.elf.needed) {
    const std::string found = resolve(soname);
    if (found.empty())
      problem(subject.path,
              "needs " + soname + ", which is neither in the bundle nor on this machine");
    else if (!inBundle(found) && !isDesktopLibrary(soname))
      problem(subject.path, "needs " + soname + ", which this machine has (" + found +
                                ") but the bundle does not carry; desktops without it cannot play "
                                "the bundle");
  }
  for (const VersionNeed& need : subject.elf.versionNeeds) {
    const std::string what = "needs " + need.version + " from " + need.library;
    // The baseline is tested first, and a version beyond it is reported once, without looking at
    // this machine's copy of the library.
    if (const auto beyond = versionBeyondDesktop(need.version)) {
      problem(subject.path, what + ", " + *beyond);
      continue;
    }
    const std::string found = resolve(need.library);
    if (found.empty()) continue;  // reported above
    const ElfFile* library = elfAt(found);
    const auto& defined = library->versionDefinitions;
    // The version counts as defined only if the found library's .gnu.version_d lists it by exactly
    // this name.
    if (std::find(defined.begin(), defined.end(), need.version) == defined.end())
      problem(subject.path, what + ", which " + name(found) + " does not define");
  }
}

std::vector<std::string> BundleCheck::run() {
  const std::string executable = executableOf(bundle_, bundle_.filename().string());
  // A missing Info.plist name and a missing file both end the check, because nothing can be
  // resolved without the executable.
  if (executable.empty() || !fs::is_regular_file(executable))
    throw PackFailure(bundle_.string() + ": no bundle (its executable " +
                      (executable.empty() ? std::string("is not named") : executable) +
                      " is missing)");
  const std::optional<ElfFile> program = readElfFile(executable);
  if (!program) throw PackFailure(executable + ": not a program (no ELF file)");
  const fs::path libraryFolder = bundle_ / "lib";

  // What the player loads at its start; a plug-in's libraries as they resolve after that.
  std::vector<Subject> subjects;
  const Resolution atStart = resolveLibraries(executable);
  // The executable is resolved only through atStart.
  subjects.push_back({executable, *program, {&atStart}});
  // The maps live on the heap, so the pointers that subjects hold stay valid when this vector
  // grows.
  std::vector<std::unique_ptr<Resolution>> later;
  // With ec, a missing PlugIns or lib folder yields no entries instead of throwing.
  std::error_code ec;
  std::vector<fs::path> plugins;
  for (const auto& entry : fs::directory_iterator(bundle_ / "PlugIns", ec))
    if (entry.is_directory() && entry.path().extension() == ".plugin")
      plugins.push_back(entry.path());
  // Sorting makes the order of problems independent of the order the directory lists its entries
  // in.
  std::sort(plugins.begin(), plugins.end());
  for (const fs::path& plugin : plugins) {
    const std::string library = executableOf(plugin, "");
    const std::optional<ElfFile> elf =
        library.empty() || !fs::is_regular_file(library) ? std::nullopt : readElfFile(library);
    if (!elf) continue;  // no library to load, so none to find libraries for
    // The player's DT_RPATH covers a plug-in's needs unless the plug-in has a DT_RUNPATH.
    later.push_back(std::make_unique<Resolution>(
        resolveLibraries(library, elf->runpath.empty() ? libraryFolder.string() : "")));
    // atStart is asked first, because whatever the player has already loaded satisfies the
    // plug-in's needs before its own search runs.
    subjects.push_back({library, *elf, {&atStart, later.back().get()}});
  }

  // The carried libraries, as whoever loads them resolves them; one that nothing loads is
  // resolved on its own, with lib/ searched first.
  std::vector<fs::path> carried;
  for (const auto& entry : fs::directory_iterator(libraryFolder, ec))
    if (entry.is_regular_file()) carried.push_back(entry.path());
  std::sort(carried.begin(), carried.end());
  // Only the executable and the plug-ins count as loaders. A carried library that only another
  // carried library loads is resolved on its own.
  const size_t loaders = subjects.size();
  for (const fs::path& path : carried) {
    const std::optional<ElfFile> elf = readElfFile(path.string());
    if (!elf) continue;  // the licences live here too
    // A library without DT_SONAME goes by its file name, e.g. "libfoo.so.1".
    const std::string soname = elf->soname.empty() ? path.filename().string() : elf->soname;
    if (isDesktopLibrary(soname)) {
      problem(path,
              "the desktop's own library, which a bundle must not carry (the desktop's "
              "copy matches its GL driver and system)");
      continue;
    }
    std::vector<const Resolution*> resolutions;
    // The first loader whose maps resolve the soname to this very file lends all its maps.
    // fs::equivalent matches different spellings of the same file, and the outer loop stops once
    // one is found.
    for (size_t i = 0; i < loaders && resolutions.empty(); ++i)
      for (const Resolution* r : subjects[i].resolutions) {
        const auto found = r->find(soname);
        if (found != r->end() && fs::equivalent(found->second, path, ec))
          resolutions = subjects[i].resolutions;
      }
    // Nothing loads this file, so it gets a map of its own with lib/ searched first.
    if (resolutions.empty()) {
      later.push_back(
          std::make_unique<Resolution>(resolveLibraries(path.string(), libraryFolder.string())));
      resolutions.push_back(later.back().get());
    }
    subjects.push_back({path, *elf, resolutions});
  }

  // Problems about desktop libraries in lib/ were recorded during collection, so they come before
  // every problem found here.
  for (const Subject& subject : subjects) check(subject);
  return problems_;
}

}  // namespace

std::vector<std::string> checkBundle(const std::string& bundlePath) {
  std::error_code ec;
  // A canonical path lets inBundle compare against resolved paths component by component, and a
  // path that does not exist fails here.
  const fs::path bundle = fs::canonical(bundlePath, ec);
  if (ec || !fs::is_directory(bundle)) throw PackFailure(bundlePath + ": no bundle folder");
  return BundleCheck(bundle).run();
}
