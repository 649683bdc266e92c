/*
 * Wraps whole-file reads, writes and folder creation, and turns each failure into a PackFailure
 * that names the path and, where errno tells it, the reason.
 */
#include "file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pack_failure.h"

Bytes readInputFile(const std::string& path) {
  bool isFolder = false;
  if (!NSFileManager::defaultManager()->fileExistsAtPath(path, &isFolder))
    throw PackFailure(path + ": no such file");
  // A folder gets its own message instead of the read failure it would cause.
  if (isFolder) throw PackFailure(path + ": is a folder, not a file");
  // NSData reads an unreadable file as empty; ask first so that the user learns why.
  if (::access(path.c_str(), R_OK) != 0)
    throw PackFailure(path + ": cannot be read (" + std::strerror(errno) + ")");
  if (!NSFileManager::defaultManager()->fileSizeAtPath(path))
    throw PackFailure(path + ": not a regular file");
  return NSData::dataWithContentsOfFile(path).storage();
}

void writeOutputFile(const std::string& path, const Bytes& bytes, mode_t mode) {
  // The message uses errno as the failed write left it.
  if (!NSData(bytes).writeToFile(path))
    throw PackFailure(path + ": cannot be written (" + std::strerror(errno) + ")");
  // chmod runs after the write, so the mode is exact whatever the umask. A mode of 0 skips it.
  if (mode != 0 && ::chmod(path.c_str(), mode) != 0)
    throw PackFailure(path + ": cannot set its mode (" + std::strerror(errno) + ")");
}

void createFolder(const std::string& path) {
  // errno is read immediately after the failed call, so the reason it gives belongs to that call.
  if (!NSFileManager::defaultManager()->createDirectoryAtPath(path))
    throw PackFailure(path + ": cannot create the folder (" + std::strerror(errno) + ")");
}
