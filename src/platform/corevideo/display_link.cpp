// The display link on plain C++ threads (no window system).
//
// Implements:
//   [x] one thread per link, started at the first CVDisplayLinkStart and parked (blocked on a
//       condition variable, never spinning) between a stop and the next start; joined at release
//   [x] absolute deadlines on steady_clock: next = previous deadline + period, so the time a
//       callback takes never shifts the grid
//   [x] a tick late by a period or more passes over the deadlines it missed (counted, see
//       display_link_stats.h) and serves the latest one, once
//   [x] CVDisplayLinkStop waits for a running callback, except when the callback itself calls it
//   [x] haltDisplayLinks: every link stops calling back at once, without waiting, for a process
//       that is ending where a wait could hang (the display connection is gone)
//   [x] a short scheduler time slice for the link's thread, so that busy neighbours do not
//       make it late (EEVDF kernels; no privilege needed)
//   [x] time stamps in nanoseconds: videoTime since the link was made, hostTime on steady_clock
// Cannot on this system:
//   [ ] follow the display's vertical blank: nothing reports it without a window, so the link
//       ticks at the refresh rate the provider names, read at each start
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/corevideo.h"
#include "platform/corevideo/display_link_stats.h"

namespace {

using Clock = std::chrono::steady_clock;
using Nanoseconds = std::chrono::nanoseconds;

std::atomic<DisplayRefreshRateProvider> refreshRateProvider{nullptr};
// Set once when the process is about to end; never cleared.
std::atomic<bool> linksHalted{false};

constexpr double kFallbackRefreshRate = 60.0;
// Above this a provider is reporting nonsense, and honouring it would make the link all but
// spin.
constexpr double kHighestRefreshRate = 1000.0;

Nanoseconds refreshPeriod(CGDirectDisplayID display) {
  DisplayRefreshRateProvider provider = refreshRateProvider.load(std::memory_order_acquire);
  double hz = provider ? provider(display) : 0.0;
  if (!std::isfinite(hz) || hz <= 0.0 || hz > kHighestRefreshRate) hz = kFallbackRefreshRate;
  return Nanoseconds(std::llround(1e9 / hz));
}

struct SchedAttr {  // the kernel's struct sched_attr; glibc 2.36 has no declaration of it
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime;
  uint64_t sched_deadline;
  uint64_t sched_period;
  uint32_t sched_util_min;
  uint32_t sched_util_max;
};

// A CPU-bound neighbour (a build, a busy renderer) otherwise delays the wake-up by a few
// milliseconds. On EEVDF kernels (6.12 and later) a short time slice gives this thread an early
// virtual deadline, so it preempts the neighbour when its deadline comes, without the privilege
// a real-time policy needs. Older kernels refuse the request or ignore it, and the link ticks
// as before.
void requestShortSlice() {
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return;
  if (attr.sched_policy != SCHED_OTHER) return;
  attr.size = sizeof attr;
  attr.sched_runtime = 300'000;  // ns
  syscall(SYS_sched_setattr, 0, &attr, 0);
}

}  // namespace

struct CVDisplayLink {
  explicit CVDisplayLink(CGDirectDisplayID d)
      : display(d), origin(Clock::now()), period(refreshPeriod(d).count()) {}

  CVTimeStamp stampAt(Clock::time_point t, Nanoseconds step) const {
    CVTimeStamp stamp;
    stamp.videoTimeScale = int32_t(std::nano::den);
    stamp.videoTime = std::chrono::duration_cast<Nanoseconds>(t - origin).count();
    stamp.hostTime =
        uint64_t(std::chrono::duration_cast<Nanoseconds>(t.time_since_epoch()).count());
    stamp.rateScalar = 1.0;
    stamp.videoRefreshPeriod = step.count();
    stamp.flags = kCVTimeStampVideoTimeValid | kCVTimeStampHostTimeValid;
    return stamp;
  }

  void run();

  const CGDirectDisplayID display;
  const Clock::time_point origin;
  std::atomic<int64_t> period;  // ns; read by CVDisplayLinkGetCurrentTime on any thread
  std::atomic<bool> runningFlag{false};

  std::mutex mutex;
  std::condition_variable wake;  // the link's thread: started, stopped or released
  std::condition_variable idle;  // stoppers: the callback has returned
  CVDisplayLinkOutputCallback callback = nullptr;
  void* context = nullptr;
  bool running = false;
  bool quit = false;
  bool inCallback = false;
  // Bumped by every start and stop, so that a stop followed by a start while the thread sleeps
  // or calls back still ends the old run and its grid.
  uint64_t generation = 0;
  Clock::time_point firstDeadline;
  int64_t skippedTicks = 0;
  std::thread thread;
};

