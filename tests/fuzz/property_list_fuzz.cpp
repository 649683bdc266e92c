// Any bytes as a property list: reading never crashes and, when a value comes out, it can be
// written in both formats and reads back equal, with the same types all the way down (isEqual
// alone would take YES for 1). Reals compare by value, NaN included. XML holds dates to the
// second and only in the years 0001 to 9999: there they compare rounded down, and a date outside
// those years may be refused.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation.h"

static bool sameTypes(const Value& a, const Value& b) {
  if (a.type() != b.type() || a.count() != b.count()) return false;
  if (a.isArray()) {
    for (size_t i = 0; i < a.count(); ++i)
      if (!sameTypes(a.objectAtIndex(i), b.objectAtIndex(i))) return false;
  } else if (a.isDictionary()) {
    for (const auto& [key, item] : *a.dictionaryPtr())
      if (!sameTypes(item, b.objectForKey(key))) return false;
  }
  return true;
}

static Value inWholeSeconds(const Value& value) {
  if (value.isDate()) return Value::date(std::floor(value.doubleValue()));
  if (value.isArray()) {
    Value::ArrayT items;
    for (const Value& item : *value.arrayPtr()) items.push_back(inWholeSeconds(item));
    return Value::array(std::move(items));
  }
  if (value.isDictionary()) {
    Value::DictionaryT entries;
    for (const auto& [key, item] : *value.dictionaryPtr())
      entries.emplace(key, inWholeSeconds(item));
    return Value::dictionary(std::move(entries));
  }
  return value;
}

static void fail(const char* what, const Value& value, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n  value: %s\n", what, error.c_str(), value.description().c_str());
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const Value value = propertyListFromData(data, size, &error);
  if (value.isNull()) {
    if (error.empty() || error.find('\n') != std::string::npos) fail("bad refusal", value, error);
    // Nesting must be caught by the scans that run before libplist. The conversion after it
    // names a key path, so a path here means libplist was handed a document nested too deep.
    // (Other messages may quote the document, so only the start of one tells what it is.)
    if (error.rfind("nested deeper than", 0) == 0 && error.find(" at /") != std::string::npos)
      fail("nesting missed before libplist", value, error);
    return 0;
  }
  for (PropertyListFormat format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
    const bool xml = format == PropertyListFormat::XML;
    const std::optional<Bytes> bytes = dataFromPropertyList(value, format, &error);
    // Everything the reader gives is a property list, so it must be writable.
    if (!bytes) {
      if (xml && error.find("a date outside the years 0001 to 9999") != std::string::npos) continue;
      fail("read but not writable", value, error);
    }
    const Value back = propertyListFromData(bytes->data(), bytes->size(), &error);
    if (back.isNull()) fail("written but not readable", value, error);
    const Value expected = xml ? inWholeSeconds(value) : value;
    if (!back.isEqual(expected) || !sameTypes(back, expected))
      fail(format == PropertyListFormat::XML ? "XML round trip differs"
                                             : "binary round trip differs",
           value, back.description());
  }
  return 0;
}
