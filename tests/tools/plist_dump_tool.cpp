// Reads property-list files with the player's reader, prints each as one line of JSON, and writes
// each back with the player's writer as FILE.xml and FILE.bin: the C++ half of the comparison
// with Python's plistlib (plist_differential.py).
//
//   plist_dump FILE...
//
// One line per file: ["ok", VALUE, XML_ERROR, BINARY_ERROR] (an error is null when that file
// was written) or ["refused", MESSAGE]. VALUE keeps the type and every bit:
//   ["b", true]  ["i", "-12"]  ["r", BITS]  ["d", BITS] (seconds since 2001)  ["s", "text"]
//   ["x", "00ff"]  ["a", [VALUE, ...]]  ["k", [["key", VALUE], ...]]
// where BITS are the 64 bits of the double in hexadecimal.
#include <bit>
#include <cstdio>
#include <string>

#include "platform/foundation.h"

namespace {

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string bitsOf(double d) {
  char hex[20];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
  return hex;
}

void dump(const Value& value, std::string& out) {
  switch (value.type()) {
    case Value::Type::Boolean:
      out += value.boolValue() ? R"(["b", true])" : R"(["b", false])";
      return;
    case Value::Type::Integer:
      out += R"(["i", ")";
      out += value.longLongValue() < 0 ? std::to_string(value.longLongValue())
                                       : std::to_string(value.unsignedLongLongValue());
      out += "\"]";
      return;
    case Value::Type::Real:
    case Value::Type::Date:
      out += value.isDate() ? R"(["d", ")" : R"(["r", ")";
      out += bitsOf(value.doubleValue()) + "\"]";
      return;
    case Value::Type::String:
      out += R"(["s", )";
      appendJsonString(out, *value.stringPtr());
      out += ']';
      return;
    case Value::Type::Data: {
      out += R"(["x", ")";
      for (const uint8_t byte : *value.dataPtr()) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        out += hex;
      }
      out += "\"]";
      return;
    }
    case Value::Type::Array: {
      out += R"(["a", [)";
      const char* separator = "";
      for (const Value& item : *value.arrayPtr()) {
        out += separator;
        separator = ", ";
        dump(item, out);
      }
      out += "]]";
      return;
    }
    case Value::Type::Dictionary: {
      out += R"(["k", [)";
      const char* separator = "";
      for (const auto& [key, item] : *value.dictionaryPtr()) {
        out += separator;
        separator = ", ";
        out += '[';
        appendJsonString(out, key);
        out += ", ";
        dump(item, out);
        out += ']';
      }
      out += "]]";
      return;
    }
    default:  // the reader makes nothing else
      out += R"(["?", ")" + value.description() + "\"]";
      return;
  }
}

// Null when written, else the writer's message.
std::string writeBack(const Value& value, PropertyListFormat format, const std::string& path) {
  std::string error;
  const std::optional<Bytes> bytes = dataFromPropertyList(value, format, &error);
  std::string out;
  if (!bytes) {
    appendJsonString(out, error);
    return out;
  }
  // A plain write: the atomic one syncs each file to the disk, seconds for a few hundred.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const bool written = file && std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
  if (!file || std::fclose(file) != 0 || !written) {
    appendJsonString(out, "cannot write " + path);
    return out;
  }
  return "null";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: plist_dump FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    std::string error;
    const Value value = propertyListFromFile(path, &error);
    std::string line;
    if (value.isNull()) {
      line = R"(["refused", )";
      appendJsonString(line, error);
      line += ']';
    } else {
      line = R"(["ok", )";
      dump(value, line);
      line += ", " + writeBack(value, PropertyListFormat::XML, path + ".xml");
      line += ", " + writeBack(value, PropertyListFormat::Binary, path + ".bin") + "]";
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}
