// Foundation: values, property lists, data, bundles, files, user defaults, logging,
// notifications, autorelease scopes and the main thread's run loop.
//
// Contracts (thread; ownership; failure):
//   Value                       immutable, cheaply copied, safe to share between threads
//   Value accessors             lenient: absent or unsuitable reads as NO / 0 / 0.0 / ""
//   MutableDictionary           one thread at a time (callers lock); copy() gives a Value
//   propertyListFromData        any thread; XML or binary; null Value and a message on failure
//   dataFromPropertyList        any thread; empty optional for values that are no property list
//   NSData                      immutable bytes; dataWithContentsOfFile gives empty data for an
//                               unreadable file, and says why when asked; it reads regular files
//                               only and never waits on a pipe or a device
//   NSBundle                    any thread; mainBundle is the folder of the running executable;
//                               bundleWithPath is null for a path that is not a folder
//   NSFileManager               any thread; enumeratorAtPath yields every entry below a folder,
//                               recursively, as relative paths (none for a missing folder)
//   TIFFRepresentation,         any thread; in memory through libtiff; damaged data gives
//   imageFromTIFFData           nothing and a message (never stderr), never a crash
//   NSUserDefaults              any thread; one property list per domain in
//                               $XDG_CONFIG_HOME/zidazuvad/, written atomically soon after a
//                               change and at synchronize; a damaged file is kept aside and the
//                               store starts empty
//   NSLog                       any thread; one line on stderr
//   NSNotificationCenter        observers are sent their selector synchronously on the posting
//                               thread; observers are not retained
//   NSAutoreleasePool           per thread; drain releases what was autoreleased in the scope
//   NSRunLoop (main)            the main thread's queue and timers; perform requests from any
//                               thread; the target and argument are retained until performed
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/objc_runtime.h"

// ---------------------------------------------------------------------------------------------
// Geometry and other plain value types

struct NSPoint {
  double x = 0, y = 0;
  bool operator==(const NSPoint&) const = default;
};
struct NSSize {
  double width = 0, height = 0;
  bool operator==(const NSSize&) const = default;
};
struct NSRect {
  NSPoint origin;
  NSSize size;
  bool operator==(const NSRect&) const = default;
};
inline NSRect NSMakeRect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

// Colour components in 0..1, not premultiplied.
struct ColorRGBA {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const ColorRGBA&) const = default;
};

// An RGBA8 picture, rows top to bottom, not premultiplied.
struct ImageData {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  bool operator==(const ImageData&) const = default;
};

// The platform's input event as the player hands it to a composition.
struct EventData {
  int type = 0;  // the event-type number (1 = left mouse down, 10 = key down, ...)
  double timestamp = 0;
  NSPoint locationInWindow;
  uint64_t modifierFlags = 0;
  std::string characters;
  std::string charactersIgnoringModifiers;
  uint16_t keyCode = 0;
  bool isARepeat = false;
  int buttonNumber = 0;
  int clickCount = 0;
  double deltaX = 0, deltaY = 0, deltaZ = 0;
  double pressure = 0;
  double magnification = 0, rotation = 0;
  bool operator==(const EventData&) const = default;
};

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Value

class Value {
 public:
  enum class Type : uint8_t {
    Null,
    Boolean,
    Integer,
    Real,
    String,
    Data,
    Array,
    Dictionary,
    Point,
    Size,
    Rect,
    Color,
    Image,
    Event,
    Date
  };
  using ArrayT = std::vector<Value>;
  using DictionaryT = std::map<std::string, Value, std::less<>>;

  Value() = default;
  static Value boolean(bool b);
  static Value integer(int64_t i);
  // A number made from an unsigned 64-bit value: one up to INT64_MAX is an ordinary integer, one
  // above it keeps its value (unsignedLongLongValue reads it whole).
  static Value unsignedInteger(uint64_t u);
  static Value real(double d);
  static Value string(std::string s);
  static Value data(Bytes bytes);
  static Value array(ArrayT items);
  static Value dictionary(DictionaryT entries);
  static Value point(NSPoint p);
  static Value size(NSSize s);
  static Value rect(NSRect r);
  static Value color(ColorRGBA c);
  static Value image(ImageData image);
  static Value event(EventData event);
  // A moment as seconds since 2001-01-01 00:00:00 UTC, the platform's reference date.
  static Value date(double secondsSinceReferenceDate);

