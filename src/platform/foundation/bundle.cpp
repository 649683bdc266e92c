// Bundles: a folder with Info.plist, Resources/ and PlugIns/. The main bundle is the folder of
// the running executable, so a bundle can be moved or copied anywhere and still find itself.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/foundation.h"

namespace {
std::mutex mainBundleMutex;
NSBundle* mainBundleInstance = nullptr;
}  // namespace

std::string executablePathOfProcess() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

std::string NSHomeDirectory() {
  // A relative HOME would name a different folder from each working directory.
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  // Without it, the user's entry in the password database, as the XDG rules and other
  // programs do; never the root of the file system in its place.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  int status;
  while ((status = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < (size_t{1} << 20))
    buffer.resize(buffer.size() * 2);
  if (status == 0 && found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
  return {};
}

NSBundle::NSBundle(std::string path, std::string executable)
    : path_(std::move(path)), executable_(std::move(executable)) {}

NSBundle* NSBundle::mainBundle() {
  std::lock_guard lock(mainBundleMutex);
  if (mainBundleInstance == nullptr) {
    std::string exe = executablePathOfProcess();
    // Never destroyed: code running from static destructors may still ask for resources.
    mainBundleInstance = new NSBundle(stringByDeletingLastPathComponent(exe), exe);
  }
  return mainBundleInstance;
}

void NSBundle::setMainBundlePath(const std::string& path) {
  std::lock_guard lock(mainBundleMutex);
  // The previous instance may still be referenced by a caller, so it is kept (and stays
  // reachable), not freed.
  static auto* retired = new std::vector<NSBundle*>;
  if (mainBundleInstance) retired->push_back(mainBundleInstance);
  mainBundleInstance =
      new NSBundle(path, stringByAppendingPathComponent(path, lastPathComponent(path)));
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
  bool isDir = false;
  if (!NSFileManager::defaultManager()->fileExistsAtPath(path, &isDir) || !isDir) return nullptr;
  return std::make_shared<NSBundle>(path);
}

std::string NSBundle::resourcePath() const {
  return stringByAppendingPathComponent(path_, "Resources");
}

std::optional<std::string> NSBundle::pathForResource(std::string_view name,
                                                     std::string_view type) const {
  std::string file(name);
  if (!type.empty()) {
    file += '.';
    file += type;
  }
  std::string full = stringByAppendingPathComponent(resourcePath(), file);
  if (!NSFileManager::defaultManager()->fileExistsAtPath(full)) return std::nullopt;
  return full;
}

std::string NSBundle::executablePath() const {
  if (!executable_.empty()) return executable_;
  std::string name = infoDictionary().objectForKey("CFBundleExecutable").stringValue();
  if (name.empty()) return {};
  return stringByAppendingPathComponent(path_, name);
}

std::string NSBundle::builtInPlugInsPath() const {
  return stringByAppendingPathComponent(path_, "PlugIns");
}

Value NSBundle::infoDictionary() const {
  std::call_once(infoOnce_, [this] {
    Value info = propertyListFromFile(stringByAppendingPathComponent(path_, "Info.plist"));
    if (info.isDictionary()) info_ = info;
  });
  return info_;
}

std::string NSBundle::bundleIdentifier() const {
  return infoDictionary().objectForKey("CFBundleIdentifier").stringValue();
}

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const {
  std::string tableName = table.empty() ? "Localizable" : table;
  Value strings;
  {
    std::lock_guard lock(stringsMutex_);
    auto it = stringsTables_.find(tableName);
    if (it == stringsTables_.end()) {
      // A strings table is a property-list dictionary of key → translation.
      Value loaded;
      if (auto path = pathForResource(tableName, "strings")) {
        loaded = propertyListFromFile(*path);
        if (!loaded.isDictionary()) loaded = Value();
      }
      it = stringsTables_.emplace(tableName, loaded).first;
    }
    strings = it->second;
  }
  const std::string* translated = strings.objectForKey(key).stringPtr();
  if (translated) return *translated;
  return value.empty() ? key : value;
}
