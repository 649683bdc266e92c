// Mouse, Keyboard, Structure Member, Structure Maker and Text as a composition sees them: state
// carried across the frames that bring events, members found by key paths, structures rebuilt
// only on change, and text drawn by FreeType into images that stay the same object while
// nothing changes.
#include <optional>

#include "composition/event_types.h"
#include "composition/graph.h"
#include "render_harness.h"

namespace {

using engine_testing::pixelAt;
using engine_testing::Stage;

// Short helper for string Values, used throughout the tables below.
Value str(const char* s) { return Value::string(s); }
// A connection runs between "patch.port" endpoints or a bare published key; "p.x" to "x" links
// patch p's output x to the published output x.
Value conn(const std::string& from, const std::string& to) {
  return Value::dictionary({{"from", Value::string(from)}, {"to", Value::string(to)}});
}
// The "default" entry is left out entirely when no default is given, rather than stored as null.
Value port(const std::string& key, const char* type, Value defaultValue = {}) {
  Value::DictionaryT d{{"key", Value::string(key)}, {"type", str(type)}};
  if (!defaultValue.isNull()) d["default"] = defaultValue;
  return Value::dictionary(std::move(d));
}
// A null settings Value leaves the "settings" key out, which the settings test relies on for its
// "without" cases.
Value patchEntry(const std::string& id, const char* cls, Value settings = {}) {
  Value::DictionaryT d{{"id", Value::string(id)}, {"class", str(cls)}};
  if (!settings.isNull()) d["settings"] = settings;
  return Value::dictionary(std::move(d));
}
// The top-level dictionary a Stage accepts: published inputs, published outputs, patches and
// connections, each an array.
Value composition(Value::ArrayT inputs, Value::ArrayT outputs, Value::ArrayT patches,
                  Value::ArrayT connections) {
  return Value::dictionary({{"inputs", Value::array(std::move(inputs))},
                            {"outputs", Value::array(std::move(outputs))},
                            {"patches", Value::array(std::move(patches))},
                            {"connections", Value::array(std::move(connections))}});
}
// One patch with each of the named outputs published under the same key.
Value publishing(const char* cls, Value settings,
                 std::vector<std::pair<std::string, const char*>> outputs) {
  // For {{"x", "Number"}} this makes an output port "x" and the connection "p.x" to "x", so each
  // output of patch p can be read by its own name.
  Value::ArrayT ports, links;
  for (auto& [key, type] : outputs) {
    ports.push_back(port(key, type));
    links.push_back(conn("p." + key, key));
  }
  return composition({}, std::move(ports), {patchEntry("p", cls, std::move(settings))},
                     std::move(links));
}

// The renderer arguments of one frame: the mouse location and, when there is one, the event.
MutableDictionary frameArguments(NSPoint mouse, const std::optional<EventData>& event) {
  // The mouse location goes into every frame; the event key is set only when there is an event.
  MutableDictionary arguments;
  arguments.setObject(Value::point(mouse), "QCRuntimeMouseLocationKey");
  if (event) arguments.setObject(Value::event(*event), "QCRuntimeEventKey");
  return arguments;
}

// Turns an array Value into strings so that a whole list of held keys compares with one EXPECT_EQ.
std::vector<std::string> strings(const Value& array) {
  std::vector<std::string> out;
  for (size_t i = 0; i < array.count(); ++i) out.push_back(array.objectAtIndex(i).stringValue());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Mouse

TEST(MousePatch, FollowsLocationButtonsAndScrollAcrossFrames) {
  // One stage serves every frame below, so the buttons' state is carried from frame to frame as in
  // a running player.
  Stage stage(publishing("Mouse", {},
                         {{"x", "Number"},
                          {"y", "Number"},
                          {"leftButton", "Boolean"},
                          {"rightButton", "Boolean"},
                          {"scrollX", "Number"},
                          {"scrollY", "Number"},
                          {"clicked", "Boolean"}}));
  ASSERT_TRUE(stage.ok()) << stage.error();
  struct Frame {
    const char* name;
    int event;  // 0: the frame carries none
    NSPoint location;
    double deltaX, deltaY;  // carried by the event
    double scrollX, scrollY;
    bool left, right, clicked;
  };
  // Deltas arrive on every event but show as scroll only on the scroll-wheel frame, 1.5 and -2
  // here, and drop back to 0 on the next frame; clicked is true only on the frame with the left
  // button's down event.
  const Frame frames[] = {
      {"before any event", 0, {0.25, 0.75}, 0, 0, 0, 0, false, false, false},
      {"left down", NSEventTypeLeftMouseDown, {0.3, 0.7}, 0, 0, 0, 0, true, false, true},
      {"left dragged", NSEventTypeLeftMouseDragged, {0.5, 0.5}, 2, 3, 0, 0, true, false, false},
      {"a quiet frame keeps the button", 0, {0.5, 0.5}, 0, 0, 0, 0, true, false, false},
      {"right down while left is held",
       NSEventTypeRightMouseDown,
       {0.5, 0.5},
       0,
       0,
       0,
       0,
       true,
       true,
       false},
      {"left up", NSEventTypeLeftMouseUp, {0.6, 0.4}, 0, 0, 0, 0, false, true, false},
      {"moving is no scroll", NSEventTypeMouseMoved, {0.6, 0.4}, 4, 5, 0, 0, false, true, false},
      {"scroll wheel", NSEventTypeScrollWheel, {0.6, 0.4}, 1.5, -2, 1.5, -2, false, true, false},
      {"scroll lasts one frame", 0, {0.6, 0.4}, 0, 0, 0, 0, false, true, false},
      {"right up", NSEventTypeRightMouseUp, {0.6, 0.4}, 0, 0, 0, 0, false, false, false},
      {"exit leaves buttons alone",
       NSEventTypeMouseExited,
       {1.25, -0.5},
       0,
       0,
       0,
       0,
       false,
       false,
       false},
      {"drag whose down came before we started",
       NSEventTypeLeftMouseDragged,
       {0.1, 0.1},
       0,
       0,
       0,
       0,
       true,
       false,
       false},
      {"right dragged", NSEventTypeRightMouseDragged, {0.1, 0.1}, 0, 0, 0, 0, true, true, false},
  };
  // Every frame renders at time 0, so any change in the outputs comes from the event and the
  // location alone.
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    std::optional<EventData> event;
    // Frames with event 0 carry no event at all, and only those with one get the row's deltas.
    if (f.event) {
      event.emplace();
      event->type = f.event, event->deltaX = f.deltaX, event->deltaY = f.deltaY;
    }
    stage.render(0, frameArguments(f.location, event));
    ASSERT_TRUE(stage.lastResult());
    // The location is reported as given even outside the unit square, as in the exit frame at
    // 1.25, -0.5.
    EXPECT_DOUBLE_EQ(stage.output("x").doubleValue(), f.location.x);
    EXPECT_DOUBLE_EQ(stage.output("y").doubleValue(), f.location.y);
    EXPECT_EQ(stage.output("leftButton").boolValue(), f.left);
    EXPECT_EQ(stage.output("rightButton").boolValue(), f.right);
    EXPECT_EQ(stage.output("clicked").boolValue(), f.clicked);
    EXPECT_DOUBLE_EQ(stage.output("scrollX").doubleValue(), f.scrollX);
    EXPECT_DOUBLE_EQ(stage.output("scrollY").doubleValue(), f.scrollY);
  }
}

// ---------------------------------------------------------------------------------------------
// Keyboard

EventData key(int type, const char* characters, const char* ignoringModifiers, uint16_t keyCode,
              bool repeat = false, uint64_t flags = 0) {
  // Modifier flags and repeat default to none, so most rows need give only type, characters and
  // key code.
  EventData e;
  e.type = type;
  e.modifierFlags = flags;
  e.characters = characters;
  e.charactersIgnoringModifiers = ignoringModifiers;
  e.keyCode = keyCode;
  e.isARepeat = repeat;
  return e;
}

TEST(KeyboardPatch, FollowsTheLastKeyAndTheHeldKeysAcrossFrames) {
  // The "key" setting names the watched key; pressed and isDown follow only that key, while
  // lastKey, keyCode and keysDown follow every key.
  Stage stage(publishing("Keyboard", Value::dictionary({{"key", str("a")}}),
                         {{"lastKey", "String"},
                          {"keyCode", "Number"},
                          {"keysDown", "Structure"},
                          {"pressed", "Boolean"},
                          {"modifiers", "Number"},
                          {"isDown", "Boolean"}}));
  ASSERT_TRUE(stage.ok()) << stage.error();
  // The flag value goes in with the event and is expected back unchanged in modifiers, here
  // 131072.
  constexpr uint64_t shift = 1 << 17;
  struct Frame {
    const char* name;
    std::optional<EventData> event;
    const char* lastKey;
    int keyCode;
    std::vector<std::string> held;
    bool pressed, isDown;
    int64_t modifiers;
  };
  // Held keys keep their order of arrival and are named by their characters, yet a release matches
  // by key code: "b" up with code 11 removes "B"; pressed is true only on a non-repeat down of the
  // watched key, matched ignoring modifiers, so shifted "A" counts.
  const Frame frames[] = {
      {"before any key", {}, "", 0, {}, false, false, 0},
      {"a down", key(NSEventTypeKeyDown, "a", "a", 0), "a", 0, {"a"}, true, true, 0},
      {"a repeats", key(NSEventTypeKeyDown, "a", "a", 0, true), "a", 0, {"a"}, false, true, 0},
      {"a quiet frame", {}, "a", 0, {"a"}, false, true, 0},
      {"shift goes down",
       key(NSEventTypeFlagsChanged, "", "", 56, false, shift),
       "a",
       0,
       {"a"},
       false,
       true,
       shift},
      {"B with shift",
       key(NSEventTypeKeyDown, "B", "b", 11, false, shift),
       "B",
       11,
       {"a", "B"},
       true,
       true,
       shift},
      {"a up",
       key(NSEventTypeKeyUp, "a", "a", 0, false, shift),
       "B",
       11,
       {"B"},
       false,
       false,
       shift},
      {"shift goes up", key(NSEventTypeFlagsChanged, "", "", 56), "B", 11, {"B"}, false, false, 0},
      {"b up though its characters changed",
       key(NSEventTypeKeyUp, "b", "b", 11),
       "B",
       11,
       {},
       false,
       false,
       0},
      {"up of a key never seen down",
       key(NSEventTypeKeyUp, "q", "q", 12),
       "B",
       11,
       {},
       false,
       false,
       0},
      {"shifted A is the watched key",
       key(NSEventTypeKeyDown, "A", "a", 0, false, shift),
       "A",
       0,
       {"A"},
       true,
       true,
       shift},
      {"repeat of a key whose down came before we started",
       key(NSEventTypeKeyDown, "z", "z", 6, true),
       "z",
       6,
       {"A", "z"},
       false,
       true,
       0},
      {"mouse events leave keys alone",
       key(NSEventTypeLeftMouseDown, "", "", 0),
       "z",
       6,
       {"A", "z"},
       false,
       true,
       0},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    stage.render(0, frameArguments({0, 0}, f.event));
    ASSERT_TRUE(stage.lastResult());
    EXPECT_EQ(stage.output("lastKey").stringValue(), f.lastKey);
    EXPECT_EQ(stage.output("keyCode").intValue(), f.keyCode);
    // keysDown is compared as a whole list, so both the keys and their order are checked.
    EXPECT_EQ(strings(stage.output("keysDown")), f.held);
    EXPECT_EQ(stage.output("pressed").boolValue(), f.pressed);
    EXPECT_EQ(stage.output("isDown").boolValue(), f.isDown);
    EXPECT_EQ(stage.output("modifiers").longLongValue(), f.modifiers);
  }
}

// ---------------------------------------------------------------------------------------------
// Settings every class checks when the composition is decoded

TEST(InputPatchSettings, BadSettingsAreReportedWithTheirPlace) {
  // Each class validates its settings while the graph is built, before anything is drawn.
  struct Case {
    const char* name;
    const char* cls;
    Value settings;
    const char* place;  // nullptr: accepted
  };
  const Case cases[] = {
      {"member path", "StructureMember", Value::dictionary({{"keyPath", str("a.0.b")}}), nullptr},
      {"member without path", "StructureMember", {}, nullptr},
      {"member path with an empty step", "StructureMember",
       Value::dictionary({{"keyPath", str("a..b")}}), "p.settings.keyPath"},
      {"member path empty", "StructureMember", Value::dictionary({{"keyPath", str("")}}),
       "p.settings.keyPath"},
      {"member path ending in a dot", "StructureMember",
       Value::dictionary({{"keyPath", str("a.")}}), "p.settings.keyPath"},
      {"member path not a string", "StructureMember",
       Value::dictionary({{"keyPath", Value::integer(3)}}), "p.settings.keyPath"},
      {"maker keys", "StructureMaker", Value::dictionary({{"keys", Value::array({str("a")})}}),
       nullptr},
      {"maker without keys", "StructureMaker", {}, "p.settings.keys"},
      {"maker with no keys", "StructureMaker", Value::dictionary({{"keys", Value::array({})}}),
       "p.settings.keys"},
      {"maker key twice", "StructureMaker",
       Value::dictionary({{"keys", Value::array({str("a"), str("a")})}}), "p.settings.keys"},
      {"maker key not a string", "StructureMaker",
       Value::dictionary({{"keys", Value::array({Value::integer(1)})}}), "p.settings.keys"},
      {"maker array flag not a boolean", "StructureMaker",
       Value::dictionary({{"keys", Value::array({str("a")})}, {"array", str("yes")}}),
       "p.settings.array"},
      {"text alignment", "Text", Value::dictionary({{"align", str("right")}}), nullptr},
      {"text alignment unknown", "Text", Value::dictionary({{"align", str("middle")}}),
       "p.settings.align"},
      {"text font not a string", "Text", Value::dictionary({{"font", Value::integer(5)}}),
       "p.settings.font"},
      {"text font empty", "Text", Value::dictionary({{"font", str("")}}), "p.settings.font"},
      {"keyboard key empty", "Keyboard", Value::dictionary({{"key", str("")}}), "p.settings.key"},
      {"keyboard key not a string", "Keyboard", Value::dictionary({{"key", Value::integer(1)}}),
       "p.settings.key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FormatProblem> problems;
    // Only the patch list is given; the other arguments are empty and the problems are appended to
    // the vector.
    auto graph =
        Graph::build(Value::array({patchEntry("p", c.cls, c.settings)}), {}, {}, {}, "", problems);
    if (c.place == nullptr) {
      EXPECT_TRUE(graph);
      // The message is built only when the check fails, which happens only with problems present,
      // so front() is never read from an empty vector.
      EXPECT_TRUE(problems.empty()) << problems.front().text();
    } else {
      EXPECT_FALSE(graph);
      // Exactly one problem is expected, its place prefixed with "patches.", as in
      // "patches.p.settings.keyPath".
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems[0].place, std::string("patches.") + c.place);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Structure Member

Value windowStructure() {
  // The key "a.b" holds a literal dot, so a path of "a.b" splits into "a" then "b" and cannot
  // reach it, while the key input below can.
  return Value::dictionary(
      {{"window",
        Value::dictionary({{"title", str("Main")},
                           {"size", Value::array({Value::integer(640), Value::integer(480)})}})},
       {"list", Value::array({Value::integer(1), Value::integer(2), Value::integer(3)})},
       {"codes", Value::dictionary({{"7", str("seven")}})},
       {"a.b", Value::integer(5)}});
}

// Every case gets its own StructureMember in one composition, all fed from one structure, so a
// single render answers every case.
TEST(StructureMemberPatch, KeyPathsReachDictionaryKeysAndArrayIndexes) {
  struct Case {
    const char* name;
    const char* keyPath;
    Value expected;
  };
  const Case cases[] = {
      {"dictionary key", "window.title", str("Main")},
      {"array index in a nested dictionary", "window.size.0", Value::integer(640)},
      {"last index", "window.size.1", Value::integer(480)},
      {"a whole member structure", "window.size",
       Value::array({Value::integer(640), Value::integer(480)})},
      {"dictionary key made of digits", "codes.7", str("seven")},
      {"index past the end", "window.size.2", {}},
      {"negative index", "list.-1", {}},
      {"index with a sign", "list.+1", {}},
      {"index that is no number", "list.first", {}},
      {"index too large for any array", "list.99999999999999999999999", {}},
      {"missing key", "window.colour", {}},
      {"member of a string", "window.title.0", {}},
      {"member of a number", "list.0.0", {}},
      {"a key with a dot cannot be reached by path", "a.b", {}},
  };
  // Patch ids run m0, m1 and so on; each patch's value output is published under its id, which the
  // checks below read back by index.
  Value::ArrayT outputs, patches, links;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string id = "m" + std::to_string(i);
    patches.push_back(
        patchEntry(id, "StructureMember", Value::dictionary({{"keyPath", str(cases[i].keyPath)}})));
    outputs.push_back(port(id, "Structure"));
    links.push_back(conn("structure", id + ".structure"));
    links.push_back(conn(id + ".value", id));
  }
  // The structure arrives as the input's default, so nothing needs setting before the render.
  Stage stage(
      composition({port("structure", "Structure", windowStructure())}, outputs, patches, links));
  ASSERT_TRUE(stage.ok()) << stage.error();
  stage.render(0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Value actual = stage.output("m" + std::to_string(i));
    EXPECT_TRUE(actual.isEqual(cases[i].expected)) << actual.description();
    // Comparing types as well keeps a member from passing with the same value in another type,
    // such as 640 coming back as a real.
    EXPECT_EQ(actual.type(), cases[i].expected.type());
  }
}

TEST(StructureMemberPatch, KeyInputNamesOneMember) {
  // Without a keyPath setting the patch takes its key from its key input.
  Stage stage(composition(
      {port("structure", "Structure"), port("key", "Structure")}, {port("value", "Structure")},
      {patchEntry("m", "StructureMember")},
      {conn("structure", "m.structure"), conn("key", "m.key"), conn("m.value", "value")}));
  ASSERT_TRUE(stage.ok()) << stage.error();
  const Value list = Value::array({Value::integer(1), Value::integer(2), Value::integer(3)});
  struct Case {
    const char* name;
    Value structure, key, expected;
  };
  // A number key reaches a dictionary through its digits, real 7 finding "7", while a fractional,
  // negative or out-of-range index gives null.
  const Case cases[] = {
      {"string key", windowStructure(), str("codes"), Value::dictionary({{"7", str("seven")}})},
      {"a dot is part of the key", windowStructure(), str("a.b"), Value::integer(5)},
      {"number indexes an array", list, Value::integer(2), Value::integer(3)},
      {"digits index an array", list, str("0"), Value::integer(1)},
      {"number names a dictionary key by its digits", windowStructure().objectForKey("codes"),
       Value::real(7), str("seven")},
      {"fractional index", list, Value::real(1.5), {}},
      {"negative index", list, Value::integer(-1), {}},
      {"index past the end", list, Value::integer(3), {}},
      {"no structure", {}, str("a"), {}},
      {"no key", list, {}, {}},
  };
  // Both inputs are set on every case, so nothing from an earlier case carries into the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage.set("structure", c.structure);
    stage.set("key", c.key);
    stage.render(0);
    Value actual = stage.output("value");
    EXPECT_TRUE(actual.isEqual(c.expected)) << actual.description();
  }
}

// ---------------------------------------------------------------------------------------------
// Structure Maker

TEST(StructureMakerPatch, BuildsFromNonNullInputsAndOnlyWhenOneChanged) {
  // Two makers share the same keys: d builds a dictionary and l, with the array flag, an array in
  // key order.
  const Value keys = Value::array({str("a"), str("b"), str("c")});
  Stage stage(composition(
      {port("a", "Number", Value::integer(1)), port("b", "String", str("x")),
       port("c", "Structure")},
      {port("dict", "Structure"), port("list", "Structure")},
      {patchEntry("d", "StructureMaker", Value::dictionary({{"keys", keys}})),
       patchEntry("l", "StructureMaker",
                  Value::dictionary({{"keys", keys}, {"array", Value::boolean(true)}}))},
      {conn("a", "d.a"), conn("b", "d.b"), conn("c", "d.c"), conn("a", "l.a"), conn("b", "l.b"),
       conn("c", "l.c"), conn("d.structure", "dict"), conn("l.structure", "list")}));
  ASSERT_TRUE(stage.ok()) << stage.error();
  struct Step {
    const char* name;
    const char* input;  // nullptr: no change
    Value value;
    bool rebuilt;
    Value dict, list;
  };
  const Value one = Value::integer(1), two = Value::integer(2), x = str("x");
  const Value member = Value::dictionary({{"k", Value::boolean(true)}});
  // An equal value arriving as a new object counts as no change; null inputs are left out of both
  // the dictionary and the array.
  const Step steps[] = {
      {"first frame, c null and left out",
       nullptr,
       {},
       true,
       Value::dictionary({{"a", one}, {"b", x}}),
       Value::array({one, x})},
      {"same inputs",
       nullptr,
       {},
       false,
       Value::dictionary({{"a", one}, {"b", x}}),
       Value::array({one, x})},
      {"an equal string in a new object", "b", str("x"), false,
       Value::dictionary({{"a", one}, {"b", x}}), Value::array({one, x})},
      {"a structure arrives", "c", member, true,
       Value::dictionary({{"a", one}, {"b", x}, {"c", member}}), Value::array({one, x, member})},
      {"a number changes", "a", two, true, Value::dictionary({{"a", two}, {"b", x}, {"c", member}}),
       Value::array({two, x, member})},
      {"an input goes null",
       "b",
       {},
       true,
       Value::dictionary({{"a", two}, {"c", member}}),
       Value::array({two, member})},
  };
  // Storage addresses tell a rebuilt structure from the previous one handed out again.
  const Value::DictionaryT* lastDict = nullptr;
  const Value::ArrayT* lastList = nullptr;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.input) stage.set(s.input, s.value);
    stage.render(0);
    Value dict = stage.output("dict"), list = stage.output("list");
    EXPECT_TRUE(dict.isEqual(s.dict)) << dict.description();
    EXPECT_TRUE(list.isEqual(s.list)) << list.description();
    // A rebuilt structure has new storage, so the address changes exactly when rebuilt is
    // expected.
    EXPECT_EQ(dict.dictionaryPtr() != lastDict, s.rebuilt);
    EXPECT_EQ(list.arrayPtr() != lastList, s.rebuilt);
    lastDict = dict.dictionaryPtr();
    lastList = list.arrayPtr();
  }
}

