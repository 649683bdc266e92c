// The render pass on the display link's thread. Every recurring call goes through an
// implementation taken once at set-up; the arguments dictionary is reused from frame to frame.
#include "playback/render_pass.h"

#include <algorithm>
#include <string>
#include <utility>

#include "controller/runner_controller.h"
#include "views/runner_view.h"

Class eventClass = nullptr;
IMP renderFn = nullptr;
SEL renderSel = nullptr;
IMP mouseLocationFn = nullptr;
IMP nextQueuedEventFn = nullptr;
SetValueForInputKeyIMP setValueForInputKeyFn = nullptr;
RenderAtTimeIMP rendererRenderFn = nullptr;
IMP flushBufferFn = nullptr;
ValueForKeyIMP valueForOutputKeyFn = nullptr;

double rawVideoTime(const CVTimeStamp& stamp) {
  if ((stamp.flags & kCVTimeStampVideoTimeValid) == 0) return 0.0;
  return static_cast<double>(stamp.videoTime) / static_cast<double>(stamp.videoTimeScale);
}

CVReturn frameCallback(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp* outputTime,
                       CVOptionFlags, CVOptionFlags*, void* context) {
  id pool = objc_callImp<id, void*>(poolAllocFn, objc_classAsObject(autoreleasePoolClass),
                                    ZZ_SEL("allocWithZone:"), nullptr);
  pool = objc_callImp<id>(poolInitFn, pool, ZZ_SEL("init"));
  objc_callImp<void, const CVTimeStamp*>(renderFn, static_cast<id>(context), renderSel, outputTime);
  objc_callImp<void>(poolDrainFn, pool, ZZ_SEL("drain"));
  return kCVReturnSuccess;
}

namespace {

// The port keys as strings made once: the renderer takes std::string, and these are too long
// to be stored without an allocation at every call.
const std::string kInputApplication = ZZProtocolInputApplication;
const std::string kInputWindow = ZZProtocolInputWindow;
const std::string kOutputWindow = ZZProtocolOutputWindow;
const std::string kOutputApplication = ZZProtocolOutputApplication;

// Steps shared by both variants: the composition's time and its arguments. Returns the time
// to render at.
double prepareArguments(RunnerController* self, const CVTimeStamp* stamp) {
  double raw = rawVideoTime(*stamp);
  double start = self->startTime.load();
  if (start < 0.0) {
    start = raw;
    self->startTime.store(raw);
  }
  double relative = raw - start;

  // The window frame's origin is also the content's lower-left corner; the content's size is
  // what the composition calls 1 × 1.
  NSRect content = self->appWindow->contentView()->frame;
  NSRect window = self->appWindow->frame();
  NSPoint mouse = objc_callImp<NSPoint>(mouseLocationFn, objc_classAsObject(eventClass),
                                        ZZ_SEL("mouseLocation"));
  NSPoint normalised{(mouse.x - window.origin.x) / content.size.width,
                     (mouse.y - window.origin.y) / content.size.height};
  auto* event = reinterpret_cast<NSEvent*>(
      objc_callImp<id>(nextQueuedEventFn, self->runnerView, ZZ_SEL("nextQueuedEvent")));
  self->args.setObject(Value::point(normalised), QCRuntimeMouseLocationKey);
  double time = std::max(0.0, relative);
  if (event) {
    self->args.setObject(event->value, QCRuntimeEventKey);
    objc_release(event);
  } else {
    self->args.removeObjectForKey(QCRuntimeEventKey);
  }
  return time;
}

void renderAndPresent(RunnerController* self, double time) {
  if (self->renderer)
    rendererRenderFn(self->renderer, ZZ_SEL("renderAtTime:arguments:"), time, &self->args);
  objc_callImp<void>(flushBufferFn, self->glContext, ZZ_SEL("flushBuffer"));
}

void renderWithoutProtocolAtTime(id receiver, SEL, const CVTimeStamp* stamp) {
  auto* self = static_cast<RunnerController*>(receiver);
  renderAndPresent(self, prepareArguments(self, stamp));
}

void renderAtTime(id receiver, SEL, const CVTimeStamp* stamp) {
  auto* self = static_cast<RunnerController*>(receiver);
  double time = prepareArguments(self, stamp);
  id renderer = self->renderer;
  if (renderer == nullptr) {
    renderAndPresent(self, time);
    return;
  }
  // Written only while the link is stopped, so no lock (the dictionaries become values here:
  // one copy per frame each).
  setValueForInputKeyFn(renderer, ZZ_SEL("setValue:forInputKey:"), self->_appDictInput.copy(),
                        kInputApplication);
  {
    SpinLockGuard guard(self->dictLock);
    setValueForInputKeyFn(renderer, ZZ_SEL("setValue:forInputKey:"), self->_winDictInput.copy(),
                          kInputWindow);
  }
  renderAndPresent(self, time);

  Value winOutput = valueForOutputKeyFn(renderer, ZZ_SEL("valueForOutputKey:"), kOutputWindow);
  Value appOutput = valueForOutputKeyFn(renderer, ZZ_SEL("valueForOutputKey:"), kOutputApplication);
  {
    SpinLockGuard guard(self->dictLock);
    std::swap(self->_winDictOutput, winOutput);
    std::swap(self->_appDictOutput, appOutput);
  }
  NSRunLoop::mainRunLoop()->performSelector(receiver, ZZ_SEL("applyUpdates"), nullptr, false);
  // The previous outputs go here, outside the lock: window first, then application.
  winOutput = Value();
  appOutput = Value();
}

void updateRenderView(id receiver, SEL, const NSNotification*) {
  auto* self = static_cast<RunnerController*>(receiver);
  bool wasRunning = self->displayLink && CVDisplayLinkIsRunning(self->displayLink);
  NSRect content = self->appWindow->contentView()->frame;
  if (wasRunning) CVDisplayLinkStop(self->displayLink);
  self->glContext->update();
  self->glContext->setViewport(0, 0, static_cast<int32_t>(content.size.width),
                               static_cast<int32_t>(content.size.height));
  if (wasRunning) CVDisplayLinkStart(self->displayLink);
}

// The host control rules arrive separately; until then a scheduled application of the
// outputs has nothing to do.
void applyUpdatesNotYetImplemented(id, SEL, id) {}

}  // namespace

void addRenderMethods(Class cls) {
  class_addMethod(cls, sel_registerName("renderAtTime:"), imp_cast(&renderAtTime), "v@:^v");
  class_addMethod(cls, sel_registerName("renderWithoutProtocolAtTime:"),
                  imp_cast(&renderWithoutProtocolAtTime), "v@:^v");
  class_addMethod(cls, sel_registerName("updateRenderView:"), imp_cast(&updateRenderView), "v@:@");
  class_addMethod(cls, sel_registerName("applyUpdates"), imp_cast(&applyUpdatesNotYetImplemented),
                  "v@:@");
}
