// Property lists through libplist, with the guards a reader of outside files needs.
//
// libplist parses nested containers recursively and, for binary lists, copies an object once for
// every reference to it (and checks for cycles along the whole path), so a hostile document can
// exhaust the stack, the memory or the time before libplist ever reports an error. Each document
// is therefore looked over before libplist sees it:
//   XML     a linear scan of the tags that refuses nesting deeper than kMaxDepth;
//   binary  a walk over the object table that refuses nesting deeper than kMaxDepth, cycles,
//           and shared containers that would expand to more values than the document has bytes
//           (a list written without sharing containers never does: every reference is a byte),
//           and dictionary keys holding a NUL character, on which libplist aborts.
// Both scans err towards refusing: when they cannot tell what libplist would make of some
// markup, they count more nesting rather than less.
//
// Strings: libplist hands out and takes C strings, so text ends at the first NUL on reading, and
// a string holding a NUL cannot be written. Text that is not UTF-8 is repaired on reading (one
// replacement character per damaged sequence) and refused on writing.
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/foundation.h"
#include "platform/foundation/utf8.h"

namespace {

constexpr size_t kMaxDepth = 256;
// libplist takes lengths as uint32_t.
constexpr size_t kMaxInputLength = std::numeric_limits<uint32_t>::max();

const std::string kNotAPropertyList = "not a property list";

std::string tooDeep(const std::string& where) {
  return "nested deeper than " + std::to_string(kMaxDepth) + " levels at " + where;
}

// ---------------------------------------------------------------------------------------------
// XML: nesting scan

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<std::string> xmlNestingProblem(std::string_view s) {
  const auto unterminated = [](size_t at) {
    return kNotAPropertyList + " (unterminated markup at byte " + std::to_string(at) + ")";
  };
  std::vector<bool> open;  // the containers open around the current tag; true for <dict>
  bool inDocument = false;
  for (size_t i = 0; (i = s.find('<', i)) != std::string_view::npos;) {
    const std::string_view rest = s.substr(i);
    // Comments, character data and processing instructions cannot hold tags.
    const auto skipTo = [&](std::string_view opener, std::string_view closer) {
      const size_t end = s.find(closer, i + opener.size());
      return end == std::string_view::npos ? end : end + closer.size();
    };
    size_t next = std::string_view::npos;
    if (rest.starts_with("<!--")) {
      next = skipTo("<!--", "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      next = skipTo("<![CDATA[", "]]>");
    } else if (rest.starts_with("<?")) {
      next = skipTo("<?", "?>");
    } else if (rest.starts_with("<!")) {
      // A document type declaration may hold quoted tags; libplist skips them, and ending the
      // declaration at its first '>' counts them instead, which only overestimates. Inside the
      // document a declaration could hide closing tags from this scan, and no property list
      // has one there.
      if (inDocument)
        return kNotAPropertyList + " (declaration inside the document at byte " +
               std::to_string(i) + ")";
      next = skipTo("<!", ">");
    } else {
      // Where libplist's reading of a tag might differ from this one, the tag is read the way
      // that counts deeper: any control character ends an opening name but only white space or
      // '>' ends a closing one, and only a bare "<name/>" is taken as empty.
      const bool closing = rest.size() > 1 && rest[1] == '/';
      const size_t nameStart = i + (closing ? 2 : 1);
      size_t nameEnd = nameStart;
      while (nameEnd < s.size() && static_cast<unsigned char>(s[nameEnd]) > ' ' &&
             s[nameEnd] != '/' && s[nameEnd] != '>')
        ++nameEnd;
      const std::string_view name = s.substr(nameStart, nameEnd - nameStart);
      size_t end = nameEnd;
      for (char quote = 0; end < s.size(); ++end) {
        const char c = s[end];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (end == s.size()) return unterminated(i);
      const auto onlySpaceBetween = [&](size_t from, size_t to) {
        return std::all_of(s.begin() + from, s.begin() + to, isXmlSpace);
      };
      if (!closing) inDocument = true;
      if (name == "array" || name == "dict") {
        const bool isDict = name == "dict";
        if (closing) {
          // A mismatched closing tag is left open: libplist refuses the document anyway.
          if (onlySpaceBetween(nameEnd, end) && !open.empty() && open.back() == isDict)
            open.pop_back();
        } else {
          // An empty container is a level too, though it opens none.
          if (open.size() + 1 > kMaxDepth) return tooDeep("byte " + std::to_string(i));
          if (!(s[end - 1] == '/' && onlySpaceBetween(nameEnd, end - 1))) open.push_back(isDict);
        }
      }
      next = end + 1;
    }
    if (next == std::string_view::npos) return unterminated(i);
    i = next;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Binary: structure walk

class BinaryScan {
 public:
  BinaryScan(const uint8_t* bytes, size_t length) : p_(bytes), n_(length) {}

  std::optional<std::string> problem() {
    if (!readTrailer()) return damaged();
    std::vector<Frame> stack;
    // Per object: 0 not seen, 1 on the walk's path, 2 + height when done.
    state_.assign(objectCount_, 0);
    expanded_.assign(objectCount_, 0);
    keyChecked_.assign(objectCount_, false);

    const auto enter = [&](uint64_t object) -> std::optional<std::string> {
      Frame frame{object, false, false, 0, 0, 0, 0, 1};
      if (!readObject(object, frame)) return damaged();
      if (!frame.container) {
        state_[object] = 2;
        expanded_[object] = 1;
        return finish(stack, 0, 1);
      }
      if (stack.size() + 1 > kMaxDepth) return tooDeep("object " + std::to_string(object));
      state_[object] = 1;
      stack.push_back(frame);
      return std::nullopt;
    };

    if (auto problem = enter(root_)) return problem;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.total) {
        const Frame done = frame;
        stack.pop_back();
        const uint16_t height = static_cast<uint16_t>(done.childHeight + 1);
        state_[done.object] = static_cast<uint16_t>(2 + height);
        expanded_[done.object] = static_cast<uint32_t>(done.expanded);
        if (auto problem = finish(stack, height, done.expanded)) return problem;
        continue;
      }
      const uint64_t child = readInt(frame.refs + frame.next * refSize_, refSize_);
      const bool isKey = frame.dictionary && frame.next < frame.total / 2;
      ++frame.next;
      if (child >= objectCount_) return damaged();
      if (isKey)
        if (auto problem = keyProblem(child)) return problem;
      const uint16_t state = state_[child];
      if (state == 1)
        return kNotAPropertyList + " (object " + std::to_string(child) + " contains itself)";
      if (state >= 2) {
        const uint16_t height = static_cast<uint16_t>(state - 2);
        if (stack.size() + height > kMaxDepth) return tooDeep("object " + std::to_string(child));
        if (auto problem = finish(stack, height, expanded_[child])) return problem;
        continue;
      }
      if (auto problem = enter(child)) return problem;
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    uint64_t object;
    bool container;
    bool dictionary;  // the first half of its references are keys
    size_t refs;      // offset of the first reference
    uint64_t next;    // references visited
    uint64_t total;   // references held (keys and values for a dictionary)
    uint16_t childHeight;
    uint64_t expanded;  // values libplist makes of this object: itself and its copies of children
  };

  static std::string damaged() { return kNotAPropertyList + " (damaged binary structure)"; }

  // Big-endian; of a number wider than 8 bytes only the last 8 count, as libplist reads it.
  uint64_t readInt(size_t at, size_t size) const {
    if (size > 8) {
      at += size - 8;
      size = 8;
    }
    uint64_t v = 0;
    for (size_t k = 0; k < size; ++k) v = (v << 8) | p_[at + k];
    return v;
  }

  bool readTrailer() {
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (n_ < kHeader + kTrailer) return false;
    const size_t t = n_ - kTrailer;
    offsetSize_ = p_[t + 6];
    refSize_ = p_[t + 7];
    objectCount_ = readInt(t + 8, 8);
    root_ = readInt(t + 16, 8);
    tableOffset_ = readInt(t + 24, 8);
    // Any width libplist accepts: it writes 3-byte offsets and references itself.
    return offsetSize_ > 0 && refSize_ > 0 && objectCount_ > 0 && root_ < objectCount_ &&
           tableOffset_ >= kHeader && tableOffset_ < t &&
           objectCount_ <= (t - tableOffset_) / offsetSize_;
  }

  size_t objectOffset(uint64_t object) const {
    return readInt(tableOffset_ + object * offsetSize_, offsetSize_);
  }

  // Whether `object` is a container (array, set or dictionary), and where its references are.
  bool readObject(uint64_t object, Frame& frame) const {
    const size_t at = objectOffset(object);
    // libplist follows an offset wherever it points inside the document, the header included.
    if (at >= n_) return false;
    const uint8_t kind = p_[at] >> 4;
    frame.container = kind == 0xA || kind == 0xC || kind == 0xD;
    frame.dictionary = kind == 0xD;
    if (!frame.container) return true;
    size_t pos = at;
    uint64_t count = 0;
    if (!readCount(pos, count)) return false;
    const uint64_t perEntry = frame.dictionary ? 2 : 1;
    if (count > (n_ - pos) / refSize_ / perEntry) return false;
    frame.refs = pos;
    frame.total = count * perEntry;
    return true;
  }

  // The count in the marker at `pos` (or in the integer after it); moves `pos` past both.
  bool readCount(size_t& pos, uint64_t& count) const {
    count = p_[pos] & 0x0F;
    ++pos;
    if (count != 0x0F) return true;
    if (pos >= n_ || (p_[pos] >> 4) != 0x1 || (p_[pos] & 0x0F) > 3) return false;
    const size_t size = size_t{1} << (p_[pos] & 0x0F);
    if (pos + 1 + size > n_) return false;
    count = readInt(pos + 1, size);
    pos += 1 + size;
    return true;
  }

  // libplist aborts on a dictionary key that holds a NUL character (it asserts that the key's
  // length is its strlen), so such a document must never reach it. Each key is looked at once,
  // however many dictionaries share it.
  std::optional<std::string> keyProblem(uint64_t object) {
    if (keyChecked_[object]) return std::nullopt;
    keyChecked_[object] = true;
    const size_t at = objectOffset(object);
    if (at >= n_) return damaged();
    const uint8_t kind = p_[at] >> 4;
    if (kind != 0x5 && kind != 0x6) return std::nullopt;  // libplist refuses other keys itself
    size_t pos = at;
    uint64_t count = 0;
    const uint64_t unit = kind == 0x6 ? 2 : 1;
    if (!readCount(pos, count) || count > (n_ - pos) / unit) return damaged();
    for (uint64_t i = 0; i < count; ++i)
      if (readInt(pos + i * unit, unit) == 0)
        return kNotAPropertyList + " (a key holds a NUL character)";
    return std::nullopt;
  }

  // Records a finished child in its parent (if any) and checks the expansion.
  std::optional<std::string> finish(std::vector<Frame>& stack, uint16_t height,
                                    uint64_t expanded) const {
    if (stack.empty()) return std::nullopt;
    Frame& parent = stack.back();
    parent.childHeight = std::max(parent.childHeight, height);
    parent.expanded += expanded;
    if (parent.expanded > n_)
      return kNotAPropertyList + " (shared objects expand to more than " + std::to_string(n_) +
             " values)";
    return std::nullopt;
  }

  const uint8_t* p_;
  size_t n_;
  size_t offsetSize_ = 0, refSize_ = 0;
  uint64_t objectCount_ = 0, root_ = 0, tableOffset_ = 0;
  std::vector<uint16_t> state_;
  std::vector<uint32_t> expanded_;
  std::vector<bool> keyChecked_;
};

// ---------------------------------------------------------------------------------------------
// Key paths for messages

std::string pathText(const std::vector<std::string>& path) {
  if (path.empty()) return "/";
  std::string out;
  for (const std::string& part : path) out += "/" + foundation_detail::sanitizedUtf8(part);
  return out;
}

// ---------------------------------------------------------------------------------------------
// libplist to Value

struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

class Reader {
 public:
  std::optional<Value> convert(plist_t node, size_t depth) {
    switch (plist_get_node_type(node)) {
      case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value::boolean(b != 0);
      }
      case PLIST_UINT: {
        // Integers are stored unsigned; read back as signed so that negative numbers survive.
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value::integer(static_cast<int64_t>(u));
      }
      case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return Value::integer(static_cast<int64_t>(u));
      }
      case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value::real(d);
      }
      case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        return Value::real(seconds + microseconds / 1e6);
      }
      case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return Value::string(textOf(text, length));
      }
      case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        const auto* begin = reinterpret_cast<const uint8_t*>(bytes);
        return Value::data(bytes && length ? Bytes(begin, begin + length) : Bytes());
      }
      case PLIST_ARRAY: {
        if (depth + 1 > kMaxDepth) return fail(tooDeep(pathText(path_)));
        Value::ArrayT items;
        items.reserve(plist_array_get_size(node));
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        for (;;) {
          plist_t item = nullptr;
          plist_array_next_item(node, iter, &item);
          if (!item) break;
          path_.push_back(std::to_string(items.size()));
          std::optional<Value> value = convert(item, depth + 1);
          path_.pop_back();
          if (!value) {
            std::free(iter);
            return std::nullopt;
          }
          items.push_back(std::move(*value));
        }
        std::free(iter);
        return Value::array(std::move(items));
      }
      case PLIST_DICT: {
        if (depth + 1 > kMaxDepth) return fail(tooDeep(pathText(path_)));
        Value::DictionaryT entries;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
          char* rawKey = nullptr;
          plist_t item = nullptr;
          plist_dict_next_item(node, iter, &rawKey, &item);
          if (!item) {
            std::free(rawKey);
            break;
          }
          std::string key = textOf(rawKey, rawKey ? std::strlen(rawKey) : 0);
          std::free(rawKey);
          path_.push_back(key);
          std::optional<Value> value = convert(item, depth + 1);
          path_.pop_back();
          if (!value) {
            std::free(iter);
            return std::nullopt;
          }
          entries.insert_or_assign(std::move(key), std::move(*value));
        }
        std::free(iter);
        return Value::dictionary(std::move(entries));
      }
      default:
        return fail(kNotAPropertyList + " (unsupported element at " + pathText(path_) + ")");
    }
  }

  const std::string& error() const { return error_; }

 private:
  static std::string textOf(const char* text, uint64_t length) {
    if (!text) return {};
    const std::string_view view(text, static_cast<size_t>(length));
    return foundation_detail::sanitizedUtf8(view.substr(0, view.find('\0')));
  }

  std::optional<Value> fail(std::string message) {
    error_ = std::move(message);
    return std::nullopt;
  }

  std::vector<std::string> path_;
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Value to libplist

