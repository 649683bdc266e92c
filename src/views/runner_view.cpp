// RunnerView's methods, its event queue and its registration as a runtime class.
#include "views/runner_view.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "controller/runner_controller.h"

// ---------------------------------------------------------------------------------------------
// EventQueue

EventQueue::~EventQueue() {
  while (NSEvent* event = takeFirstObject()) objc_release(event);
}

NSEvent* EventQueue::lastObject() const {
  if (count_ == 0) return nullptr;
  return slots_[(head_ + count_ - 1) & (slots_.size() - 1)];
}

void EventQueue::addObject(NSEvent* event) {
  if (count_ == slots_.size()) grow();
  slots_[(head_ + count_) & (slots_.size() - 1)] = static_cast<NSEvent*>(objc_retain(event));
  ++count_;
}

NSEvent* EventQueue::takeFirstObject() {
  if (count_ == 0) return nullptr;
  NSEvent* event = std::exchange(slots_[head_], nullptr);
  head_ = (head_ + 1) & (slots_.size() - 1);
  --count_;
  return event;
}

void EventQueue::grow() {
  // Unrolls the ring into the front of the larger buffer, so the indices stay a plain mask.
  std::vector<NSEvent*> larger(std::max<size_t>(16, slots_.size() * 2), nullptr);
  for (size_t i = 0; i < count_; ++i) larger[i] = slots_[(head_ + i) & (slots_.size() - 1)];
  slots_.swap(larger);
  head_ = 0;
}

// ---------------------------------------------------------------------------------------------
// RunnerView

