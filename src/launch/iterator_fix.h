// Iterator execution: on engines that have QCIterator but neither QCMesh nor QCStream, the
// player's own loop runs an iterator's sub-patches once per index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/objc_runtime.h"

// The implementation an executeSubpatches:arguments: message to an iterator reaches. A zero
// result means the sub-patches failed.
using ExecuteSubpatchesIMP = intptr_t (*)(id self, SEL, double time, id arguments);

extern ExecuteSubpatchesIMP savedExecuteSubpatches;
extern ptrdiff_t currentIndexOffset;
extern ptrdiff_t inputCountOffset;
extern ptrdiff_t executionFlagsOffset;

// -[QCIterator execute:time:arguments:]
BOOL iteratorExecute(id self, SEL selector, id context, double time, id arguments);

// Launch step 2. Installs nothing on an engine with QCMesh or QCStream, without QCIterator, or
// whose QCIterator lacks one of the three fields (the loop would write through a bad offset).
// YES when the replacement was installed.
BOOL installIteratorExecutionFix();