  Type type() const {
    const size_t index = v_.index();
    return index == kUnsignedIndex ? Type::Integer : static_cast<Type>(index);
  }
  bool isNull() const { return type() == Type::Null; }
  bool isNumber() const;  // boolean, integer or real
  bool isString() const { return type() == Type::String; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isArray() const { return type() == Type::Array; }
  bool isDate() const { return type() == Type::Date; }

  // Lenient readings as the platform's number and string objects give them. Strings read as
  // their leading number ("12abc" → 12); booleans read YES for "Y", "y", "T", "t" or a leading
  // non-zero digit. Reals, and integers above INT64_MAX, saturate out of an integer's range; NaN
  // reads as 0. A date reads as its seconds since the reference date.
  bool boolValue() const;
  int intValue() const;
  int64_t longLongValue() const;
  float floatValue() const;
  double doubleValue() const;
  // An integer above INT64_MAX whole; anything else as the 64 bits of longLongValue (-1 reads
  // as 2^64 - 1, as the platform's numbers give it).
  uint64_t unsignedLongLongValue() const;

  // Typed views: null when the value has another type.
  const std::string* stringPtr() const;
  const Bytes* dataPtr() const;
  const ArrayT* arrayPtr() const;
  const DictionaryT* dictionaryPtr() const;
  const ImageData* imagePtr() const;
  const EventData* eventPtr() const;

  // The string or "" (numbers are not converted: a lenient read of a text setting).
  std::string stringValue() const;
  // Length as the platform counts it: UTF-16 code units of a string, 0 for anything else.
  size_t length() const;
  NSPoint pointValue() const;
  NSSize sizeValue() const;
  NSRect rectValue() const;
  ColorRGBA colorValue() const;

  // Collections: a missing key, an index past the end or a non-collection gives null.
  Value objectForKey(std::string_view key) const;
  Value objectAtIndex(size_t index) const;
  size_t count() const;                          // entries of an array or dictionary, else 0
  bool containsObject(const Value& item) const;  // arrays only

  // Deep equality; integer, real and boolean compare by numeric value, as numbers do.
  bool isEqual(const Value& other) const;
  bool operator==(const Value& other) const { return isEqual(other); }

  // A short human-readable description for logs and error messages.
  std::string description() const;

 private:
  struct DateStorage {
    double seconds;
  };
  struct UnsignedStorage {  // only for values above INT64_MAX; type() says Integer
    uint64_t value;
  };
  // In the order of Type, then the second form of an integer.
  using Storage = std::variant<std::monostate, bool, int64_t, double,
                               std::shared_ptr<const std::string>, std::shared_ptr<const Bytes>,
                               std::shared_ptr<const ArrayT>, std::shared_ptr<const DictionaryT>,
                               NSPoint, NSSize, NSRect, ColorRGBA, std::shared_ptr<const ImageData>,
                               std::shared_ptr<const EventData>, DateStorage, UnsignedStorage>;
  static constexpr size_t kUnsignedIndex = 15;
  static_assert(
      std::is_same_v<std::variant_alternative_t<size_t(Type::Date), Storage>, DateStorage> &&
      std::is_same_v<std::variant_alternative_t<kUnsignedIndex, Storage>, UnsignedStorage>);
  Storage v_;
};

// A string-keyed mutable dictionary (host state). Not synchronised: callers hold their lock.
class MutableDictionary {
 public:
  MutableDictionary() = default;
  explicit MutableDictionary(Value::DictionaryT entries) : d_(std::move(entries)) {}
  static MutableDictionary dictionaryWithDictionary(const Value& dict);

