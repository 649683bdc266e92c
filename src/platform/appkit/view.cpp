// The responder and view base classes. Subclasses (the player's views) add their handlers;
// the backend sends events to the first responder by selector.
#include "platform/appkit.h"

// The event is kept twice, as the raw struct and as a Value built from it, so handlers reading
// either see the same event.
NSEvent* NSEvent::eventWithData(const EventData& data) {
  auto* event = zzNewInstance<NSEvent>();
  event->data = data;
  event->value = Value::event(data);
  return event;
}

// A null receiver passes through as null; only the frame is set.
id NSView::initWithFrame(id self, SEL, NSRect frame) {
  if (self == nullptr) return nullptr;
  static_cast<NSView*>(self)->frame = frame;
  return self;
}

// Fails without a window, and also when the window refuses: this view is not its content view, or
// some view already covers the screen.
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

// Depth first, each parent before its subviews; only views whose window actually changes are
// collected, so moving a tree into the window it already has notifies nobody.
void setWindowOfTree(NSView* view, NSWindow* window, std::vector<NSView*>& moved) {
  if (view->window != window) moved.push_back(view);
  view->window = window;
  for (NSView* subview : view->subviewsOfView()) setWindowOfTree(subview, window, moved);
}

// Half-open: the left and bottom edges are inside and the right and top outside, so two abutting
// siblings never both contain a point.
bool containsPoint(NSRect r, NSPoint p) {
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
         p.y < r.origin.y + r.size.height;
}

}  // namespace

void NSView::moveToWindow(NSWindow* newWindow) {
  // The whole tree has its window before anyone hears of it: a view that starts drawing in
  // viewDidMoveToWindow may look at its subviews.
  std::vector<NSView*> moved;
  setWindowOfTree(this, newWindow, moved);
  for (NSView* view : moved)
    if (respondsToSelector(view, ZZ_SEL("viewDidMoveToWindow")))
      objc_send(view, ZZ_SEL("viewDidMoveToWindow"));
}

// Returns the chain from `view` down to the deepest view under the point, outermost first; the
// point is in view's superview's coordinates and each step subtracts a frame origin. Subviews are
// tried last to first, so the last one added wins where siblings overlap. Example: view at (10,10)
// and point (15,20) give local (5,10); a subview at (0,0) sized 8×8 is missed because 10 is not
// below 8.
std::vector<NSView*> viewsUnderPoint(NSView* view, NSPoint point) {
  std::vector<NSView*> chain;
  if (view == nullptr) return chain;
  chain.push_back(view);
  NSPoint local{point.x - view->frame.origin.x, point.y - view->frame.origin.y};
  for (bool descended = true; descended;) {
    descended = false;
    std::span<NSView* const> subviews = chain.back()->subviewsOfView();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
      NSView* subview = *it;
      if (subview == nullptr || !containsPoint(subview->frame, local)) continue;
      local = NSPoint{local.x - subview->frame.origin.x, local.y - subview->frame.origin.y};
      chain.push_back(subview);
      descended = true;
      break;
    }
  }
  return chain;
}

namespace {

NSRect viewFrame(id self, SEL) { return static_cast<NSView*>(self)->frame; }
void setViewFrame(id self, SEL, NSRect frame) { static_cast<NSView*>(self)->frame = frame; }
// Every responder accepts first-responder status unless its class registers its own answer.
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
const RuntimeClass<NSView> viewRegistration("NSView", "NSResponder", &setupView);

}  // namespace

Class NSView::viewClass() { return zzClassOf<NSView>(); }
