// Spin locks for the few short critical sections shared with the display link's thread.
// OSSpinLockLock spins with a pause hint and never sleeps; hold them for a handful of
// instructions only, and never take one while holding another.
#pragma once

#include <atomic>

struct OSSpinLock {
  std::atomic_flag flag = ATOMIC_FLAG_INIT;
};

inline void OSSpinLockLock(OSSpinLock* lock) {
  while (lock->flag.test_and_set(std::memory_order_acquire)) {
    while (lock->flag.test(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
}

inline void OSSpinLockUnlock(OSSpinLock* lock) { lock->flag.clear(std::memory_order_release); }

class SpinLockGuard {
 public:
  explicit SpinLockGuard(OSSpinLock& lock) : lock_(lock) { OSSpinLockLock(&lock_); }
  ~SpinLockGuard() { OSSpinLockUnlock(&lock_); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  OSSpinLock& lock_;
};