// ---------------------------------------------------------------------------------------------
// Text

// Where the ink (alpha above a small threshold) lies in rows [top, bottom) of an image.
struct Ink {
  // The sentinels leave right at -1 until a pixel counts, which is what any() tests.
  int left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;  // right, bottom inclusive
  int maxAlpha = 0;
  bool any() const { return right >= 0; }
  // The centre is that of the pixels' edges: left 10 and right 19 give 15.
  double centre() const { return (left + right + 1) / 2.0; }
};
// Rows are clamped to the image, so the default bottom means "to the last row".
Ink inkOf(const ImageData& image, int top = 0, int bottom = INT32_MAX) {
  Ink ink;
  for (int y = std::max(0, top); y < std::min(bottom, image.height); ++y)
    for (int x = 0; x < image.width; ++x) {
      int a = pixelAt(image, x, y)[3];
      // maxAlpha takes every pixel, including the faint ones below the ink threshold of 32.
      ink.maxAlpha = std::max(ink.maxAlpha, a);
      if (a < 32) continue;
      ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
    }
  return ink;
}

Value textComposition(Value settings = {}) {
  // The string defaults to "A" and the size to 32; the colour input has no default.
  return composition({port("string", "String", str("A")),
                      port("size", "Number", Value::integer(32)), port("color", "Color")},
                     {port("image", "Image")}, {patchEntry("t", "Text", std::move(settings))},
                     {conn("string", "t.string"), conn("size", "t.size"), conn("color", "t.color"),
                      conn("t.image", "image")});
}

