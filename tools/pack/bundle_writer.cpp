/*
 * Writes an application bundle from a BundleRequest in two phases: first the name, Info.plist
 * keys, destination and plug-ins are checked and every byte to write (Info.plist, interface file,
 * package, player, resources, runtime files) is built or read into memory; only then does anything
 * touch the disk. Single files are overwritten in place, while plug-in folders and runtime folders
 * are filled in a hidden sibling and swapped in by replaceFolder, so a failed fill leaves the
 * previous folder. Info.plist is written first so that a half-written folder is still accepted as
 * a bundle by checkDestination on the next run.
 */
#include "bundle_writer.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "file_io.h"
#include "pack_failure.h"
#include "package_file.h"
#include "platform/appkit.h"
#include "platform/appkit_controls.h"

namespace fs = std::filesystem;

namespace {

// The class name the default interface file names as its controller.
constexpr const char* kControllerClass = "RunnerController";

std::string join(std::string_view folder, std::string_view name) {
  return stringByAppendingPathComponent(folder, name);
}

// Refuses what would put user data at risk: a file where the bundle should go, or a folder
// that holds something and is not a bundle.
void checkDestination(const std::string& bundlePath) {
  std::error_code ec;
  const fs::file_status status = fs::status(bundlePath, ec);
  if (!fs::exists(status)) return;
  if (!fs::is_directory(status))
    throw PackFailure(bundlePath + ": exists and is not a folder; not replacing it");
  // A folder with Info.plist is taken as an earlier bundle and may be rebuilt.
  if (fs::exists(join(bundlePath, "Info.plist"))) return;
  // An error while checking for emptiness is refused the same as contents.
  if (!fs::is_empty(bundlePath, ec) || ec)
    throw PackFailure(bundlePath +
                      ": a folder that is not empty and holds no Info.plist, so it is no bundle; "
                      "not writing into it");
}

// The plug-in folders, checked and paired with their names, before anything is written.
std::vector<std::pair<fs::path, std::string>> checkedPlugins(const BundleRequest& request) {
  std::vector<std::pair<fs::path, std::string>> plugins;
  std::set<std::string> names;
  // weakly_canonical, because the bundle may not exist yet; canonical would fail on it.
  const fs::path bundle = fs::weakly_canonical(request.bundlePath);
  for (const std::string& folder : request.plugins) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw PackFailure(folder + ": no plug-in folder");
    const std::string name = lastPathComponent(folder);
    if (pathExtension(name) != "plugin")
      throw PackFailure(folder + ": a plug-in is a folder named Name.plugin");
    // Names, not paths, are compared: two folders with the same last component would land at the
    // same PlugIns/ entry.
    if (!names.insert(name).second) throw PackFailure(name + ": the plug-in is given twice");
    const fs::path source = fs::canonical(folder, ec);
    if (ec) throw PackFailure(folder + ": " + ec.message());
    // Copying a folder into itself never ends.
    const auto [end, unused] =
        std::mismatch(source.begin(), source.end(), bundle.begin(), bundle.end());
    if (end == source.end())
      throw PackFailure(folder + ": the bundle would be inside the plug-in it copies");
    plugins.emplace_back(source, name);
  }
  return plugins;
}

Bytes xmlPropertyList(const Value& plist, const std::string& what) {
  std::string error;
  std::optional<Bytes> xml = dataFromPropertyList(plist, PropertyListFormat::XML, &error);
  if (!xml) throw PackFailure(what + " cannot be written as a property list: " + error);
  return std::move(*xml);
}

// Fills a new folder next to `destination` and swaps it in, so that a failure leaves the
// previous folder in place. `fill` throws PackFailure.
void replaceFolder(const fs::path& destination, const std::function<void(const fs::path&)>& fill) {
  // A hidden sibling in the same parent, so the rename below stays within one filesystem; for
  // .../lib it is .../.lib.partial-<pid>.
  const fs::path partial = destination.parent_path() / ("." + destination.filename().string() +
                                                        ".partial-" + std::to_string(::getpid()));
  std::error_code ec;
  // Clears what an interrupted earlier run of the same process id may have left.
  fs::remove_all(partial, ec);
  try {
    fill(partial);
  } catch (const PackFailure&) {
    fs::remove_all(partial, ec);
    throw;
  }
  // The old folder is removed before the rename; if removal or rename fails, the partial is
  // discarded and the error thrown, and a removed destination stays gone.
  fs::remove_all(destination, ec);
  if (!ec) fs::rename(partial, destination, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    throw PackFailure(destination.string() + ": cannot be replaced (" + ec.message() + ")");
  }
}

void copyPlugin(const fs::path& source, const std::string& pluginsFolder, const std::string& name) {
  const fs::path destination = join(pluginsFolder, name);
  std::error_code ec;
  // When the given plug-in already is the bundle's copy, replacing it would delete the source
  // itself, so it is left alone.
  if (fs::exists(destination) && fs::equivalent(source, destination, ec)) return;
  replaceFolder(destination, [&](const fs::path& partial) {
    std::error_code copyError;
    // copy_symlinks copies links as links instead of following them.
    fs::copy(source, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             copyError);
    if (copyError)
      throw PackFailure(destination.string() + ": cannot copy the plug-in (" + copyError.message() +
                        ")");
  });
}

