/*
 * Decodes a composition property list into a CompositionModel and lists every problem with its
 * place instead of stopping at the first one. decodeComposition resets the model and reads the
 * protocols. When the host protocol is named, it adds that protocol's fixed ports. It then hands
 * the input and output lists to a Decoder, which checks each port entry and its default. Last, it
 * builds the patch graph only to collect the graph's problems and warnings. checkCompositionData
 * parses raw bytes first and passes the result to decodeComposition.
 */
#include "composition/composition_format.h"

#include <cmath>
#include <set>

#include "composition/graph.h"
#include "platform/composition.h"

namespace {

struct TypeRow {
  PortType type;
  const char* name;
  const char* attribute;
};
// Rows must stay in PortType's declaration order, because portTypeName and portTypeAttribute index
// this array by the enum's integer value.
const TypeRow kTypes[] = {
    {PortType::Boolean, "Boolean", QCPortTypeBoolean},
    {PortType::Index, "Index", QCPortTypeIndex},
    {PortType::Number, "Number", QCPortTypeNumber},
    {PortType::String, "String", QCPortTypeString},
    {PortType::Color, "Color", QCPortTypeColor},
    {PortType::Image, "Image", QCPortTypeImage},
    {PortType::Structure, "Structure", QCPortTypeStructure},
};

// Collects problems across all ports; nothing it finds stops later entries from being decoded.
class Decoder {
 public:
  std::vector<FormatProblem> problems;
  void fail(std::string place, std::string message) {
    problems.push_back({std::move(place), std::move(message)});
  }

  // Booleans count as numbers, so true is accepted where a Number or Index default, a bound or a
  // colour component is expected.
  bool numeric(const Value& v) {
    return v.type() == Value::Type::Integer || v.type() == Value::Type::Real ||
           v.type() == Value::Type::Boolean;
  }

  void checkDefault(const PortSpec& port, const std::string& place) {
    const Value& v = port.defaultValue;
    if (v.isNull()) return;
    bool ok = true;
    switch (port.type) {
      case PortType::Boolean:
      case PortType::Number:
        ok = numeric(v);
        break;
      case PortType::Index:
        ok = numeric(v) && v.doubleValue() >= 0;
        // With three menu items, a default of 2 passes and 3 fails here; an Index port with no
        // menu items is checked only against the lower bound of 0.
        if (ok && !port.menuItems.empty() && v.doubleValue() >= double(port.menuItems.size()))
          return fail(place, "index past the last menu item");
        break;
      case PortType::String:
        ok = v.isString();
        break;
      case PortType::Color: {
        // [red, green, blue] or [red, green, blue, alpha], components 0..1.
        ok = v.isArray() && (v.count() == 3 || v.count() == 4);
        for (size_t i = 0; ok && i < v.count(); ++i) ok = numeric(v.objectAtIndex(i));
        // Returns early so the generic message at the end is not added as well.
        if (!ok) return fail(place, "a colour is an array of 3 or 4 numbers");
        break;
      }
      case PortType::Image:
        // A resource name in the bundle, or the image file's bytes.
        ok = v.isString() || v.type() == Value::Type::Data;
        if (!ok) return fail(place, "an image is a resource name or data");
        break;
      case PortType::Structure:
        break;
    }
    if (!ok) fail(place, std::string("not a valid ") + portTypeName(port.type) + " value");
  }

  void decodePorts(const Value& list, const char* what, std::vector<PortSpec>& out,
                   std::set<std::string>& keys) {
    // An absent list is not a problem: the composition simply has no ports of that kind.
    if (list.isNull()) return;
    if (!list.isArray()) return fail(what, "not an array");
    for (size_t i = 0; i < list.count(); ++i) {
      std::string place = std::string(what) + "[" + std::to_string(i) + "]";
      Value entry = list.objectAtIndex(i);
      if (!entry.isDictionary()) {
        fail(place, "not a dictionary");
        continue;
      }
      PortSpec port;
      const std::string* key = entry.objectForKey("key").stringPtr();
      if (key == nullptr || key->empty()) {
        fail(place + ".key", "missing or not a string");
        continue;
      }
      port.key = *key;
      // From here on, problems are placed by key, such as inputs.radius, rather than by position.
      place = std::string(what) + "." + port.key;
      // A duplicate key is reported, but the port is still decoded and kept, so its other errors
      // are listed too.
      if (!keys.insert(port.key).second) fail(place, "the key is used twice");
      Value name = entry.objectForKey("name");
      if (!name.isNull() && !name.isString()) fail(place + ".name", "not a string");
      // Without a name, the display name falls back to the key.
      port.name = name.isString() ? name.stringValue() : port.key;
      const std::string* type = entry.objectForKey("type").stringPtr();
      if (type == nullptr || !portTypeFromName(*type, &port.type)) {
        fail(place + ".type", "expected Boolean, Index, Number, String, Color, Image or Structure");
        // The rest is skipped because the range, menu and default checks all depend on the type.
        continue;
      }
      // For "min" the second letter is 'i' and the value goes to minimum; for "max" it is 'a' and
      // the value goes to maximum. A bound on another port type, or one that is not a number, is
      // reported and left null.
      for (const char* bound : {"min", "max"}) {
        Value b = entry.objectForKey(bound);
        if (b.isNull()) continue;
        if (port.type != PortType::Number && port.type != PortType::Index)
          fail(place + "." + bound, "only Number and Index ports have a range");
        else if (!numeric(b) || std::isnan(b.doubleValue()))
          fail(place + "." + bound, "not a number");
        else
          (bound[1] == 'i' ? port.minimum : port.maximum) = b;
      }
      if (!port.minimum.isNull() && !port.maximum.isNull() &&
          port.minimum.doubleValue() > port.maximum.doubleValue())
        fail(place, "min is above max");
      Value menu = entry.objectForKey("menuItems");
      if (!menu.isNull()) {
        if (port.type != PortType::Index) {
          fail(place + ".menuItems", "only Index ports have menu items");
        } else if (!menu.isArray()) {
          fail(place + ".menuItems", "not an array");
        } else {
          for (size_t m = 0; m < menu.count(); ++m) {
            const std::string* item = menu.objectAtIndex(m).stringPtr();
            if (item == nullptr) {
              fail(place + ".menuItems[" + std::to_string(m) + "]", "not a string");
              // The menu stops at the first item that is not a string; the items before it are
              // kept.
              break;
            }
            port.menuItems.push_back(*item);
          }
        }
      }
      // The default is read after the menu items, because the Index check needs their count.
      port.defaultValue = entry.objectForKey("default");
      checkDefault(port, place + ".default");
      out.push_back(std::move(port));
    }
  }
};

// Host protocol ports are typed Structure, use the key as display name and have no default.
void addProtocolPort(std::vector<PortSpec>& ports, const char* key) {
  PortSpec p;
  p.key = key;
  p.name = key;
  p.type = PortType::Structure;
  ports.push_back(std::move(p));
}

}  // namespace

