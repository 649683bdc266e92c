// Iterators run through the runtime: with the player's execution fix installed, the fix is
// what iterates.
#include <gtest/gtest.h>

#include "composition/plugin_loader.h"
#include "launch/iterator_fix.h"
#include "render_harness.h"

namespace {

using engine_testing::Stage;

// Records what each execution saw; fails on the index named by its "failAt" input.
struct Seen {
  // index and count are copied from the ExecutionContext's iteration and iterations fields. value
  // is the recorder's value input at that execution, so a case can check that a published input
  // reached every pass.
  uint32_t index, count;
  double value;
};
// Every RecorderPatch shares this list, and only the test clears it. It does so before each
// render, so the list holds just that frame's executions.
std::vector<Seen> seen;

// It declares no outputs and answers true to isConsumer, so its executions get recorded even
// though nothing reads from it.
class RecorderPatch final : public Patch {
 public:
  // The order of addInput fixes the slots execute reads: inputs[0] is value, inputs[1] is failAt
  // and inputs[2] is index. A default of -1 can never equal an unsigned iteration. So an
  // unconnected failAt never fails, while an unconnected index makes every execution fail.
  explicit RecorderPatch(const PatchSpec& spec) : Patch(spec.id) {
    addInput("value", PortType::Number, Value::real(0));
    addInput("failAt", PortType::Number, Value::real(-1));
    addInput("index", PortType::Number, Value::real(-1));
  }
  bool isConsumer() const override { return true; }
  bool execute(ExecutionContext& ctx) override {
    // The execution is recorded before either check, so a failing pass is in seen too. With count
    // 4 and failAt 1, indexes 0 and 1 are both recorded.
    seen.push_back({ctx.iteration, ctx.iterations, inputs[0].doubleValue()});
    if (inputs[2].doubleValue() != ctx.iteration) return false;  // IteratorVariables disagree
    // Returns false exactly on the pass whose iteration equals failAt. The {4, 1} case expects
    // nothing after index 1, so the loop stops at the first false and the frame's result is false.
    return inputs[1].doubleValue() != ctx.iteration;
  }
};
// The registration runs at static initialisation under the name the composition's "class" field
// uses, so it is in place before any test builds a Stage.
const PatchClassRegistration recorder("TestRecorder", [](const PatchSpec& spec) {
  return std::unique_ptr<Patch>(std::make_unique<RecorderPatch>(spec));
});

Value str(const char* s) { return Value::string(s); }
Value conn(const char* from, const char* to) {
  return Value::dictionary({{"from", str(from)}, {"to", str(to)}});
}

// The published inputs count, value and failAt are wired to the Iterator "loop". Inside it, value
// and failAt are the ports its settings declare, and both are passed on to the recorder.
// IteratorVariables feeds the current index to rec.index.
Value iteratorComposition() {
  Value inner =
      Value::array({Value::dictionary({{"id", str("vars")}, {"class", str("IteratorVariables")}}),
                    Value::dictionary({{"id", str("rec")}, {"class", str("TestRecorder")}})});
  Value innerConnections = Value::array(
      {conn("value", "rec.value"), conn("failAt", "rec.failAt"), conn("vars.index", "rec.index")});
  // The count setting of 3 does not decide the passes here. The published count is connected to
  // loop.count, and the cases expect 0 and 4 passes when they set those counts.
  Value iterator = Value::dictionary(
      {{"id", str("loop")},
       {"class", str("Iterator")},
       {"settings",
        Value::dictionary({{"count", Value::integer(3)},
                           {"inputs", Value::dictionary({{"value", str("Number")},
                                                         {"failAt", str("Number")}})}})},
       {"inputs", Value::dictionary({{"failAt", Value::real(-1)}})},
       {"patches", inner},
       {"connections", innerConnections}});
  auto input = [](const char* key) {
    return Value::dictionary({{"key", str(key)}, {"type", str("Number")}});
  };
  return Value::dictionary(
      {{"inputs", Value::array({input("count"), input("value"), input("failAt")})},
       {"patches", Value::array({iterator})},
       {"connections", Value::array({conn("count", "loop.count"), conn("value", "loop.value"),
                                     conn("failAt", "loop.failAt")})}});
}

class Iterator : public ::testing::Test {
 protected:
  // The fix is installed once for the suite, before any Stage exists. The test later checks that
  // the installed loop is what answers.
  static void SetUpTestSuite() {
    // What the launch does in the player: the engine has QCIterator and neither QCMesh nor
    // QCStream, so the player's loop is installed.
    installed = installIteratorExecutionFix();
  }
  static inline bool installed = false;
};

TEST_F(Iterator, RunsSubPatchesOncePerIndexThroughTheInstalledLoop) {
  ASSERT_TRUE(installed);
  Stage stage(iteratorComposition());
  ASSERT_TRUE(stage.ok()) << stage.error();
  struct Case {
    double count, failAt;
    std::vector<uint32_t> indexes;
    bool result;
  } cases[] = {
      {3, -1, {0, 1, 2}, true}, {0, -1, {}, true}, {4, 1, {0, 1}, false}, {1, -1, {0}, true}};
  for (const Case& c : cases) {
    seen.clear();
    stage.set("count", Value::real(c.count));
    // value differs per case (count times 10), so a value left over from the previous case would
    // fail the check in the loop below.
    stage.set("value", Value::real(c.count * 10));
    stage.set("failAt", Value::real(c.failAt));
    stage.render(1.5);
    std::vector<uint32_t> indexes;
    for (const Seen& s : seen) {
      indexes.push_back(s.index);
      EXPECT_EQ(s.count, static_cast<uint32_t>(c.count));
      EXPECT_EQ(s.value, c.count * 10);  // outside values reach every iteration
    }
    EXPECT_EQ(indexes, c.indexes) << "count " << c.count;
    EXPECT_EQ(stage.lastResult(), c.result) << "count " << c.count;
  }
  // The engine sent -execute:time:arguments:, and what answered is the player's loop.
  Class iterator = objc_getClass("QCIterator");
  // Comparing the implementation registered for the selector on QCIterator shows that the engine's
  // method itself was replaced by iteratorExecute, not merely that iterating worked.
  EXPECT_EQ(class_getMethodImplementation(iterator, sel_registerName("execute:time:arguments:")),
            imp_cast(&iteratorExecute));
}

// An unknown class nested inside an Iterator gives exactly one problem. Its place is a path built
// from the ids of the enclosing patches, not from array indexes.
TEST_F(Iterator, BrokenSubGraphsAreReportedWithTheirPlace) {
  Value bad = Value::dictionary(
      {{"patches",
        Value::array({Value::dictionary(
            {{"id", str("loop")},
             {"class", str("Iterator")},
             {"patches", Value::array({Value::dictionary(
                             {{"id", str("x")}, {"class", str("NoSuchPatch")}})})}})})}});
  CompositionModel model;
  auto problems = decodeComposition(bad, model);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].place, "patches.loop.patches.x.class");
}

