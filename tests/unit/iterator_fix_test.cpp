// The iterator loop against a scripted iterator class with the engine's field names.
#include "launch/iterator_fix.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Count input for iteratorExecute: whatever answer holds is what indexValue returns, so a case can
// ask for any 64-bit count, including one above 32 bits.
struct CountInput : objc_object {
  uint64_t answer = 0;
};
uint64_t indexValue(id self, SEL) { return static_cast<CountInput*>(self)->answer; }
void setupCountInput(Class cls) {
  // The Q@: encoding declares an unsigned 64-bit return that takes only self and the selector,
  // which matches indexValue.
  class_addMethod(cls, sel_registerName("indexValue"), imp_cast(&indexValue), "Q@:");
}
const RuntimeClass<CountInput> countInputClass("IteratorTestCount", "NSObject", &setupCountInput);

struct ScriptedIterator : objc_object {
  uint64_t padding = 0;
  uint32_t _executionFlags = 0;
  // Starts at 0xdeadbeef, and each case resets it to that, so the expected final index of 0 for no
  // iterations shows the loop writes the index itself before any sub-patch runs.
  uint32_t _currentIndex = 0xdeadbeef;
  id inputCount = nullptr;
  // What each sub-patch execution does: sees the index, may change it, says success.
  std::function<bool(ScriptedIterator*, double, id)> script;
  // Index at the start of each sub-patch run, in call order.
  std::vector<uint32_t> seen;
};

// Returns NO, so a YES from iteratorExecute can never be this implementation's answer.
BOOL originalExecute(id, SEL, id, double, id) { return NO; }
intptr_t executeSubpatches(id self, SEL, double time, id arguments) {
  auto* it = static_cast<ScriptedIterator*>(self);
  // Recorded before the script runs, so a script that moves the index shows up only in the next
  // entry.
  it->seen.push_back(it->_currentIndex);
  return it->script(it, time, arguments) ? 1 : 0;
}
void setupIterator(Class cls) {
  class_addMethod(cls, sel_registerName("execute:time:arguments:"), imp_cast(&originalExecute),
                  "c@:@d@");
  class_addMethod(cls, sel_registerName("executeSubpatches:arguments:"),
                  imp_cast(&executeSubpatches), "c@:d@");
  // Registered by name at the struct's own offsets, so the runtime's ivar lookups land on
  // ScriptedIterator's fields.
  class_addIvar(cls, "_currentIndex", ZZ_IVAR_OFFSET(ScriptedIterator, _currentIndex), 4, "I");
  class_addIvar(cls, "inputCount", ZZ_IVAR_OFFSET(ScriptedIterator, inputCount), 8, "@");
  class_addIvar(cls, "_executionFlags", ZZ_IVAR_OFFSET(ScriptedIterator, _executionFlags), 4, "I");
}
const RuntimeClass<ScriptedIterator> iteratorClass("IteratorTestIterator", "NSObject",
                                                   &setupIterator);

class IteratorFix : public ::testing::Test {
 protected:
  // Points the fix's saved sub-patch implementation and its three ivar offsets at this file's
  // function and fields, so iteratorExecute works directly on ScriptedIterator.
  void SetUp() override {
    savedExecuteSubpatches = &executeSubpatches;
    currentIndexOffset = ZZ_IVAR_OFFSET(ScriptedIterator, _currentIndex);
    inputCountOffset = ZZ_IVAR_OFFSET(ScriptedIterator, inputCount);
    executionFlagsOffset = ZZ_IVAR_OFFSET(ScriptedIterator, _executionFlags);
    iterator = zzNewInstance<ScriptedIterator>();
    count = zzNewInstance<CountInput>();
    // A plain assignment with no retain; TearDown releases each object once on its own.
    iterator->inputCount = count;
  }
  void TearDown() override {
    objc_release(iterator);
    objc_release(count);
  }
  ScriptedIterator* iterator = nullptr;
  CountInput* count = nullptr;
};

// In the second-fails case the run at index 1 returns false, so the loop stops there: seen is {0,
// 1}, the index is left at 1 rather than stepped past, and the result is false. A count of 2^32 +
// 2 runs only indices 0 and 1.
TEST_F(IteratorFix, RunsOncePerIndexAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    uint64_t count;
    std::function<bool(ScriptedIterator*, double, id)> script;
    std::vector<uint32_t> seen;
    uint32_t finalIndex;
    bool result;
  } cases[] = {
      {"no iterations", 0, [](auto*, double, id) { return true; }, {}, 0, true},
      {"three", 3, [](auto*, double, id) { return true; }, {0, 1, 2}, 3, true},
      {"second fails",
       3,
       [](ScriptedIterator* it, double, id) { return it->_currentIndex != 1; },
       {0, 1},
       1,
       false},
      {"sub-patches jump ahead",
       10,
       [](ScriptedIterator* it, double, id) {
         // Worked case: the run at index 0 sets the index to 5, the loop steps to 6, and runs 6 to
         // 9 follow, so seen is {0, 6, 7, 8, 9}. This shows the loop rereads the ivar after each
         // run rather than keeping a counter of its own.
         if (it->_currentIndex == 0) it->_currentIndex = 5;
         return true;
       },
       {0, 6, 7, 8, 9},
       10,
       true},
      {"only the low 32 bits count",
       (uint64_t{1} << 32) + 2,
       [](auto*, double, id) { return true; },
       {0, 1},
       2,
       true},
  };
  for (const Case& c : cases) {
    iterator->seen.clear();
    // Reset for every case, because the case before left bit 29 set and the index moved.
    iterator->_executionFlags = 0x00000001;
    iterator->_currentIndex = 0xdeadbeef;
    count->answer = c.count;
    double seenTime = -1;
    id seenArgs = nullptr;
    // Wraps the case's script to capture the time and arguments each sub-patch run receives.
    iterator->script = [&](ScriptedIterator* it, double time, id args) {
      seenTime = time;
      seenArgs = args;
      return c.script(it, time, args);
    };
    // Called with a null selector and context, time 2.5, and count as the arguments object; those
    // two values are expected to reach every sub-patch run unchanged.
    BOOL result = iteratorExecute(iterator, nullptr, nullptr, 2.5, count);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(iterator->seen, c.seen) << c.name;
    EXPECT_EQ(iterator->_currentIndex, c.finalIndex) << c.name;
    EXPECT_EQ(iterator->_executionFlags, 0x20000001u) << c.name;  // bit 29 set, others kept
    // When nothing ran, the -1 and null markers are never overwritten, so these checks are
    // skipped.
    if (!c.seen.empty()) {
      EXPECT_EQ(seenTime, 2.5) << c.name;
      EXPECT_EQ(seenArgs, count) << c.name;
    }
  }
}

// With no count input the loop runs zero times, still reports success and leaves the index at 0,
// even with null arguments.
TEST_F(IteratorFix, AMissingCountInputRunsNothing) {
  iterator->inputCount = nullptr;
  iterator->script = [](auto*, double, id) { return true; };
  EXPECT_TRUE(iteratorExecute(iterator, nullptr, nullptr, 0, nullptr));
  EXPECT_TRUE(iterator->seen.empty());
  EXPECT_EQ(iterator->_currentIndex, 0u);
}

}  // namespace