std::vector<PortDecl> publishedPortDecls(const std::vector<PortSpec>& ports) {
  std::vector<PortDecl> out;
  out.reserve(ports.size());
  for (const PortSpec& p : ports) out.push_back({p.key, p.type, p.defaultValue});
  return out;
}

bool portTypeFromName(std::string_view name, PortType* out) {
  for (const TypeRow& row : kTypes)
    if (name == row.name) {
      *out = row.type;
      return true;
    }
  return false;
}

const char* portTypeName(PortType type) { return kTypes[static_cast<int>(type)].name; }
const char* portTypeAttribute(PortType type) { return kTypes[static_cast<int>(type)].attribute; }

bool CompositionModel::hasProtocol(std::string_view protocol) const {
  for (const std::string& p : protocols)
    if (p == protocol) return true;
  return false;
}

std::vector<FormatProblem> decodeComposition(const Value& plist, CompositionModel& out) {
  Decoder d;
  // Reset first so nothing from an earlier decode survives, even on the early return below.
  out = CompositionModel();
  if (!plist.isDictionary()) {
    d.fail("", "the composition is not a dictionary");
    return d.problems;
  }
  Value protocols = plist.objectForKey("protocols");
  if (!protocols.isNull() && !protocols.isArray()) d.fail("protocols", "not an array");
  // Guarded by isArray, so a list of the wrong type is reported once and not walked.
  for (size_t i = 0; protocols.isArray() && i < protocols.count(); ++i) {
    const std::string* p = protocols.objectAtIndex(i).stringPtr();
    if (p == nullptr)
      d.fail("protocols[" + std::to_string(i) + "]", "not a string");
    else
      out.protocols.push_back(*p);
  }
  std::set<std::string> inputKeys, outputKeys;
  // The host protocol's ports come first, so a published port cannot take their keys.
  if (out.hasProtocol(ZZHostProtocol)) {
    for (const char* key : {ZZProtocolInputWindow, ZZProtocolInputApplication}) {
      addProtocolPort(out.inputs, key);
      inputKeys.insert(key);
    }
    for (const char* key : {ZZProtocolOutputWindow, ZZProtocolOutputApplication}) {
      addProtocolPort(out.outputs, key);
      outputKeys.insert(key);
    }
  }
  // Both lists report into the same decoder, so output problems are listed even when the inputs
  // already had some.
  d.decodePorts(plist.objectForKey("inputs"), "inputs", out.inputs, inputKeys);
  d.decodePorts(plist.objectForKey("outputs"), "outputs", out.outputs, outputKeys);
  // The graph is built once here to check it; each renderer builds its own instance.
  Graph::build(plist.objectForKey("patches"), plist.objectForKey("connections"),
               publishedPortDecls(out.inputs), publishedPortDecls(out.outputs), "", d.problems,
               &out.warnings);
  return d.problems;
}

std::vector<FormatProblem> checkCompositionData(const uint8_t* bytes, size_t length,
                                                CompositionModel& out) {
  std::string error;
  // On failure the reader returns a null value and explains why in error. A message such as
  // "unexpected end" becomes "not a property list (unexpected end)", while one that already starts
  // with that phrase is kept as it is.
  Value plist = propertyListFromData(bytes, length, &error);
  // The reader's refusals mostly say "not a property list (...)" themselves.
  if (plist.isNull())
    return {{"", error.starts_with("not a property list") ? error
                                                          : "not a property list (" + error + ")"}};
  return decodeComposition(plist, out);
}