// Builds a plug-in bundle on disk: a folder holding the test library as plugin.so and an
// Info.plist whose CFBundleExecutable names that file. It then loads the bundle, so Doubler is
// registered before the Stage decodes the composition.
TEST(PlugInPatches, APlugInRegistersAPatchThatACompositionUses) {
  std::string folder = std::string(ZZ_DIFF_DIR) + "/plugins/Doubler.plugin";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::string(ZZ_TEST_LIB_DIR) + "/libzz_test_plugin.so",
                             folder + "/plugin.so",
                             std::filesystem::copy_options::overwrite_existing);
  auto info = dataFromPropertyList(Value::dictionary({{"CFBundleExecutable", str("plugin.so")}}),
                                   PropertyListFormat::XML);
  NSData(*info).writeToFile(folder + "/Info.plist");
  ASSERT_TRUE(loadPlugInBundle(folder));

  Value composition = Value::dictionary(
      {{"inputs", Value::array({Value::dictionary({{"key", str("x")}, {"type", str("Number")}})})},
       {"outputs",
        Value::array({Value::dictionary({{"key", str("y")}, {"type", str("Number")}}),
                      Value::dictionary({{"key", str("label")}, {"type", str("String")}})})},
       {"patches", Value::array({Value::dictionary(
                       {{"id", str("d")},
                        {"class", str("Doubler")},
                        {"inputs", Value::dictionary({{"text", str("seven")}})}})})},
       {"connections",
        Value::array({conn("x", "d.value"), conn("d.result", "y"), conn("d.label", "label")})}});
  Stage stage(composition);
  ASSERT_TRUE(stage.ok()) << stage.error();
  stage.set("x", Value::real(3.5));
  stage.render(0);
  // The 3.5 sent to d.value is expected back doubled as 7.0 on y, and the label is expected to
  // join "twice" with the text input "seven".
  EXPECT_EQ(stage.output("y").doubleValue(), 7.0);
  EXPECT_EQ(stage.output("label").stringValue(), "twice seven");
}

}  // namespace
