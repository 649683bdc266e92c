/*
 * Unit tests for the platform foundation layer. They cover the lenient numeric and boolean
 * readings of Value, typed views and collection lookups, cross-type equality, description text,
 * MutableDictionary edits and snapshots, path and string helpers with UTF-16 lengths, and NSData
 * file reading and atomic writing. Most tests build a table of named cases and loop over it, with
 * SCOPED_TRACE or a streamed message naming the failing case. DataTest gives each file test its
 * own fresh temporary folder and removes it afterwards, so the folder listing can be checked
 * exactly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/foundation.h"

namespace {

namespace fs = std::filesystem;

// Shared edge values: NaN and infinity for the real readings, and the 64-bit limits that the
// saturating integer readings clamp to.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();

// Shorthand so the case tables can write text values briefly.
Value str(const char* s) { return Value::string(s); }

// ---------------------------------------------------------------------------------------------
// Lenient readings

TEST(ValueTest, LenientReadingsOfEveryType) {
  // One row per input gives the expected result of each of the four readings side by side, so
  // saturation in one reading can be compared with the others for the same value.
  struct Case {
    const char* name;
    Value input;
    bool boolValue;
    int intValue;
    int64_t longLongValue;
    double doubleValue;
  };
  // Clamping and truncation, traced on the rows. Integer 2^40 is 1099511627776, which is above
  // INT_MAX, so intValue clamps while longLongValue keeps it. Real 2.9 truncates toward zero to 2,
  // and -2.9 to -2. Real 2147483648.0 clamps to INT_MAX but fits in int64. 9.3e18 is past int64
  // max (about 9.22e18), so both integer readings saturate. NaN reads as 0 and false.
  const Case cases[] = {
      {"null", Value(), false, 0, 0, 0},
      {"YES", Value::boolean(true), true, 1, 1, 1},
      {"NO", Value::boolean(false), false, 0, 0, 0},
      {"zero", Value::integer(0), false, 0, 0, 0},
      {"negative integer", Value::integer(-7), true, -7, -7, -7},
      {"integer past int", Value::integer(int64_t{1} << 40), true, INT_MAX, int64_t{1} << 40,
       1099511627776.0},
      {"integer below int", Value::integer(kInt64Min), true, INT_MIN, kInt64Min,
       -9.2233720368547758e18},
      {"minus zero", Value::real(-0.0), false, 0, 0, -0.0},
      {"small real", Value::real(0.4), true, 0, 0, 0.4},
      {"real truncates", Value::real(2.9), true, 2, 2, 2.9},
      {"negative real truncates", Value::real(-2.9), true, -2, -2, -2.9},
      {"just below int max", Value::real(2147483647.9), true, INT_MAX, 2147483647, 2147483647.9},
      {"int max plus one", Value::real(2147483648.0), true, INT_MAX, 2147483648, 2147483648.0},
      {"just above int min", Value::real(-2147483648.9), true, INT_MIN, -2147483648, -2147483648.9},
      {"past int64", Value::real(9.3e18), true, INT_MAX, kInt64Max, 9.3e18},
      {"huge real", Value::real(1e300), true, INT_MAX, kInt64Max, 1e300},
      {"huge negative real", Value::real(-1e300), true, INT_MIN, kInt64Min, -1e300},
      {"infinity", Value::real(kInf), true, INT_MAX, kInt64Max, kInf},
      {"minus infinity", Value::real(-kInf), true, INT_MIN, kInt64Min, -kInf},
      {"NaN", Value::real(kNaN), false, 0, 0, kNaN},
      // Past INT64_MAX an unsigned integer saturates, as a real that large does.
      {"uint64 max", Value::unsignedInteger(kUint64Max), true, INT_MAX, kInt64Max,
       18446744073709551615.0},
      {"unsigned within int64", Value::unsignedInteger(5), true, 5, 5, 5},
      {"date reads as its seconds", Value::date(-1.5), true, -1, -1, -1.5},
      {"reference date", Value::date(0), false, 0, 0, 0},
      {"leading number", str(" 12abc"), true, 12, 12, 12},
      {"white space of every kind", str("\t\n\v\f\r 42"), true, 42, 42, 42},
      {"yes", str("yes"), true, 0, 0, 0},
      {"YES", str("YES"), true, 0, 0, 0},
      {"true", str("true"), true, 0, 0, 0},
      {"Tuesday", str("Tuesday"), true, 0, 0, 0},
      {"NO", str("NO"), false, 0, 0, 0},
      {"false", str("false"), false, 0, 0, 0},
      {"exponent", str("-3.5e2"), true, -3, -3, -350},
      {"fraction below one", str("0.5"), false, 0, 0, 0.5},
      {"leading zeros", str("007"), true, 7, 7, 7},
      {"signed zero", str("  +0"), false, 0, 0, 0},
      {"minus sign alone", str("- 5"), false, 0, 0, 0},
      {"empty", str(""), false, 0, 0, 0},
      {"only white space", str("   "), false, 0, 0, 0},
      {"leading point", str(".5"), false, 0, 0, 0.5},
      {"trailing point", str("5."), true, 5, 5, 5},
      {"exponent without digits", str("1e"), true, 1, 1, 1},
      {"exponent sign without digits", str("2e+x"), true, 2, 2, 2},
      {"text past int64", str("99999999999999999999"), true, INT_MAX, kInt64Max, 1e20},
      {"text below int64", str("-99999999999999999999"), true, INT_MIN, kInt64Min, -1e20},
      {"int64 minimum exactly", str("-9223372036854775808"), true, INT_MIN, kInt64Min,
       -9.2233720368547758e18},
      {"overflowing exponent", str("1e999"), true, 1, 1, kInf},
      {"underflowing exponent", str("-1e-999"), true, -1, -1, -0.0},
      {"hex is not read", str("0x1A"), false, 0, 0, 0},
      {"inf is not a number", str("inf"), false, 0, 0, 0},
      {"nan is not a number", str("nan"), false, 0, 0, 0},
      {"data", Value::data({1, 2}), false, 0, 0, 0},
      {"array", Value::array({Value::integer(5)}), false, 0, 0, 0},
      {"dictionary", Value::dictionary({{"a", Value::integer(1)}}), false, 0, 0, 0},
      {"point", Value::point({3, 4}), false, 0, 0, 0},
      {"color", Value::color({1, 1, 1, 1}), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.input.boolValue(), c.boolValue);
    EXPECT_EQ(c.input.intValue(), c.intValue);
    EXPECT_EQ(c.input.longLongValue(), c.longLongValue);
    // NaN never compares equal to itself, so EXPECT_EQ cannot check it; the test only asks that
    // the reading is NaN as well.
    if (std::isnan(c.doubleValue)) {
      EXPECT_TRUE(std::isnan(c.input.doubleValue()));
    } else {
      EXPECT_EQ(c.input.doubleValue(), c.doubleValue);
      // 0.0 and -0.0 compare equal, so the sign bit is checked separately to catch a minus-zero
      // row that reads back as plus zero.
      EXPECT_EQ(std::signbit(c.input.doubleValue()), std::signbit(c.doubleValue));
    }
  }
}

// unsignedLongLongValue must keep values above INT64_MAX that the signed readings saturate. A
// signed -1 reads as all bits set, and a real is truncated, so 2.5 gives 2.
TEST(ValueTest, UnsignedValuesKeepAllSixtyFourBits) {
  struct Case {
    const char* name;
    Value input;
    uint64_t expected;
  };
  const Case cases[] = {
      {"uint64 max", Value::unsignedInteger(kUint64Max), kUint64Max},
      {"2^63", Value::unsignedInteger(uint64_t{1} << 63), uint64_t{1} << 63},
      {"small", Value::unsignedInteger(7), 7},
      {"minus one as the platform gives it", Value::integer(-1), kUint64Max},
      {"real", Value::real(2.5), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.input.unsignedLongLongValue(), c.expected);
  }
  // A value made from an unsigned integer still reports the Integer type and counts as a number,
  // so callers that switch on type treat it like any other integer.
  EXPECT_EQ(Value::unsignedInteger(kUint64Max).type(), Value::Type::Integer);
  EXPECT_TRUE(Value::unsignedInteger(kUint64Max).isNumber());
}

TEST(ValueTest, FloatValueSaturatesToInfinity) {
  struct Case {
    const char* name;
    Value input;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"ordinary", Value::real(1.5), 1.5f},       {"past float", Value::real(1e300), inf},
      {"below float", Value::real(-1e300), -inf}, {"text", str("3.25 px"), 3.25f},
      {"integer", Value::integer(-3), -3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.input.floatValue(), c.expected);
  }
  EXPECT_TRUE(std::isnan(Value::real(kNaN).floatValue()));
}

// Asking a value for a view of a type it does not hold gives an empty result, not an error. Number
// lookups give null and counts give zero, and a rect asked for a point gives the zero point.
TEST(ValueTest, TypedViewsAndCollectionsGiveNothingForOtherTypes) {
  const Value number = Value::integer(3);
  EXPECT_EQ(number.stringPtr(), nullptr);
  EXPECT_EQ(number.stringValue(), "");
  EXPECT_EQ(number.length(), 0u);
  EXPECT_TRUE(number.objectForKey("a").isNull());
  EXPECT_TRUE(number.objectAtIndex(0).isNull());
  EXPECT_EQ(number.count(), 0u);
  EXPECT_EQ(Value::rect(NSMakeRect(1, 2, 3, 4)).pointValue(), NSPoint{});

  const Value array = Value::array({Value::integer(1), str("a")});
  EXPECT_TRUE(array.objectAtIndex(2).isNull());
  EXPECT_EQ(array.objectAtIndex(1).stringValue(), "a");
  // containsObject uses the same equality as isEqual, so real 1.0 is found among the integer 1 in
  // the array. A dictionary holding that value still answers false.
  EXPECT_TRUE(array.containsObject(Value::real(1.0)));
  EXPECT_FALSE(array.containsObject(str("b")));
  EXPECT_FALSE(Value::dictionary({{"a", Value::integer(1)}}).containsObject(Value::integer(1)));

  // Lengths count UTF-16 units: the emoji is a surrogate pair.
  EXPECT_EQ(str("h\xC3\xA9llo \xF0\x9F\x98\x80").length(), 8u);
}

// ---------------------------------------------------------------------------------------------
// Equality

TEST(ValueTest, IsEqualAcrossTypesAndDepth) {
  // Each pair is checked in both orders, so a row also proves that equality is symmetric.
  struct Case {
    const char* name;
    Value a, b;
    bool equal;
  };
  // Wraps a leaf in 40 levels of one-key dictionary holding a one-element array, so equality has
  // to recurse through both container kinds to reach a leaf that differs only in type or in value.
  const auto deep = [](Value leaf) {
    Value v = std::move(leaf);
    for (int i = 0; i < 40; ++i) v = Value::dictionary({{"k", Value::array({v})}});
    return v;
  };
  // A 2 by 1 image holds two RGBA pixels, so 8 bytes. Changing byte 7 alters only the last channel
  // of the second pixel, which equality must still see.
  ImageData image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  ImageData otherImage = image;
  otherImage.rgba[7] = 9;
  // Only the type is set. The second event then differs only in its click count, so that field
  // must take part in comparison.
  EventData event;
  event.type = 1;
  EventData otherEvent = event;
  otherEvent.clickCount = 2;
  // Numbers compare by exact value, not by converting to double. 2^53 + 1 becomes 2^53 as a
  // double, and INT64_MAX becomes 2^63, yet neither row may count as equal. NaN equals NaN, and a
  // date equals only a date with the same seconds.
  const Case cases[] = {
      {"integer and real", Value::integer(1), Value::real(1.0), true},
      {"integer and YES", Value::integer(1), Value::boolean(true), true},
      {"zero and NO", Value::integer(0), Value::boolean(false), true},
      {"two is not YES", Value::integer(2), Value::boolean(true), false},
      {"fraction", Value::real(1.5), Value::integer(1), false},
      {"2^53 + 1 is not 2^53", Value::integer((int64_t{1} << 53) + 1),
       Value::real(9007199254740992.0), false},
      {"2^53 exactly", Value::integer(int64_t{1} << 53), Value::real(9007199254740992.0), true},
      {"int64 max is not 2^63", Value::integer(kInt64Max), Value::real(9223372036854775808.0),
       false},
      {"int64 min is -2^63", Value::integer(kInt64Min), Value::real(-9223372036854775808.0), true},
      {"NaN is itself", Value::real(kNaN), Value::real(kNaN), true},
      {"NaN is not zero", Value::real(kNaN), Value::integer(0), false},
      {"signed zeros", Value::real(0.0), Value::real(-0.0), true},
      {"text is not a number", str("1"), Value::integer(1), false},
      {"null", Value(), Value(), true},
      {"null is not zero", Value(), Value::integer(0), false},
      {"null is not empty text", Value(), str(""), false},
      {"case matters", str("a"), str("A"), false},
      {"data", Value::data({1, 2}), Value::data({1, 2}), true},
      {"data differs", Value::data({1, 2}), Value::data({1, 3}), false},
      {"array members compare as numbers", Value::array({Value::integer(1), str("x")}),
       Value::array({Value::real(1.0), str("x")}), true},
      {"array order", Value::array({Value::integer(1), Value::integer(2)}),
       Value::array({Value::integer(2), Value::integer(1)}), false},
      {"array length", Value::array({Value::integer(1)}),
       Value::array({Value::integer(1), Value::integer(1)}), false},
      {"dictionary values compare as numbers",
       Value::dictionary({{"a", Value::integer(1)}, {"b", Value::array({Value::boolean(true)})}}),
       Value::dictionary({{"a", Value::real(1)}, {"b", Value::array({Value::integer(1)})}}), true},
      {"dictionary extra key", Value::dictionary({{"a", Value::integer(1)}}),
       Value::dictionary({{"a", Value::integer(1)}, {"b", Value()}}), false},
      {"dictionary other key", Value::dictionary({{"a", Value::integer(1)}}),
       Value::dictionary({{"b", Value::integer(1)}}), false},
      {"deep and equal", deep(Value::integer(4)), deep(Value::real(4)), true},
      {"deep and different at the bottom", deep(Value::integer(4)), deep(Value::integer(5)), false},
      {"point", Value::point({1, 2}), Value::point({1, 2}), true},
      {"point differs", Value::point({1, 2}), Value::point({2, 1}), false},
      {"point is not size", Value::point({1, 2}), Value::size({1, 2}), false},
      {"rect", Value::rect(NSMakeRect(1, 2, 3, 4)), Value::rect(NSMakeRect(1, 2, 3, 5)), false},
      {"color", Value::color({0.1, 0.2, 0.3, 1}), Value::color({0.1, 0.2, 0.3, 1}), true},
      {"image", Value::image(image), Value::image(image), true},
      {"image pixels", Value::image(image), Value::image(otherImage), false},
      {"event", Value::event(event), Value::event(event), true},
      {"event clicks", Value::event(event), Value::event(otherEvent), false},
      {"uint64 max is not -1", Value::unsignedInteger(kUint64Max), Value::integer(-1), false},
      {"uint64 max is not int64 max", Value::unsignedInteger(kUint64Max), Value::integer(kInt64Max),
       false},
      {"unsigned", Value::unsignedInteger(kUint64Max), Value::unsignedInteger(kUint64Max), true},
      {"unsigned and its real", Value::unsignedInteger(uint64_t{1} << 63),
       Value::real(9223372036854775808.0), true},
      {"2^64 - 1 is not 2^64", Value::unsignedInteger(kUint64Max),
       Value::real(18446744073709551616.0), false},
      {"unsigned within int64 is an integer", Value::unsignedInteger(3), Value::integer(3), true},
      {"date", Value::date(60.5), Value::date(60.5), true},
      {"date differs", Value::date(60.5), Value::date(60), false},
      {"date is not a number", Value::date(0), Value::real(0), false},
      {"NaN date is itself", Value::date(kNaN), Value::date(kNaN), true},
  };
  // Running both a.isEqual(b) and b.isEqual(a) catches a comparison that converts only one side,
  // such as integer-to-real but not real-to-integer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.isEqual(c.b), c.equal);
    EXPECT_EQ(c.b.isEqual(c.a), c.equal);
  }
}

// description prints text at the top level as is. Inside a collection, text is quoted when it is
// empty or holds separators or quotes, so that entries cannot run together.
TEST(ValueTest, DescriptionKeepsCollectionEntriesApart) {
  struct Case {
    const char* name;
    Value input;
    std::string expected;
  };
  // 40 bytes is past the 32 shown, which are 8 groups of 4. The expected text ends with an
  // ellipsis and the full byte count.
  Bytes many(40, 0xab);
  const Case cases[] = {
      {"text at the top is itself", str("a b"), "a b"},
      {"text inside is quoted when it has separators",
       Value::array({str("a, b"), str("plain"), str(""), str("say \"hi\"")}),
       R"(("a, b", plain, "", "say \"hi\""))"},
      {"dictionary",
       Value::dictionary({{"key one", Value::boolean(true)}, {"n", Value::real(0.1)}}),
       R"({"key one" = YES; n = 0.1;})"},
      {"long data shows its size", Value::data(many),
       "<abababab abababab abababab abababab abababab abababab abababab abababab ... 40 bytes>"},
      {"rect", Value::rect(NSMakeRect(1, 2, 3.5, 4)), "{{1, 2}, {3.5, 4}}"},
      {"null", Value(), "(null)"},
      {"uint64 max", Value::unsignedInteger(kUint64Max), "18446744073709551615"},
      {"date", Value::date(-0.5), "2000-12-31 23:59:59 +0000"},
      {"first year", Value::date(-63113904000.0), "0001-01-01 00:00:00 +0000"},
      {"date past the calendar", Value::date(1e300), "1e+300 s from 2001-01-01 00:00:00 +0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.input.description(), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// MutableDictionary

TEST(MutableDictionaryTest, NullRemovesAndCopiesAreSnapshots) {
  // Starts from a{1}, b{2}. After the edits, a becomes 3, setting null removes b, and c is added,
  // so the count is 2. The copy taken first must still show 1 and 2, so copy() must not share the
  // storage that later edits change.
  MutableDictionary d = MutableDictionary::dictionaryWithDictionary(
      Value::dictionary({{"a", Value::integer(1)}, {"b", Value::integer(2)}}));
  const Value before = d.copy();
  d.setObject(Value::integer(3), "a");
  d.setObject(Value(), "b");
  d.setObject(str("new"), "c");
  EXPECT_EQ(d.count(), 2u);
  EXPECT_EQ(d.objectForKey("a").intValue(), 3);
  EXPECT_TRUE(d.objectForKey("b").isNull());
  EXPECT_EQ(before.objectForKey("a").intValue(), 1);
  EXPECT_EQ(before.objectForKey("b").intValue(), 2);
  // Removing a missing key is a no-op. Removing c then leaves only a.
  d.removeObjectForKey("missing");
  d.removeObjectForKey("c");
  EXPECT_EQ(d.count(), 1u);
  // Building from a value that is not a dictionary gives an empty dictionary instead of failing.
  EXPECT_EQ(MutableDictionary::dictionaryWithDictionary(Value::integer(1)).count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Strings and paths

TEST(StringsTest, PathHelpers) {
  // Each row names the helper it runs through a function pointer, so the three path helpers share
  // one table and one loop.
  struct Case {
    const char* name;
    std::string (*operation)(std::string_view);
    const char* input;
    const char* expected;
  };
  // Runs of slashes act as one separator and a trailing slash is ignored, so "scratch///" ends in
  // "scratch" and "/tmp/lock/" loses "lock". A leading dot alone does not make an extension, and a
  // dot in a parent folder or a final dot gives none.
  const Case cases[] = {
      {"last of folder path", lastPathComponent, "/a/b/", "b"},
      {"last of file path", lastPathComponent, "/tmp/scratch.tiff", "scratch.tiff"},
      {"last of root", lastPathComponent, "/", "/"},
      {"last of empty", lastPathComponent, "", ""},
      {"last with slash runs", lastPathComponent, "scratch///", "scratch"},
      {"last of relative name", lastPathComponent, "a", "a"},
      {"delete file", stringByDeletingLastPathComponent, "/tmp/scratch.tiff", "/tmp"},
      {"delete folder with slash", stringByDeletingLastPathComponent, "/tmp/lock/", "/tmp"},
      {"delete down to root", stringByDeletingLastPathComponent, "/tmp/", "/"},
      {"delete from root", stringByDeletingLastPathComponent, "/", "/"},
      {"delete double slash", stringByDeletingLastPathComponent, "//tmp", "/"},
      {"delete relative name", stringByDeletingLastPathComponent, "scratch.tiff", ""},
      {"delete relative path", stringByDeletingLastPathComponent, "a//b", "a"},
      {"delete empty", stringByDeletingLastPathComponent, "", ""},
      {"extension", pathExtension, "/tmp/scratch.tiff", "tiff"},
      {"last extension only", pathExtension, "x.tar.gz", "gz"},
      {"dotted hidden file", pathExtension, ".scratch.tiff", "tiff"},
      {"hidden file", pathExtension, "/tmp/.hidden", ""},
      {"no extension", pathExtension, "/tmp/scratch", ""},
      {"extension of a folder", pathExtension, "/tmp/x.qtz/", "qtz"},
      {"dot in a parent folder", pathExtension, "/a.b/c", ""},
      {"trailing dot", pathExtension, "name.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.operation(c.input), c.expected);
  }
}

TEST(StringsTest, PathComponentsAndAppending) {
  struct Split {
    const char* input;
    std::vector<std::string> expected;
  };
  // A leading slash becomes its own "/" component, repeated slashes collapse, a trailing slash
  // adds nothing, and empty input gives no components.
  const Split splits[] = {
      {"/a/b/", {"/", "a", "b"}},  {"a/b", {"a", "b"}}, {"", {}}, {"/", {"/"}},
      {"//a//b", {"/", "a", "b"}}, {"a", {"a"}},
  };
  for (const Split& c : splits) EXPECT_EQ(pathComponents(c.input), c.expected) << c.input;

  struct Join {
    const char *path, *component, *expected;
  };
  // Exactly one slash ends up at the join whatever each side brings, and a trailing slash on the
  // result is dropped. An empty side leaves the other side unchanged.
  const Join joins[] = {
      {"/tmp", "scratch.tiff", "/tmp/scratch.tiff"},
      {"/tmp/", "scratch.tiff", "/tmp/scratch.tiff"},
      {"/tmp", "/x", "/tmp/x"},
      {"/tmp//", "dir/", "/tmp/dir"},
      {"/", "tmp", "/tmp"},
      {"", "scratch.tiff", "scratch.tiff"},
      {"/tmp", "", "/tmp"},
      {"a", "b/c", "a/b/c"},
  };
  for (const Join& c : joins)
    EXPECT_EQ(stringByAppendingPathComponent(c.path, c.component), c.expected)
        << c.path << " + " << c.component;
}

TEST(StringsTest, PrefixesReplacementAndLengths) {
  // As on the platform, an empty prefix or suffix matches nothing.
  EXPECT_TRUE(hasPrefix("abc", "ab"));
  EXPECT_FALSE(hasPrefix("abc", ""));
  EXPECT_FALSE(hasPrefix("ab", "abc"));
  EXPECT_TRUE(hasSuffix("abc", "bc"));
  EXPECT_FALSE(hasSuffix("abc", ""));
  EXPECT_FALSE(hasSuffix("bc", "abc"));

  // Each row gives the source, the text to find, its replacement and the expected result.
  struct Replace {
    const char *s, *target, *replacement, *expected;
  };
  // Matches are found left to right and do not overlap, so "aaa" with "aa" becomes "ba". Inserted
  // text is not searched again, so "xax" becomes "xaax" instead of growing without end. An empty
  // target changes nothing.
  const Replace replaces[] = {
      {"a.b.c", ".", "/", "a/b/c"}, {"aaa", "aa", "b", "ba"},   {"abc", "", "x", "abc"},
      {"abc", "abc", "", ""},       {"xax", "a", "aa", "xaax"},
  };
  for (const Replace& c : replaces)
    EXPECT_EQ(stringByReplacingOccurrencesOfString(c.s, c.target, c.replacement), c.expected)
        << c.s;

  struct Length {
    const char* name;
    std::string_view utf8;
    size_t expected;
  };
  // utf16Length counts UTF-16 code units. The astral row needs a surrogate pair, so 2, and a
  // cut-off sequence counts as 1. Each byte of an invalid sequence (overlong, encoded surrogate,
  // past the last code point, stray continuation) counts as one unit, and an embedded NUL is
  // counted as a character.
  const Length lengths[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"two-byte", "\xC3\xA9", 1},
      {"astral", "\xF0\x9F\x98\x80", 2},
      {"truncated astral", "\xF0\x9F\x98", 1},
      {"overlong slash", "\xC0\xAF", 2},
      {"encoded surrogate", "\xED\xA0\x80", 3},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"stray continuation then text", "\x80z", 2},
      {"NUL counts", std::string_view("a\0b", 3), 3},
  };
  for (const Length& c : lengths) EXPECT_EQ(utf16Length(c.utf8), c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// NSData

class DataTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's of its template in place, so it needs a writable buffer. It returns
  // null on failure, which stops the test before any file work.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zz-data-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Removes the folder and everything a test left in it, so no run can see files from an earlier
  // one.
  void TearDown() override { fs::remove_all(dir_); }

  // Lists the names in the test folder. They are sorted because directory_iterator gives no fixed
  // order, and tests compare the list exactly.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

// 200000 bytes of a pattern that wraps every 256 bytes checks that a large file comes back whole
// and in order. A missing path, a folder and a null pointer with zero length all give empty data.
TEST_F(DataTest, ReadsWholeFilesAndNothingForWhatIsNoFile) {
  const std::string path = dir_ + "/blob";
  Bytes bytes(200000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(NSData(bytes).writeToFile(path));
  EXPECT_EQ(NSData::dataWithContentsOfFile(path).storage(), bytes);
  EXPECT_EQ(NSData::dataWithContentsOfFile(dir_ + "/missing").length(), 0u);
  EXPECT_EQ(NSData::dataWithContentsOfFile(dir_).length(), 0u);
  EXPECT_EQ(NSData::dataWithBytes(nullptr, 0).length(), 0u);
  // The size is only a hint: files the kernel makes up report 0 and still have contents.
  EXPECT_GT(NSData::dataWithContentsOfFile("/proc/self/status").length(), 0u);
}

// A first write of 1000 bytes followed by a shorter one would leave stale trailing bytes if a
// rewrite did not truncate. The listing afterwards shows that no temporary file is left behind.
TEST_F(DataTest, WriteReplacesTheFileAtomically) {
  const std::string path = dir_ + "/settings.plist";
  const std::string link = dir_ + "/earlier";
  ASSERT_TRUE(NSData(Bytes(1000, 'o')).writeToFile(path));
  // A hard link keeps the old file: only a rename leaves it untouched, an in-place rewrite
  // would change it too.
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  const Bytes shorter = {'n', 'e', 'w'};
  ASSERT_TRUE(NSData(shorter).writeToFile(path));
  EXPECT_EQ(NSData::dataWithContentsOfFile(path).storage(), shorter);
  EXPECT_EQ(NSData::dataWithContentsOfFile(link).storage(), Bytes(1000, 'o'));
  EXPECT_EQ(entries(), (std::vector<std::string>{"earlier", "settings.plist"}));

  // Written like any file the user makes, not with a temporary file's private mode.
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // umask can only be read by setting it, so it is set to 0 and then restored at once. With a mask
  // of 022, for example, the expected mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// A missing parent folder and an empty path must both return false, not throw or create anything.
TEST_F(DataTest, WriteFailsCleanlyWhereNoFileCanBe) {
  EXPECT_FALSE(NSData(Bytes{1}).writeToFile(dir_ + "/no/such/folder/file"));
  EXPECT_FALSE(NSData(Bytes{1}).writeToFile(""));
  fs::create_directory(dir_ + "/folder");
  // Renaming a file over a folder fails; the temporary file must not stay behind.
  EXPECT_FALSE(NSData(Bytes{1}).writeToFile(dir_ + "/folder"));
  // Only the folder made by the test may remain, which shows that the failed rename removed its
  // temporary file.
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

}  // namespace