TEST(TextPatch, DrawsGlyphsInTheInputColourScaledBySize) {
  Stage stage(textComposition());
  ASSERT_TRUE(stage.ok()) << stage.error();
  // Half alpha on an orange colour lets the test tell straight colour from premultiplied.
  stage.set("color", Value::color({1, 0.5, 0, 0.5}));
  for (double size : {12.0, 32.0, 96.0}) {
    SCOPED_TRACE(size);
    stage.set("size", Value::real(size));
    stage.render(0);
    ASSERT_TRUE(stage.lastResult());
    Value out = stage.output("image");
    const ImageData* image = out.imagePtr();
    ASSERT_TRUE(image);
    // Pixels are packed with no row padding: four bytes each, width times height of them.
    ASSERT_EQ(image->rgba.size(), size_t(image->width) * image->height * 4);
    // The font's ascent and descent make the box; "A" is about as wide as the size's two thirds.
    EXPECT_GE(image->height, size);
    EXPECT_LE(image->height, 1.4 * size);
    EXPECT_GE(image->width, 0.5 * size);
    EXPECT_LE(image->width, 0.9 * size);
    Ink ink = inkOf(*image);
    ASSERT_TRUE(ink.any());
    EXPECT_GE(ink.bottom - ink.top + 1, 0.6 * size);  // cap height
    EXPECT_LE(ink.bottom - ink.top + 1, 0.85 * size);
    // Every pixel carries the colour; coverage only scales the colour's alpha of one half.
    EXPECT_NEAR(ink.maxAlpha, 128, 8);
    // Straight colour is stored in every pixel, blank ones included: 0.5 of 255 rounds to 128 in
    // green.
    bool colourEverywhere = true;
    for (size_t i = 0; i < image->rgba.size(); i += 4)
      colourEverywhere = colourEverywhere && image->rgba[i] == 255 && image->rgba[i + 1] == 128 &&
                         image->rgba[i + 2] == 0;
    EXPECT_TRUE(colourEverywhere);
  }
}

