// Structure Maker: a dictionary (or, with `array`, an array) of its inputs, one input per name
// in the `keys` setting. Null inputs are left out, so the result is always a property list.
// The structure is rebuilt only in a frame in which an input changed: downstream patches that
// compare by identity then see a change only when there is one.
#include <set>

#include "composition/patch.h"

namespace {

// Identity first, so that an unchanged image or structure costs a pointer comparison; an
// image from a different object counts as a change rather than being compared pixel by pixel.
bool sameValue(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::String:
      return a.stringPtr() == b.stringPtr() || *a.stringPtr() == *b.stringPtr();
    case Value::Type::Array:
      return a.arrayPtr() == b.arrayPtr() || a.isEqual(b);
    case Value::Type::Dictionary:
      return a.dictionaryPtr() == b.dictionaryPtr() || a.isEqual(b);
    case Value::Type::Data:
      return a.dataPtr() == b.dataPtr() || a.isEqual(b);
    case Value::Type::Image:
      return a.imagePtr() == b.imagePtr();
    case Value::Type::Event:
      return a.eventPtr() == b.eventPtr();
    default:
      return a.isEqual(b);
  }
}

class StructureMakerPatch : public Patch {
 public:
  StructureMakerPatch(std::string id, const std::vector<std::string>& keys, bool makeArray)
      : Patch(std::move(id)), makeArray_(makeArray) {
    for (const std::string& key : keys) addInput(key, PortType::Structure);
    addOutput("structure", PortType::Structure);
  }

  bool execute(ExecutionContext&) override {
    bool changed = built_.size() != inputs.size();
    for (size_t i = 0; !changed && i < inputs.size(); ++i)
      changed = !sameValue(inputs[i], built_[i]);
    if (!changed) return true;
    built_ = inputs;
    if (makeArray_) {
      Value::ArrayT items;
      for (const Value& v : inputs)
        if (!v.isNull()) items.push_back(v);
      outputs[0] = Value::array(std::move(items));
    } else {
      Value::DictionaryT entries;
      for (size_t i = 0; i < inputs.size(); ++i)
        if (!inputs[i].isNull()) entries.emplace(inputPorts()[i].key, inputs[i]);
      outputs[0] = Value::dictionary(std::move(entries));
    }
    return true;
  }

 private:
  bool makeArray_;
  std::vector<Value> built_;  // the inputs the output was built from; empty before the first run
};

std::unique_ptr<Patch> makeStructureMaker(const PatchSpec& spec) {
  Value keys = spec.settings.objectForKey("keys");
  Value array = spec.settings.objectForKey("array");
  std::vector<std::string> names;
  std::set<std::string, std::less<>> seen;
  bool ok = keys.isArray() && keys.count() > 0;
  for (size_t i = 0; ok && i < keys.count(); ++i) {
    const std::string* name = keys.objectAtIndex(i).stringPtr();
    ok = name != nullptr && !name->empty() && seen.insert(*name).second;
    if (ok) names.push_back(*name);
  }
  if (!ok) {
    spec.fail("settings.keys", "not a non-empty array of distinct, non-empty strings");
    return nullptr;
  }
  if (!array.isNull() && !array.isNumber()) {
    spec.fail("settings.array", "not a boolean");
    return nullptr;
  }
  return std::make_unique<StructureMakerPatch>(spec.id, names, array.boolValue());
}

const PatchClassRegistration registration("StructureMaker", &makeStructureMaker);

}  // namespace