namespace {

// Every append goes through this pointer, taken by initWithFrame: before the display link
// starts, so the main thread's per-event path makes no lookup.
void (*eventQueueAppendFn)(RunnerView*, NSEvent*) = nullptr;

void appendEvent(RunnerView* view, NSEvent* event) { view->eventQueue.addObject(event); }

// The plain handlers: each queues its event unchanged. Kept in this order, the order in which
// they are installed.
constexpr std::array<const char*, 21> kQueuedHandlers = {
    "keyDown:",
    "keyUp:",
    "flagsChanged:",
    "mouseDown:",
    "mouseUp:",
    "rightMouseDown:",
    "rightMouseUp:",
    "otherMouseDown:",
    "otherMouseUp:",
    "scrollWheel:",
    "tabletPoint:",
    "tabletProximity:",
    "beginGestureWithEvent:",
    "endGestureWithEvent:",
    "magnifyWithEvent:",
    "rotateWithEvent:",
    "swipeWithEvent:",
    "touchesBeganWithEvent:",
    "touchesMovedWithEvent:",
    "touchesCancelledWithEvent:",
    "touchesEndedWithEvent:",
};

constexpr char kEscape = 0x1b;

RunnerView* viewOf(id self) { return static_cast<RunnerView*>(self); }

id initWithFrame(id self, SEL sel, NSRect frame) {
  // [super initWithFrame:], looked up each time so that the base stays replaceable.
  IMP base = class_getMethodImplementation(class_getSuperclass(zzClassOf<RunnerView>()), sel);
  self = objc_callImp<id, NSRect>(base, self, sel, frame);
  if (self == nullptr) return nullptr;
  RunnerView* view = viewOf(self);
  Class cls = object_getClass(self);
  IMP enqueue = class_getMethodImplementation(cls, ZZ_SEL("enqueueEvent:"));
  eventQueueAppendFn = &appendEvent;
  view->draggedTypes = {NSFilenamesPboardType};
  // class_addMethod leaves what the class already has, so only the first view of a class
  // installs anything, and a handler the class defines itself keeps its own behaviour.
  for (const char* name : kQueuedHandlers)
    class_addMethod(cls, sel_registerName(name), enqueue, "v@:@");
  return self;
}

id newView(id cls, SEL) {
  id view = class_createInstance(reinterpret_cast<Class>(cls));
  return objc_send<id, NSRect>(view, ZZ_SEL("initWithFrame:"), NSRect{});
}

void enqueueEvent(id self, SEL, id object) {
  auto* event = static_cast<NSEvent*>(object);
  if (event == nullptr) return;  // nothing to hand on, and a null would read as "queue empty"
  // Before the lock: termination runs the controller's will-terminate handling, which must
  // never wait behind the render thread.
  if (escToExit && event->type() == NSEventTypeKeyDown &&
      !event->charactersIgnoringModifiers().empty() &&
      event->charactersIgnoringModifiers()[0] == kEscape)
    NSApp()->terminate(self);
  RunnerView* view = viewOf(self);
  SpinLockGuard guard(view->eventQueueLock);
  eventQueueAppendFn(view, event);
}

// Moves and drags arrive far faster than the frames that drain the queue; of a run of the same
// kind only the first waits, so the composition sees the motion start without a growing lag.
template <NSEventType T>
void coalesceEvent(id self, SEL, id object) {
  auto* event = static_cast<NSEvent*>(object);
  if (event == nullptr) return;
  RunnerView* view = viewOf(self);
  SpinLockGuard guard(view->eventQueueLock);
  NSEvent* last = view->eventQueue.lastObject();
  if (last == nullptr || last->type() != T) eventQueueAppendFn(view, event);
}

id nextQueuedEvent(id self, SEL) {
  RunnerView* view = viewOf(self);
  SpinLockGuard guard(view->eventQueueLock);
  return view->eventQueue.takeFirstObject();
}

uint64_t draggingEntered(id, SEL, const NSDraggingInfo* info) {
  bool generic = info != nullptr && (info->sourceOperationMask & NSDragOperationGeneric) != 0;
  return generic ? NSDragOperationCopy : NSDragOperationNone;
}

BOOL prepareForDragOperation(id, SEL, const NSDraggingInfo*) { return YES; }

BOOL performDragOperation(id self, SEL, const NSDraggingInfo* info) {
  if (info != nullptr && !info->fileNames.empty()) {
    objc_send<void, const std::vector<std::string>&>(static_cast<id>(viewOf(self)->controller),
                                                     ZZ_SEL("droppedFiles:"), info->fileNames);
  }
  return YES;
}

BOOL yes(id, SEL) { return YES; }
BOOL acceptsFirstMouse(id, SEL, id) { return YES; }

id getController(id self, SEL) { return viewOf(self)->controller; }
void setController(id self, SEL, id value) {
  viewOf(self)->controller = static_cast<RunnerController*>(value);
}

void setup(Class cls) {
  auto add = [cls](const char* name, IMP imp, const char* types) {
    class_addMethod(cls, sel_registerName(name), imp, types);
  };
  class_addClassMethod(cls, sel_registerName("new"), imp_cast(&newView), "@@:");
  add("initWithFrame:", imp_cast(&initWithFrame), "@@:{NSRect}");
  add("enqueueEvent:", imp_cast(&enqueueEvent), "v@:@");
  add("mouseMoved:", imp_cast(&coalesceEvent<NSEventTypeMouseMoved>), "v@:@");
  add("mouseDragged:", imp_cast(&coalesceEvent<NSEventTypeLeftMouseDragged>), "v@:@");
  add("rightMouseDragged:", imp_cast(&coalesceEvent<NSEventTypeRightMouseDragged>), "v@:@");
  add("otherMouseDragged:", imp_cast(&coalesceEvent<NSEventTypeOtherMouseDragged>), "v@:@");
  add("nextQueuedEvent", imp_cast(&nextQueuedEvent), "@@:");
  add("draggingEntered:", imp_cast(&draggingEntered), "Q@:^v");
  add("prepareForDragOperation:", imp_cast(&prepareForDragOperation), "c@:^v");
  add("performDragOperation:", imp_cast(&performDragOperation), "c@:^v");
  add("acceptsFirstResponder", imp_cast(&yes), "c@:");
  add("becomeFirstResponder", imp_cast(&yes), "c@:");
  add("resignFirstResponder", imp_cast(&yes), "c@:");
  add("acceptsFirstMouse:", imp_cast(&acceptsFirstMouse), "c@:@");
  add("controller", imp_cast(&getController), "@@:");
  add("setController:", imp_cast(&setController), "v@:@");
}

const RuntimeClass<RunnerView> registration("RunnerView", "NSView", &setup);

}  // namespace
