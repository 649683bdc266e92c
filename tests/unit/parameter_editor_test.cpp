// The parameter editor on the fake backend: which inputs it shows, what each edit writes to the
// renderer and tells the delegate, menus and ranges, image files good and damaged, the labels
// the heads-up look whitens, and that nothing draws where there is no GL.
#include "composition/parameter_view/parameter_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "composition/engine_composition.h"
#include "composition/renderer.h"
#include "platform/fake/fake_window_system.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// A delegate that records what the editor asks and tells it. `filter` unset: it shows all.
struct EditorDelegate : objc_object {
  // Consulted by shouldDisplay with each offered key and its port attribute dictionary; when it is
  // empty every key is answered YES, which is how the table cases get an all-through delegate.
  std::function<bool(const std::string&, const Value&)> filter;
  // Keys in the order the editor offered them; tests clear it before building a new editor so that
  // one attach's questions can be compared against kAllKeys.
  std::vector<std::string> asked;
  id askedBy = nullptr;
  // One entry per didChange call, so a key appearing twice means the editor reported that input
  // twice.
  std::vector<std::string> changes;
  std::vector<Value> valuesWhenTold;  // what the renderer held when the delegate heard of it
  id toldBy = nullptr;
};
// Installed as the display-filter delegate method; the question is recorded before filtering, so
// keys the filter refuses still appear in asked.
BOOL shouldDisplay(id self, SEL, id view, const std::string& key, const Value& attributes) {
  auto* d = static_cast<EditorDelegate*>(self);
  d->asked.push_back(key);
  d->askedBy = view;
  return d->filter ? d->filter(key, attributes) : YES;
}
// Reads the renderer back through the view that reported the change, so valuesWhenTold shows what
// the input held at the moment of notification rather than some later value.
void didChange(id self, SEL, id view, const std::string& key) {
  auto* d = static_cast<EditorDelegate*>(self);
  d->changes.push_back(key);
  d->toldBy = view;
  id renderer = objc_send<id>(view, ZZ_SEL("compositionRenderer"));
  d->valuesWhenTold.push_back(
      objc_send<Value, const std::string&>(renderer, ZZ_SEL("valueForInputKey:"), key));
}
// Adds both delegate selectors to the runtime class; the encodings give the filter a char-sized
// BOOL return and the notification a void return.
void setupDelegate(Class cls) {
  class_addMethod(
      cls, sel_registerName("compositionParameterView:shouldDisplayParameterWithKey:attributes:"),
      imp_cast(&shouldDisplay), "c@:@@@");
  class_addMethod(cls, sel_registerName("compositionParameterView:didChangeParameterWithKey:"),
                  imp_cast(&didChange), "v@:@@");
}
// The runtime class the fixture instantiates with zzNewInstance<EditorDelegate>; setupDelegate is
// handed to it to add the two methods.
const RuntimeClass<EditorDelegate> delegateClass("ParameterEditorTestDelegate", "NSObject",
                                                 &setupDelegate);
// A delegate that answers neither: every input shows and nobody hears of changes.
struct SilentDelegate : objc_object {};
// Registered with no setup function, so its instances answer neither delegate selector.
const RuntimeClass<SilentDelegate> silentClass("ParameterEditorTestSilentDelegate", "NSObject");

// The renderer never draws here, so its context needs nothing behind it.
struct NoDrawingContext : CGLContextObject {
  // Reports success so that code making the context current carries on even though nothing backs
  // it.
  bool makeCurrent() override { return true; }
  void clearCurrent() override {}
  void flushDrawable() override {}
  void changeState(const CGLStateChange&) override {}
};

// Builds one input port dictionary; key, name and type are written after the extras, so they win
// over the same keys passed in extra.
Value port(const char* key, const char* name, const char* type, Value::DictionaryT extra = {}) {
  extra["key"] = Value::string(key);
  extra["name"] = Value::string(name);
  extra["type"] = Value::string(type);
  return Value::dictionary(std::move(extra));
}
// Wraps each double as a real Value; used for the RGBA components of the tint default.
Value reals(std::initializer_list<double> xs) {
  Value::ArrayT out;
  for (double x : xs) out.push_back(Value::real(x));
  return Value::array(std::move(out));
}

