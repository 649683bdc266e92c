// Iterator: a macro patch whose sub-patches run once per index. The iterator object is the
// runtime class QCIterator, and the patch executes it by message, so that whatever
// implementation of -execute:time:arguments: is installed (the player installs its own at
// launch) is what iterates. Sub-patches read the index through an "IteratorVariables" patch.
#include <cmath>

#include "composition/graph.h"

namespace {

// The count input as the iterator object sees it: an object answering indexValue.
struct IteratorCount : objc_object {
  uint64_t value = 0;
};
uint64_t countIndexValue(id self, SEL) { return static_cast<IteratorCount*>(self)->value; }

// The arguments handed through -execute:time:arguments: (an object, so that the message shape
// stays the platform's); it carries the frame's execution context.
struct IteratorArguments : objc_object {
  ExecutionContext* context = nullptr;
};

class IteratorPatch;

struct EngineIterator : objc_object {
  uint32_t _executionFlags = 0;
  uint32_t _currentIndex = 0;
  id inputCount = nullptr;
  IteratorPatch* owner = nullptr;
};

intptr_t executeSubpatches(id self, SEL, double time, id arguments);

// The engine's own execution: one pass per index. Replaced at launch by the player's loop.
BOOL iteratorExecuteOwn(id self, SEL, id, double time, id arguments) {
  auto* it = static_cast<EngineIterator*>(self);
  auto count = static_cast<uint32_t>(objc_send<uint64_t>(it->inputCount, ZZ_SEL("indexValue")));
  for (it->_currentIndex = 0; it->_currentIndex < count; ++it->_currentIndex)
    if (executeSubpatches(self, nullptr, time, arguments) == 0) return NO;
  return YES;
}

void setupIterator(Class cls) {
  class_addMethod(cls, sel_registerName("execute:time:arguments:"), imp_cast(&iteratorExecuteOwn),
                  "c@:@d@");
  class_addMethod(cls, sel_registerName("executeSubpatches:arguments:"),
                  imp_cast(&executeSubpatches), "q@:d@");
  class_addIvar(cls, "_executionFlags", ZZ_IVAR_OFFSET(EngineIterator, _executionFlags),
                sizeof(uint32_t), "I");
  class_addIvar(cls, "_currentIndex", ZZ_IVAR_OFFSET(EngineIterator, _currentIndex),
                sizeof(uint32_t), "I");
  class_addIvar(cls, "inputCount", ZZ_IVAR_OFFSET(EngineIterator, inputCount), sizeof(id), "@");
}
void setupCount(Class cls) {
  class_addMethod(cls, sel_registerName("indexValue"), imp_cast(&countIndexValue), "Q@:");
}

const RuntimeClass<EngineIterator> iteratorClass("QCIterator", "QCPatch", &setupIterator);
const RuntimeClass<IteratorCount> countClass("QCIteratorCount", "NSObject", &setupCount);
const RuntimeClass<IteratorArguments> argumentsClass("QCIteratorArguments", "NSObject");

double finiteOr(const Value& v, double fallback) {
  double d = v.isNull() ? fallback : v.doubleValue();
  return std::isfinite(d) ? d : fallback;
}

// Upper bound on iterations per frame: a count input wired to something huge must not freeze
// the player for minutes.
constexpr uint64_t kMaximumIterations = 1u << 20;

class IteratorPatch final : public Patch {
 public:
  IteratorPatch(const PatchSpec& spec, std::vector<PortDecl> subInputs)
      : Patch(spec.id), subInputs_(std::move(subInputs)) {
    double count = finiteOr(spec.settings.objectForKey("count"), 1);
    addInput("count", PortType::Index, Value::integer(static_cast<int64_t>(std::max(0.0, count))));
    for (const PortDecl& p : subInputs_) addInput(p.key, p.type, p.defaultValue);
    graph_ = Graph::build(spec.patchDict.objectForKey("patches"),
                          spec.patchDict.objectForKey("connections"), subInputs_, {}, spec.place,
                          *spec.problems, spec.warnings);
    iterator_ = zzNewInstance<EngineIterator>();
    count_ = zzNewInstance<IteratorCount>();
    arguments_ = zzNewInstance<IteratorArguments>();
    iterator_->inputCount = count_;
    iterator_->owner = this;
  }
  ~IteratorPatch() override {
    objc_release(iterator_);
    objc_release(count_);
    objc_release(arguments_);
  }
  bool valid() const { return graph_ != nullptr; }
  bool isConsumer() const override { return true; }

