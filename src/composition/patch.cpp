/*
 * Provides the shared machinery behind patches: port declarations and their lookups, the readers
 * of the renderer arguments, the per-thread routing of logged failures, the reader of ports
 * declared in settings, and the process-wide registry of patch classes. Adding a port pushes its
 * current value and its declaration at the same index, so inputs[i] always belongs to
 * inputPorts()[i]. A FailureCollector installs a thread-local sink that logOnce appends to. The
 * registry is guarded by one mutex, so registration and lookup may run on any thread.
 */
#include "composition/patch.h"

#include <map>
#include <mutex>

Value ExecutionContext::mouseLocation() const {
  Value v = arguments ? arguments->objectForKey("QCRuntimeMouseLocationKey") : Value();
  // A missing arguments dictionary, a missing key and a null value under the key all give (0, 0).
  return v.isNull() ? Value::point({0, 0}) : v;
}

const EventData* ExecutionContext::event() const {
  if (arguments == nullptr) return nullptr;
  // Looked up without building a Value: the dictionary holds it already.
  auto& entries = arguments->entries();
  auto it = entries.find("QCRuntimeEventKey");
  return it == entries.end() ? nullptr : it->second.eventPtr();
}

// Linear search; with duplicate keys the first match wins.
int Patch::inputIndex(std::string_view key) const {
  for (size_t i = 0; i < inputs_.size(); ++i)
    if (inputs_[i].key == key) return static_cast<int>(i);
  return -1;
}

int Patch::outputIndex(std::string_view key) const {
  for (size_t i = 0; i < outputs_.size(); ++i)
    if (outputs_[i].key == key) return static_cast<int>(i);
  return -1;
}

void Patch::addInput(std::string key, PortType type, Value defaultValue) {
  addInput(PortDecl{std::move(key), type, std::move(defaultValue)});
}

void Patch::addInput(PortDecl port) {
  // The default is copied out before the move on the next line; read after it, it would come from
  // a moved-from declaration.
  inputs.push_back(port.defaultValue);
  inputs_.push_back(std::move(port));
}

void Patch::addOutput(std::string key, PortType type) {
  // The output's current value starts null, at the same index as its declaration.
  outputs.emplace_back();
  outputs_.push_back({std::move(key), type, {}});
}

namespace {
// The collector of the evaluation running on this thread, if any.
thread_local std::vector<std::string>* failureSink = nullptr;
}  // namespace

// The collector it replaces is saved and put back by the destructor, so collectors must end in
// reverse order of creation on the same thread.
FailureCollector::FailureCollector(std::vector<std::string>* sink) : previous_(failureSink) {
  failureSink = sink;
}
FailureCollector::~FailureCollector() { failureSink = previous_; }

void Patch::logOnce(const std::string& message) {
  if (logged_) return;
  // Set before anything is reported, so a patch reports only its first failure in its whole life,
  // even to a collector created later.
  logged_ = true;
  std::string line = "Patch " + id_ + ": " + message;
  NSLog("%s", line.c_str());
  if (failureSink) failureSink->push_back(std::move(line));
}

void PatchSpec::fail(const std::string& where, const std::string& message) const {
  // Place "patches.blur" with where "settings.inputs" gives "patches.blur.settings.inputs"; an
  // empty where gives the place alone. With no problems list the report is dropped.
  if (problems) problems->push_back({where.empty() ? place : place + "." + where, message});
}

void readDeclaredPorts(const PatchSpec& spec, const char* setting, std::vector<PortDecl>& out,
                       const std::function<std::string(const std::string& name, PortType)>& refuse,
                       const std::function<Value(PortType)>& defaultFor) {
  const std::string where = std::string("settings.") + setting;
  const Value ports = spec.settings.objectForKey(setting);
  // A setting that is absent declares no ports and is not a problem.
  if (ports.isNull()) return;
  const Value::DictionaryT* entries = ports.dictionaryPtr();
  if (entries == nullptr) return spec.fail(where, "not a dictionary (port name → type)");
  for (const auto& [name, typeValue] : *entries) {
    PortType type = PortType::Number;
    const std::string* typeName = typeValue.stringPtr();
    if (name.empty()) {
      spec.fail(where, "a port name is empty");
      continue;
    }
    if (typeName == nullptr || !portTypeFromName(*typeName, &type)) {
      spec.fail(where + "." + name,
                "expected Boolean, Index, Number, String, Color, Image or Structure");
      continue;
    }
    std::string refusal = refuse ? refuse(name, type) : std::string();
    if (!refusal.empty()) {
      spec.fail(where + "." + name, refusal);
      continue;
    }
    // Accepted ports are appended in the dictionary's iteration order; without defaultFor the
    // default is a null Value.
    out.push_back({name, type, defaultFor ? defaultFor(type) : Value()});
  }
}

namespace {
std::mutex registryMutex;
// Allocated on first use and never freed, so static registrations in other files can reach it
// whatever their initialisation order and it outlives static destruction.
std::map<std::string, PatchFactory>& registry() {
  static auto* r = new std::map<std::string, PatchFactory>;
  return *r;
}
}  // namespace

void registerPatchClass(const std::string& name, PatchFactory factory) {
  std::lock_guard lock(registryMutex);
  registry()[name] = std::move(factory);
}

PatchFactory patchFactory(const std::string& name) {
  std::lock_guard lock(registryMutex);
  auto it = registry().find(name);
  // A copy of the factory is returned, so the caller runs it without holding the lock.
  return it == registry().end() ? PatchFactory() : it->second;
}

std::vector<std::string> patchClassNames() {
  std::lock_guard lock(registryMutex);
  std::vector<std::string> names;
  // Names come back in sorted order, as the map keeps its keys.
  for (auto& [name, f] : registry()) names.push_back(name);
  return names;
}