  void setObject(const Value& value, std::string_view key);  // a null value removes the key
  void removeObjectForKey(std::string_view key);
  Value objectForKey(std::string_view key) const;
  size_t count() const { return d_.size(); }
  const Value::DictionaryT& entries() const { return d_; }
  Value copy() const { return Value::dictionary(d_); }

 private:
  Value::DictionaryT d_;
};

// ---------------------------------------------------------------------------------------------
// Strings and paths (the few string operations the player names)

bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);
std::string stringByReplacingOccurrencesOfString(std::string_view s, std::string_view target,
                                                 std::string_view replacement);
// "/a/b/" → {"/", "a", "b"}; "a/b" → {"a", "b"}; as the platform splits paths.
std::vector<std::string> pathComponents(std::string_view path);
std::string lastPathComponent(std::string_view path);
std::string stringByDeletingLastPathComponent(std::string_view path);
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
std::string pathExtension(std::string_view path);
// UTF-16 code units of UTF-8 text.
size_t utf16Length(std::string_view utf8);

// ---------------------------------------------------------------------------------------------
// Data and property lists

class NSData {
 public:
  NSData() : bytes_(std::make_shared<const Bytes>()) {}
  explicit NSData(Bytes bytes) : bytes_(std::make_shared<const Bytes>(std::move(bytes))) {}
  static NSData dataWithBytes(const void* bytes, size_t length);
  // The whole file; empty data when it cannot be read, with `error` saying why.
  static NSData dataWithContentsOfFile(const std::string& path, std::string* error = nullptr);
  // Writes atomically (temporary file, fsync, rename). NO on failure.
  bool writeToFile(const std::string& path) const;

  const uint8_t* bytes() const { return bytes_->data(); }
  size_t length() const { return bytes_->size(); }
  const Bytes& storage() const { return *bytes_; }
  Value asValue() const { return Value::data(*bytes_); }

 private:
  std::shared_ptr<const Bytes> bytes_;
};

// The whole of a regular file as one buffer the caller may change; nothing when it cannot be
// read, with `error` saying why ("Permission denied", "Is a directory", "not a regular file").
// Never waits on a named pipe or a device.
std::optional<Bytes> bytesWithContentsOfFile(const std::string& path, std::string* error = nullptr);

enum class PropertyListFormat { XML, Binary };

// XML or binary property list to a value; a null value and `error` set (one line, with the line
// and column of XML) when the bytes are not a property list or hold what the reader refuses.
Value propertyListFromData(const uint8_t* bytes, size_t length, std::string* error = nullptr);
inline Value propertyListFromData(const NSData& data, std::string* error = nullptr) {
  return propertyListFromData(data.bytes(), data.length(), error);
}
// Only property-list types (boolean, integer, real, date, string, data, array, dictionary) can be
// written; anything else gives nothing and `error` says where, as does a date outside the years
// 0001 to 9999 in XML (docs/property-lists.md).
std::optional<Bytes> dataFromPropertyList(const Value& plist, PropertyListFormat format,
                                          std::string* error = nullptr);
// A property list file; null when missing or not a property list.
Value propertyListFromFile(const std::string& path, std::string* error = nullptr);

// ---------------------------------------------------------------------------------------------
// Images (PNG and JPEG through stb_image, TIFF through libtiff)

// Decodes an image file's bytes into RGBA8; nothing, with `error` set, when they are not an
// image this build reads or are larger than 16384 pixels a side.
std::optional<ImageData> imageFromData(const uint8_t* bytes, size_t length,
                                       std::string* error = nullptr);
std::optional<ImageData> imageFromFile(const std::string& path, std::string* error = nullptr);
// PNG bytes of an image; nothing for an empty or inconsistent image.
std::optional<Bytes> pngDataFromImage(const ImageData& image);
// A framebuffer's premultiplied colour turned into the straight colour image files hold.
ImageData unpremultipliedImage(const ImageData& image);

