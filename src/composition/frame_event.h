// Hands the frame's input event to a patch once, however often the patch runs while that event
// is current: an iterator runs its sub-graph several times per frame, and a button must not be
// pressed twice by one click.
#pragma once

#include "composition/patch.h"

class FrameEvent {
 public:
  // The frame's event when this patch has not seen it yet, else null.
  const EventData* fresh(const ExecutionContext& ctx) {
    const EventData* event = ctx.event();
    if (event == nullptr) {
      held_ = Value();
      return nullptr;
    }
    if (event == held_.eventPtr()) return nullptr;
    // Holding the value keeps its address from being reused by a later event.
    held_ = ctx.arguments->objectForKey("QCRuntimeEventKey");
    return event;
  }

 private:
  Value held_;
};