const char* typeName(Value::Type type) {
  switch (type) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Point:
      return "point";
    case Value::Type::Size:
      return "size";
    case Value::Type::Rect:
      return "rect";
    case Value::Type::Color:
      return "color";
    case Value::Type::Image:
      return "image";
    case Value::Type::Event:
      return "event";
    default:
      return "value";
  }
}

class Writer {
 public:
  PlistPtr convert(const Value& value, size_t depth) {
    switch (value.type()) {
      case Value::Type::Boolean:
        return PlistPtr(plist_new_bool(value.boolValue() ? 1 : 0));
      case Value::Type::Integer:
        // Stored as the same 64 bits; libplist writes them back as a signed number.
        return PlistPtr(plist_new_uint(static_cast<uint64_t>(value.longLongValue())));
      case Value::Type::Real:
        return PlistPtr(plist_new_real(value.doubleValue()));
      case Value::Type::String:
        if (!checkText(*value.stringPtr(), "string")) return nullptr;
        return PlistPtr(plist_new_string(value.stringPtr()->c_str()));
      case Value::Type::Data: {
        const Bytes& bytes = *value.dataPtr();
        return PlistPtr(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
      case Value::Type::Array: {
        if (depth + 1 > kMaxDepth) return fail(tooDeep(pathText(path_)));
        PlistPtr array(plist_new_array());
        const Value::ArrayT& items = *value.arrayPtr();
        for (size_t i = 0; i < items.size(); ++i) {
          path_.push_back(std::to_string(i));
          PlistPtr item = convert(items[i], depth + 1);
          path_.pop_back();
          if (!item) return nullptr;
          plist_array_append_item(array.get(), item.release());
        }
        return array;
      }
      case Value::Type::Dictionary: {
        if (depth + 1 > kMaxDepth) return fail(tooDeep(pathText(path_)));
        PlistPtr dict(plist_new_dict());
        for (const auto& [key, item] : *value.dictionaryPtr()) {
          path_.push_back(key);
          if (!checkText(key, "key")) return nullptr;
          PlistPtr node = convert(item, depth + 1);
          path_.pop_back();
          if (!node) return nullptr;
          plist_dict_set_item(dict.get(), key.c_str(), node.release());
        }
        return dict;
      }
      default:
        return fail(std::string("a ") + typeName(value.type()) +
                    " cannot be written into a property list (at " + pathText(path_) + ")");
    }
  }

  const std::string& error() const { return error_; }

 private:
  bool checkText(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos) {
      fail(std::string("a ") + what + " holding a NUL character cannot be written (at " +
           pathText(path_) + ")");
      return false;
    }
    if (!foundation_detail::isValidUtf8(text)) {
      fail(std::string("a ") + what + " that is not UTF-8 cannot be written (at " +
           pathText(path_) + ")");
      return false;
    }
    return true;
  }

  PlistPtr fail(std::string message) {
    error_ = std::move(message);
    return nullptr;
  }

  std::vector<std::string> path_;
  std::string error_;
};

void setError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

}  // namespace

