// The main thread's run loop: a queue of perform requests from any thread and timers of the
// main thread. Queues are swapped rather than reallocated, so posting from the display link's
// thread allocates nothing once the vectors have grown to their working size.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/foundation.h"

// Seconds on the steady clock, so timer due times and waits are unaffected by changes to the wall
// clock.
double monotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {
// Taken when this namespace-scope variable is initialized; isMainThread treats the thread that ran
// that initialization as the main thread.
std::thread::id mainThreadId = std::this_thread::get_id();
}

NSThread* NSThread::mainThread() {
  static NSThread thread;
  return &thread;
}

bool NSThread::isMainThread() { return std::this_thread::get_id() == mainThreadId; }

NSRunLoop* NSRunLoop::mainRunLoop() {
  // Created once and never deleted, so the pointer stays valid even while other statics are being
  // destroyed.
  static NSRunLoop* loop = new NSRunLoop;
  return loop;
}

// A function takes precedence over a target and selector; a request with neither does nothing.
void NSRunLoop::invoke(Request& r) {
  if (r.fn) {
    r.fn();
  } else if (r.target && r.selector) {
    objc_send(r.target, r.selector, r.argument);
  }
}

// Drops the retains taken when the request was posted, then fulfils the promise. Because this runs
// after invoke, a waiting performSelector returns only once the selector has finished.
void NSRunLoop::releaseRequest(Request& r) {
  objc_release(r.target);
  objc_release(r.argument);
  r.target = r.argument = nullptr;
  r.fn = nullptr;
  if (r.done) {
    r.done->set_value();
    r.done.reset();
  }
}

// Wakes waitForWork, then the optional handler, so a loop driven from outside also notices new
// work.
void NSRunLoop::wake() {
  cv_.notify_all();
  if (wakeHandler_) wakeHandler_();
}

void NSRunLoop::performSelector(id target, SEL selector, id argument, bool wait) {
  if (target == nullptr || selector == nullptr) return;
  // On the main thread, waiting on a queued request would block the only thread that can run it,
  // so the call is made directly.
  if (wait && NSThread::isMainThread()) {
    objc_send(target, selector, argument);
    return;
  }
  Request r;
  r.target = objc_retain(target);
  r.selector = selector;
  r.argument = objc_retain(argument);
  std::future<void> finished;
  if (wait) {
    r.done = std::make_shared<std::promise<void>>();
    finished = r.done->get_future();
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(r));
  }
  wake();
  if (wait) finished.wait();
}

void NSRunLoop::perform(std::function<void()> fn) {
  Request r;
  r.fn = std::move(fn);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(r));
  }
  wake();
}

void NSRunLoop::performSelectorAfterDelay(id target, SEL selector, id argument, double delay) {
  if (target == nullptr || selector == nullptr) return;
  Request r;
  r.target = objc_retain(target);
  r.selector = selector;
  r.argument = objc_retain(argument);
  r.due = monotonicSeconds() + std::max(0.0, delay);
  {
    std::lock_guard lock(mutex_);
    // The serial is taken under the lock and breaks ties between equal due times in the order the
    // timers were scheduled.
    r.serial = ++serial_;
    timers_.push_back(std::move(r));
  }
  wake();
}

// Matches by pointer identity on all three values and only among timers. Releases happen after the
// lock is dropped, so anything a release runs can post or cancel again.
void NSRunLoop::cancelPreviousPerformRequests(id target, SEL selector, id argument) {
  std::vector<Request> cancelled;
  {
    std::lock_guard lock(mutex_);
    auto match = [&](const Request& r) {
      return r.target == target && r.selector == selector && r.argument == argument;
    };
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (match(*it)) {
        cancelled.push_back(std::move(*it));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Request& r : cancelled) releaseRequest(r);
}

void NSRunLoop::cancelPreviousPerformRequests(id target) {
  std::vector<Request> cancelled;
  {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->target == target) {
        cancelled.push_back(std::move(*it));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Request& r : cancelled) releaseRequest(r);
}

double NSRunLoop::runPending() {
  {
    std::lock_guard lock(mutex_);
    // Requests posted while this batch runs land in the swapped-in queue and wait for the next
    // pass. running_ keeps its capacity after clear, so later swaps reuse both buffers.
    std::swap(queue_, running_);
  }
  for (Request& r : running_) {
    invoke(r);
    releaseRequest(r);
  }
  running_.clear();

  // Timers due now, in the order they were scheduled; ones added while running wait for the
  // next pass so that a timer re-arming itself with no delay cannot starve the loop.
  std::vector<Request> due;
  double now = monotonicSeconds();
  {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::sort(due.begin(), due.end(), [](const Request& a, const Request& b) {
    return a.due != b.due ? a.due < b.due : a.serial < b.serial;
  });
  for (Request& r : due) {
    invoke(r);
    releaseRequest(r);
  }

  std::lock_guard lock(mutex_);
  // Zero tells run not to sleep. Otherwise the result is the time until the nearest timer (one due
  // 0.25 s from now gives 0.25), or 1e9 when there are no timers.
  if (!queue_.empty()) return 0;
  double next = 1e9;
  now = monotonicSeconds();
  for (const Request& r : timers_) next = std::min(next, std::max(0.0, r.due - now));
  return next;
}

void NSRunLoop::waitForWork(double seconds) {
  std::unique_lock lock(mutex_);
  // The wait is capped at an hour; an early or spurious wake only costs an extra pass of run.
  if (!queue_.empty() || stopped_) return;
  cv_.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 3600.0)));
}

// Clearing stopped_ here means a stop made before run is ignored. A stop takes effect after the
// current pass finishes.
void NSRunLoop::run() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = false;
  }
  for (;;) {
    double next = runPending();
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
    }
    if (next > 0) waitForWork(next);
  }
}

void NSRunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake();
}

void NSRunLoop::setWakeHandler(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wakeHandler_ = std::move(wake);
}
