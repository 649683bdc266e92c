// Structure Member: one member of a structure, reached by a key path ("window.size.0":
// dictionary keys and array indexes separated by dots) fixed in the settings, or by a single
// key given on the `key` input (which may then contain dots).
#include <charconv>

#include "composition/patch.h"

namespace {

enum Input { StructureIn, KeyIn };

// One step down: a dictionary key, or an array index written in decimal digits. Anything else
// (a missing key, an index past the end, a value that is no structure) gives null.
Value member(const Value& container, std::string_view step) {
  if (container.isDictionary()) return container.objectForKey(step);
  if (!container.isArray() || step.empty()) return {};
  size_t index = 0;
  auto [end, error] = std::from_chars(step.data(), step.data() + step.size(), index);
  if (error != std::errc() || end != step.data() + step.size()) return {};
  return container.objectAtIndex(index);
}

// A number on the `key` input indexes an array (or names a dictionary key by its digits).
Value memberForKey(const Value& container, const Value& key) {
  if (const std::string* text = key.stringPtr()) return member(container, *text);
  if (!key.isNumber()) return {};
  double d = key.doubleValue();
  if (!(d >= 0) || d != static_cast<double>(static_cast<int64_t>(d))) return {};
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(d));
  if (error != std::errc()) return {};
  return member(container, std::string_view(digits, end - digits));
}

class StructureMemberPatch : public Patch {
 public:
  StructureMemberPatch(std::string id, std::vector<std::string> path)
      : Patch(std::move(id)), path_(std::move(path)) {
    addInput("structure", PortType::Structure);
    if (path_.empty()) addInput("key", PortType::String, Value::string(""));
    addOutput("value", PortType::Structure);
  }

  bool execute(ExecutionContext&) override {
    if (path_.empty()) {
      outputs[0] = memberForKey(inputs[StructureIn], inputs[KeyIn]);
      return true;
    }
    Value current = inputs[StructureIn];
    for (const std::string& step : path_) {
      current = member(current, step);
      if (current.isNull()) break;
    }
    outputs[0] = std::move(current);
    return true;
  }

 private:
  std::vector<std::string> path_;  // empty: the key comes from the input
};

std::unique_ptr<Patch> makeStructureMember(const PatchSpec& spec) {
  Value keyPath = spec.settings.objectForKey("keyPath");
  if (keyPath.isNull())
    return std::make_unique<StructureMemberPatch>(spec.id, std::vector<std::string>());
  const std::string* text = keyPath.stringPtr();
  std::vector<std::string> path;
  if (text != nullptr) {
    for (size_t start = 0;;) {
      size_t dot = text->find('.', start);
      path.push_back(text->substr(start, dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  bool emptyStep = false;
  for (const auto& step : path) emptyStep = emptyStep || step.empty();
  if (text == nullptr || emptyStep) {
    spec.fail("settings.keyPath", "not a dot-separated path of non-empty keys");
    return nullptr;
  }
  return std::make_unique<StructureMemberPatch>(spec.id, std::move(path));
}

const PatchClassRegistration registration("StructureMember", &makeStructureMember);

}  // namespace
