// OVParameterView's sizing and layout, and its registration as a runtime class.
#include "views/parameter_view.h"

#include <cmath>
#include <string>
#include <utility>

#include "platform/composition.h"

namespace {

OVParameterView* viewOf(id self) { return static_cast<OVParameterView*>(self); }

// Measuring a name: one without a name measures 0 x 0.
NSSize measure(const Value& name, const NSStringAttributes& attributes) {
  const std::string* text = name.stringPtr();
  return text ? sizeWithAttributes(*text, attributes) : NSSize{};
}

id initWithFrame(id self, SEL sel, NSRect frame) {
  // [super initWithFrame:], looked up each time so that the base stays replaceable.
  IMP base = class_getMethodImplementation(class_getSuperclass(zzClassOf<OVParameterView>()), sel);
  self = objc_callImp<id, NSRect>(base, self, sel, frame);
  if (self == nullptr) return nullptr;
  viewOf(self)->setAutoresizesSubviews(true);
  return self;
}

// A plain view, or a text field, with the given frame; null when it cannot be made.
template <class View>
StrongRef<View> makeView(NSRect frame) {
  id view = class_createInstance(View::viewClass());
  view = objc_send<id, NSRect>(view, ZZ_SEL("initWithFrame:"), frame);
  return StrongRef<View>::adopt(static_cast<View*>(view));
}

void setRenderer(id self, SEL, id renderer) {
  OVParameterView* view = viewOf(self);
  objc_retain(renderer);
  objc_release(std::exchange(view->renderer, renderer));

  const NSStringAttributes attributes{
      {NSFontAttributeName, NSFont::labelFontOfSize(NSFont::systemFontSize())}};
  const Value keys = objc_send<Value>(renderer, ZZ_SEL("inputKeys"));
  const Value ports = objc_send<Value>(renderer, ZZ_SEL("attributes"));

  // Measuring pass: the widest label sets the width, the rows' heights the height (in single
  // precision, as the sizes are summed on the platform).
  float widest = 0, total = 0;
  {
    AutoreleaseScope pool;
    for (size_t i = 0; i < keys.count(); ++i) {
      const std::string key = keys.objectAtIndex(i).stringValue();
      if (hasPrefix(key, kSkippedInputPrefix)) continue;
      const Value port = ports.objectForKey(key);
      const NSSize size = measure(port.objectForKey(QCPortAttributeNameKey), attributes);
      if (static_cast<float>(size.width) > widest) widest = static_cast<float>(size.width);
      if (port.objectForKey(QCPortAttributeTypeKey).stringValue() == QCPortTypeImage)
        total += static_cast<float>(kImageRowHeight);
      else
        total += static_cast<float>(size.height);
    }
  }
  view->setFrame(NSMakeRect(0, 0, widest * kParameterViewWidthFactor, total));
  double top = view->frame.size.height;

  // Layout pass: rows from the top edge down, in the order of the keys, no gaps.
  AutoreleaseScope pool;
  for (size_t i = 0; i < keys.count(); ++i) {
    const std::string key = keys.objectAtIndex(i).stringValue();
    if (hasPrefix(key, kSkippedInputPrefix)) continue;
    const Value port = ports.objectForKey(key);
    const std::string type = port.objectForKey(QCPortAttributeTypeKey).stringValue();
    if (type == QCPortTypeStructure) continue;
    const Value name = port.objectForKey(QCPortAttributeNameKey);
    const double height =
        type == QCPortTypeImage ? kImageRowHeight : std::trunc(measure(name, attributes).height);

    StrongRef<NSContainerView> row =
        makeView<NSContainerView>(NSMakeRect(0, 0, kParameterRowWidth, height));
    if (!row) continue;  // the row cannot be made: skipped, and top stays
    StrongRef<NSTextField> label =
        makeView<NSTextField>(NSMakeRect(0, 0, kParameterLabelWidth, height));
    if (label) {
      label->setStringValue(name.stringValue());
      label->setEditable(false);
      label->setSelectable(false);
      label->setDrawsBackground(false);
      label->setBordered(false);
      label->setBezeled(false);
      label->setAlignment(NSRightTextAlignment);
      row->addSubview(label.get());
    }
    // Flexible top margin: the row keeps its distance from the view's bottom edge.
    row->setAutoresizingMask(NSViewMaxYMargin);
    const double rowTop = std::trunc(top);
    row->setFrame(NSMakeRect(0, rowTop - height, kParameterRowWidth, height));
    view->addSubview(row.get());
    top = rowTop - height;
  }
}

id rendererOf(id self, SEL) { return viewOf(self)->renderer; }

void setup(Class cls) {
  class_addMethod(cls, sel_registerName("initWithFrame:"), imp_cast(&initWithFrame), "@@:{NSRect}");
  class_addMethod(cls, sel_registerName("setRenderer:"), imp_cast(&setRenderer), "v@:@");
  class_addMethod(cls, sel_registerName("renderer"), imp_cast(&rendererOf), "@@:");
}

const RuntimeClass<OVParameterView> registration("OVParameterView", "NSContainerView", &setup);

}  // namespace

OVParameterView::~OVParameterView() { objc_release(renderer); }
