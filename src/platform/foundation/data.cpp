// NSData: whole-file reads and atomic writes. A write never leaves a half-written file under the
// final name: the bytes go to a temporary file in the same folder (so that rename stays within
// one file system), are flushed, and only then replace the old file; the folder is flushed last
// so that the rename itself survives a power cut.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/foundation.h"

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (it can report a failed write-back).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// A name no other writer in this or another process picks at the same moment.
std::string temporaryPathFor(const std::string& path) {
  static std::atomic<uint64_t> serial{0};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(serial.fetch_add(1));
}

}  // namespace

NSData NSData::dataWithBytes(const void* bytes, size_t length) {
  if (length == 0) return NSData();
  const auto* begin = static_cast<const uint8_t*>(bytes);
  return NSData(Bytes(begin, begin + length));
}

std::optional<Bytes> bytesWithContentsOfFile(const std::string& path, std::string* error) {
  auto fail = [error](std::string why) -> std::optional<Bytes> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come (and a
  // device may block too): the type is checked on the open descriptor before any read.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return fail(std::strerror(errno));
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fail(std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  // A regular file is read as any other reader would, blocking.
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  // The size is a hint only: the file may grow or shrink while we read it. Reading straight
  // into the result keeps one copy of the bytes in memory, however large the file.
  Bytes bytes(static_cast<size_t>(info.st_size));
  size_t filled = 0;
  for (;;) {
    // Past the expected size, a small probe finds the end (or the part added since).
    uint8_t probe[65536];
    const bool full = filled == bytes.size();
    const ssize_t n = ::read(file.get(), full ? probe : bytes.data() + filled,
                             full ? sizeof probe : bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    if (full) bytes.insert(bytes.end(), probe, probe + n);
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

NSData NSData::dataWithContentsOfFile(const std::string& path, std::string* error) {
  std::optional<Bytes> bytes = bytesWithContentsOfFile(path, error);
  return bytes ? NSData(std::move(*bytes)) : NSData();
}

bool NSData::writeToFile(const std::string& path) const {
  if (path.empty()) return false;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporaryPathFor(path);
    // 0666 before the umask, as for any file the user creates.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  FileDescriptor file(fd);
  const bool written = writeAll(file.get(), bytes(), length()) && ::fsync(file.get()) == 0;
  if (!file.close() || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is in place; a folder that cannot be flushed only weakens the durability.
  if (directory.get() >= 0) ::fsync(directory.get());
  return true;
}
