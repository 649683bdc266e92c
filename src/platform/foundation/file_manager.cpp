/*
 * Wraps file-system queries for the shared file manager: recursive listing, existence and size
 * checks, creating a chain of folders, and resolving a path to its canonical absolute form.
 * Listing is depth-first, sorting each folder's names before recursing, so the order does not
 * depend on readdir.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/foundation.h"

NSFileManager* NSFileManager::defaultManager() {
  static NSFileManager manager;
  return &manager;
}

namespace {
void enumerate(const std::string& root, const std::string& relative, std::vector<std::string>& out,
               int depth) {
  // Deep trees are legal but a loop of bind mounts is not worth following forever.
  if (depth > 64) return;
  std::string dirPath = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(dirPath.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    out.push_back(rel);
    struct stat st;
    // lstat does not follow links, so a link to a folder is listed but never entered.
    if (lstat((root + "/" + rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      enumerate(root, rel, out, depth + 1);
  }
}
}  // namespace

std::vector<std::string> NSFileManager::enumeratorAtPath(const std::string& path) const {
  std::vector<std::string> out;
  enumerate(path, "", out, 0);
  return out;
}

// stat follows links: a dangling link reports false, and a link to a folder sets isDirectory.
bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

std::optional<uint64_t> NSFileManager::fileSizeAtPath(const std::string& path) const {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool NSFileManager::createDirectoryAtPath(const std::string& path) const {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash, so "/a/b" makes "/a" then "/a/b"; substr with
    // npos takes the whole path.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  bool isDir = false;
  return fileExistsAtPath(path, &isDir) && isDir;
}

std::string resolvedPath(const std::string& path) {
  if (path.empty()) return {};
  // realpath with a null buffer allocates its result, released by free; a missing path yields an
  // empty string.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}
