// The packager's readers of outside data: --set/--info arguments and package files given to
// `unpack`. The first byte picks the reader, the rest is its input.
//
// Arguments: a reading never throws, gives a boolean, integer, finite real or the text itself,
// and a boolean or number always writes into a property list.
// Packages: either a PackFailure saying the package is damaged, or a property list whose XML
// (what `unpack` prints) reads back to the same XML.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// The packager is an executable, not a library; its readers are compiled in here directly.
#include "../../tools/pack/package_file.cpp"
#include "../../tools/pack/set_value.cpp"

static Bytes xmlOf(const Value& plist) {
  std::optional<Bytes> xml = dataFromPropertyList(plist, PropertyListFormat::XML);
  return xml ? *xml : Bytes();
}

static void readArgument(std::string_view text) {
  const Value value = valueFromArgument(text);
  switch (value.type()) {
    case Value::Type::Boolean:
      if (text != "true" && text != "false") abort();
      break;
    case Value::Type::Integer:
      break;
    case Value::Type::Real:
      if (!std::isfinite(value.doubleValue())) abort();
      break;
    case Value::Type::String:
      if (value.stringValue() != text) abort();
      break;
    default:
      abort();
  }
  std::string error;
  if (value.type() != Value::Type::String &&
      !dataFromPropertyList(Value::dictionary({{"k", value}}), PropertyListFormat::XML, &error))
    abort();
  try {
    const KeyValue entry = keyValueFromArgument("--set", text);
    if (entry.key.empty() || text.substr(0, entry.key.size()) != entry.key) abort();
  } catch (const PackFailure&) {
    const size_t equals = text.find('=');
    if (equals != std::string_view::npos && equals != 0) abort();
  }
}

static void readPackage(const uint8_t* data, size_t size) {
  Value plist;
  try {
    plist = compositionFromPackage(Bytes(data, data + size), "fuzz.qtz");
  } catch (const PackFailure& failure) {
    if (std::strstr(failure.what(), "damaged") == nullptr) abort();
    return;
  }
  const Bytes xml = xmlOf(plist);
  if (xml.empty()) return;  // holds something XML cannot carry; unpack reports it
  const Value again = propertyListFromData(xml.data(), xml.size());
  if (again.isNull() || xmlOf(again) != xml) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    readArgument(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  else
    readPackage(data + 1, size - 1);
  return 0;
}
