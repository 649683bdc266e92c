// File-system events on inotify. A stream watches the folders that hold its files, not the files:
// editors save by writing a new file and renaming it over the old one, which a watch on the old
// file's inode would never see. The stream's thread sleeps in poll() until the kernel reports
// something or the stream is stopped; the changes of a burst go to the main run loop together.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/foundation.h"
#include "platform/fsevents.h"

namespace {

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// What the main run loop's requests share with the stream: a request queued just before a stop
// finds the stream inactive and calls nothing. Touched on the main thread only.
struct Delivery {
  bool active = false;
};

struct Watch {
  int descriptor;
  std::string name;  // the file's name in the watched folder
  size_t path;       // index into the stream's paths
};

}  // namespace

struct FSEventStream {
  FSEventStreamCallback callback = nullptr;
  void* info = nullptr;
  std::vector<std::string> paths;
  double latency = 0;
  int inotify = -1;
  int wake = -1;  // an eventfd that ends the thread
  std::vector<Watch> watches;
  std::thread thread;
  std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>();

  ~FSEventStream() {
    if (inotify >= 0) close(inotify);
    if (wake >= 0) close(wake);
  }

  void run();
  void deliver(const std::vector<bool>& changed);
};

namespace {

std::string folderOf(const std::string& path) {
  std::string folder = stringByDeletingLastPathComponent(path);
  return folder.empty() ? std::string(".") : folder;
}

// The file a symbolic link finally names; empty for anything else.
std::string linkTarget(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

}  // namespace

void FSEventStream::deliver(const std::vector<bool>& changed) {
  std::vector<std::string> changedPaths;
  for (size_t i = 0; i < paths.size(); ++i)
    if (changed[i]) changedPaths.push_back(paths[i]);
  NSRunLoop::mainRunLoop()->perform(
      [stream = this, shared = delivery, changedPaths = std::move(changedPaths)] {
        if (shared->active) stream->callback(stream, stream->info, changedPaths);
      });
}

void FSEventStream::run() {
  std::vector<bool> changed(paths.size(), false);
  bool pending = false;
  double due = 0;
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    int timeout = -1;
    if (pending)
      timeout = static_cast<int>(std::ceil(std::max(0.0, due - monotonicSeconds()) * 1000.0));
    pollfd fds[2] = {{wake, POLLIN, 0}, {inotify, POLLIN, 0}};
    int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      ssize_t n;
      while ((n = read(inotify, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(p);
          p += sizeof(inotify_event) + event->len;
          const bool folderGone = (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
          // Events were lost: any file may have changed.
          const bool overflow = (event->mask & IN_Q_OVERFLOW) != 0;
          for (const Watch& w : watches) {
            if (!overflow && w.descriptor != event->wd) continue;
            if (!overflow && !folderGone && (event->len == 0 || w.name != event->name)) continue;
            if (!pending) {
              pending = true;
              due = monotonicSeconds() + latency;
            }
            changed[w.path] = true;
          }
          if (folderGone)
            std::erase_if(watches, [&](const Watch& w) { return w.descriptor == event->wd; });
        }
      }
    }
    if (pending && monotonicSeconds() >= due) {
      deliver(changed);
      changed.assign(paths.size(), false);
      pending = false;
    }
  }
}

FSEventStreamRef FSEventStreamCreate(FSEventStreamCallback callback, void* info,
                                     const std::vector<std::string>& paths, double latency,
                                     std::string* reason) {
  auto fail = [&](const std::string& why) -> FSEventStreamRef {
    if (reason) *reason = why;
    return nullptr;
  };
  if (callback == nullptr || paths.empty()) return fail("nothing to watch");
  auto stream = std::make_unique<FSEventStream>();
  stream->callback = callback;
  stream->info = info;
  stream->paths = paths;
  stream->latency = std::isfinite(latency) && latency > 0 ? latency : 0;
  stream->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (stream->inotify < 0) return fail(std::string("inotify: ") + std::strerror(errno));
  stream->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stream->wake < 0) return fail(std::string("eventfd: ") + std::strerror(errno));

  std::string lastProblem;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::vector<std::string> places{paths[i]};
    if (std::string target = linkTarget(paths[i]); !target.empty() && target != paths[i])
      places.push_back(target);
    for (const std::string& place : places) {
      const std::string folder = folderOf(place);
      int descriptor = inotify_add_watch(stream->inotify, folder.c_str(), kFolderEvents);
      if (descriptor < 0) {
        lastProblem = folder + ": " + std::strerror(errno);
        continue;
      }
      stream->watches.push_back({descriptor, lastPathComponent(place), i});
    }
  }
  if (stream->watches.empty()) return fail(lastProblem);
  return stream.release();
}

bool FSEventStreamStart(FSEventStreamRef stream) {
  if (stream == nullptr) return false;
  if (stream->thread.joinable()) return true;
  stream->delivery->active = true;
  stream->thread = std::thread([stream] { stream->run(); });
  return true;
}

void FSEventStreamStop(FSEventStreamRef stream) {
  if (stream == nullptr || !stream->thread.joinable()) return;
  stream->delivery->active = false;
  const uint64_t one = 1;
  ssize_t ignored = write(stream->wake, &one, sizeof one);
  (void)ignored;
  stream->thread.join();
  // A later start waits for new changes only.
  uint64_t drained = 0;
  ignored = read(stream->wake, &drained, sizeof drained);
  // Requests already queued keep the old flag, now false; a restart gets a fresh one.
  stream->delivery = std::make_shared<Delivery>();
}

void FSEventStreamRelease(FSEventStreamRef stream) {
  if (stream == nullptr) return;
  FSEventStreamStop(stream);
  delete stream;
}
