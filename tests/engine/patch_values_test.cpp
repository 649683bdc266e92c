// Lenient value readings and the renumbering of shader compile errors (no GL needed).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "composition/gl_util.h"
#include "composition/patch_values.h"
#include "composition/shader_source.h"

namespace {

// NaN and infinity are the values the readers must refuse. kFallback has four different parts, so
// a wrong result shows whether the fallback came back whole or mixed with parts that were read.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const ColorRGBA kFallback{0.1, 0.2, 0.3, 0.4};

// Builds an array of reals, so the colour cases can give their parts as plain lists of numbers.
Value reals(std::initializer_list<double> xs) {
  Value::ArrayT items;
  for (double x : xs) items.push_back(Value::real(x));
  return Value::array(std::move(items));
}

// The table pins down readColor. A colour value is taken as it is. An array of three or four
// numbers becomes a colour; integers and booleans count as numbers (false is 0), and alpha is 1
// when there are only three. Out-of-range parts are kept, not clamped. A dictionary fills a
// missing red, green or blue with 0 and a missing alpha with 1. Any other length, any non-number
// element, any NaN or infinity, or any other type gives the whole fallback.
TEST(PatchValues, ReadColor) {
  struct Case {
    const char* name;
    Value input;
    ColorRGBA expected;
  };
  const Case cases[] = {
      {"colour value", Value::color({1, 0.5, 0, 0.25}), {1, 0.5, 0, 0.25}},
      {"three numbers are opaque", reals({0.2, 0.4, 0.6}), {0.2, 0.4, 0.6, 1}},
      {"four numbers", reals({0.2, 0.4, 0.6, 0.8}), {0.2, 0.4, 0.6, 0.8}},
      {"integers and booleans are numbers",
       Value::array({Value::integer(1), Value::boolean(false), Value::integer(0)}),
       {1, 0, 0, 1}},
      {"out of range is kept", reals({2, -1, 0}), {2, -1, 0, 1}},
      {"dictionary, missing parts",
       Value::dictionary({{"blue", Value::real(0.5)}}),
       {0, 0, 0.5, 1}},
      {"dictionary, all parts",
       Value::dictionary({{"red", Value::real(0.1)},
                          {"green", Value::real(0.2)},
                          {"blue", Value::real(0.3)},
                          {"alpha", Value::real(0)}}),
       {0.1, 0.2, 0.3, 0}},
      {"two numbers", reals({1, 1}), kFallback},
      {"five numbers", reals({1, 1, 1, 1, 1}), kFallback},
      {"a string among numbers", Value::array({Value::real(1), Value::string("1"), Value::real(1)}),
       kFallback},
      {"NaN in an array", reals({kNaN, 0, 0}), kFallback},
      {"infinite alpha", reals({0, 0, 0, kInf}), kFallback},
      {"NaN in a colour value", Value::color({0, kNaN, 0, 1}), kFallback},
      {"dictionary part not a number", Value::dictionary({{"red", Value::string("full")}}),
       kFallback},
      {"null", Value(), kFallback},
      {"number", Value::real(1), kFallback},
      {"string", Value::string("red"), kFallback},
  };
  // SCOPED_TRACE puts the case's name on every failure in this loop, since all cases share one
  // EXPECT line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readColor(c.input, kFallback), c.expected);
  }
}

// Reals, integers and booleans (true is 1) read as numbers, and a string gives its leading number
// ("12abc" is 12). NaN, either infinity, null, colours and arrays give the caller's default, here
// 7.
TEST(PatchValues, ReadNumber) {
  struct Case {
    const char* name;
    Value input;
    double expected;
  };
  const Case cases[] = {
      {"real", Value::real(2.5), 2.5},
      {"integer", Value::integer(-3), -3},
      {"boolean", Value::boolean(true), 1},
      {"string's leading number", Value::string("12abc"), 12},
      {"NaN", Value::real(kNaN), 7},
      {"infinity", Value::real(-kInf), 7},
      {"null", Value(), 7},
      {"colour", Value::color({1, 1, 1, 1}), 7},
      {"array", Value::array({Value::real(1)}), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readNumber(c.input, 7), c.expected);
  }
}

// A picture is usable only with a positive width and height and exactly width * height * 4 bytes.
// For example, 2 by 1 needs 8 bytes; 2 by 2 needs 16, so 15 fails; 1 by 1 needs 4, so 5 fails.
TEST(PatchValues, ReadImageRefusesPicturesGLCannotTake) {
  struct Case {
    const char* name;
    Value input;
    bool usable;
  };
  const Case cases[] = {
      {"consistent", Value::image({2, 1, Bytes(8, 0)}), true},
      {"buffer too short", Value::image({2, 2, Bytes(15, 0)}), false},
      {"buffer too long", Value::image({1, 1, Bytes(5, 0)}), false},
      {"zero width", Value::image({0, 4, {}}), false},
      {"negative height", Value::image({4, -1, {}}), false},
      {"not an image", Value::data(Bytes(4, 0)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Null means refused.
    const ImageData* image = readImage(c.input);
    EXPECT_EQ(image != nullptr, c.usable);
    if (image) {
      // The pointer is into c.input's own storage, so it is only good while that value lives.
      EXPECT_EQ(image, c.input.imagePtr());  // the value's own picture, not a copy
    }
  }
}

// The translation numbers the author's text from line 1, its preamble from 100000001 and the
// code that calls main from 200000001 (#line), so a driver's line says whose it is.
TEST(ShaderErrorLine, NamesTheAuthorsLineOrWhatTheTranslationAdded) {
  struct Case {
    const char* name;
    const char* log;
    const char* expected;
  };
  const Case cases[] = {
      {"Mesa", "0:3(5): error: `x' undeclared\n", "line 3: error: `x' undeclared"},
      {"first error, not the warning before it",
       "0:1(1): warning: unused\n0:5(2): error: syntax error\n0:6(1): error: later\n",
       "line 5: error: syntax error"},
      {"ERROR: prefix", "ERROR: 0:2: 'x' : undeclared identifier\nERROR: 1 compilation errors",
       "line 2: 'x' : undeclared identifier"},
      {"parenthesised line", "0(11) : error C1008: undefined variable \"x\"",
       "line 11: error C1008: undefined variable \"x\""},
      {"inside the preamble", "0:100000006(14): error: syntax error, unexpected INT\n",
       "the declared inputs: error: syntax error, unexpected INT"},
      {"inside the code that calls main", "0:200000003(3): error: no function zz_main\n",
       "the code that calls main: error: no function zz_main"},
      {"line 0 is the driver's, not the inputs'", "0:0(0): error: no main\n",
       "line 0 (the driver names no line): error: no main"},
      {"no location", "link failed: too many uniforms\n", "link failed: too many uniforms"},
      {"line number too long to be one", "0:99999999999999999999: error: what\n",
       "0:99999999999999999999: error: what"},
      {"empty log", "", "no information from the driver"},
      {"blank lines only", "\n \r\n", "no information from the driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describeShaderError(c.log), c.expected);
  }
}

}  // namespace