// One input of every kind, two image inputs, and the kinds the player's filter hides.
Value compositionPlist() {
  // The order here is the order kAllKeys expects. count ranges 1..10 from 5, palette is a
  // three-item menu starting at 0, step ranges 2..6 starting at 2, tint starts opaque red, and the
  // last two are hidden by their key and by their name.
  Value::ArrayT inputs = {
      port("count", "Count", "Number",
           {{"min", Value::real(1)}, {"max", Value::real(10)}, {"default", Value::real(5)}}),
      port("enabled", "Enabled", "Boolean", {{"default", Value::boolean(false)}}),
      port("palette", "Palette", "Index",
           {{"default", Value::integer(0)},
            {"menuItems", Value::array({Value::string("Dusk"), Value::string("Ocean"),
                                        Value::string("Forest")})}}),
      port(
          "step", "Step", "Index",
          {{"min", Value::integer(2)}, {"max", Value::integer(6)}, {"default", Value::integer(2)}}),
      port("caption", "Caption", "String", {{"default", Value::string("hello")}}),
      port("tint", "Tint", "Color", {{"default", reals({1, 0, 0, 1})}}),
      port("picture", "Picture", "Image"),
      port("backdrop", "Backdrop", "Image"),
      port("layout", "Layout", "Structure"),
      port("_hidden", "Hidden", "Number"),
      port("speed", "_Speed", "Number"),
  };
  // The composition carries no outputs, patches or connections; only its inputs matter to the
  // editor.
  return Value::dictionary({{"inputs", Value::array(std::move(inputs))},
                            {"outputs", Value::array({})},
                            {"patches", Value::array({})},
                            {"connections", Value::array({})}});
}
// Must list the inputs in compositionPlist's order, since tests compare it element by element with
// the rows and with the delegate's questions.
const std::vector<std::string> kAllKeys = {"count",   "enabled", "palette", "step",
                                           "caption", "tint",    "picture", "backdrop",
                                           "layout",  "_hidden", "speed"};

// The player's input filter (underscore key or name, no type, structure): what the parameters
// window will ask of the editor.
bool playerFilter(const std::string& key, const Value& attributes) {
  // An underscore key or an underscore display name each hide an input: _hidden is caught by its
  // key, speed by its name _Speed.
  if (hasPrefix(key, "_")) return false;
  if (hasPrefix(attributes.objectForKey(QCPortAttributeNameKey).stringValue(), "_")) return false;
  const Value type = attributes.objectForKey(QCPortAttributeTypeKey);
  // A port with no type attribute is refused as well as a Structure port, which is what drops
  // layout here.
  return !type.isNull() && !type.isEqual(Value::string(QCPortTypeStructure));
}

// Each test gets a composition decoded from bytes, a renderer on the non-drawing context and a
// recording delegate; the editor is made on demand and TearDown releases everything, editor first.
class ParameterEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The composition is built from serialized binary plist bytes, so it goes through
    // newCompositionFromData's decoding rather than being assembled in memory.
    auto bytes = dataFromPropertyList(compositionPlist(), PropertyListFormat::Binary);
    ASSERT_TRUE(bytes);
    composition = newCompositionFromData(NSData(*bytes));
    // The context is a fixture member, so it is still alive for as long as the renderer given its
    // address.
    renderer = newRenderer(&context, composition);
    ASSERT_NE(renderer, nullptr);
    delegate = zzNewInstance<EditorDelegate>();
  }
  void TearDown() override {
    objc_release(editor);
    objc_release(delegate);
    objc_release(renderer);
    objc_release(composition);
    // Nulled after release so that restart, which runs TearDown then SetUp, leaves no stale
    // pointer behind and a second TearDown has none to release.
    editor = nullptr;
    delegate = nullptr;
    renderer = nullptr;
    composition = nullptr;
  }
  // A fresh renderer at the composition's defaults, and a fresh delegate.
  void restart() {
    // Table-driven tests call this per case so each starts from the composition defaults, not from
    // the previous case's edits.
    TearDown();
    SetUp();
  }

  // The parameters window's order: frame, delegate, renderer.
  QCCompositionParameterView* makeEditor(id withDelegate) {
    // Allocated and initialised by hand with a 300 by 400 frame; the layout test's label checks
    // depend on that 400-point height.
    id view = class_createInstance(objc_getClass("QCCompositionParameterView"));
    view = objc_send<id, NSRect>(view, ZZ_SEL("initWithFrame:"), NSMakeRect(0, 0, 300, 400));
    objc_send<void, id>(view, ZZ_SEL("setDelegate:"), withDelegate);
    // The delegate is set before the renderer because inputs are offered to the delegate when the
    // renderer arrives.
    objc_send<void, id>(view, ZZ_SEL("setCompositionRenderer:"), renderer);
    // Any earlier editor is released first, so makeEditor can be called several times in one test
    // and TearDown still releases only the last.
    objc_release(editor);
    editor = static_cast<QCCompositionParameterView*>(view);
    return editor;
  }
  std::vector<std::string> shownKeys() const {
    std::vector<std::string> keys;
    // One entry per shown input, in the model's row order.
    for (const ParameterRow& row : editor->model.rows()) keys.push_back(row.key);
    return keys;
  }
  size_t rowOf(const std::string& key) const {
    const auto& rows = editor->model.rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].key == key) return i;
    // Returns one past the last row when the key is missing, after recording the failure for that
    // case.
    ADD_FAILURE() << key << " is not shown";
    return rows.size();
  }
  Value input(const std::string& key) {
    // Reads the renderer directly, independent of what the editor displays.
    return objc_send<Value, const std::string&>(renderer, ZZ_SEL("valueForInputKey:"), key);
  }
  bool hasParameters() { return objc_send<BOOL>(editor, ZZ_SEL("hasParameters")); }

  NoDrawingContext context;
  EngineComposition* composition = nullptr;
  EngineRenderer* renderer = nullptr;
  EditorDelegate* delegate = nullptr;
  QCCompositionParameterView* editor = nullptr;
};