// TIFF through libtiff, in memory. Damaged data is an error, never a crash; libtiff's own
// warnings and errors go to `error`, not to stderr.
//
// -[NSImage TIFFRepresentation]: one RGBA page, 8 bits a sample, straight (unassociated) alpha,
// Deflate-compressed; nothing for an empty or inconsistent image.
std::optional<Bytes> TIFFRepresentation(const ImageData& image, std::string* error = nullptr);
// The first page of TIFF data as RGBA8, rows top to bottom, not premultiplied; nothing, with
// `error` set, for data libtiff cannot read or a picture larger than 16384 pixels a side or
// 64 megapixels in all.
std::optional<ImageData> imageFromTIFFData(const uint8_t* bytes, size_t length,
                                           std::string* error = nullptr);
// -[NSImage initWithData:]: TIFF, PNG or JPEG bytes.
std::optional<ImageData> imageWithData(const uint8_t* bytes, size_t length,
                                       std::string* error = nullptr);

// ---------------------------------------------------------------------------------------------
// Bundles and files

class NSBundle {
 public:
  // The folder that holds the running executable.
  static NSBundle* mainBundle();
  // For tests and tools: make `path` the main bundle from now on.
  static void setMainBundlePath(const std::string& path);
  static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);

  const std::string& bundlePath() const { return path_; }
  // Resources/name.type when it exists, else nothing.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;
  std::string resourcePath() const;
  // The main bundle's running executable; for other bundles the file that Info.plist's
  // "CFBundleExecutable" names (empty when it names none).
  std::string executablePath() const;
  std::string builtInPlugInsPath() const;
  // Info.plist as a dictionary; null when the bundle has none or it is damaged. Read once.
  Value infoDictionary() const;
  std::string bundleIdentifier() const;
  // From Resources/<table or "Localizable">.strings when present; `value` (or the key, when
  // `value` is empty) otherwise.
  std::string localizedStringForKey(const std::string& key, const std::string& value,
                                    const std::string& table) const;

  explicit NSBundle(std::string path, std::string executable = {});

 private:
  std::string path_;
  std::string executable_;
  mutable std::once_flag infoOnce_;
  mutable Value info_;
  mutable std::mutex stringsMutex_;
  mutable std::map<std::string, Value> stringsTables_;
};

class NSFileManager {
 public:
  static NSFileManager* defaultManager();
  // Every entry below `path`, recursively, relative to it, each folder before its contents and
  // siblings in name order. Symbolic links are listed but not followed.
  std::vector<std::string> enumeratorAtPath(const std::string& path) const;
  bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
  // Size in bytes of a regular file; nothing when it does not exist or is no file.
  std::optional<uint64_t> fileSizeAtPath(const std::string& path) const;
  bool createDirectoryAtPath(const std::string& path) const;  // with intermediates
};

// The real path of an existing file or folder, every symbolic link, "." and ".." resolved;
// empty when it does not exist or cannot be reached.
std::string resolvedPath(const std::string& path);

// $HOME when it is an absolute path, else the user's home in the password database; empty when
// neither names one.
std::string NSHomeDirectory();
// The running executable's path (/proc/self/exe resolved).
std::string executablePathOfProcess();

// ---------------------------------------------------------------------------------------------
// User defaults

class NSUserDefaults {
 public:
  // The store of the main bundle's identifier.
  static NSUserDefaults* standardUserDefaults();
  // Where a domain lives: $XDG_CONFIG_HOME/zidazuvad/<domain>.plist (~/.config when unset);
  // empty when there is no home folder either, and then nothing is read or written.
  static std::string pathForDomain(const std::string& domain);

  explicit NSUserDefaults(std::string path);
  ~NSUserDefaults();

  Value objectForKey(std::string_view key) const;
  void setObject(const Value& value, std::string_view key);  // null removes
  void removeObjectForKey(std::string_view key);
  Value dictionaryRepresentation() const;
  // Writes now when anything changed; YES when the file holds the current values.
  bool synchronize();
  const std::string& path() const { return path_; }
  // Seconds between a change and its write (tests shorten it).
  void setWriteDelay(double seconds);

