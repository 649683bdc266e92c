// OVParameterView on the fake font metrics (10 points a character, a line height per case):
// the view's size from the labels, the rows from the top down, and the renderer it holds.
#include "views/parameter_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/composition.h"
#include "platform/fake/fake_font.h"

namespace {

// A stand-in renderer that lists inputs from a table.
struct ListedRenderer : objc_object {
  Value keys;
  Value attributes;
};
// Both methods return the stored Values unchanged, so each test controls exactly which keys and
// attributes the view sees.
Value listedKeys(id self, SEL) { return static_cast<ListedRenderer*>(self)->keys; }
Value listedAttributes(id self, SEL) { return static_cast<ListedRenderer*>(self)->attributes; }
const RuntimeClass<ListedRenderer> listedRendererClass(
    "ParameterViewTestRenderer", "NSObject", [](Class cls) {
      class_addMethod(cls, sel_registerName("inputKeys"), imp_cast(&listedKeys), "@@:");
      class_addMethod(cls, sel_registerName("attributes"), imp_cast(&listedAttributes), "@@:");
    });

struct Input {
  const char* key;
  const char* type;  // null: the input has no attributes at all
  const char* name;  // null: no display name
};

// Every key is listed, but only inputs with a type get an attributes entry, and that entry has a
// name only when one is given; bare inputs are absent from the attributes dictionary altogether.
StrongRef<ListedRenderer> rendererWith(const std::vector<Input>& inputs) {
  // adopt takes over the reference from zzNewInstance, so the returned StrongRef holds the
  // renderer's only reference.
  auto r = StrongRef<ListedRenderer>::adopt(zzNewInstance<ListedRenderer>());
  Value::ArrayT keys;
  Value::DictionaryT attributes;
  for (const Input& input : inputs) {
    keys.push_back(Value::string(input.key));
    if (input.type == nullptr) continue;
    Value::DictionaryT a{{QCPortAttributeTypeKey, Value::string(input.type)}};
    if (input.name) a[QCPortAttributeNameKey] = Value::string(input.name);
    attributes[input.key] = Value::dictionary(std::move(a));
  }
  r->keys = Value::array(std::move(keys));
  r->attributes = Value::dictionary(std::move(attributes));
  return r;
}

StrongRef<OVParameterView> makeView() {
  id view = class_createInstance(objc_getClass("OVParameterView"));
  // The 5, 5, 10, 10 frame is replaced once a renderer is set; the tests expect the origin at 0, 0
  // afterwards.
  view = objc_send<id, NSRect>(view, ZZ_SEL("initWithFrame:"), NSMakeRect(5, 5, 10, 10));
  return StrongRef<OVParameterView>::adopt(static_cast<OVParameterView*>(view));
}

void setRenderer(OVParameterView* view, id renderer) {
  objc_send<void, id>(view, ZZ_SEL("setRenderer:"), renderer);
}

// Installs fake font metrics for one scope, then puts back what was there.
class ScopedFonts {
 public:
  // Ten points per character at the given line height; the current provider is saved before
  // switching so the destructor can put it back.
  explicit ScopedFonts(double lineHeight)
      : fonts(10, lineHeight), previous_(currentFontMetricsProvider()) {
    setFontMetricsProvider(&fonts);
  }
  ~ScopedFonts() { setFontMetricsProvider(previous_); }
  FakeFontProvider fonts;

