// Property lists through libplist, with the guards a reader of outside files needs.
//
// Every document is looked over before libplist sees it (property_list_xml_scan.cpp,
// property_list_binary_scan.cpp): libplist recurses once per level of nesting, copies a shared
// binary object once per reference, says nothing about where XML goes wrong and misreads some
// XML text. What it still refuses after that is refused here in one line.
//
// libplist 2.2 keeps a date as a double and an integer as 64 bits marked signed or unsigned, but
// its interface hands dates in and out as 32-bit seconds (every date outside 1932-12-13 ...
// 2069-01-19 became -2^31, and fractions before 2001 were rounded the wrong way) and integers as
// bare 64 bits (2^64 - 1 and -1 were one number). Its binary format carries both exactly, so a
// date and a large integer travel through a one-object binary list: libplist writes the node
// and the value is read off the list, or the list is made here and libplist reads it into a node.
//
// XML dates are written to the second (rounded down, as the platform and other writers do) and
// only for the years 0001 to 9999 that the form YYYY-MM-DDTHH:MM:SSZ holds; binary dates are
// written exactly, whatever they are.
//
// Strings: libplist hands out and takes C strings, so text holding a NUL is refused on reading
// (the scans see to it) and on writing. Text that is not UTF-8 is repaired on reading (one
// replacement character per damaged sequence) and refused on writing.
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/foundation.h"
#include "platform/foundation/property_list_scan.h"
#include "platform/foundation/utf8.h"

namespace {

using foundation_detail::kMaxPropertyListDepth;
using foundation_detail::kNotAPropertyList;
using foundation_detail::nestedTooDeep;

// libplist takes lengths as uint32_t.
constexpr size_t kMaxInputLength = std::numeric_limits<uint32_t>::max();

struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// ---------------------------------------------------------------------------------------------
// Dates and large integers through one-object binary lists

constexpr uint8_t kBinaryDate = 0x33;        // marker: an 8-byte real, seconds since 2001
constexpr uint8_t kBinaryInteger128 = 0x14;  // marker: a 16-byte integer, written for unsigned
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

void appendBigEndian(Bytes& out, uint64_t v, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t readBigEndian(const uint8_t* p, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

// libplist's node for one binary object: a list of it alone, read by libplist.
PlistPtr nodeFromBinaryObject(const Bytes& object) {
  Bytes list = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  list.insert(list.end(), object.begin(), object.end());
  const uint64_t table = list.size();
  list.push_back(8);              // the offset table: the object's offset, one byte wide
  list.insert(list.end(), 6, 0);  // trailer: unused
  list.push_back(1);              // offset width
  list.push_back(1);              // reference width
  appendBigEndian(list, 1, 8);    // objects
  appendBigEndian(list, 0, 8);    // root
  appendBigEndian(list, table, 8);
  plist_t node = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(list.data()), static_cast<uint32_t>(list.size()),
                 &node);
  return PlistPtr(node);
}

// The binary object libplist writes for `node`, which must be no container.
Bytes binaryObjectOf(plist_t node) {
  char* out = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &out, &length);
  Bytes object;
  constexpr uint32_t kHeader = 8, kTrailer = 32;
  if (out && length >= kHeader + kTrailer) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(out);
    const uint64_t table = readBigEndian(bytes + length - 8, 8);
    if (table > kHeader && table <= length - kTrailer)
      object.assign(bytes + kHeader, bytes + table);
  }
  plist_to_bin_free(out);
  return object;
}

PlistPtr dateNode(double seconds) {
  Bytes object = {kBinaryDate};
  appendBigEndian(object, std::bit_cast<uint64_t>(seconds), 8);
  return nodeFromBinaryObject(object);
}

double dateOf(plist_t node) {
  const Bytes object = binaryObjectOf(node);
  if (object.size() == 9 && object[0] == kBinaryDate)
    return std::bit_cast<double>(readBigEndian(object.data() + 1, 8));
  // Not what libplist 2.2 writes for a date; its own reading is all there is.
  int32_t seconds = 0, microseconds = 0;
  plist_get_date_val(node, &seconds, &microseconds);
  return seconds + microseconds / 1e6;
}

PlistPtr unsignedNode(uint64_t value) {
  Bytes object = {kBinaryInteger128};
  appendBigEndian(object, 0, 8);
  appendBigEndian(object, value, 8);
  return nodeFromBinaryObject(object);
}

// Whether libplist holds the integer node as unsigned (it writes those 16 bytes wide).
bool isUnsignedNode(plist_t node) {
  const Bytes object = binaryObjectOf(node);
  return !object.empty() && object[0] == kBinaryInteger128;
}

// The moments XML can hold: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr double kFirstXmlDate = -63113904000.0;
constexpr double kLastXmlDate = 252423993599.0;

// libplist writes the year of a date with as many digits as it has ("1-01-01T00:00:00Z"); the
// form has four. Strings are written with '<' escaped, so "<date>" is always a date's tag.
void padDateYears(Bytes& xml) {
  static constexpr std::string_view kTag = "<date>";
  for (size_t i = 0; i + kTag.size() < xml.size(); ++i) {
    if (std::memcmp(xml.data() + i, kTag.data(), kTag.size()) != 0) continue;
    const size_t year = i + kTag.size();
    size_t digits = 0;
    while (year + digits < xml.size() && xml[year + digits] >= '0' && xml[year + digits] <= '9')
      ++digits;
    if (digits < 4) xml.insert(xml.begin() + static_cast<ptrdiff_t>(year), 4 - digits, '0');
  }
}