TEST(TextPatch, WhatIsDrawnForUnusualText) {
  Stage stage(textComposition());
  ASSERT_TRUE(stage.ok()) << stage.error();
  struct Case {
    const char* name;
    Value string;
    bool image, ink;
  };
  // Some texts draw no image at all, while spaces give an image with no ink; malformed bytes still
  // draw a glyph.
  const Case cases[] = {
      {"a letter", str("A"), true, true},
      {"empty text is no image", str(""), false, false},
      {"only line breaks", str("\n\n"), false, false},
      {"control characters are skipped", str("\t\x01\r"), false, false},
      {"spaces take room but leave no ink", str("   "), true, false},
      {"malformed UTF-8 draws a replacement character", str("\xff"), true, true},
      {"not a string reads as empty", Value::integer(5), false, false},
      {"text of several scripts", str("Ωé€"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage.set("string", c.string);
    stage.render(0);
    EXPECT_TRUE(stage.lastResult());
    const ImageData* image = stage.output("image").imagePtr();
    // Whether an image exists is fatal, since an ink check needs an image.
    ASSERT_EQ(image != nullptr, c.image);
    if (image) {
      EXPECT_EQ(inkOf(*image).any(), c.ink);
    }
  }
}

TEST(TextPatch, AlignmentPlacesEachLineWithinTheWidest) {
  // The first line, "A", is narrower than the second; where its ink sits tells the alignment.
  struct Case {
    const char* align;
    double expectedCentre;  // of the first line's ink, as a fraction of the image width
  };
  // -1 and 2 are markers outside 0 to 1, meaning flush left and flush right.
  const Case cases[] = {{"left", -1}, {"center", 0.5}, {"right", 2}};
  Value::ArrayT patches, outputs, links;
  for (const Case& c : cases) {
    patches.push_back(patchEntry(c.align, "Text", Value::dictionary({{"align", str(c.align)}})));
    outputs.push_back(port(c.align, "Image"));
    links.push_back(conn("string", std::string(c.align) + ".string"));
    links.push_back(conn(std::string(c.align) + ".image", c.align));
  }
  // One string feeds all three patches, so they differ only in alignment.
  Stage stage(composition({port("string", "String", str("A\nWWWW"))}, outputs, patches, links));
  ASSERT_TRUE(stage.ok()) << stage.error();
  stage.render(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.align);
    const ImageData* image = stage.output(c.align).imagePtr();
    ASSERT_TRUE(image);
    Ink whole = inkOf(*image);
    // Rows above the middle hold the first line only: two lines of equal height.
    Ink first = inkOf(*image, 0, image->height / 2);
    ASSERT_TRUE(first.any());
    EXPECT_GT(whole.bottom, image->height / 2);  // the second line is there
    const double inkWidth = first.right - first.left + 1;
    // With width 100 and ink width 20, left expects 10, right 90 and centre 50.
    const double expected = c.expectedCentre < 0   ? inkWidth / 2
                            : c.expectedCentre > 1 ? image->width - inkWidth / 2
                                                   : image->width * c.expectedCentre;
    EXPECT_NEAR(first.centre(), expected, 2.0);
  }
}

TEST(TextPatch, ReRendersOnlyWhenStringSizeOrColourChange) {
  Stage stage(textComposition());
  ASSERT_TRUE(stage.ok()) << stage.error();
  struct Step {
    const char* name;
    const char* input;  // nullptr: no change
    Value value;
    bool newImage;
  };
  const Step steps[] = {
      {"first frame", nullptr, {}, true},
      {"nothing changed", nullptr, {}, false},
      {"nothing changed again", nullptr, {}, false},
      {"an equal string in a new object", "string", str("A"), false},
      {"an equal size of another number type", "size", Value::real(32), false},
      {"colour", "color", Value::color({0, 1, 0, 1}), true},
      {"same colour as an array", "color",
       Value::array({Value::integer(0), Value::integer(1), Value::integer(0)}), false},
      {"string", "string", str("B"), true},
      {"size", "size", Value::real(40), true},
  };
  // Image addresses tell a newly drawn image from the previous one handed out again.
  const ImageData* last = nullptr;
  Value keep;  // holds the last image so that a new one cannot reuse its address
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.input) stage.set(s.input, s.value);
    stage.render(0);
    Value out = stage.output("image");
    ASSERT_TRUE(out.imagePtr());
    // Values equal to the previous ones, even in another number type or as a colour array, keep
    // the same image.
    EXPECT_EQ(out.imagePtr() != last, s.newImage);
    last = out.imagePtr();
    keep = out;
  }
}

