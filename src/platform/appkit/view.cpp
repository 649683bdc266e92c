// The responder and view base classes. Subclasses (the player's views) add their handlers;
// the backend sends events to the first responder by selector.
#include "platform/appkit.h"

NSEvent* NSEvent::eventWithData(const EventData& data) {
  auto* event = zzNewInstance<NSEvent>();
  event->data = data;
  event->value = Value::event(data);
  return event;
}

id NSView::initWithFrame(id self, SEL, NSRect frame) {
  if (self == nullptr) return nullptr;
  static_cast<NSView*>(self)->frame = frame;
  return self;
}

bool NSView::enterFullScreenMode(const NSScreen& screen) {
  return window != nullptr && window->coverScreenWithView(this, screen.frame);
}

void NSView::exitFullScreenMode() {
  if (isInFullScreenMode()) window->stopCoveringScreen();
}

bool NSView::isInFullScreenMode() const {
  return window != nullptr && window->fullScreenView() == this;
}

namespace {

NSRect viewFrame(id self, SEL) { return static_cast<NSView*>(self)->frame; }
void setViewFrame(id self, SEL, NSRect frame) { static_cast<NSView*>(self)->frame = frame; }
BOOL yes(id, SEL) { return YES; }

void setupResponder(Class cls) {
  class_addMethod(cls, sel_registerName("acceptsFirstResponder"), imp_cast(&yes), "c@:");
}
void setupView(Class cls) {
  class_addMethod(cls, sel_registerName("initWithFrame:"), imp_cast(&NSView::initWithFrame),
                  "@@:{NSRect}");
  class_addMethod(cls, sel_registerName("frame"), imp_cast(&viewFrame), "{NSRect}@:");
  class_addMethod(cls, sel_registerName("setFrame:"), imp_cast(&setViewFrame), "v@:{NSRect}");
}

const RuntimeClass<NSEvent> eventClass("NSEvent", "NSObject");
const RuntimeClass<NSResponder> responderClass("NSResponder", "NSObject", &setupResponder);
const RuntimeClass<NSView> viewClass("NSView", "NSResponder", &setupView);

}  // namespace