Value propertyListFromData(const uint8_t* bytes, size_t length, std::string* error) {
  if (length == 0) {
    setError(error, kNotAPropertyList + " (no bytes)");
    return {};
  }
  if (length > kMaxInputLength) {
    setError(error, kNotAPropertyList + " (" + std::to_string(length) +
                        " bytes is more than a property list may hold)");
    return {};
  }
  const char* text = reinterpret_cast<const char*>(bytes);
  const auto length32 = static_cast<uint32_t>(length);
  const bool binary = plist_is_binary(text, length32) != 0;
  std::optional<std::string> problem = binary ? BinaryScan(bytes, length).problem()
                                              : xmlNestingProblem(std::string_view(text, length));
  if (problem) {
    setError(error, std::move(*problem));
    return {};
  }
  plist_t raw = nullptr;
  plist_from_memory(text, length32, &raw);
  const PlistPtr root(raw);
  if (!root) {
    setError(error, kNotAPropertyList);
    return {};
  }
  Reader reader;
  std::optional<Value> value = reader.convert(root.get(), 0);
  if (!value) {
    setError(error, reader.error());
    return {};
  }
  return std::move(*value);
}

namespace {
// The writer puts a document-type line naming a vendor's DTD after the XML declaration. The
// line is optional (the reader does not need it) and says nothing about this program, so the
// files the player writes leave it out.
void dropDocumentTypeLine(Bytes& xml) {
  static constexpr std::string_view kDoctype = "<!DOCTYPE plist";
  std::string_view text(reinterpret_cast<const char*>(xml.data()), xml.size());
  size_t start = text.find(kDoctype);
  if (start == std::string_view::npos || start > 64) return;
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) return;
  xml.erase(xml.begin() + static_cast<ptrdiff_t>(start),
            xml.begin() + static_cast<ptrdiff_t>(end + 1));
}
}  // namespace

