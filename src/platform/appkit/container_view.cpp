// NSContainerView: the view tree and autoresizing that NSView itself does not carry here.
#include <algorithm>

#include "platform/appkit_controls.h"

namespace {

// One axis: the superview's length changed by `delta`; the parts marked flexible take it in
// proportion to their lengths. Returns the new origin and length.
std::pair<double, double> resizeAxis(double origin, double length, double oldExtent, double delta,
                                     bool minFlexible, bool lengthFlexible, bool maxFlexible) {
  if (delta == 0 || !(minFlexible || lengthFlexible || maxFlexible)) return {origin, length};
  const double minMargin = origin;
  const double maxMargin = oldExtent - origin - length;
  const double parts[] = {minFlexible ? std::max(0.0, minMargin) : 0.0,
                          lengthFlexible ? std::max(0.0, length) : 0.0,
                          maxFlexible ? std::max(0.0, maxMargin) : 0.0};
  const bool flexible[] = {minFlexible, lengthFlexible, maxFlexible};
  const double total = parts[0] + parts[1] + parts[2];
  const int count = int(minFlexible) + int(lengthFlexible) + int(maxFlexible);
  auto share = [&](int i) {
    if (!flexible[i]) return 0.0;
    return total > 0 ? delta * parts[i] / total : delta / count;
  };
  return {origin + share(0), std::max(0.0, length + share(1))};
}

void setViewFrame(id self, SEL, NSRect frame) {
  static_cast<NSContainerView*>(self)->setFrame(frame);
}

void setup(Class cls) {
  class_addMethod(cls, sel_registerName("setFrame:"), imp_cast(&setViewFrame), "v@:{NSRect}");
}

const RuntimeClass<NSContainerView> registration("NSContainerView", "NSView", &setup);

}  // namespace

NSRect autoresizedFrame(NSRect frame, uint64_t mask, NSSize oldSize, NSSize newSize) {
  auto [x, width] =
      resizeAxis(frame.origin.x, frame.size.width, oldSize.width, newSize.width - oldSize.width,
                 mask & NSViewMinXMargin, mask & NSViewWidthSizable, mask & NSViewMaxXMargin);
  auto [y, height] =
      resizeAxis(frame.origin.y, frame.size.height, oldSize.height, newSize.height - oldSize.height,
                 mask & NSViewMinYMargin, mask & NSViewHeightSizable, mask & NSViewMaxYMargin);
  return NSMakeRect(x, y, width, height);
}

Class NSContainerView::viewClass() {
  // The superclass is registered in view.cpp; a program that makes views only through this
  // class would otherwise leave that file out of a static link, and with it NSView's methods.
  NSView::viewClass();
  return zzClassOf<NSContainerView>();
}

NSContainerView::~NSContainerView() {
  for (NSView* view : subviews_) objc_release(view);
}

void NSContainerView::addSubview(NSView* view) {
  if (view == nullptr || view == this) return;
  subviews_.push_back(static_cast<NSView*>(objc_retain(view)));
  view->moveToWindow(window);
}

void NSContainerView::setFrame(NSRect newFrame) {
  const NSSize oldSize = frame.size;
  frame = newFrame;
  if (!autoresizesSubviews_ || oldSize == newFrame.size) return;
  for (NSView* view : subviews_) {
    auto* container = dynamic_cast<NSContainerView*>(view);
    const uint64_t mask = container ? container->autoresizingMask() : NSViewNotSizable;
    if (mask == NSViewNotSizable) continue;
    objc_send<void, NSRect>(view, ZZ_SEL("setFrame:"),
                            autoresizedFrame(view->frame, mask, oldSize, newFrame.size));
  }
}