TEST(TextPatch, HugeSizesAndTextsAreCapped) {
  Stage stage(textComposition());
  ASSERT_TRUE(stage.ok()) << stage.error();
  // A missing image reads as a 0 × 0 size, so sizes of zero and below can be checked as well.
  const auto render = [&](const std::string& text, double size) {
    stage.set("string", Value::string(text));
    stage.set("size", Value::real(size));
    stage.render(0);
    const ImageData* image = stage.output("image").imagePtr();
    return image ? std::pair(image->width, image->height) : std::pair(0, 0);
  };
  const auto atCap = render("W", 512);
  // A size of 1e9 draws the same box as 512.
  EXPECT_EQ(render("W", 1e9), atCap);
  // 20000 letters in a row and 20000 lines are each capped at 4096 pixels in their direction.
  EXPECT_EQ(render(std::string(20000, 'W'), 512).first, 4096);
  std::string manyLines;
  for (int i = 0; i < 20000; ++i) manyLines += "W\n";
  EXPECT_EQ(render(manyLines, 64).second, 4096);
  EXPECT_EQ(render("W", 0), std::pair(0, 0));
  EXPECT_EQ(render("W", -5), std::pair(0, 0));
}

TEST(TextPatch, MissingFontFailsWithoutAnImage) {
  Stage stage(textComposition(Value::dictionary({{"font", str("/nonexistent/None.ttf")}})));
  ASSERT_TRUE(stage.ok()) << stage.error();
  // Two frames show that a missing font fails on every frame, not only the first, with no image
  // left on the output.
  for (int frame = 0; frame < 2; ++frame) {
    stage.render(frame);
    EXPECT_FALSE(stage.lastResult());
    EXPECT_TRUE(stage.output("image").isNull());
  }
}

}  // namespace