// The runtime files by the folder they go to, read before anything is written.
std::map<std::string, std::vector<std::pair<std::string, Bytes>>> readRuntime(
    const std::vector<CarriedFile>& runtime) {
  // Grouped by destination folder, e.g. "lib" to all its libraries and licences; reading here
  // makes a missing source fail before any write.
  std::map<std::string, std::vector<std::pair<std::string, Bytes>>> folders;
  for (const CarriedFile& file : runtime)
    folders[stringByDeletingLastPathComponent(file.destination)].emplace_back(
        lastPathComponent(file.destination), readInputFile(file.source));
  return folders;
}

}  // namespace

// Lowercases ASCII letters, keeps digits, and turns each other character into one '-'. "Café"
// gives "caf-": é is the two bytes C3 A9, C3 is a lead byte and adds '-', A9 is a continuation
// byte and adds nothing.
std::string defaultBundleIdentifier(std::string_view applicationName) {
  std::string suffix;
  for (const char c : applicationName) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))
      suffix += c;
    else if (byte >= 'A' && byte <= 'Z')
      suffix += static_cast<char>(byte - 'A' + 'a');
    else if ((byte & 0xC0) != 0x80)  // one '-' per character, not per UTF-8 byte
      suffix += '-';
  }
  return "org.zidazuvad.player." + suffix;
}

bool isUsableApplicationName(std::string_view name) {
  // A NUL is refused too, since no file name can hold one.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void writeBundle(const BundleRequest& request) {
  if (!isUsableApplicationName(request.applicationName))
    throw PackFailure("\"" + request.applicationName + "\" cannot be an application's name");
  // The executable is written under applicationName, so another CFBundleExecutable would point at
  // a missing file.
  if (request.info.contains("CFBundleExecutable"))
    throw PackFailure("--info CFBundleExecutable: the executable takes the application's name");
  checkDestination(request.bundlePath);
  const auto plugins = checkedPlugins(request);

  Value::DictionaryT info{
      {"CFBundleIdentifier", Value::string(defaultBundleIdentifier(request.applicationName))},
      {"CFBundleName", Value::string(request.applicationName)},
      {"CFBundleExecutable", Value::string(request.applicationName)},
  };
  // Request keys replace the defaults, including identifier and name.
  for (const auto& [key, value] : request.info) info[key] = value;
  const Bytes infoPlist = xmlPropertyList(Value::dictionary(std::move(info)), "Info.plist");
  const Bytes interfaceFile =
      xmlPropertyList(defaultInterfaceFile(kControllerClass), "The interface file");
  const Bytes package = packageFromComposition(request.composition);
  const Bytes player = readInputFile(request.playerPath);
  // Resources the composition names (images): read and checked before anything is written.
  std::vector<std::pair<std::string, Bytes>> resourceFiles;
  for (const std::string& path : request.resources) {
    std::string name = lastPathComponent(path);
    // Refuses names the bundle writes itself in Resources/: the package file, the interface file
    // and the font folder (first component of the font path).
    if (name == kPackageFile || name == "MainMenu.plist" ||
        name == pathComponents(kBundledFontFile).front() || !isUsableApplicationName(name))
      throw PackFailure("--resource " + path + ": that name is the bundle's own");
    for (const auto& [existing, bytes] : resourceFiles)
      if (existing == name) throw PackFailure("--resource " + name + " is given twice");
    resourceFiles.emplace_back(name, readInputFile(path));
  }
  const auto runtimeFolders = readRuntime(request.runtime);

  const std::string& bundle = request.bundlePath;
  const std::string resources = join(bundle, kPackageFolder);
  createFolder(resources);
  // Info.plist first: it marks the folder as a bundle, so an interrupted build can be redone.
  writeOutputFile(join(bundle, "Info.plist"), infoPlist);
  // 0755 so the player can be run.
  writeOutputFile(join(bundle, request.applicationName), player, 0755);
  writeOutputFile(join(resources, kPackageFile), package);
  writeOutputFile(join(resources, "MainMenu.plist"), interfaceFile);
  for (const auto& [name, bytes] : resourceFiles) writeOutputFile(join(resources, name), bytes);
  if (!plugins.empty()) {
    const std::string pluginsFolder = join(bundle, "PlugIns");
    createFolder(pluginsFolder);
    for (const auto& [source, name] : plugins) copyPlugin(source, pluginsFolder, name);
  }
  // Each runtime folder is replaced whole, so files from an earlier build that are no longer
  // carried disappear from it.
  for (const auto& folder : runtimeFolders) {
    const std::string path = join(bundle, folder.first);
    // Creates the parent first, e.g. Resources/ for Resources/Fonts.
    createFolder(stringByDeletingLastPathComponent(path));
    replaceFolder(path, [&](const fs::path& partial) {
      createFolder(partial);
      for (const auto& [name, bytes] : folder.second)
        writeOutputFile(join(partial.string(), name), bytes, 0644);
    });
  }
}
