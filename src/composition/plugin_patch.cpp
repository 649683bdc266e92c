/*
 * Turns a plug-in's C patch-class declaration into an engine patch class.
 * `registerPlugInPatchClass` checks the declaration and copies its name and ports into a
 * `ClassCopy`, which the registered factory and every `PlugInPatch` it makes share through one
 * const shared pointer. Each `PlugInPatch` asks the plug-in for instance state in its constructor
 * and returns it in its destructor. On execute it hands the plug-in a `ZZExecution` whose `engine`
 * points back at the patch, so the static callbacks can read inputs and write outputs by port
 * index.
 */
#include "composition/plugin_patch.h"

#include <memory>

#include "composition/patch.h"

namespace {

struct PortCopy {
  std::string key;
  PortType type;
  Value defaultValue;
};

struct ClassCopy {
  std::string name;
  std::vector<PortCopy> inputs, outputs;
  ZZPatchClass original;
};

// Fails on a null array with a non-zero count, on a null or empty key, or on an unknown type;
// `out` may then hold a partial list, but the caller throws the copy away. A Boolean default
// becomes true for any non-zero number, e.g. 0.5.
bool copyPorts(const ZZPortDecl* decls, uint32_t count, std::vector<PortCopy>& out) {
  if (count > 0 && decls == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const ZZPortDecl& d = decls[i];
    if (d.key == nullptr || *d.key == '\0') return false;
    PortCopy p{d.key, PortType::Number, Value()};
    switch (d.type) {
      case ZZPortBoolean:
        p.type = PortType::Boolean;
        p.defaultValue = Value::boolean(d.defaultNumber != 0);
        break;
      case ZZPortIndex:
        p.type = PortType::Index;
        p.defaultValue = Value::real(d.defaultNumber);
        break;
      case ZZPortNumber:
        p.type = PortType::Number;
        p.defaultValue = Value::real(d.defaultNumber);
        break;
      case ZZPortString:
        p.type = PortType::String;
        p.defaultValue = Value::string(d.defaultString ? d.defaultString : "");
        break;
      default:
        return false;
    }
    out.push_back(std::move(p));
  }
  return true;
}

class PlugInPatch final : public Patch {
 public:
  PlugInPatch(const std::string& id, std::shared_ptr<const ClassCopy> cls)
      : Patch(id), class_(std::move(cls)) {
    for (const PortCopy& p : class_->inputs) addInput(p.key, p.type, p.defaultValue);
    for (const PortCopy& p : class_->outputs) addOutput(p.key, p.type);
    // Without `create`, `instance_` stays null and `execute` and `destroy` receive null.
    if (class_->original.create) instance_ = class_->original.create(class_->original.classContext);
    // One buffer per input, so the pointer `inputString` returns stays valid until the next
    // request for the same index.
    strings_.resize(inputs.size());
  }
  ~PlugInPatch() override {
    if (class_->original.destroy) class_->original.destroy(instance_);
  }

  bool execute(ExecutionContext& ctx) override {
    // The `ZZExecution` lives on the stack, so its callbacks may be used only during this call.
    ZZExecution e{ctx.time,     ctx.iteration, ctx.iterations,   this,
                  &inputNumber, &inputString,  &setOutputNumber, &setOutputString};
    return class_->original.execute(instance_, &e) != 0;
  }

 private:
  static PlugInPatch* self(const ZZExecution* e) { return static_cast<PlugInPatch*>(e->engine); }
  static double inputNumber(const ZZExecution* e, uint32_t index) {
    auto* p = self(e);
    // An index past the inputs reads as 0 rather than failing.
    return index < p->inputs.size() ? p->inputs[index].doubleValue() : 0;
  }
  static const char* inputString(const ZZExecution* e, uint32_t index) {
    auto* p = self(e);
    // An index past the inputs reads as the empty string.
    if (index >= p->inputs.size()) return "";
    p->strings_[index] = p->inputs[index].stringValue();
    return p->strings_[index].c_str();
  }
  static void setOutputNumber(const ZZExecution* e, uint32_t index, double value) {
    auto* p = self(e);
    // Writes to an index past the outputs are ignored; outputs not written keep the value from the
    // previous frame.
    if (index < p->outputs.size()) p->outputs[index] = Value::real(value);
  }
  static void setOutputString(const ZZExecution* e, uint32_t index, const char* value) {
    auto* p = self(e);
    if (index < p->outputs.size()) p->outputs[index] = Value::string(value ? value : "");
  }

  std::shared_ptr<const ClassCopy> class_;
  void* instance_ = nullptr;
  std::vector<std::string> strings_;
};

}  // namespace

bool registerPlugInPatchClass(const ZZPatchClass* patchClass) {
  if (patchClass == nullptr || patchClass->name == nullptr || *patchClass->name == '\0' ||
      patchClass->execute == nullptr)
    return false;
  auto copy = std::make_shared<ClassCopy>();
  copy->name = patchClass->name;
  // Copied whole, so the plug-in's function pointers and `classContext` are kept; the name and
  // ports are deep-copied above and below.
  copy->original = *patchClass;
  if (!copyPorts(patchClass->inputs, patchClass->inputCount, copy->inputs) ||
      !copyPorts(patchClass->outputs, patchClass->outputCount, copy->outputs))
    return false;
  // The factory captures this pointer, so the class copy lives as long as the registration or any
  // patch made from it.
  std::shared_ptr<const ClassCopy> shared = copy;
  registerPatchClass(copy->name, [shared](const PatchSpec& spec) {
    return std::unique_ptr<Patch>(std::make_unique<PlugInPatch>(spec.id, shared));
  });
  return true;
}
