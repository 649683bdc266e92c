// Patches: the nodes of a composition's graph.
//
// A patch class is registered by name with a factory that reads the patch's `settings`
// (reporting problems with their place) and declares the patch's ports. Values flow along
// connections as immutable `Value`s; a patch reads its inputs leniently (doubleValue, ...).
// Consumer patches (those that draw) run every frame in layer order; the others run when a
// consumer, a published output or an iterator pulls them, at most once per evaluation.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "composition/composition_format.h"
#include "platform/foundation.h"

class Graph;

struct PortDecl {
  std::string key;
  PortType type = PortType::Number;
  Value defaultValue;
  // A String input that reads a number or a boolean as its text (a script's); other String
  // inputs read them as empty.
  bool numbersAsText = false;
};

// What a patch sees while it executes. One per render; the iterator refines index/count.
struct ExecutionContext {
  double time = 0;
  // The renderer arguments: "QCRuntimeMouseLocationKey" (a point, 0..1 over the view) and,
  // during the frame that carries one, "QCRuntimeEventKey" (an event).
  const MutableDictionary* arguments = nullptr;
  int viewportWidth = 0;
  int viewportHeight = 0;
  // Resources of the composition (images by name): the folder of the composition file or the
  // bundle's Resources folder; null when unknown.
  const std::string* resourceFolder = nullptr;
  // Innermost iterator: current index and count (0 / 1 outside any iterator).
  uint32_t iteration = 0;
  uint32_t iterations = 1;
  // Bumped for every evaluation pass (frame or iteration) so pulled patches run once per pass.
  uint64_t generation = 0;
  Value mouseLocation() const;     // point; (0, 0) when absent
  const EventData* event() const;  // the frame's event or null
};

class Patch {
 public:
  explicit Patch(std::string id) : id_(std::move(id)) {}
  virtual ~Patch() = default;
  Patch(const Patch&) = delete;
  Patch& operator=(const Patch&) = delete;

  const std::string& id() const { return id_; }
  const std::vector<PortDecl>& inputPorts() const { return inputs_; }
  const std::vector<PortDecl>& outputPorts() const { return outputs_; }
  int inputIndex(std::string_view key) const;   // -1 when missing
  int outputIndex(std::string_view key) const;  // -1 when missing

  // Draws: runs every frame in layer order.
  virtual bool isConsumer() const { return false; }
  // Runs with inputs() current. Returns false on failure (a failed patch logs once and the
  // frame goes on).
  virtual bool execute(ExecutionContext& ctx) = 0;
  // Called with no GL context current when the renderer goes away, so patches can drop GPU
  // objects only while their context is current: the renderer makes it current first.
  virtual void releaseResources() {}
  // Builds now, with the context current, what the patch would build at its first frame
  // (shader programs), and appends what fails as {"patch " + prefix + id, reason} without
  // logging it: a check or a preview reports a shader that does not compile before drawing.
  // `prefix` names enclosing patches ("field." inside the iterator field).
  virtual void checkCompiles(std::vector<FormatProblem>& problems, const std::string& prefix) {
    (void)problems;
    (void)prefix;
  }

  // Current values; the graph fills inputs before execute, the patch fills outputs.
  std::vector<Value> inputs;
  std::vector<Value> outputs;
  // Set by the graph: the last pass this patch ran in.
  uint64_t lastGeneration = UINT64_MAX;
  bool lastResult = true;

 protected:
  void addInput(std::string key, PortType type, Value defaultValue = {});
  void addInput(PortDecl port);
  void addOutput(std::string key, PortType type);
  // Reports a failure once per patch (shader compile errors, runaway scripts, ...).
  void logOnce(const std::string& message);

 private:
  std::string id_;
  std::vector<PortDecl> inputs_, outputs_;
  bool logged_ = false;
};

// While one lives, the messages patches log on this thread (logOnce, "Patch ID: message") are
// also appended to `sink`, so that whoever runs an evaluation can tell its caller what failed.
// Collectors nest; the innermost one gets the messages.
class FailureCollector {
 public:
  explicit FailureCollector(std::vector<std::string>* sink);
  ~FailureCollector();
  FailureCollector(const FailureCollector&) = delete;
  FailureCollector& operator=(const FailureCollector&) = delete;

 private:
  std::vector<std::string>* previous_;
};

// What a factory gets: the patch's id, its settings dictionary and where to report problems.
struct PatchSpec {
  std::string id;
  Value settings;     // the patch's "settings" dictionary (null when absent)
  Value patchDict;    // the whole patch entry (for macro patches with sub-graphs)
  std::string place;  // "patches.blur" — prefix for problem places
  std::vector<FormatProblem>* problems = nullptr;
  // Where values read otherwise than written are listed (Graph::build); null: nowhere.
  std::vector<FormatProblem>* warnings = nullptr;
  void fail(const std::string& where, const std::string& message) const;
};

// Reads settings.<setting> as a dictionary of port name → type name ("Number", "Color", ...),
// the way Script and Iterator declare their ports, and appends each accepted port with
// `defaultFor(type)` as its default. `refuse` may turn a port down with a message ("" keeps
// it). Problems are reported through `spec.fail` with their place.
void readDeclaredPorts(const PatchSpec& spec, const char* setting, std::vector<PortDecl>& out,
                       const std::function<std::string(const std::string& name, PortType)>& refuse,
                       const std::function<Value(PortType)>& defaultFor = {});

using PatchFactory = std::function<std::unique_ptr<Patch>(const PatchSpec& spec)>;

// Registers a patch class. Built-in classes register from static initialisers; plug-ins through
// their host table. A second registration of the same name replaces the first.
void registerPatchClass(const std::string& name, PatchFactory factory);
PatchFactory patchFactory(const std::string& name);  // empty when unknown
std::vector<std::string> patchClassNames();

// Static registration helper: `static const PatchClassRegistration r("Clear", &makeClear);`
struct PatchClassRegistration {
  PatchClassRegistration(const char* name, PatchFactory factory) {
    registerPatchClass(name, std::move(factory));
  }
};