 private:
  void load();
  void scheduleWrite();
  void writerLoop();
  bool writeLocked(std::unique_lock<std::mutex>& lock);

  std::string path_;
  mutable std::mutex mutex_;
  Value::DictionaryT values_;
  uint64_t changeCount_ = 0, writtenCount_ = 0;
  double writeDelay_ = 0.25;
  struct Writer;
  std::unique_ptr<Writer> writer_;
};

// ---------------------------------------------------------------------------------------------
// Logging

// One line on stderr: time stamp, process name and pid, message. printf-style format.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// Notifications

struct NSNotification {
  std::string name;
  id object = nullptr;
  Value userInfo;
};

// Observer methods have the shape void (id self, SEL, const NSNotification*).
class NSNotificationCenter {
 public:
  static NSNotificationCenter* defaultCenter();
  // `object` null observes every sender.
  void addObserver(id observer, SEL selector, const std::string& name, id object);
  void removeObserver(id observer);
  void postNotification(const NSNotification& notification);
  void postNotificationName(const std::string& name, id object, Value userInfo = {});

 private:
  struct Entry {
    id observer;
    SEL selector;
    std::string name;
    id object;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// ---------------------------------------------------------------------------------------------
// Autorelease scopes

// The runtime class NSAutoreleasePool: +allocWithZone:, -init, -drain, +new (so that its
// implementations can be taken once and called directly on the per-frame path).
struct NSAutoreleasePool : objc_object {
  // A thread keeps the memory of its last drained pool for its next one: the display link
  // makes and drains one per frame.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);
};
Class NSAutoreleasePoolClass();
// RAII form for C++ code.
class AutoreleaseScope {
 public:
  AutoreleaseScope();
  ~AutoreleaseScope();
  AutoreleaseScope(const AutoreleaseScope&) = delete;
  AutoreleaseScope& operator=(const AutoreleaseScope&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Threads and the main run loop

class NSThread {
 public:
  static NSThread* mainThread();
  static bool isMainThread();
  // The thread that first asked for mainThread() (main, before any other thread exists).
};

// Selector requests have the shape void (id self, SEL, id argument).
class NSRunLoop {
 public:
  static NSRunLoop* mainRunLoop();

  // Queue a request for the main thread (performSelector:onThread:withObject:waitUntilDone:).
  // With `wait` from another thread, returns after it ran; on the main thread it runs at once.
  void performSelector(id target, SEL selector, id argument, bool wait);
  void perform(std::function<void()> fn);
  // performSelector:withObject:afterDelay: — main thread; runs from the loop after `delay`.
  void performSelectorAfterDelay(id target, SEL selector, id argument, double delay);
  // cancelPreviousPerformRequestsWithTarget:selector:object: (argument compared by identity).
  void cancelPreviousPerformRequests(id target, SEL selector, id argument);
  void cancelPreviousPerformRequests(id target);

  // Runs everything due now; returns seconds until the next timer (a large number if none).
  double runPending();
  // Blocks the main thread until work arrives or `seconds` pass (no busy waiting).
  void waitForWork(double seconds);
  // Runs until stop() is called.
  void run();
  void stop();
  // Backends that wait on their own event queue install a wake-up (e.g. pushing an event).
  void setWakeHandler(std::function<void()> wake);

 private:
  struct Request {
    id target = nullptr;
    SEL selector = nullptr;
    id argument = nullptr;
    std::function<void()> fn;
    double due = 0;  // timers only
    uint64_t serial = 0;
    std::shared_ptr<std::promise<void>> done;  // set when a waiting caller must be released
  };
  void wake();
  static void invoke(Request& r);
  static void releaseRequest(Request& r);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Request> queue_, running_;
  std::vector<Request> timers_;
  uint64_t serial_ = 0;
  bool stopped_ = false;
  std::function<void()> wakeHandler_;
};

double monotonicSeconds();
