/*
 * A process-wide registry of observers that sends each matching observer its selector with the
 * notification. Registrations live in entries_ under mutex_; posting picks the matching ones under
 * the lock, then delivers them after releasing it.
 */
#include <algorithm>

#include "platform/foundation.h"

NSNotificationCenter* NSNotificationCenter::defaultCenter() {
  // Created on first call and never deleted, so it stays usable during static destruction.
  static NSNotificationCenter* center = new NSNotificationCenter;
  return center;
}

void NSNotificationCenter::addObserver(id observer, SEL selector, const std::string& name,
                                       id object) {
  if (observer == nullptr || selector == nullptr) return;
  std::lock_guard lock(mutex_);
  // Duplicates are kept, so the same observer added twice is called twice per matching post.
  entries_.push_back({observer, selector, name, object});
}

void NSNotificationCenter::removeObserver(id observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer; });
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
  // Deliver from a copy: an observer may add or remove observers while it runs.
  std::vector<Entry> targets;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_)
      if ((e.name.empty() || e.name == notification.name) &&
          (e.object == nullptr || e.object == notification.object))
        targets.push_back(e);
  }
  for (const Entry& e : targets) objc_send(e.observer, e.selector, &notification);
}

void NSNotificationCenter::postNotificationName(const std::string& name, id object,
                                                Value userInfo) {
  postNotification(NSNotification{name, object, std::move(userInfo)});
}