 private:
  FontMetricsProvider* previous_;
};

// Heights sum each measured label: the image row's 64 plus the number's 17 give 81, and three
// labels at 17.4 give 52.2. Keys starting _protocolInput get no row and are not measured, while a
// structure is measured without a row. Rows stack from the top in bottom-left coordinates, so the
// first subview has the largest y.
TEST(ParameterView, SizeAndRowsFollowTheLabels) {
  struct Row {
    double y, height;
    std::string label;
  };
  struct Case {
    const char* name;
    double lineHeight;
    std::vector<Input> inputs;
    NSSize viewSize;
    std::vector<Row> rows;  // from the first subview on
  };
  const Case cases[] = {
      {"only protocol inputs",
       17,
       {{"_protocolInput_NSWindow", QCPortTypeStructure, "Window"},
        {"_protocolInput_NSApplication", QCPortTypeStructure, "Application"},
        {"_protocolInputOfItsOwn", QCPortTypeNumber, "Prefixed"}},
       {0, 0},
       {}},
      {"an image, then a number",
       17,
       {{"photo", QCPortTypeImage, "Sixchr"}, {"speed", QCPortTypeNumber, "Eightchr"}},
       {200, 81},
       {{17, 64, "Sixchr"}, {0, 17, "Eightchr"}}},
      {"a structure is measured but gets no row",
       17,
       {{"shape", QCPortTypeStructure, "Shape"}, {"speed", QCPortTypeNumber, "Speed"}},
       {125, 34},
       {{17, 17, "Speed"}}},
      {"fractional label heights",
       17.4,
       {{"a", QCPortTypeNumber, "a"},
        {"b", QCPortTypeNumber, "bb"},
        {"c", QCPortTypeString, "ccc"}},
       {75, 52.2},
       {{35, 17, "a"}, {18, 17, "bb"}, {1, 17, "ccc"}}},
      {"inputs without a name or attributes measure nothing",
       17,
       {{"nameless", QCPortTypeNumber, nullptr},
        {"bare", nullptr, nullptr},
        {"speed", QCPortTypeNumber, "Eightchr"}},
       {200, 17},
       {{17, 0, ""}, {17, 0, ""}, {0, 17, "Eightchr"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFonts scoped(c.lineHeight);
    StrongRef<OVParameterView> view = makeView();
    StrongRef<ListedRenderer> renderer = rendererWith(c.inputs);
    setRenderer(view.get(), renderer.get());

    // Setting a renderer moves the frame to the origin whatever it was before.
    EXPECT_EQ(view->frame.origin, (NSPoint{0, 0}));
    // Summed in single precision, as the platform does.
    EXPECT_NEAR(view->frame.size.width, c.viewSize.width, 1e-4);
    EXPECT_NEAR(view->frame.size.height, c.viewSize.height, 1e-4);
    ASSERT_EQ(view->subviews().size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      // Each row is a 320-wide container holding a single label in its left 160 points.
      auto* row = dynamic_cast<NSContainerView*>(view->subviews()[i]);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->frame, NSMakeRect(0, c.rows[i].y, 320, c.rows[i].height));
      // NSViewMaxYMargin gives the row a flexible top margin, so it keeps its distance from the
      // view's bottom when the view resizes.
      EXPECT_EQ(row->autoresizingMask(), NSViewMaxYMargin);
      ASSERT_EQ(row->subviews().size(), 1u);
      auto* label = dynamic_cast<NSTextField*>(row->subviews()[0]);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->frame, NSMakeRect(0, 0, 160, c.rows[i].height));
      EXPECT_EQ(label->stringValue(), c.rows[i].label);
      EXPECT_FALSE(label->isEditable());
      EXPECT_FALSE(label->isSelectable());
      EXPECT_FALSE(label->drawsBackground());
      EXPECT_FALSE(label->isBordered());
      EXPECT_FALSE(label->isBezeled());
      EXPECT_EQ(label->alignment(), NSRightTextAlignment);
    }
    // Every label is measured in the system-size label font; when no row is made nothing is
    // measured at all.
    for (const NSFont& font : scoped.fonts.fontsMeasured())
      EXPECT_EQ(font, NSFont::labelFontOfSize(NSFont::systemFontSize()));
    if (c.rows.empty()) {
      EXPECT_TRUE(scoped.fonts.fontsMeasured().empty());
    }
  }
}

// The second renderer's two rows are added after the first's: the view becomes 34 high, the new
// rows stack at y 17 and 0, and the first row stays at y 0 instead of moving up.
TEST(ParameterView, ASecondRendererAddsRowsAndEarlierOnesKeepTheirDistanceFromTheBottom) {
  ScopedFonts scoped(17);
  StrongRef<OVParameterView> view = makeView();
  StrongRef<ListedRenderer> first = rendererWith({{"speed", QCPortTypeNumber, "Speed"}});
  StrongRef<ListedRenderer> second =
      rendererWith({{"a", QCPortTypeNumber, "A"}, {"b", QCPortTypeNumber, "B"}});
  setRenderer(view.get(), first.get());
  setRenderer(view.get(), second.get());

  EXPECT_EQ(view->frame, NSMakeRect(0, 0, 25, 34));
  ASSERT_EQ(view->subviews().size(), 3u);
  EXPECT_EQ(view->subviews()[0]->frame, NSMakeRect(0, 0, 320, 17));
  EXPECT_EQ(view->subviews()[1]->frame, NSMakeRect(0, 17, 320, 17));
  EXPECT_EQ(view->subviews()[2]->frame, NSMakeRect(0, 0, 320, 17));
}

// The test's StrongRef holds one reference, so a count of 2 means the view holds exactly one more.
TEST(ParameterView, HoldsOneReferenceToItsRendererUntilItGoes) {
  ScopedFonts scoped(17);
  StrongRef<ListedRenderer> first = rendererWith({});
  StrongRef<ListedRenderer> second = rendererWith({});
  StrongRef<OVParameterView> view = makeView();

  setRenderer(view.get(), first.get());
  EXPECT_EQ(first->retainCount.load(), 2);
  // The same renderer again: taken before it is given up, so it never drops to nothing.
  setRenderer(view.get(), first.get());
  EXPECT_EQ(first->retainCount.load(), 2);
  EXPECT_EQ(objc_send<id>(view.get(), ZZ_SEL("renderer")), first.get());

  setRenderer(view.get(), second.get());
  EXPECT_EQ(first->retainCount.load(), 1);
  EXPECT_EQ(second->retainCount.load(), 2);

  // Destroying the view gives up its reference, leaving only the test's own.
  view.reset();
  EXPECT_EQ(second->retainCount.load(), 1);
}

}  // namespace