// Each case builds a new editor over the same renderer and checks both the shown keys and
// hasParameters, which must be true exactly when at least one row is shown.
TEST_F(ParameterEditor, ShowsWhatTheDelegateLetsThroughInTheRenderersOrder) {
  struct Case {
    const char* name;
    bool useDelegate;  // else no delegate at all
    std::function<bool(const std::string&, const Value&)> filter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no delegate: every input", false, nullptr, kAllKeys},
      {"a delegate that lets all through", true, nullptr, kAllKeys},
      {"the player's filter",
       true,
       &playerFilter,
       {"count", "enabled", "palette", "step", "caption", "tint", "picture", "backdrop"}},
      {"by attributes: numbers only",
       true,
       [](const std::string&, const Value& a) {
         // Keeps _hidden and speed too, since this filter ignores the underscore rules of the
         // player's filter.
         return a.objectForKey(QCPortAttributeTypeKey).stringValue() == QCPortTypeNumber;
       },
       {"count", "_hidden", "speed"}},
      {"nothing", true, [](const std::string&, const Value&) { return false; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->filter = c.filter;
    delegate->asked.clear();
    // With no delegate the editor is given null and no filter is consulted.
    makeEditor(c.useDelegate ? static_cast<id>(delegate) : nullptr);
    EXPECT_EQ(shownKeys(), c.expected);
    EXPECT_EQ(hasParameters(), !c.expected.empty());
    // Only cases with a delegate can check the questions; asked was cleared above, so it covers
    // this editor alone.
    if (c.useDelegate) {
      // Every input is offered once, when the renderer arrives, with the editor as the asker.
      EXPECT_EQ(delegate->asked, kAllKeys);
      EXPECT_EQ(delegate->askedBy, static_cast<id>(editor));
    }
  }
}

// A delegate that implements neither method is treated like no delegate both for display and for
// notification.
TEST_F(ParameterEditor, ADelegateWithoutTheFilterShowsEveryInput) {
  id silent = zzNewInstance<SilentDelegate>();
  makeEditor(silent);
  EXPECT_EQ(shownKeys(), kAllKeys);
  // Edits still reach the renderer; there is nobody to tell.
  EXPECT_TRUE(editor->model.setBoolean(rowOf("enabled"), true));
  EXPECT_TRUE(input("enabled").boolValue());
  // The editor goes before the silent delegate it was given, and is nulled so TearDown does not
  // release it a second time.
  objc_release(editor);
  editor = nullptr;
  objc_release(silent);
}

TEST_F(ParameterEditor, WithoutARendererThereIsNothingToEdit) {
  // Built without makeEditor so no renderer is ever set; it is still stored in the fixture's
  // editor so TearDown releases it.
  id view = class_createInstance(objc_getClass("QCCompositionParameterView"));
  view = objc_send<id, NSRect>(view, ZZ_SEL("initWithFrame:"), NSMakeRect(0, 0, 300, 400));
  editor = static_cast<QCCompositionParameterView*>(view);
  objc_send<void, id>(view, ZZ_SEL("setDelegate:"), delegate);
  EXPECT_FALSE(hasParameters());
  EXPECT_TRUE(delegate->asked.empty());
  // An edit to a row that does not exist returns false.
  EXPECT_FALSE(editor->model.setNumber(0, 3));  // no row 0: nothing written, nothing told
  EXPECT_TRUE(delegate->changes.empty());
}

// Each case restarts from the defaults: count 5, enabled false, palette 0, step 2, caption hello,
// tint opaque red. A null expected value means the edit must return false, leave the input equal
// to what it was and tell the delegate nothing.
TEST_F(ParameterEditor, EachEditWritesTheRendererAndTellsTheDelegateOnce) {
  using Edit = std::function<bool(ParameterEditorModel&, size_t)>;
  struct Case {
    const char* name;
    const char* key;
    Edit edit;
    Value expected;  // the input afterwards; null: as it was
  };
  // Ranges clamp rather than refuse: count 50 becomes 10 and -3 becomes 1, palette 9 becomes the
  // last item 2, step 100 becomes 6, and tint (2, -1, 0.5, 1) becomes (1, 0, 0.5, 1). Palette -1,
  // step 0, NaN, a value equal to the current one and a string written to a number row all leave
  // the input as it was.
  const Case cases[] = {
      {"boolean on", "enabled", [](auto& m, size_t r) { return m.setBoolean(r, true); },
       Value::boolean(true)},
      {"boolean to what it is", "enabled", [](auto& m, size_t r) { return m.setBoolean(r, false); },
       Value()},
      {"number inside the range", "count", [](auto& m, size_t r) { return m.setNumber(r, 7.5); },
       Value::real(7.5)},
      {"number above max", "count", [](auto& m, size_t r) { return m.setNumber(r, 50); },
       Value::real(10)},
      {"number below min", "count", [](auto& m, size_t r) { return m.setNumber(r, -3); },
       Value::real(1)},
      {"number at max exactly", "count", [](auto& m, size_t r) { return m.setNumber(r, 10); },
       Value::real(10)},
      {"number NaN", "count", [](auto& m, size_t r) { return m.setNumber(r, NAN); }, Value()},
      {"number to what it is", "count", [](auto& m, size_t r) { return m.setNumber(r, 5); },
       Value()},
      {"menu item", "palette", [](auto& m, size_t r) { return m.setIndex(r, 2); },
       Value::integer(2)},
      {"past the last menu item", "palette", [](auto& m, size_t r) { return m.setIndex(r, 9); },
       Value::integer(2)},
      {"before the first menu item", "palette", [](auto& m, size_t r) { return m.setIndex(r, -1); },
       Value()},
      {"stepper inside", "step", [](auto& m, size_t r) { return m.setIndex(r, 4); },
       Value::integer(4)},
      {"stepper above max", "step", [](auto& m, size_t r) { return m.setIndex(r, 100); },
       Value::integer(6)},
      {"stepper below min", "step", [](auto& m, size_t r) { return m.setIndex(r, 0); }, Value()},
      {"string", "caption", [](auto& m, size_t r) { return m.setString(r, "h\xC3\xA9llo"); },
       Value::string("h\xC3\xA9llo")},
      {"string emptied", "caption", [](auto& m, size_t r) { return m.setString(r, ""); },
       Value::string("")},
      {"colour with alpha", "tint",
       [](auto& m, size_t r) {
         return m.setColor(r, {0.25, 0.5, 0.75, 0.5});
       },
       Value::color({0.25, 0.5, 0.75, 0.5})},
      {"colour out of range", "tint",
       [](auto& m, size_t r) {
         return m.setColor(r, {2, -1, 0.5, 1});
       },
       Value::color({1, 0, 0.5, 1})},
      {"wrong editor for the row", "count", [](auto& m, size_t r) { return m.setString(r, "7"); },
       Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    makeEditor(delegate);
    const Value before = input(c.key);
    // rowOf runs against this case's fresh editor, since restart replaced the rows.
    const bool changed = c.edit(editor->model, rowOf(c.key));
    const bool expectChange = !c.expected.isNull();
    EXPECT_EQ(changed, expectChange);
    EXPECT_EQ(input(c.key), expectChange ? c.expected : before) << input(c.key).description();
    if (expectChange) {
      // ASSERT ends the case if the delegate heard nothing, since front() below would read an
      // empty vector.
      ASSERT_EQ(delegate->changes, std::vector<std::string>{c.key});
      EXPECT_EQ(delegate->toldBy, static_cast<id>(editor));
      // The delegate reads the new value when it hears of it (the player saves it then).
      EXPECT_EQ(delegate->valuesWhenTold.front(), c.expected);
    } else {
      EXPECT_TRUE(delegate->changes.empty());
    }
  }
}

// 5 to 3 changes, 3 to 3 does not, 3 to 4 changes again, so the delegate hears count twice, not
// three times.
TEST_F(ParameterEditor, RepeatingAnEditIsOneChange) {
  makeEditor(delegate);
  const size_t row = rowOf("count");
  EXPECT_TRUE(editor->model.setNumber(row, 3));
  EXPECT_FALSE(editor->model.setNumber(row, 3));
  EXPECT_TRUE(editor->model.setNumber(row, 4));
  EXPECT_EQ(delegate->changes, (std::vector<std::string>{"count", "count"}));
}

// An Index row takes menuItems when the attributes have them; with none its menu is empty and it
// carries min and max instead, as step's 2..6 shows.
TEST_F(ParameterEditor, IndexRowsTakeTheirMenuOrRangeFromTheAttributes) {
  delegate->filter = &playerFilter;
  makeEditor(delegate);
  const ParameterRow& palette = editor->model.rows()[rowOf("palette")];
  EXPECT_EQ(palette.kind, ParameterKind::Index);
  EXPECT_EQ(palette.menuItems, (std::vector<std::string>{"Dusk", "Ocean", "Forest"}));
  const ParameterRow& step = editor->model.rows()[rowOf("step")];
  EXPECT_TRUE(step.menuItems.empty());  // a stepper
  EXPECT_EQ(step.minimum, 2.0);
  EXPECT_EQ(step.maximum, 6.0);
  const ParameterRow& count = editor->model.rows()[rowOf("count")];
  EXPECT_EQ(count.kind, ParameterKind::Number);
  EXPECT_EQ(count.minimum, 1.0);
  EXPECT_EQ(count.maximum, 10.0);
}

// parameterKindForType takes the type Value itself: Structure, a near-miss string that only starts
// with a known type name, a null Value and a non-string all map to Other.
TEST(ParameterEditorKinds, EachPortTypeGetsItsEditor) {
  struct Case {
    Value type;
    ParameterKind expected;
  };
  const Case cases[] = {
      {Value::string(QCPortTypeBoolean), ParameterKind::Boolean},
      {Value::string(QCPortTypeIndex), ParameterKind::Index},
      {Value::string(QCPortTypeNumber), ParameterKind::Number},
      {Value::string(QCPortTypeString), ParameterKind::String},
      {Value::string(QCPortTypeColor), ParameterKind::Color},
      {Value::string(QCPortTypeImage), ParameterKind::Image},
      {Value::string(QCPortTypeStructure), ParameterKind::Other},
      {Value::string("QCPortTypeNumberish"), ParameterKind::Other},
      {Value(), ParameterKind::Other},
      {Value::integer(3), ParameterKind::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.description());
    EXPECT_EQ(parameterKindForType(c.type), c.expected);
  }
}

TEST_F(ParameterEditor, ImageFilesThatAreNoPictureLeaveTheInputAsItWas) {
  TempDir dir;
  // A 2 by 1 RGBA image, eight bytes; the second pixel's alpha is 128, so a successful load must
  // carry alpha through the file.
  ImageData picture{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  NSData(*pngDataFromImage(picture)).writeToFile(dir / "good.png");
  NSData(*TIFFRepresentation(picture)).writeToFile(dir / "good.tiff");
  // Begins with the PNG signature but continues with text, so only the data after the signature is
  // wrong.
  writeFile(dir / "damaged.png", "\x89PNG\r\n\x1a\n but then nothing a decoder wants");
  writeFile(dir / "empty.png", "");
  // A directory with an image name, so the path exists but cannot be read as a file.
  std::filesystem::create_directories(dir / "folder.png");
  struct Case {
    const char* name;
    std::string file;
    bool taken;
  };
  const Case cases[] = {
      {"a PNG", "good.png", true},
      {"a TIFF", "good.tiff", true},
      {"damaged bytes", "damaged.png", false},
      {"an empty file", "empty.png", false},
      {"no such file", "missing.png", false},
      {"a folder", "folder.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    makeEditor(delegate);
    const size_t row = rowOf("picture");
    const Value before = input("picture");
    EXPECT_EQ(editor->model.setImageFromFile(row, dir / c.file), c.taken);
    const ParameterRow& r = editor->model.rows()[row];
    // imagePath is set to the attempted path whether or not the load succeeds.
    EXPECT_EQ(r.imagePath, dir / c.file);  // the path field shows what was tried
    if (c.taken) {
      EXPECT_EQ(input("picture"), Value::image(picture));
      EXPECT_TRUE(r.message.empty()) << r.message;
      EXPECT_EQ(delegate->changes, std::vector<std::string>{"picture"});
    } else {
      EXPECT_EQ(input("picture"), before);
      EXPECT_TRUE(delegate->changes.empty());
      // A short message naming the file, not the whole path.
      EXPECT_EQ(r.message.rfind(c.file + ": ", 0), 0u) << r.message;
      EXPECT_EQ(r.message.find(dir.path()), std::string::npos) << r.message;
    }
  }
}

// Three phases on the same renderer: one image row shown, two image rows shown, then none.
TEST_F(ParameterEditor, ADroppedFileGoesToTheOnlyImageRowOrTheOneUnderThePointer) {
  TempDir dir;
  ImageData picture{1, 1, {10, 20, 30, 255}};
  NSData(*pngDataFromImage(picture)).writeToFile(dir / "p.png");
  writeFile(dir / "bad.png", "not a picture");
  // Each drag offers generic and copy; the editor answers copy when it can take the drop and none
  // otherwise.
  const NSDraggingInfo good{NSDragOperationGeneric | NSDragOperationCopy, {dir / "p.png"}};
  const NSDraggingInfo bad{NSDragOperationGeneric | NSDragOperationCopy, {dir / "bad.png"}};
  // A drag that carries no file names, so there is nothing to load.
  const NSDraggingInfo none{NSDragOperationGeneric | NSDragOperationCopy, {}};
  auto entered = [&](const NSDraggingInfo& info) {
    return objc_send<uint64_t, const NSDraggingInfo*>(editor, ZZ_SEL("draggingEntered:"), &info);
  };
  auto perform = [&](const NSDraggingInfo& info) {
    return objc_send<BOOL, const NSDraggingInfo*>(editor, ZZ_SEL("performDragOperation:"), &info);
  };

  // Only "picture" shown among the images: a drop anywhere is for it.
  delegate->filter = [](const std::string& key, const Value& a) {
    return key != "backdrop" && playerFilter(key, a);
  };
  makeEditor(delegate);
  EXPECT_EQ(editor->draggedTypes, std::vector<std::string>{NSFilenamesPboardType});
  EXPECT_EQ(entered(good), static_cast<uint64_t>(NSDragOperationCopy));
  EXPECT_EQ(entered(none), static_cast<uint64_t>(NSDragOperationNone));
  // A file that fails to load refuses the drop, sets the row's message and tells the delegate
  // nothing; the good drop that follows clears that message.
  EXPECT_FALSE(perform(bad));
  EXPECT_FALSE(editor->model.rows()[rowOf("picture")].message.empty());
  EXPECT_TRUE(delegate->changes.empty());
  EXPECT_TRUE(perform(good));
  EXPECT_EQ(input("picture"), Value::image(picture));
  EXPECT_TRUE(editor->model.rows()[rowOf("picture")].message.empty());
  EXPECT_EQ(delegate->changes, std::vector<std::string>{"picture"});

  // Two image rows: the pointer's row decides; elsewhere the drop is refused.
  delegate->filter = &playerFilter;
  makeEditor(delegate);
  const ParameterEditorModel& m = editor->model;
  // The test expects a point 10 past each image row's top to fall within that row.
  const double pictureMiddle = m.rowTop(rowOf("picture")) + 10;
  const double backdropMiddle = m.rowTop(rowOf("backdrop")) + 10;
  EXPECT_EQ(m.imageRowForDrop(pictureMiddle), rowOf("picture"));
  EXPECT_EQ(m.imageRowForDrop(backdropMiddle), rowOf("backdrop"));
  // A point inside a non-image row, or no point at all, picks no row.
  EXPECT_EQ(m.imageRowForDrop(m.rowTop(rowOf("count")) + 1), std::nullopt);
  EXPECT_EQ(m.imageRowForDrop(std::nullopt), std::nullopt);
  // Outside a window there is no pointer position, and with two image rows that leaves no target,
  // so the drop fails.
  EXPECT_FALSE(perform(good));  // not in a window: no pointer to say which

  // No image row shown: a file drag is not accepted at all.
  delegate->filter = [](const std::string&, const Value& a) {
    return a.objectForKey(QCPortAttributeTypeKey).stringValue() == QCPortTypeNumber;
  };
  makeEditor(delegate);
  EXPECT_EQ(entered(good), static_cast<uint64_t>(NSDragOperationNone));
}

TEST_F(ParameterEditor, RowsStackFromTheTopAndTheirLabelsSitBesideThem) {
  delegate->filter = &playerFilter;
  makeEditor(delegate);
  const ParameterEditorModel& m = editor->model;
  ASSERT_GE(m.rows().size(), 2u);
  for (size_t i = 0; i < m.rows().size(); ++i) {
    SCOPED_TRACE(m.rows()[i].key);
    const double top = m.rowTop(i);
    // rowHeight depends only on the row's kind, so rows of different kinds stack at different
    // pitches.
    const double height = ParameterLayout::rowHeight(m.rows()[i].kind);
    // The first and last point of the row belong to it; the next point to the next row.
    EXPECT_EQ(m.rowAt(top), i);
    EXPECT_EQ(m.rowAt(top + height - 0.5), i);
    if (i + 1 < m.rows().size()) {
      EXPECT_EQ(m.rowAt(top + height), i + 1);
    }
    // Bottom-left coordinates: the label is inside the editor and lower for later rows.
    const NSRect label = m.rows()[i].label->frame;
    // The frame is 400 high and rows are measured down from its top, so in bottom-left coordinates
    // a row occupies y from 400 - top - height to 400 - top, and its label must lie within that
    // band.
    EXPECT_GE(label.origin.y, 0);
    EXPECT_LE(label.origin.y + label.size.height, 400 - top);
    EXPECT_GE(label.origin.y, 400 - top - height);
  }
  // A point inside the top margin and the point at contentHeight lie outside every row.
  EXPECT_EQ(m.rowAt(ParameterLayout::kMargin - 1), std::nullopt);
  EXPECT_EQ(m.rowAt(m.contentHeight()), std::nullopt);
  // A taller editor moves the labels up with its top.
  const double before = m.rows()[0].label->frame.origin.y;
  // Growing the frame from 400 to 500 keeps rows at the same distance from the top, so in
  // bottom-left coordinates each label's y rises by 100.
  objc_send<void, NSRect>(editor, ZZ_SEL("setFrame:"), NSMakeRect(0, 0, 300, 500));
  EXPECT_EQ(m.rows()[0].label->frame.origin.y, before + 100);
}

TEST_F(ParameterEditor, LabelsAreStaticTextFieldsWhoseColourIsTheRowsLabelColour) {
  delegate->filter = &playerFilter;
  makeEditor(delegate);
  const auto& rows = editor->model.rows();
  const std::vector<NSView*>& subviews = editor->subviews();
  // The labels are the only subviews, one per row.
  ASSERT_EQ(subviews.size(), rows.size());
  const std::vector<std::string> names = {"Count",   "Enabled", "Palette", "Step",
                                          "Caption", "Tint",    "Picture", "Backdrop"};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].key);
    // Exactly NSTextField, not a subclass: the heads-up look's colour walk looks for that class.
    EXPECT_EQ(object_getClass(subviews[i]), objc_getClass("NSTextField"));
    auto* field = static_cast<NSTextField*>(subviews[i]);
    EXPECT_FALSE(field->isEditable());
    EXPECT_EQ(field->stringValue(), names[i]);
    EXPECT_EQ(rows[i].label, field);  // what the drawing reads the text and its colour from
  }
  // The heads-up look: the parameters window whitens every static text field it finds.
  for (NSView* view : subviews)
    if (object_getClass(view) == objc_getClass("NSTextField") &&
        !static_cast<NSTextField*>(view)->isEditable())
      static_cast<NSTextField*>(view)->setTextColor({1, 1, 1, 1});
  for (const ParameterRow& row : rows) EXPECT_EQ(row.label->textColor(), (ColorRGBA{1, 1, 1, 1}));
}

// Setting the same renderer again with a filter that keeps only tint rebuilds the rows but keeps
// all eleven label fields: the first is reused for Tint and the rest are emptied.
TEST_F(ParameterEditor, AnotherRendererReusesTheLabels) {
  makeEditor(delegate);
  ASSERT_EQ(editor->subviews().size(), kAllKeys.size());
  delegate->filter = [](const std::string& key, const Value&) { return key == "tint"; };
  objc_send<void, id>(editor, ZZ_SEL("setCompositionRenderer:"), renderer);
  ASSERT_EQ(editor->model.rows().size(), 1u);
  EXPECT_EQ(editor->subviews().size(), kAllKeys.size());
  EXPECT_EQ(editor->model.rows()[0].label, editor->subviews()[0]);
  EXPECT_EQ(editor->model.rows()[0].label->stringValue(), "Tint");
  // The labels no row uses any more show nothing.
  for (size_t i = 1; i < editor->subviews().size(); ++i)
    EXPECT_EQ(static_cast<NSTextField*>(editor->subviews()[i])->stringValue(), "");
}

TEST_F(ParameterEditor, TheBackgroundSettingPicksTheLook) {
  makeEditor(delegate);
  // A new editor draws its background until setDrawsBackground says otherwise.
  EXPECT_TRUE(objc_send<BOOL>(editor, ZZ_SEL("drawsBackground")));
  objc_send<void, BOOL>(editor, ZZ_SEL("setDrawsBackground:"), NO);
  EXPECT_FALSE(objc_send<BOOL>(editor, ZZ_SEL("drawsBackground")));
}

TEST_F(ParameterEditor, NothingDrawsOrTicksWhereTheContextsHaveNoGL) {
  // The fake window system's contexts have no GL, so after moving into a window the editor records
  // cannotDraw and keeps no context.
  installFakeWindowSystem();
  makeEditor(delegate);
  NSWindow* window =
      NSWindow::initWithContentRect(NSMakeRect(0, 0, 300, 400), NSTitledWindowMask, 2, true);
  ASSERT_NE(window, nullptr);
  window->setContentView(editor);
  window->makeKeyAndOrderFront(nullptr);
  NSRunLoop::mainRunLoop()->runPending();
  // Sent directly so the editor's setup for its new window runs in this test.
  objc_send(editor, ZZ_SEL("viewDidMoveToWindow"));
  EXPECT_TRUE(editor->cannotDraw);
  EXPECT_EQ(editor->glContext, nullptr);
  // Events reach a view that cannot draw without harm, and start nothing either.
  struct Delivery {
    const char* selector;
    int type;
  };
  for (const Delivery& d :
       {Delivery{"mouseDown:", NSEventTypeLeftMouseDown},
        Delivery{"mouseUp:", NSEventTypeLeftMouseUp}, Delivery{"keyDown:", NSEventTypeKeyDown}}) {
    EventData data;
    data.type = d.type;
    data.characters = "x";
    NSEvent* event = NSEvent::eventWithData(data);
    objc_send<void, id>(editor, sel_registerName(d.selector), event);
    objc_release(event);
  }
  EXPECT_GT(NSRunLoop::mainRunLoop()->runPending(), 1.0);  // no redraw timer of the editor's
  // Editing still works without drawing.
  EXPECT_TRUE(editor->model.setString(rowOf("caption"), "still edits"));
  window->setContentView(nullptr);
  objc_release(window);
}

// The longer side is scaled down to maxSide and the other in proportion: 512x128 at 128 gives
// 0.25, so 128x32; 100x1000 gives 0.128, and 12.8 rounds to 13. A maxSide of 0 or an empty picture
// gives an empty image.
TEST(ParameterEditorThumbnail, LargePicturesShrinkToFitKeepingTheirShape) {
  auto solid = [](int w, int h) {
    ImageData image{w, h, {}};
    // Every pixel gets the same four RGBA bytes.
    for (int i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), {200, 100, 50, 255});
    return image;
  };
  struct Case {
    const char* name;
    int width, height, maxSide;
    int expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {"smaller: as it is", 40, 20, 128, 40, 20}, {"exactly the limit", 128, 64, 128, 128, 64},
      {"wide", 512, 128, 128, 128, 32},           {"tall", 100, 1000, 128, 13, 128},
      {"a line", 1000, 1, 128, 128, 1},           {"no limit: nothing", 4, 4, 0, 0, 0},
      {"empty picture", 0, 0, 128, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageData small = thumbnailImage(solid(c.width, c.height), c.maxSide);
    EXPECT_EQ(small.width, c.expectedWidth);
    EXPECT_EQ(small.height, c.expectedHeight);
    // Four bytes per pixel in the result, so 128x32 must hold 16384 bytes.
    EXPECT_EQ(small.rgba.size(), static_cast<size_t>(c.expectedWidth) * c.expectedHeight * 4);
    if (!small.rgba.empty()) {
      EXPECT_EQ(small.rgba[0], 200);  // averaging keeps a flat colour
    }
  }
  // An image whose pixels do not match its size is refused rather than read past its end.
  EXPECT_TRUE(thumbnailImage(ImageData{300, 300, {1, 2, 3, 4}}, 128).rgba.empty());
}

}  // namespace
