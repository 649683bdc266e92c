#include "launch/iterator_fix.h"

#include <cstring>

ExecuteSubpatchesIMP savedExecuteSubpatches = nullptr;
ptrdiff_t currentIndexOffset = 0;
ptrdiff_t inputCountOffset = 0;
ptrdiff_t executionFlagsOffset = 0;

namespace {

// The engine marks an iterator that is being executed with this bit of its flags word (bit 29
// of a little-endian 32-bit word, that is, 0x20 in the field's fourth byte).
constexpr uint8_t kExecutingFlagByte = 0x20;

uint32_t* currentIndexField(id self) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(self) + currentIndexOffset);
}

}  // namespace

BOOL iteratorExecute(id self, SEL, id, double time, id arguments) {
  id countInput = *reinterpret_cast<id*>(reinterpret_cast<char*>(self) + inputCountOffset);
  // Only the low 32 bits of the count count; a missing input answers 0.
  auto count = static_cast<uint32_t>(objc_send<uint64_t>(countInput, ZZ_SEL("indexValue")));

  reinterpret_cast<uint8_t*>(self)[executionFlagsOffset + 3] |= kExecutingFlagByte;

  uint32_t* index = currentIndexField(self);
  *index = 0;
  // The sub-patches may move the index themselves; the loop continues from where they left it.
  while (*index < count) {
    if (savedExecuteSubpatches(self, nullptr, time, arguments) == 0) return NO;
    *index = *index + 1;  // unsigned: wraps at 2^32
  }
  return YES;
}

BOOL installIteratorExecutionFix() {
  if (objc_getClass("QCMesh") != nullptr) return NO;
  if (objc_getClass("QCStream") != nullptr) return NO;
  Class iterator = objc_getClass("QCIterator");
  if (iterator == nullptr) return NO;
  Ivar current = class_getInstanceVariable(iterator, "_currentIndex");
  Ivar input = class_getInstanceVariable(iterator, "inputCount");
  Ivar flags = class_getInstanceVariable(iterator, "_executionFlags");
  Method execute = class_getInstanceMethod(iterator, sel_registerName("execute:time:arguments:"));
  if (current == nullptr || input == nullptr || flags == nullptr || execute == nullptr) return NO;

  savedExecuteSubpatches = reinterpret_cast<ExecuteSubpatchesIMP>(
      class_getMethodImplementation(iterator, sel_registerName("executeSubpatches:arguments:")));
  currentIndexOffset = ivar_getOffset(current);
  inputCountOffset = ivar_getOffset(input);
  executionFlagsOffset = ivar_getOffset(flags);
  method_setImplementation(execute, imp_cast(&iteratorExecute));
  return YES;
}
