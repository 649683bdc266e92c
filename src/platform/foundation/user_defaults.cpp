// NSUserDefaults: one XML property list per domain, kept in memory and written back atomically.
//
// Checklist:
//   [x] $XDG_CONFIG_HOME/zidazuvad/<domain>.plist, ~/.config when the variable is unset, empty
//       or relative (the XDG rules say a relative value is to be ignored); ~ is the password
//       database's home when HOME is unset, empty or relative; with no home at all the values
//       live in memory only and the first failed write says so
//   [x] standard store for the main bundle's identifier, else its executable's name
//   [x] a damaged file is renamed to <file>.damaged-<unix time> and the store starts empty
//   [x] writes are whole-file replacements through NSData::writeToFile (temp file, fsync,
//       rename), coalesced on a writer thread `writeDelay` after the first unwritten change,
//       and immediate at synchronize, at destruction and at a normal process exit
//   [x] values that a property list cannot hold are refused at setObject, so that one bad
//       value never blocks every later write
//   [ ] changes made to the file by another process are not merged: the last writer wins

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "platform/foundation.h"

namespace {

// What a defaults file can hold; `where` names the first offending place.
bool isPropertyList(const Value& value, std::string& where) {
  switch (value.type()) {
    case Value::Type::Boolean:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::String:
    case Value::Type::Data:
    case Value::Type::Date:
      return true;
    case Value::Type::Array: {
      const Value::ArrayT& items = *value.arrayPtr();
      for (size_t i = 0; i < items.size(); ++i) {
        if (!isPropertyList(items[i], where)) {
          where = "[" + std::to_string(i) + "]" + where;
          return false;
        }
      }
      return true;
    }
    case Value::Type::Dictionary:
      for (const auto& [key, item] : *value.dictionaryPtr()) {
        if (!isPropertyList(item, where)) {
          where = "." + key + where;
          return false;
        }
      }
      return true;
    default:
      where += " is " + value.description();
      return false;
  }
}

// The damaged file's new name; never one that is already taken, so that an older damaged
// file found in the same second is not overwritten.
std::string asideName(const std::string& path) {
  std::string base =
      path + ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  std::string name = base;
  for (int n = 2; access(name.c_str(), F_OK) == 0; ++n) name = base + "-" + std::to_string(n);
  return name;
}

}  // namespace

struct NSUserDefaults::Writer {
  // Orders file writes so that an older snapshot never replaces a newer one. Taken before
  // mutex_, never while holding it.
  std::mutex writeMutex;
  bool failureLogged = false;  // under writeMutex: one line per run of failed writes

  // The rest is under mutex_.
  std::condition_variable wake;
  std::thread thread;  // started by the first change
  bool stop = false;
  bool pending = false;  // a change waits for the thread's write
  std::chrono::steady_clock::time_point due;
  // Keys whose refused values were already logged: a frame loop that keeps setting a colour
  // would otherwise fill the log.
  std::set<std::string, std::less<>> refusedKeys;
};

std::string NSUserDefaults::pathForDomain(const std::string& domain) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const std::string home = NSHomeDirectory();
    if (home.empty()) return {};
    base = stringByAppendingPathComponent(home, ".config");
  }
  // The domain comes from a bundle's Info.plist: it must not lead out of our folder.
  std::string name = domain;
  for (char& c : name)
    if (c == '/') c = '_';
  return stringByAppendingPathComponent(stringByAppendingPathComponent(base, "zidazuvad"),
                                        name + ".plist");
}

NSUserDefaults* NSUserDefaults::standardUserDefaults() {
  // Never destroyed: code running from static destructors may still read or write settings.
  static NSUserDefaults* const store = [] {
    NSBundle* bundle = NSBundle::mainBundle();
    std::string domain = bundle->bundleIdentifier();
    if (domain.empty()) domain = lastPathComponent(bundle->executablePath());
    auto* defaults = new NSUserDefaults(pathForDomain(domain));
    // A change made just before a normal exit would otherwise wait for a write that never comes.
    std::atexit([] { standardUserDefaults()->synchronize(); });
    return defaults;
  }();
  return store;
}

NSUserDefaults::NSUserDefaults(std::string path)
    : path_(std::move(path)), writer_(std::make_unique<Writer>()) {
  load();
}

NSUserDefaults::~NSUserDefaults() {
  {
    std::lock_guard lock(mutex_);
    writer_->stop = true;
  }
  writer_->wake.notify_all();
  if (writer_->thread.joinable()) writer_->thread.join();
  synchronize();
}