// libplist writes -0 as "0.0". It writes the values in the order the writer made them, so the
// n-th <real> is the n-th real made.
void signNegativeZeros(Bytes& xml, const std::vector<size_t>& negativeZeros) {
  if (negativeZeros.empty()) return;
  static constexpr std::string_view kTag = "<real>0.0</real>";
  std::string text(xml.begin(), xml.end());
  size_t real = 0, next = 0;
  for (size_t at = 0; next < negativeZeros.size() && (at = text.find("<real>", at)) != text.npos;
       ++real, ++at) {
    if (real != negativeZeros[next]) continue;
    if (text.compare(at, kTag.size(), kTag) == 0) text.insert(at + 6, "-");
    ++next;
  }
  xml.assign(text.begin(), text.end());
}

// libplist writes a carriage return in text as it is, and XML readers turn it into a line feed;
// a character reference keeps it. Strings are the only place one can be.
void escapeCarriageReturns(Bytes& xml) {
  if (std::find(xml.begin(), xml.end(), '\r') == xml.end()) return;
  Bytes out;
  out.reserve(xml.size() + 64);
  for (uint8_t c : xml) {
    if (c == '\r')
      out.insert(out.end(), {'&', '#', '1', '3', ';'});
    else
      out.push_back(c);
  }
  xml = std::move(out);
}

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
        // 64 bits, signed unless libplist marked them unsigned.
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        if (u > static_cast<uint64_t>(kInt64Max) && isUnsignedNode(node))
          return Value::unsignedInteger(u);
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
      case PLIST_DATE:
        return Value::date(dateOf(node));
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
        if (depth + 1 > kMaxPropertyListDepth) return fail(nestedTooDeep(pathText(path_)));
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
        if (depth + 1 > kMaxPropertyListDepth) return fail(nestedTooDeep(pathText(path_)));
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
  explicit Writer(PropertyListFormat format) : format_(format) {}

  PlistPtr convert(const Value& value, size_t depth) {
    switch (value.type()) {
      case Value::Type::Boolean:
        return PlistPtr(plist_new_bool(value.boolValue() ? 1 : 0));
      case Value::Type::Integer:
        // Only an integer above INT64_MAX reads as a non-negative longLongValue whose unsigned
        // value is past INT64_MAX; libplist writes plist_new_uint's 64 bits as signed.
        if (value.longLongValue() >= 0 &&
            value.unsignedLongLongValue() > static_cast<uint64_t>(kInt64Max))
          return unsignedNode(value.unsignedLongLongValue());
        return PlistPtr(plist_new_uint(static_cast<uint64_t>(value.longLongValue())));
      case Value::Type::Date: {
        double seconds = value.doubleValue();
        if (format_ == PropertyListFormat::XML) {
          seconds = std::floor(seconds);
          if (!(seconds >= kFirstXmlDate && seconds <= kLastXmlDate))
            return fail("a date outside the years 0001 to 9999 cannot be written as XML (at " +
                        pathText(path_) + ")");
        }
        return dateNode(seconds);
      }
      case Value::Type::Real:
        if (value.doubleValue() == 0 && std::signbit(value.doubleValue()))
          negativeZeros_.push_back(realsWritten_);
        ++realsWritten_;
        return PlistPtr(plist_new_real(value.doubleValue()));
      case Value::Type::String:
        if (!checkText(*value.stringPtr(), "string")) return nullptr;
        return PlistPtr(plist_new_string(value.stringPtr()->c_str()));
      case Value::Type::Data: {
        const Bytes& bytes = *value.dataPtr();
        return PlistPtr(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
      case Value::Type::Array: {
        if (depth + 1 > kMaxPropertyListDepth) return fail(nestedTooDeep(pathText(path_)));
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
        if (depth + 1 > kMaxPropertyListDepth) return fail(nestedTooDeep(pathText(path_)));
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
  // Which reals, counted in the order they are written, are -0.
  const std::vector<size_t>& negativeZeros() const { return negativeZeros_; }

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

  PropertyListFormat format_;
  size_t realsWritten_ = 0;
  std::vector<size_t> negativeZeros_;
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
  const bool binary = plist_is_binary(text, static_cast<uint32_t>(length)) != 0;
  plist_t raw = nullptr;
  if (binary) {
    if (auto problem = foundation_detail::binaryPropertyListProblem(bytes, length)) {
      setError(error, std::move(*problem));
      return {};
    }
    plist_from_bin(text, static_cast<uint32_t>(length), &raw);
  } else {
    foundation_detail::PreparedXml xml;
    if (auto problem =
            foundation_detail::prepareXmlPropertyList(std::string_view(text, length), xml)) {
      setError(error, std::move(*problem));
      return {};
    }
    // Text converted from UTF-16 may have grown.
    if (xml.text.size() > kMaxInputLength) {
      setError(error, kNotAPropertyList + " (more text than a property list may hold)");
      return {};
    }
    plist_from_xml(xml.text.data(), static_cast<uint32_t>(xml.text.size()), &raw);
  }
  const PlistPtr root(raw);
  if (!root) {
    setError(error, kNotAPropertyList + (binary ? " (damaged binary structure)"
                                                : " (XML that libplist cannot read)"));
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
  Writer writer(format);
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
  if (format == PropertyListFormat::XML) {
    dropDocumentTypeLine(bytes);
    padDateYears(bytes);
    signNegativeZeros(bytes, writer.negativeZeros());
    escapeCarriageReturns(bytes);
  }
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