  bool execute(ExecutionContext& ctx) override {
    double count = finiteOr(inputs[0], 0);
    count_->value =
        count <= 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(count), kMaximumIterations);
    for (size_t i = 0; i < subInputs_.size(); ++i) graph_->publishedInputValues[i] = inputs[i + 1];
    arguments_->context = &ctx;
    BOOL ok = objc_send<BOOL, ::id, double, ::id>(iterator_, ZZ_SEL("execute:time:arguments:"),
                                                  nullptr, ctx.time, arguments_);
    arguments_->context = nullptr;
    return ok;
  }

  // One pass of the sub-graph at the iterator's current index.
  bool runOnce(double time, IteratorArguments* arguments) {
    if (arguments == nullptr || arguments->context == nullptr) return false;
    ExecutionContext sub = *arguments->context;
    sub.time = time;
    sub.iteration = iterator_->_currentIndex;
    sub.iterations = static_cast<uint32_t>(count_->value);
    sub.generation = Graph::nextGeneration();
    return graph_->evaluate(sub);
  }

  void releaseResources() override { graph_->releaseResources(); }
  void checkCompiles(std::vector<FormatProblem>& problems, const std::string& prefix) override {
    graph_->checkCompiles(problems, prefix + id() + ".");
  }
  EngineIterator* iteratorObject() const { return iterator_; }

 private:
  std::vector<PortDecl> subInputs_;
  std::unique_ptr<Graph> graph_;
  EngineIterator* iterator_ = nullptr;
  IteratorCount* count_ = nullptr;
  IteratorArguments* arguments_ = nullptr;
};

intptr_t executeSubpatches(id self, SEL, double time, id arguments) {
  auto* it = static_cast<EngineIterator*>(self);
  return it->owner->runOnce(time, static_cast<IteratorArguments*>(arguments)) ? 1 : 0;
}

std::unique_ptr<Patch> makeIterator(const PatchSpec& spec) {
  std::vector<PortDecl> subInputs;
  readDeclaredPorts(spec, "inputs", subInputs, [](const std::string& name, PortType) {
    return name == "count" ? "\"count\" is the iterator's own input" : "";
  });
  Value count = spec.settings.objectForKey("count");
  if (!count.isNull() && (!count.isNumber() || count.doubleValue() < 0))
    spec.fail("settings.count", "not a number of iterations");
  auto patch = std::make_unique<IteratorPatch>(spec, std::move(subInputs));
  if (!patch->valid()) return nullptr;
  return patch;
}

// Index, count and position (0 at the first iteration, 1 at the last) of the innermost
// iterator; outside any iterator 0, 1 and 0.
class IteratorVariables final : public Patch {
 public:
  explicit IteratorVariables(const PatchSpec& spec) : Patch(spec.id) {
    addOutput("index", PortType::Number);
    addOutput("count", PortType::Number);
    addOutput("position", PortType::Number);
  }
  bool execute(ExecutionContext& ctx) override {
    outputs[0] = Value::integer(ctx.iteration);
    outputs[1] = Value::integer(ctx.iterations);
    outputs[2] = Value::real(ctx.iterations > 1 ? double(ctx.iteration) / (ctx.iterations - 1) : 0);
    return true;
  }
};

const PatchClassRegistration iteratorRegistration("Iterator", &makeIterator);
const PatchClassRegistration variablesRegistration("IteratorVariables", [](const PatchSpec& spec) {
  return std::unique_ptr<Patch>(std::make_unique<IteratorVariables>(spec));
});

}  // namespace