void NSUserDefaults::load() {
  if (!NSFileManager::defaultManager()->fileExistsAtPath(path_)) return;
  NSData data = NSData::dataWithContentsOfFile(path_);
  std::string error;
  Value plist = propertyListFromData(data, &error);
  if (plist.isDictionary()) {
    values_ = *plist.dictionaryPtr();
    // An entry that could not be written back would make every later write fail.
    for (auto it = values_.begin(); it != values_.end();) {
      std::string where;
      if (isPropertyList(it->second, where)) {
        ++it;
        continue;
      }
      NSLog("User defaults %s: dropped \"%s\", which cannot be saved again (value%s)",
            path_.c_str(), it->first.c_str(), where.c_str());
      it = values_.erase(it);
    }
    return;
  }
  if (error.empty()) error = data.length() == 0 ? "empty or unreadable" : "not a dictionary";
  // Keep the user's old settings for whoever wants to look at them, rather than overwriting
  // them with the first write.
  std::string aside = asideName(path_);
  if (std::rename(path_.c_str(), aside.c_str()) == 0) {
    NSLog("User defaults %s are damaged (%s); moved them to %s and started empty", path_.c_str(),
          error.c_str(), aside.c_str());
  } else {
    NSLog("User defaults %s are damaged (%s) and could not be moved aside (%s); started empty",
          path_.c_str(), error.c_str(), std::strerror(errno));
  }
}

Value NSUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? Value() : it->second;
}

void NSUserDefaults::setObject(const Value& value, std::string_view key) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  std::string where;
  if (!isPropertyList(value, where)) {
    bool first;
    {
      std::lock_guard lock(mutex_);
      first = writer_->refusedKeys.emplace(key).second;
    }
    if (first)
      NSLog("User defaults: not storing \"%.*s\": only property-list values can be saved (value%s)",
            static_cast<int>(key.size()), key.data(), where.c_str());
    return;
  }
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end())
    values_.emplace(std::string(key), value);
  else
    it->second = value;
  ++changeCount_;
  scheduleWrite();
}

void NSUserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  ++changeCount_;
  scheduleWrite();
}

Value NSUserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return Value::dictionary(values_);
}

bool NSUserDefaults::synchronize() {
  std::unique_lock lock(mutex_);
  return writeLocked(lock);
}

void NSUserDefaults::setWriteDelay(double seconds) {
  std::lock_guard lock(mutex_);
  writeDelay_ = seconds > 0 ? seconds : 0;
}

// With mutex_ held.
void NSUserDefaults::scheduleWrite() {
  Writer& w = *writer_;
  if (w.stop) return;  // the destructor writes what is left
  if (!w.pending) {
    // The deadline is set by the first unwritten change and not pushed back by later ones:
    // a slider dragged for a minute is still saved every writeDelay.
    w.pending = true;
    w.due = std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(writeDelay_));
  }
  if (!w.thread.joinable())
    w.thread = std::thread(&NSUserDefaults::writerLoop, this);
  else
    w.wake.notify_one();
}

void NSUserDefaults::writerLoop() {
  Writer& w = *writer_;
  std::unique_lock lock(mutex_);
  while (!w.stop) {
    if (!w.pending) {
      w.wake.wait(lock, [&] { return w.stop || w.pending; });
      continue;
    }
    if (w.wake.wait_until(lock, w.due, [&] { return w.stop; })) break;
    w.pending = false;
    writeLocked(lock);
  }
}

// Called and returns with `lock` (on mutex_) held; releases it while the file is written so
// that readers and setters never wait for the disk.
bool NSUserDefaults::writeLocked(std::unique_lock<std::mutex>& lock) {
  Writer& w = *writer_;
  if (changeCount_ == writtenCount_) return true;
  lock.unlock();
  std::lock_guard order(w.writeMutex);
  lock.lock();
  if (changeCount_ == writtenCount_) return true;  // written by whoever held writeMutex
  uint64_t count = changeCount_;
  Value snapshot = Value::dictionary(values_);
  lock.unlock();

  std::string error;
  std::optional<Bytes> bytes = dataFromPropertyList(snapshot, PropertyListFormat::XML, &error);
  bool ok = false;
  if (path_.empty()) {
    error = "there is no home folder to keep them in";
  } else if (!bytes) {
    error = "cannot encode them: " + error;
  } else if (!NSFileManager::defaultManager()->createDirectoryAtPath(
                 stringByDeletingLastPathComponent(path_))) {
    error = "cannot create their folder";
  } else if (!NSData(std::move(*bytes)).writeToFile(path_)) {
    error = "cannot write the file";
  } else {
    ok = true;
  }
  if (!ok && !w.failureLogged)
    NSLog("User defaults%s%s not saved: %s", path_.empty() ? "" : " ", path_.c_str(),
          error.c_str());
  w.failureLogged = !ok;

  lock.lock();
  if (ok && count > writtenCount_) writtenCount_ = count;
  return ok;
}