void CVDisplayLink::run() {
  pthread_setname_np(pthread_self(), "display link");
  requestShortSlice();
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return quit || running; });
    if (quit) return;
    const uint64_t run = generation;
    const Nanoseconds step(period.load(std::memory_order_relaxed));
    Clock::time_point deadline = firstDeadline;
    while (!wake.wait_until(lock, deadline, [&] { return quit || generation != run; })) {
      const Clock::time_point woke = Clock::now();
      if (woke - deadline >= step) {
        const auto missed = (woke - deadline) / step;
        deadline += missed * step;
        skippedTicks += missed;
      }
      CVDisplayLinkOutputCallback cb =
          linksHalted.load(std::memory_order_acquire) ? nullptr : callback;
      void* ctx = context;
      inCallback = true;
      lock.unlock();
      if (cb) {
        const CVTimeStamp now = stampAt(woke, step);
        const CVTimeStamp output = stampAt(deadline, step);
        CVOptionFlags flagsOut = 0;
        cb(this, &now, &output, 0, &flagsOut, ctx);
      }
      lock.lock();
      inCallback = false;
      idle.notify_all();
      deadline += step;
    }
  }
}

CVReturn CVDisplayLinkCreateWithCGDisplay(CGDirectDisplayID display, CVDisplayLinkRef* link) {
  if (!link) return kCVReturnError;
  *link = new (std::nothrow) CVDisplayLink(display);
  return *link ? kCVReturnSuccess : kCVReturnError;
}

CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef link, CVDisplayLinkOutputCallback cb,
                                        void* context) {
  if (!link) return kCVReturnError;
  std::lock_guard lock(link->mutex);
  link->callback = cb;
  link->context = context;
  return kCVReturnSuccess;
}

CVReturn CVDisplayLinkStart(CVDisplayLinkRef link) {
  if (!link) return kCVReturnError;
  const Nanoseconds step = refreshPeriod(link->display);
  std::lock_guard lock(link->mutex);
  if (link->running) return kCVReturnSuccess;
  if (!link->thread.joinable()) {
    try {
      link->thread = std::thread([link] { link->run(); });
    } catch (const std::system_error&) {
      return kCVReturnError;
    }
  }
  link->period.store(step.count(), std::memory_order_relaxed);
  link->firstDeadline = Clock::now() + step;
  link->running = true;
  ++link->generation;
  link->runningFlag.store(true, std::memory_order_release);
  link->wake.notify_all();
  return kCVReturnSuccess;
}

CVReturn CVDisplayLinkStop(CVDisplayLinkRef link) {
  if (!link) return kCVReturnError;
  std::unique_lock lock(link->mutex);
  if (link->running) {
    link->running = false;
    ++link->generation;
    link->runningFlag.store(false, std::memory_order_release);
    link->wake.notify_all();
  }
  // The callback stopping its own link cannot wait for itself; it returns to a thread that
  // will start no further callback.
  if (std::this_thread::get_id() == link->thread.get_id()) return kCVReturnSuccess;
  // Waited for even when already stopped: the callback may have stopped the link and still be
  // running.
  link->idle.wait(lock, [&] { return !link->inCallback; });
  return kCVReturnSuccess;
}

bool CVDisplayLinkIsRunning(CVDisplayLinkRef link) {
  return link && link->runningFlag.load(std::memory_order_acquire);
}

CVReturn CVDisplayLinkGetCurrentTime(CVDisplayLinkRef link, CVTimeStamp* outTime) {
  if (!link || !outTime) return kCVReturnError;
  *outTime = link->stampAt(Clock::now(), Nanoseconds(link->period.load(std::memory_order_relaxed)));
  return kCVReturnSuccess;
}

void CVDisplayLinkRelease(CVDisplayLinkRef link) {
  if (!link) return;
  assert(std::this_thread::get_id() != link->thread.get_id() &&
         "CVDisplayLinkRelease called from the link's own callback; release it on the main "
         "thread");
  CVDisplayLinkStop(link);
  {
    std::lock_guard lock(link->mutex);
    link->quit = true;
    link->wake.notify_all();
  }
  if (link->thread.joinable()) link->thread.join();
  delete link;
}

void setDisplayRefreshRateProvider(DisplayRefreshRateProvider provider) {
  refreshRateProvider.store(provider, std::memory_order_release);
}

void haltDisplayLinks() { linksHalted.store(true, std::memory_order_release); }

int64_t displayLinkSkippedTicks(CVDisplayLinkRef link) {
  if (!link) return 0;
  std::lock_guard lock(link->mutex);
  return link->skippedTicks;
}
