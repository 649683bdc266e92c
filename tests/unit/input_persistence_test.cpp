// Input parameter persistence with the engine's renderer: what an edit stores, what the next
// start puts back, when it does neither, and what happens to stored entries of the wrong form.
//
// The store is the standard user defaults, in a folder of the test run's own; the entries a
// test makes are removed at its end, since the store is shared by the whole binary.
#include "controller/input_persistence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include "controller/runner_controller.h"
#include "platform/fake/fake_window_system.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;

Value str(const char* s) { return Value::string(s); }
Value real(double d) { return Value::real(d); }
Value reals(std::initializer_list<double> items) {
  Value::ArrayT out;
  for (double d : items) out.push_back(Value::real(d));
  return Value::array(std::move(out));
}

Value port(const char* key, const char* type, Value defaultValue = Value()) {
  Value::DictionaryT p{{"key", str(key)}, {"type", str(type)}};
  if (!defaultValue.isNull()) p["default"] = defaultValue;
  return Value::dictionary(std::move(p));
}

// Every kind of input, behind the host protocol's own two.
Value composition() {
  return Value::dictionary({
      {"protocols", Value::array({str(ZZHostProtocol)})},
      {"inputs",
       Value::array({
           port("flag", "Boolean", Value::boolean(false)),
           Value::dictionary({{"key", str("choice")},
                              {"type", str("Index")},
                              {"default", Value::integer(0)},
                              {"menuItems", Value::array({str("a"), str("b"), str("c")})}}),
           port("speed", "Number", real(1)),
           port("caption", "String", str("hello")),
           port("tint", "Color", reals({1, 0.5, 0.2, 1})),
           port("picture", "Image"),
           port("shape", "Structure"),
       })},
  });
}
const char* const kKeys[] = {"flag", "choice",  "speed", "caption",
                             "tint", "picture", "shape", "_protocolInput_NSWindow"};

// A picture with straight colour under partial alpha.
ImageData picture() {
  return ImageData{2, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40}};
}

// The standard user defaults settle on their folder at first use. Every test in this binary
// that reaches them gets them in a folder of the run's own, never in the user's configuration.
class ConfigFolder : public testing::Environment {
 public:
  void SetUp() override {
    if (const char* old = getenv("XDG_CONFIG_HOME")) old_ = old;
    setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    // Written now, so that no write is left for the exit handler to make into a lost folder.
    NSUserDefaults::standardUserDefaults()->synchronize();
    if (old_)
      setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

 private:
  TempDir folder_;
  std::optional<std::string> old_;
};
testing::Environment* const configFolder = testing::AddGlobalTestEnvironment(new ConfigFolder);

NSUserDefaults* defaults() { return NSUserDefaults::standardUserDefaults(); }

int settersCalled = 0;
BOOL countingSetter(id, SEL, const Value&, const std::string&) {
  ++settersCalled;
  return YES;
}

class InputPersistenceTest : public testing::Test {
 protected:
  void SetUp() override {
    addInputPersistenceMethods(objc_getClass("RunnerController"));
    savedSetter = setValueForInputKeyFn;
    Bytes bytes = *dataFromPropertyList(composition(), PropertyListFormat::XML);
    compositionObject = objc_sendClass<id, const NSData&>(
        objc_getClass("QCComposition"), ZZ_SEL("compositionWithData:"), NSData(bytes));
    ASSERT_NE(compositionObject, nullptr);
    controller =
        static_cast<RunnerController*>(class_createInstance(objc_getClass("RunnerController")));
    controller->composition = compositionObject;
    controller->compositionDict = settings(Value::integer(1));
    controller->_saveInputParameters = true;
  }

  void TearDown() override {
    for (const char* key : kKeys) defaults()->removeObjectForKey(key);
    objc_release(controller->renderer);
    objc_release(controller);
    objc_release(compositionObject);
    setValueForInputKeyFn = savedSetter;
  }

  static Value settings(Value parameters) {
    Value::DictionaryT d{{"zediravi.ov.saveInputParameters", Value::boolean(true)}};
    if (!parameters.isNull()) d["zediravi.ov.parameters"] = parameters;
    return Value::dictionary(std::move(d));
  }

  // One start of the player as set-up runs it: a new renderer with the composition's own
  // values, the snapshot of the defaults, then (unless told otherwise) the restore pass.
  void start(bool restore = true) {
    objc_release(controller->renderer);
    id renderer = class_createInstance(objc_getClass("QCRenderer"));
    controller->renderer =
        objc_send<id, CGLContextObject*, CGLPixelFormatObject*, CGColorSpace*, id>(
            renderer, ZZ_SEL("initWithCGLContext:pixelFormat:colorSpace:composition:"), &glContext,
            nullptr, nullptr, compositionObject);
    ASSERT_NE(controller->renderer, nullptr);
    setValueForInputKeyFn = reinterpret_cast<SetValueForInputKeyIMP>(
        methodForSelector(controller->renderer, ZZ_SEL("setValue:forInputKey:")));
    controller->_prefs = defaults()->dictionaryRepresentation();
    if (restore) restoreInputParameters(controller);
  }

