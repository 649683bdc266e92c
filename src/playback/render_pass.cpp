// The render pass on the display link's thread. Every recurring call goes through an
// implementation taken once at set-up; the arguments dictionary is reused from frame to frame.
#include "playback/render_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "controller/runner_controller.h"
#include "playback/host_control.h"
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

namespace {

// ZIDAZUVAD_FRAME_LOG=<path>: a line per frame presented through the frame callback, for the
// benchmarks in tests/bench: the output time and the time the flush returned on the host clock,
// the same moment on the wall clock (to line frames up with outside events), all in nanoseconds,
// the type of the input event the frame carried (0 for none), and "link" for a display-link tick
// or "pulse" for an event pulse (whose output time is the link's clock when it was read, 0 before
// there is a link). The variable is read once, when the player loads; without it a frame pays
// one test of a pointer.
FILE* const frameLog = [] {
  const char* path = std::getenv("ZIDAZUVAD_FRAME_LOG");
  FILE* file = path && *path ? std::fopen(path, "w") : nullptr;
  if (file) std::setvbuf(file, nullptr, _IOLBF, 0);  // a frame's line is there once it is shown
  return file;
}();

long long nanoseconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

void noteFrame(const RunnerController* self, const CVTimeStamp& output, bool fromLink) {
  const long long presented = nanoseconds(CLOCK_MONOTONIC);  // the link's host clock
  const long long wall = nanoseconds(CLOCK_REALTIME);
  const Value event = self->args.objectForKey(QCRuntimeEventKey);
  std::fprintf(frameLog, "%llu %lld %lld %d %s\n", static_cast<unsigned long long>(output.hostTime),
               presented, wall, event.eventPtr() ? event.eventPtr()->type : 0,
               fromLink ? "link" : "pulse");
}

}  // namespace

CVReturn frameCallback(CVDisplayLinkRef, const CVTimeStamp* now, const CVTimeStamp* outputTime,
                       CVOptionFlags, CVOptionFlags*, void* context) {
  id pool = objc_callImp<id, void*>(poolAllocFn, objc_classAsObject(autoreleasePoolClass),
                                    ZZ_SEL("allocWithZone:"), nullptr);
  pool = objc_callImp<id>(poolInitFn, pool, ZZ_SEL("init"));
  objc_callImp<void, const CVTimeStamp*>(renderFn, static_cast<id>(context), renderSel, outputTime);
  // Only the link passes the time now; event pulses pass none.
  if (frameLog) noteFrame(static_cast<RunnerController*>(context), *outputTime, now != nullptr);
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

// The host dictionaries as the renderer last got them on this thread (the display link's, or the
// main thread's in event pulses). Handing the same value over again while nothing has changed
// spares a copy of each dictionary, a dozen allocations, at every frame.
thread_local Value handedApplication;
thread_local Value handedWindow;

// The very same value: a scalar of the same type and value, or the same shared object. An entry
// set anew to an equal but new object reads as changed, which costs no more than a copy.
bool sameValue(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::String:
      return a.stringPtr() == b.stringPtr();
    case Value::Type::Data:
      return a.dataPtr() == b.dataPtr();
    case Value::Type::Array:
      return a.arrayPtr() == b.arrayPtr();
    case Value::Type::Dictionary:
      return a.dictionaryPtr() == b.dictionaryPtr();
    case Value::Type::Image:
      return a.imagePtr() == b.imagePtr();
    case Value::Type::Event:
      return a.eventPtr() == b.eventPtr();
    default:
      return a.isEqual(b);
  }
}

// `handed` when it still holds exactly what `dict` holds, else `handed` made anew from `dict`.
const Value& handedValue(Value& handed, const MutableDictionary& dict) {
  const Value::DictionaryT* was = handed.dictionaryPtr();
  const Value::DictionaryT& now = dict.entries();
  auto sameEntry = [](const auto& a, const auto& b) {
    return a.first == b.first && sameValue(a.second, b.second);
  };
  if (was == nullptr || !std::equal(was->begin(), was->end(), now.begin(), now.end(), sameEntry))
    handed = dict.copy();
  return handed;
}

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
  // what the composition calls 1 × 1. Both from one reading under the window's lock: the main
  // thread resizes the content view while the link renders.
  NSSize content;
  NSRect window = self->appWindow->frame(&content);
  NSPoint mouse = objc_callImp<NSPoint>(mouseLocationFn, objc_classAsObject(eventClass),
                                        ZZ_SEL("mouseLocation"));
  NSPoint normalised{(mouse.x - window.origin.x) / content.width,
                     (mouse.y - window.origin.y) / content.height};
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
  if (self->_showsErrorOverlay)
    rendererRenderFn(self->errorOverlay, ZZ_SEL("renderAtTime:arguments:"), time, &self->args);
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
  // Written only while the link is stopped, so no lock (the dictionaries become values here,
  // made anew only when they have changed).
  setValueForInputKeyFn(renderer, ZZ_SEL("setValue:forInputKey:"),
                        handedValue(handedApplication, self->_appDictInput), kInputApplication);
  {
    SpinLockGuard guard(self->dictLock);
    setValueForInputKeyFn(renderer, ZZ_SEL("setValue:forInputKey:"),
                          handedValue(handedWindow, self->_winDictInput), kInputWindow);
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

}  // namespace

void addRenderMethods(Class cls) {
  class_addMethod(cls, sel_registerName("renderAtTime:"), imp_cast(&renderAtTime), "v@:^v");
  class_addMethod(cls, sel_registerName("renderWithoutProtocolAtTime:"),
                  imp_cast(&renderWithoutProtocolAtTime), "v@:^v");
  class_addMethod(cls, sel_registerName("updateRenderView:"), imp_cast(&updateRenderView), "v@:@");
  addHostControlMethods(cls);
}
