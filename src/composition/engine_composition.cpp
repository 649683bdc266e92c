/*
 * Backs the QCComposition class with an EngineComposition. Class methods build one from data or
 * from a file, and instance methods expose the decoded model's protocols, port keys and port
 * attributes as property-list values. Both build paths end in newCompositionFromPropertyList,
 * which throws NSException with the first problem, so a composition object exists only for a file
 * that decoded cleanly. A shader file is first turned into a composition property list from its
 * text.
 */
#include "composition/engine_composition.h"

#include "composition/shader_file.h"

namespace {

id compositionWithData(id, SEL, const NSData& data) { return newCompositionFromData(data); }

id compositionWithFile(id, SEL, const std::string& path) {
  // Told apart before reading, because unreadable data reads as empty data.
  std::optional<uint64_t> size = NSFileManager::defaultManager()->fileSizeAtPath(path);
  // fileSizeAtPath gives no value for a path that does not exist.
  if (!size) throw NSException(NSInvalidArgumentException, "no such file");
  NSData data = NSData::dataWithContentsOfFile(path);
  // A zero-byte file passes this check and goes on to be decoded.
  if (data.length() == 0 && *size != 0)
    throw NSException(NSInvalidArgumentException, "the file cannot be read");
  // Paths that isShaderFilePath accepts are converted from text; all others are read as property
  // lists directly.
  if (!isShaderFilePath(path)) return newCompositionFromData(data);
  std::vector<FormatProblem> problems;
  Value plist = compositionFromShaderText(
      std::string_view(reinterpret_cast<const char*>(data.bytes()), data.length()), &problems);
  if (!problems.empty()) throw NSException(NSInvalidArgumentException, problems.front().text());
  return newCompositionFromPropertyList(plist);
}

Value protocols(id self, SEL) {
  Value::ArrayT out;
  for (const std::string& p : static_cast<EngineComposition*>(self)->model.protocols)
    out.push_back(Value::string(p));
  return Value::array(std::move(out));
}

Value keysOf(const std::vector<PortSpec>& ports) {
  Value::ArrayT out;
  for (const PortSpec& p : ports) out.push_back(Value::string(p.key));
  return Value::array(std::move(out));
}

Value inputKeys(id self, SEL) {
  return keysOf(static_cast<EngineComposition*>(self)->model.inputs);
}
Value outputKeys(id self, SEL) {
  return keysOf(static_cast<EngineComposition*>(self)->model.outputs);
}

Value portAttributes(const PortSpec& p) {
  // Name and type are always present; the other attributes appear only when the file gave them.
  Value::DictionaryT a{{QCPortAttributeNameKey, Value::string(p.name)},
                       {QCPortAttributeTypeKey, Value::string(portTypeAttribute(p.type))}};
  if (!p.minimum.isNull()) a[QCPortAttributeMinimumValueKey] = p.minimum;
  if (!p.maximum.isNull()) a[QCPortAttributeMaximumValueKey] = p.maximum;
  if (!p.defaultValue.isNull()) a[QCPortAttributeDefaultValueKey] = p.defaultValue;
  if (!p.menuItems.empty()) {
    Value::ArrayT items;
    for (const std::string& m : p.menuItems) items.push_back(Value::string(m));
    a[QCPortAttributeMenuItemsKey] = Value::array(std::move(items));
  }
  return Value::dictionary(std::move(a));
}

Value attributes(id self, SEL) {
  auto* c = static_cast<EngineComposition*>(self);
  Value::DictionaryT out;
  // Inputs and outputs share one dictionary keyed by port key, so an output whose key matches an
  // input's replaces that input's entry.
  for (const auto* ports : {&c->model.inputs, &c->model.outputs})
    for (const PortSpec& p : *ports) out[p.key] = portAttributes(p);
  return Value::dictionary(std::move(out));
}

// The type strings use the Objective-C encoding: an object return, self, the selector, and for the
// class methods one object argument.
void setup(Class cls) {
  class_addClassMethod(cls, sel_registerName("compositionWithData:"),
                       imp_cast(&compositionWithData), "@@:@");
  class_addClassMethod(cls, sel_registerName("compositionWithFile:"),
                       imp_cast(&compositionWithFile), "@@:@");
  class_addMethod(cls, sel_registerName("protocols"), imp_cast(&protocols), "@@:");
  class_addMethod(cls, sel_registerName("inputKeys"), imp_cast(&inputKeys), "@@:");
  class_addMethod(cls, sel_registerName("outputKeys"), imp_cast(&outputKeys), "@@:");
  class_addMethod(cls, sel_registerName("attributes"), imp_cast(&attributes), "@@:");
}

const RuntimeClass<EngineComposition> registration("QCComposition", "NSObject", &setup);

}  // namespace

EngineComposition* newCompositionFromData(const NSData& data) {
  std::string error;
  Value plist = propertyListFromData(data, &error);
  // The reader's message already says what is wrong ("not a property list (...)").
  if (plist.isNull()) throw NSException(NSInvalidArgumentException, error);
  return newCompositionFromPropertyList(plist);
}

EngineComposition* newCompositionFromPropertyList(const Value& plist) {
  // Runs before decoding, so the engine's first-use work is done before the patch graph is
  // checked.
  engineFirstUse();
  CompositionModel model;
  std::vector<FormatProblem> problems = decodeComposition(plist, model);
  if (!problems.empty()) throw NSException(NSInvalidArgumentException, problems.front().text());
  // The instance is created only after decoding succeeded; it keeps both the decoded model and the
  // property list it came from.
  auto* c = zzNewInstance<EngineComposition>();
  c->model = std::move(model);
  c->plist = plist;
  return c;
}
