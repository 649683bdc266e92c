// The frame path's implementations as set-up takes them, for tests that drive the render pass
// with a stand-in renderer class instead of the engine's.
#pragma once

#include "controller/runner_controller.h"

namespace testing_support {

inline void takeFramePathImplementations(Class rendererClass) {
  autoreleasePoolClass = NSAutoreleasePoolClass();
  poolAllocFn = methodForSelector(autoreleasePoolClass, sel_registerName("allocWithZone:"));
  poolInitFn = instanceMethodForSelector(autoreleasePoolClass, sel_registerName("init"));
  poolDrainFn = instanceMethodForSelector(autoreleasePoolClass, sel_registerName("drain"));
  eventClass = objc_getClass("NSEvent");
  mouseLocationFn = methodForSelector(eventClass, sel_registerName("mouseLocation"));
  nextQueuedEventFn =
      instanceMethodForSelector(objc_getClass("RunnerView"), sel_registerName("nextQueuedEvent"));
  flushBufferFn =
      instanceMethodForSelector(objc_getClass("NSOpenGLContext"), sel_registerName("flushBuffer"));
  rendererRenderFn = reinterpret_cast<RenderAtTimeIMP>(
      instanceMethodForSelector(rendererClass, sel_registerName("renderAtTime:arguments:")));
  setValueForInputKeyFn = reinterpret_cast<SetValueForInputKeyIMP>(
      instanceMethodForSelector(rendererClass, sel_registerName("setValue:forInputKey:")));
  valueForOutputKeyFn = reinterpret_cast<ValueForKeyIMP>(
      instanceMethodForSelector(rendererClass, sel_registerName("valueForOutputKey:")));
}

}  // namespace testing_support