  Value input(const std::string& key) {
    return objc_send<Value, const std::string&>(controller->renderer, ZZ_SEL("valueForInputKey:"),
                                                key);
  }
  // What the parameter editor does: set the input, then tell its delegate.
  void edit(const std::string& key, const Value& value) {
    if (!value.isNull())
      objc_send<BOOL, const Value&, const std::string&>(
          controller->renderer, ZZ_SEL("setValue:forInputKey:"), value, key);
    objc_send<void, id, const std::string&>(
        controller, ZZ_SEL("compositionParameterView:didChangeParameterWithKey:"), nullptr, key);
  }

  FakeGLContextPeer glContext;
  id compositionObject = nullptr;
  RunnerController* controller = nullptr;
  SetValueForInputKeyIMP savedSetter = nullptr;
};

// Pictures in the store are compared as what they decode to.
Value decodedEntry(const Value& stored) {
  const Bytes* data = stored.dataPtr();
  if (data == nullptr) return stored;
  std::optional<ImageData> image = imageFromTIFFData(data->data(), data->size());
  return image ? Value::image(*image) : stored;
}

TEST_F(InputPersistenceTest, EachKindIsStoredInItsFormAndComesBackAtTheNextStart) {
  const Value red = Value::color({0.25, 0.5, 0.75, 1.0});
  struct Case {
    const char* name;
    const char* key;
    Value edited;    // null: the input is left as the composition has it
    Value stored;    // the entry after the edit (pictures decoded); null: none
    Value restored;  // the input at the next start
  };
  const Case cases[] = {
      {"boolean", "flag", Value::boolean(true), Value::boolean(true), Value::boolean(true)},
      {"index", "choice", Value::integer(2), Value::integer(2), Value::integer(2)},
      {"number", "speed", real(0.25), real(0.25), real(0.25)},
      {"string", "caption", str("héllo wörld"), str("héllo wörld"), str("héllo wörld")},
      {"colour", "tint", red, reals({0.25, 0.5, 0.75, 1.0}), red},
      {"colour given as an array", "tint", reals({0.1, 0.2, 0.3}), reals({0.1, 0.2, 0.3, 1}),
       Value::color({0.1, 0.2, 0.3, 1})},
      {"colour left at the composition's", "tint", Value(), reals({1, 0.5, 0.2, 1}),
       Value::color({1, 0.5, 0.2, 1})},
      {"image", "picture", Value::image(picture()), Value::image(picture()),
       Value::image(picture())},
      // What cannot be stored in its form removes the earlier entry.
      {"image input without a picture", "picture", str("missing.png"), Value(), Value()},
      {"colour input holding no colour", "tint", str("red"), Value(),
       Value::color({1, 0.5, 0.2, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    defaults()->setObject(str("from an earlier run"), c.key);
    edit(c.key, c.edited);

    Value stored = defaults()->objectForKey(c.key);
    EXPECT_TRUE(decodedEntry(stored).isEqual(c.stored)) << stored.description();
    for (size_t i = 0; i < stored.count(); ++i)
      EXPECT_EQ(stored.objectAtIndex(i).type(), Value::Type::Real) << "component " << i;
    // The snapshot is replaced after the save: the host control outputs compare with it.
    EXPECT_TRUE(controller->_prefs.objectForKey(c.key).isEqual(stored));

    start();
    EXPECT_TRUE(input(c.key).isEqual(c.restored)) << input(c.key).description();
    defaults()->removeObjectForKey(c.key);
  }
}

TEST_F(InputPersistenceTest, RestoreRunsOnlyWithTheParametersSettingNonZero) {
  struct Case {
    const char* name;
    Value parameters;  // null: absent
    bool restored;
  };
  const Case cases[] = {
      {"absent", Value(), false},
      {"0", Value::integer(0), false},
      {"NO", Value::boolean(false), false},
      {"1 (utility panel)", Value::integer(1), true},
      {"2 (heads-up panel)", Value::integer(2), true},
      {"text with a number", str("2"), true},
  };
  defaults()->setObject(real(7), "speed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->compositionDict = settings(c.parameters);
    start();
    EXPECT_EQ(input("speed").doubleValue(), c.restored ? 7 : 1);
  }
}

TEST_F(InputPersistenceTest, EditsAreStoredOnlyWhileSavingIsOnButEarlierEntriesComeBackEither) {
  struct Case {
    const char* name;
    bool save;
    double storedAfterEdit;
  };
  const Case cases[] = {{"saving off", false, 7}, {"saving on", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults()->setObject(real(7), "speed");
    controller->_saveInputParameters = c.save;
    start();
    EXPECT_EQ(input("speed").doubleValue(), 7);
    edit("speed", real(3));
    EXPECT_EQ(defaults()->objectForKey("speed").doubleValue(), c.storedAfterEdit);
    EXPECT_EQ(controller->_prefs.objectForKey("speed").doubleValue(), c.storedAfterEdit);
  }
}

TEST_F(InputPersistenceTest, StoredEntriesOfTheWrongFormLeaveTheInputAsItWas) {
  const Bytes png = *pngDataFromImage(picture());
  struct Case {
    const char* name;
    const char* key;
    Value stored;    // null: no entry
    Value expected;  // null: the composition's own value stays
  };
  const Case cases[] = {
      {"no entry", "speed", Value(), Value()},
      {"colour of three numbers", "tint", reals({0.1, 0.2, 0.3}), Value()},
      {"colour with text in it", "tint", Value::array({real(0.1), str("0.2"), real(0.3), real(1)}),
       Value()},
      {"colour with NaN in it", "tint", reals({0.1, NAN, 0.3, 1}), Value()},
      {"colour as text", "tint", str("red"), Value()},
      {"colour as a dictionary", "tint", Value::dictionary({{"red", real(1)}}), Value()},
      {"image data that is no picture", "picture", Value::data({'n', 'o', 'p', 'e'}), Value()},
      {"image as a file name", "picture", str("photo.png"), Value()},
      {"number as text", "speed", str("3"), Value()},
      {"number as an array", "speed", Value::array({real(3)}), Value()},
      {"boolean as text", "flag", str("YES"), Value()},
      {"index as a dictionary", "choice", Value::dictionary({}), Value()},
      {"string as a number", "caption", real(5), Value()},
      // Forms the composition's own preferences may have written: taken with the conversion.
      {"colour with a fifth number", "tint", reals({0.1, 0.2, 0.3, 0.4, 0.5}),
       Value::color({0.1, 0.2, 0.3, 0.4})},
      {"colour of whole numbers", "tint",
       Value::array({Value::integer(1), Value::integer(0), Value::integer(0), Value::integer(1)}),
       Value::color({1, 0, 0, 1})},
      {"PNG data for an image", "picture", Value::data(png), Value::image(picture())},
      {"number for a boolean", "flag", Value::integer(1), Value::integer(1)},
      {"structure", "shape", Value::dictionary({{"a", real(1)}}),
       Value::dictionary({{"a", real(1)}})},
      {"protocol input", "_protocolInput_NSWindow", Value::dictionary({{"windowWidth", real(300)}}),
       Value::dictionary({{"windowWidth", real(300)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(false);
    const Value own = input(c.key);
    defaults()->setObject(c.stored, c.key);
    start();
    const Value expected = c.expected.isNull() ? own : c.expected;
    EXPECT_TRUE(input(c.key).isEqual(expected)) << input(c.key).description();
    defaults()->removeObjectForKey(c.key);
  }
}

// What a composition played from its source keeps across versions: the inputs given a value of
// their own, by a restored entry or an edit, and no others.
TEST_F(InputPersistenceTest, InputsGivenAValueOfTheirOwnAreNoted) {
  defaults()->setObject(real(7), "speed");
  defaults()->setObject(str("red"), "tint");  // of the wrong form: not restored
  start();
  EXPECT_EQ(controller->_editedInputs, (std::set<std::string>{"speed"}));
  edit("flag", Value::boolean(true));
  EXPECT_EQ(controller->_editedInputs, (std::set<std::string>{"flag", "speed"}));
}

TEST_F(InputPersistenceTest, WithoutARendererTheRestoreSetsNothing) {
  defaults()->setObject(real(7), "speed");
  controller->_prefs = defaults()->dictionaryRepresentation();
  setValueForInputKeyFn = &countingSetter;
  settersCalled = 0;
  restoreInputParameters(controller);
  EXPECT_EQ(settersCalled, 0);
}

TEST_F(InputPersistenceTest, AnEditIsOnDiskASecondLaterWithoutAnyoneSynchronizing) {
  start();
  edit("speed", real(5));
  // A player killed now runs no exit handler: what is on disk is what the writer put there.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::string error;
  Value onDisk = propertyListFromFile(defaults()->path(), &error);
  ASSERT_TRUE(onDisk.isDictionary()) << error;
  EXPECT_EQ(onDisk.objectForKey("speed").doubleValue(), 5);
}

}  // namespace