std::optional<Bytes> dataFromPropertyList(const Value& plist, PropertyListFormat format,
                                          std::string* error) {
  Writer writer;
  const PlistPtr root = writer.convert(plist, 0);
  if (!root) {
    setError(error, writer.error());
    return std::nullopt;
  }
  char* out = nullptr;
  uint32_t length = 0;
  if (format == PropertyListFormat::XML)
    plist_to_xml(root.get(), &out, &length);
  else
    plist_to_bin(root.get(), &out, &length);
  if (!out) {
    setError(error, "the property list could not be encoded");
    return std::nullopt;
  }
  Bytes bytes(reinterpret_cast<const uint8_t*>(out),
              reinterpret_cast<const uint8_t*>(out) + length);
  if (format == PropertyListFormat::XML)
    plist_to_xml_free(out);
  else
    plist_to_bin_free(out);
  if (format == PropertyListFormat::XML) dropDocumentTypeLine(bytes);
  return bytes;
}

Value propertyListFromFile(const std::string& path, std::string* error) {
  // Tell a missing or unreadable file from one that holds no property list.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    setError(error, path + ": " + std::error_code(errno, std::generic_category()).message());
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    setError(error, path + ": not a file");
    return {};
  }
  const NSData data = NSData::dataWithContentsOfFile(path);
  if (data.length() == 0 && info.st_size > 0) {
    setError(error, path + ": cannot be read");
    return {};
  }
  std::string message;
  Value value = propertyListFromData(data, &message);
  if (value.isNull()) setError(error, path + ": " + message);
  return value;
}
