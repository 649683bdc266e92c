/*
 * Tests reading and writing property lists in XML and binary form. Every value type must come back
 * with the same value and the same type, and input from other writers must read as the format
 * means it. Damaged, hostile or unwritable input must fail with a null Value and a one-line error
 * saying where it went wrong. Hand-built binary lists (binaryList, binaryArrays, chain) make
 * shapes the writer itself never produces, such as cycles, shared subtrees and very deep chains.
 * The limits checked include 256 nesting levels in both formats, a bound on how far shared objects
 * may expand, and inputs longer than a 32-bit length; the last test tells a missing file from a
 * damaged one.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/foundation.h"

namespace {

namespace fs = std::filesystem;

Value str(const char* s) { return Value::string(s); }

// isEqual takes YES, 1 and 1.0 alike; a round trip that turned one into another would still
// pass it.
void expectSameTypes(const Value& a, const Value& b, const std::string& where = "/") {
  // ASSERT returns from this call on a type mismatch, so the recursion below never walks a value
  // of the other kind.
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.isArray())
    for (size_t i = 0; i < a.count(); ++i)
      expectSameTypes(a.objectAtIndex(i), b.objectAtIndex(i), where + std::to_string(i) + "/");
  if (a.isDictionary())
    for (const auto& [key, item] : *a.dictionaryPtr())
      expectSameTypes(item, b.objectForKey(key), where + key + "/");
}

// Wraps the leaf in `depth` one-element arrays: nestedArrays(2) is [[1]], so depth counts the
// levels above the leaf.
Value nestedArrays(size_t depth, Value leaf = Value::integer(1)) {
  Value v = std::move(leaf);
  for (size_t i = 0; i < depth; ++i) v = Value::array({v});
  return v;
}

// The large multiplier makes the integers differ in width, and every key and real is distinct, so
// 70000 entries give well over 65536 objects.
Value manyObjects(int count) {
  Value::ArrayT items;
  Value::DictionaryT entries;
  for (int i = 0; i < count; ++i) {
    items.push_back(Value::integer(int64_t{i} * 1000003));
    entries.emplace("k" + std::to_string(i), Value::real(i / 7.0));
  }
  return Value::array({Value::array(std::move(items)), Value::dictionary(std::move(entries))});
}

// nestedXml(2) gives <array><array></array></array> inside the plist element, built as text so
// that depths far past the limit stay cheap.
std::string nestedXml(size_t depth) {
  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (size_t i = 0; i < depth; ++i) xml += "<array>";
  for (size_t i = 0; i < depth; ++i) xml += "</array>";
  return xml + "</plist>";
}

// Concatenates s `times` times, used for open tags that are never closed.
std::string repeated(std::string_view s, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

// A binary list made by hand, for shapes our writer refuses to make: the objects' bytes in
// order, the first one the root, references inside them `refSize` bytes wide.
Bytes binaryList(const std::vector<Bytes>& objects, uint8_t refSize) {
  // The layout is the eight-byte header, then each object with its offset recorded, then a table
  // of four-byte offsets and a 32-byte trailer.
  Bytes b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  // Appends v as `size` big-endian bytes, most significant first: bigEndian(258, 2) pushes 1, then
  // 2.
  const auto bigEndian = [&](uint64_t v, int size) {
    for (int i = size - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  std::vector<uint64_t> offsets;
  for (const Bytes& object : objects) {
    offsets.push_back(b.size());
    b.insert(b.end(), object.begin(), object.end());
  }
  const uint64_t table = b.size();
  for (uint64_t offset : offsets) bigEndian(offset, 4);
  // The trailer holds six unused bytes, the offset and reference widths, the object count, the
  // root's index and the offset table's position.
  b.insert(b.end(), 6, 0);
  b.push_back(4);  // offset size
  b.push_back(refSize);
  bigEndian(objects.size(), 8);
  bigEndian(0, 8);  // root
  bigEndian(table, 8);
  return b;
}

// Arrays of the given references (none: an empty array).
Bytes binaryArrays(const std::vector<std::vector<uint32_t>>& arrays) {
  std::vector<Bytes> objects;
  for (const auto& refs : arrays) {
    Bytes object;
    // With fewer than 15 references, the count goes in the marker's low bits; otherwise it follows
    // the two fixed bytes as four big-endian bytes.
    if (refs.size() < 15) {
      object.push_back(static_cast<uint8_t>(0xA0 | refs.size()));
    } else {
      object = {0xAF, 0x12};
      for (int i = 3; i >= 0; --i) object.push_back(static_cast<uint8_t>(refs.size() >> (8 * i)));
    }
    // Each reference is written four bytes wide, matching the refSize of 4 passed below.
    for (uint32_t ref : refs)
      for (int i = 3; i >= 0; --i) object.push_back(static_cast<uint8_t>(ref >> (8 * i)));
    objects.push_back(std::move(object));
  }
  return binaryList(objects, 4);
}

// Object i refers to object i+1, fanOut times, and the last is an empty array: chain(3) gives {1},
// {2}, {}, a root nested two levels deep.
std::vector<std::vector<uint32_t>> chain(uint32_t depth, uint32_t fanOut = 1) {
  std::vector<std::vector<uint32_t>> objects(depth);
  for (uint32_t i = 0; i + 1 < depth; ++i) objects[i].assign(fanOut, i + 1);
  return objects;
}

// Reads through the data entry point; a failure comes back as a null Value, with the reason in
// error when one is given.
Value parse(const Bytes& bytes, std::string* error = nullptr) {
  return propertyListFromData(bytes.data(), bytes.size(), error);
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Wraps an element in bare <plist> tags with no XML declaration, which the reader must accept.
Bytes inPlist(std::string_view element) {
  return bytesOf("<plist>" + std::string(element) + "</plist>");
}

// A dictionary {key: YES} whose key object is `keyObject`.
Bytes binaryDictionaryWithKey(Bytes keyObject) {
  // The key is the second object written, so errors about it name object 1, as one refusal case
  // below expects.
  return binaryList({{0xD1, 1, 2}, std::move(keyObject), {0x09}}, 1);
}

// Tests that loop over kFormats run every case once as XML and once as binary.
const PropertyListFormat kFormats[] = {PropertyListFormat::XML, PropertyListFormat::Binary};
const char* formatName(PropertyListFormat f) {
  return f == PropertyListFormat::XML ? "XML" : "binary";
}

// ---------------------------------------------------------------------------------------------
// Round trips

TEST(PropertyListTest, EveryTypeSurvivesBothFormats) {
  struct Case {
    const char* name;
    Value value;
  };
  // everyByte holds each value from 0 to 255 once, so the data survives only if no byte is altered
  // or dropped.
  Bytes everyByte(256);
  for (size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<uint8_t>(i);
  // Cases sit at the edges of each type: integer extremes, unsigned values past int64, special
  // reals including NaN, and dates at the first and last moments XML can hold.
  const Case cases[] = {
      {"YES", Value::boolean(true)},
      {"NO", Value::boolean(false)},
      {"zero", Value::integer(0)},
      {"minus one", Value::integer(-1)},
      {"past 32 bits", Value::integer(int64_t{1} << 40)},
      {"int64 max", Value::integer(std::numeric_limits<int64_t>::max())},
      {"int64 min", Value::integer(std::numeric_limits<int64_t>::min())},
      {"just past int64", Value::unsignedInteger(uint64_t{1} << 63)},
      {"uint64 max", Value::unsignedInteger(std::numeric_limits<uint64_t>::max())},
      {"tenth", Value::real(0.1)},
      {"tiny", Value::real(-2.5e-300)},
      {"denormal", Value::real(4.9406564584124654e-324)},
      {"large", Value::real(1.7976931348623157e308)},
      {"infinity", Value::real(std::numeric_limits<double>::infinity())},
      {"NaN", Value::real(std::numeric_limits<double>::quiet_NaN())},
      {"integral real", Value::real(3.0)},
      {"empty text", str("")},
      {"text needing escapes", str("a <b> & \"c\" 'd'\n\ttab")},
      {"unicode text", str("h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80")},
      {"control characters", str("\x01\x1f\x7f")},
      {"empty data", Value::data({})},
      {"every byte", Value::data(everyByte)},
      {"reference date", Value::date(0)},
      // The moments libplist's 32-bit date interface could not carry.
      {"before 1932-12-13", Value::date(-2147483649.0)},
      {"after 2069-01-19", Value::date(2147483648.0)},
      {"first XML date", Value::date(-63113904000.0)},
      {"last XML date", Value::date(252423993599.0)},
      {"empty array", Value::array({})},
      {"empty dictionary", Value::dictionary({})},
      {"nested",
       Value::dictionary({
           {"inputs",
            Value::array({Value::dictionary(
                              {{"key", str("speed")},
                               {"default", Value::real(0.5)},
                               {"range", Value::array({Value::integer(-3), Value::integer(3)})}}),
                          Value::data({0, 1, 2}), Value::array({})})},
           {"k\xC3\xBC/with slash", Value::dictionary({})},
           {"", Value::boolean(true)},
       })},
      {"deepest allowed", nestedArrays(256)},
      // Past 65536 objects a binary list needs wider references.
      {"many objects", manyObjects(70000)},
  };
  for (const Case& c : cases) {
    for (PropertyListFormat format : kFormats) {
      // Names the case and format in any failure below, since both loops share one set of
      // assertions.
      SCOPED_TRACE(std::string(c.name) + " as " + formatName(format));
      std::string error;
      const std::optional<Bytes> bytes = dataFromPropertyList(c.value, format, &error);
      // ASSERT ends the whole test on the first failed write, since the later steps need the
      // bytes.
      ASSERT_TRUE(bytes) << error;
      const Value back = parse(*bytes, &error);
      ASSERT_FALSE(back.isNull()) << error;
      // The value must match under isEqual and keep its exact types, so NaN is expected to compare
      // equal to itself here.
      EXPECT_TRUE(back.isEqual(c.value)) << back.description();
      expectSameTypes(back, c.value);
    }
  }
}

TEST(PropertyListTest, ReadsWhatOtherWritersProduce) {
  struct Case {
    const char* name;
    Bytes bytes;
    Value expected;
  };
  // libplist writes a date with a fractional part and a UID into a binary list; the UID is
  // expected back as the integer 7.
  plist_t dates = plist_new_array();
  plist_array_append_item(dates, plist_new_date(60, 500000));
  plist_array_append_item(dates, plist_new_uid(7));
  char* raw = nullptr;
  uint32_t rawLength = 0;
  plist_to_bin(dates, &raw, &rawLength);
  const Bytes binaryDateAndUid(raw, raw + rawLength);
  plist_to_bin_free(raw);
  plist_free(dates);
  // "<plist><string>é😀</string></plist>" in UTF-16 code units.
  const std::u16string text = u"<plist><string>\u00e9\U0001F600</string></plist>";
  // Encodes code units in either byte order, optionally led by the mark U+FEFF, so the reader must
  // detect UTF-16 with or without a mark.
  const auto utf16 = [&](bool bigEndian, bool mark, std::u16string units) {
    if (mark) units.insert(units.begin(), u'\uFEFF');
    Bytes out;
    for (char16_t u : units) {
      const uint8_t high = static_cast<uint8_t>(u >> 8), low = static_cast<uint8_t>(u);
      out.push_back(bigEndian ? high : low);
      out.push_back(bigEndian ? low : high);
    }
    return out;
  };
  std::u16string loneSurrogate = u"<plist><string>a?b</string></plist>";
  // Index 16 is the character between a and b, replaced by a high surrogate with no partner.
  loneSurrogate[16] = 0xD800;
  const Value emojiText = str("\xC3\xA9\xF0\x9F\x98\x80");

  // Each case expects the repaired or widened reading. Damaged UTF-8 and lone surrogates become
  // replacement characters, a later duplicate key replaces an earlier one, and XML integers are
  // decimal unless prefixed with 0x. A partial date takes the first value for each missing field.
  const Case cases[] = {
      {"negative XML integer", inPlist("<integer>-42</integer>"), Value::integer(-42)},
      {"XML date", inPlist("<date>2001-01-01T00:01:00Z</date>"), Value::date(60)},
      {"binary date and uid", binaryDateAndUid,
       Value::array({Value::date(60.5), Value::integer(7)})},
      // 16 bytes wide, as the platform writes an unsigned value past INT64_MAX.
      {"16-byte integer",
       binaryList({{0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 1}}, 1),
       Value::unsignedInteger(0xFF00000000000001)},
      {"8-byte integer is signed",
       binaryList({{0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}}, 1), Value::integer(-2)},
      {"later duplicate key wins", inPlist("<dict><key>a</key><true/><key>a</key><false/></dict>"),
       Value::dictionary({{"a", Value::boolean(false)}})},
      {"damaged UTF-8 is repaired", binaryList({{0x52, 0xff, 'a'}}, 1), str("\357\277\275a")},
      {"lone surrogate is repaired", inPlist("<string>a&#55357;</string>"),
       str("a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
      // XML text as the format means it, where libplist alone would read octal, saturate, wrap,
      // or take a shorter date for another moment.
      {"leading zero is decimal", inPlist("<integer>0123</integer>"), Value::integer(123)},
      {"negative with leading zeros", inPlist("<integer>-0099</integer>"), Value::integer(-99)},
      {"all zeros", inPlist("<integer>000</integer>"), Value::integer(0)},
      {"eight after a zero", inPlist("<integer>08</integer>"), Value::integer(8)},
      {"plus sign and spaces", inPlist("<integer> +42\n</integer>"), Value::integer(42)},
      {"hexadecimal", inPlist("<integer>0x1F</integer>"), Value::integer(31)},
      {"negative hexadecimal", inPlist("<integer>-0X10</integer>"), Value::integer(-16)},
      {"character data", inPlist("<integer><![CDATA[012]]></integer>"), Value::integer(12)},
      {"empty integer", inPlist("<integer></integer>"), Value::integer(0)},
      {"int64 min", inPlist("<integer>-9223372036854775808</integer>"),
       Value::integer(std::numeric_limits<int64_t>::min())},
      {"just past int64", inPlist("<integer>9223372036854775808</integer>"),
       Value::unsignedInteger(uint64_t{1} << 63)},
      {"uint64 max", inPlist("<integer>18446744073709551615</integer>"),
       Value::unsignedInteger(std::numeric_limits<uint64_t>::max())},
      {"uint64 max in hexadecimal", inPlist("<integer>0xFFFFFFFFFFFFFFFF</integer>"),
       Value::unsignedInteger(std::numeric_limits<uint64_t>::max())},
      {"whole date", inPlist("<date>2024-05-06T07:00:00Z</date>"), Value::date(736671600)},
      {"date with spaces", inPlist("<date> 2024-05-06T07:00:00Z\n</date>"), Value::date(736671600)},
      {"year only", inPlist("<date>2024Z</date>"), Value::date(725760000)},
      {"year and month", inPlist("<date>2024-05Z</date>"), Value::date(736214400)},
      {"to the hour", inPlist("<date>2024-05-06T07Z</date>"), Value::date(736671600)},
      {"date split by a comment", inPlist("<date>2024-05<!-- month -->-06T07:00:00Z</date>"),
       Value::date(736671600)},
      {"first year", inPlist("<date>0001-01-01T00:00:00Z</date>"), Value::date(-63113904000.0)},
      // Byte-order marks and UTF-16.
      {"UTF-8 with a mark",
       bytesOf("\xEF\xBB\xBF<?xml "
               "version=\"1.0\"?><plist><string>\xC3\xA9\xF0\x9F\x98\x80</string></plist>"),
       emojiText},
      {"UTF-16LE with a mark", utf16(false, true, text), emojiText},
      {"UTF-16BE with a mark", utf16(true, true, text), emojiText},
      {"UTF-16LE without a mark", utf16(false, false, text), emojiText},
      {"UTF-16BE without a mark", utf16(true, false, text), emojiText},
      {"unpaired surrogate", utf16(false, true, loneSurrogate),
       str("a\xEF\xBF\xBD"
           "b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Each case must parse, equal the expected value and keep its types, so an unsigned result
    // read back as signed fails.
    const Value value = parse(c.bytes, &error);
    ASSERT_FALSE(value.isNull()) << error;
    EXPECT_TRUE(value.isEqual(c.expected)) << value.description();
    expectSameTypes(value, c.expected);
  }
}

// Dates: binary lists carry every moment exactly; XML carries whole seconds of the years 0001 to
// 9999, written rounded down.
TEST(PropertyListTest, DatesKeepEveryMomentTheirFormatHolds) {
  struct Case {
    const char* name;
    double seconds;
    const char* xml;  // nullptr: XML cannot hold it
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rounding goes toward earlier moments, not toward zero, so -0.5 is written as the whole second
  // before the reference moment; 252423993599.999 still fits, since its whole second lies in 9999.
  const Case cases[] = {
      {"half a second before 2001", -0.5, "2000-12-31T23:59:59Z"},
      {"a second and a half before 2001", -1.5, "2000-12-31T23:59:58Z"},
      {"fraction long before 2001", -978307199.75, "1970-01-01T00:00:00Z"},
      {"fraction after 2001", 60.25, "2001-01-01T00:01:00Z"},
      {"leap day of 1600", -12649262400.0, "1600-02-29T12:00:00Z"},
      {"year with three digits", -31588531201.0, "0999-12-31T23:59:59Z"},
      {"first moment", -63113904000.0, "0001-01-01T00:00:00Z"},
      {"last second", 252423993599.999, "9999-12-31T23:59:59Z"},
      {"before the first year", -63113904000.5, nullptr},
      {"past the last year", 252423993600.0, nullptr},
      {"far future", 1e300, nullptr},
      {"not a moment", nan, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const Value date = Value::array({Value::date(c.seconds)});
    const std::optional<Bytes> binary = dataFromPropertyList(date, PropertyListFormat::Binary);
    ASSERT_TRUE(binary);
    // Binary keeps the exact double, fraction included, so it is compared with the original
    // seconds.
    const Value back = parse(*binary, &error).objectAtIndex(0);
    ASSERT_TRUE(back.isDate()) << error;
    EXPECT_TRUE(back.isEqual(Value::date(c.seconds))) << back.description();

    const std::optional<Bytes> xml = dataFromPropertyList(date, PropertyListFormat::XML, &error);
    // A moment outside the XML range refuses the whole write, and the error names /0, the date's
    // place inside the array.
    if (!c.xml) {
      EXPECT_FALSE(xml);
      EXPECT_NE(
          error.find("a date outside the years 0001 to 9999 cannot be written as XML (at /0)"),
          std::string::npos)
          << error;
      continue;
    }
    ASSERT_TRUE(xml) << error;
    const std::string text(xml->begin(), xml->end());
    EXPECT_NE(text.find(std::string("<date>") + c.xml + "</date>"), std::string::npos) << text;
    const Value fromXml = parse(*xml, &error).objectAtIndex(0);
    // XML reads back as the floor of the seconds, so -1.5 returns as -2.
    EXPECT_TRUE(fromXml.isEqual(Value::date(std::floor(c.seconds)))) << fromXml.description();
  }
}

// Where XML goes wrong, by line and column (characters, not bytes), in one line.
TEST(PropertyListTest, XmlFaultsNameTheirLineAndColumn) {
  struct Case {
    const char* name;
    const char* xml;
    const char* expectedError;
  };
  // Lines count from 1 at each \n or \r\n, and columns count characters: in the case of the
  // two-byte é, "<string>éé</string>" fills columns 1 to 19, so <integr/> starts at column 20.
  const Case cases[] = {
      {"plain text", "hello, world",
       "not a property list (line 1, column 1: text \"hello, world\" where an element belongs)"},
      {"mismatched closing tag", "<plist>\n  <array>\n  </dict>\n</plist>",
       "(line 3, column 3: </dict> where </array> belongs (opened at line 2, column 3))"},
      {"never closed", "<plist>\r\n<array><true/>",
       "(line 2, column 15: <array> opened at line 2, "
       "column 1 never ends)"},
      {"columns count characters", "<plist><array>\n<string>\xC3\xA9\xC3\xA9</string><integr/>",
       "(line 2, column 20: unknown element <integr>)"},
      {"unknown element", "<plist><dict><key>a</key><strin>x</strin></dict></plist>",
       "column 26: unknown element <strin>"},
      {"integer that is no number", "<plist>\n<integer> 12abc</integer></plist>",
       "(line 2, column 11: integer \"12abc\" is not a number)"},
      {"integer past 64 bits", "<plist><integer>18446744073709551616</integer></plist>",
       "column 17: integer \"18446744073709551616\" is outside -2^63 ... 2^64-1"},
      {"integer below int64", "<plist><integer>-9223372036854775809</integer></plist>",
       "is outside -2^63"},
      {"entity in an integer", "<plist><integer>&#49;</integer></plist>", "is not a number"},
      {"real that is no number", "<plist><real>1,5</real></plist>", "real \"1,5\" is not a number"},
      {"hexadecimal real", "<plist><real>0x1p3</real></plist>", "is not a number"},
      {"date without Z", "<plist><date>2024-01-01T00:00:00</date></plist>",
       "column 14: date \"2024-01-01T00:00:00\" is not a date of the form"},
      {"day past the month", "<plist><date>2023-02-29T00:00:00Z</date></plist>",
       "is no moment in years 0001 to 9999"},
      {"year zero", "<plist><date>0000-01-01T00:00:00Z</date></plist>", "is no moment"},
      {"hour 24", "<plist><date>2024-01-01T24:00:00Z</date></plist>", "is no moment"},
      {"five-digit year", "<plist><date>10000-01-01T00:00:00Z</date></plist>", "not a date"},
      {"empty date", "<plist><date/></plist>", "column 8: an empty date"},
      {"value without a key", "<plist><dict><true/></dict></plist>",
       "column 14: <true> without a key in a dictionary"},
      {"two keys", "<plist><dict><key>a</key><key>b</key></dict></plist>",
       "column 26: a second key where the value of key \"a\" belongs"},
      {"key without a value", "<plist><dict><key>a</key></dict></plist>",
       "column 26: key \"a\" has no value"},
      {"key outside a dictionary", "<plist><key>a</key></plist>", "a key outside a dictionary"},
      {"bare ampersand", "<plist><string>R&D</string></plist>",
       "column 17: '&' that starts no entity"},
      {"unknown entity", "<plist><string>&nbsp;</string></plist>", "unknown entity &nbsp;"},
      {"NUL reference", "<plist><string>&#0;</string></plist>", "unknown entity &#0;"},
      {"markup in a string", "<plist><string>a<b/></string></plist>",
       "column 17: markup inside <string>"},
      {"tag never ends", "<plist><array", "column 8: a tag that never ends with '>'"},
      {"second value", "<plist><true/><false/></plist>", "column 15: more follows the value"},
      {"text after the value", "<plist><true/></plist> junk", "more follows the value"},
      {"empty plist", "<plist></plist>", "column 8: <plist> holds no value"},
      {"no value at all", "<?xml version=\"1.0\"?>", "no property list in it"},
      {"comment never ends", "<plist><!-- <true/></plist>", "column 8: a comment that never ends"},
      {"closing tag of nothing", "</array>", "</array> closes nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Every malformed input must give a null Value, whatever the error says.
    EXPECT_TRUE(parse(bytesOf(c.xml), &error).isNull());
    EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
    // The error must begin with "not a property list (" and contain that phrase only once, so the
    // detail is nested inside one prefix.
    EXPECT_EQ(error.rfind("not a property list (", 0), 0u) << error;
    EXPECT_EQ(error.find("not a property list", 1), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// Writers share objects: one table under several keys. Sharing is bounded by what it expands to,
// not by the size of the document.
TEST(PropertyListTest, SharedObjectsAreReadWithinGenerousBounds) {
  std::string error;
  // A list of 20 entries, each the same 20-entry array: 96 bytes, 400 values.
  const Bytes list = binaryArrays({std::vector<uint32_t>(20, 1), std::vector<uint32_t>(20, 2), {}});
  const Value twenty = parse(list, &error);
  ASSERT_EQ(twenty.count(), 20u) << error;
  EXPECT_EQ(twenty.objectAtIndex(19).count(), 20u);

  // Eight inputs sharing one 256-entry table of numbers.
  std::vector<Bytes> objects = {{0xA8, 1, 1, 1, 1, 1, 1, 1, 1}, {0xAF, 0x11, 0x01, 0x00}};
  // Every entry of the shared table refers to object 2, so index 255 of the last input reads back
  // as 7.
  for (int i = 0; i < 256; ++i) objects[1].push_back(2);
  objects.push_back({0x10, 7});
  const Value inputs = parse(binaryList(objects, 1), &error);
  ASSERT_EQ(inputs.count(), 8u) << error;
  EXPECT_TRUE(inputs.objectAtIndex(7).objectAtIndex(255).isEqual(Value::integer(7)));

  // 90 000 values from 2.5 kilobytes.
  std::vector<std::vector<uint32_t>> wide = {
      std::vector<uint32_t>(300, 1), std::vector<uint32_t>(300, 2), {}};
  // 300 × 300 shared leaves are read, so the expansion bound lies above 90 000 values.
  const Value square = parse(binaryArrays(wide), &error);
  ASSERT_EQ(square.count(), 300u) << error;
  EXPECT_EQ(square.objectAtIndex(299).count(), 300u);

  struct Case {
    const char* name;
    Bytes bytes;
    const char* expectedError;
  };
  // 16 KiB of data under 20 000 references: 320 MB of copies.
  Bytes data = {0x4F, 0x11, 0x40, 0x00};
  data.resize(data.size() + 16384, 'x');
  std::vector<Bytes> dataShared = {{0xAF, 0x11, 0x4E, 0x20}, data};
  // Appends 20000 two-byte references, then sets the low byte of each to 1, so every entry names
  // the data object.
  dataShared[0].insert(dataShared[0].end(), 20000 * 2, 0);
  for (size_t i = 4; i < dataShared[0].size(); i += 2) dataShared[0][i + 1] = 1;
  const Case refused[] = {
      // Every level shares the next twice: 2^60 values from a few hundred bytes. Refused after
      // 21 levels are walked (and this test would never end if they were expanded).
      {"doubling at every level", binaryArrays(chain(60, 2)), "expand to more than 1048576 values"},
      {"shared data", binaryList(dataShared, 2), "bytes of text and data"},
  };
  // Each refused case must give null and an error naming the bound it crossed.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(parse(c.bytes, &error).isNull());
    EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST(PropertyListTest, NonPropertyListsGiveNullAndOneLine) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* expectedError;
  };
  // A valid binary list to cut short, so truncation is tested on real writer output.
  const Bytes valid = *dataFromPropertyList(
      Value::dictionary({{"a", Value::array({Value::integer(1), str("two")})}}),
      PropertyListFormat::Binary);
  // Cases cover damaged framing, nesting past 256 levels in every shape the XML can take, a cycle,
  // an integer wider than 64 bits and NUL characters in text and keys.
  const Case cases[] = {
      {"empty", {}, "not a property list"},
      {"garbage", bytesOf("\x01\x02garbage\xff"), "not a property list"},
      {"truncated binary", Bytes(valid.begin(), valid.end() - 10), "not a property list"},
      {"binary header only", bytesOf("bplist00"), "not a property list"},
      {"binary referring outside", binaryArrays({{5}}), "not a property list"},
      {"XML that is no property list", bytesOf("<?xml version=\"1.0\"?><html><body/></html>"),
       "not a property list"},
      {"unterminated XML", bytesOf("<plist><array><true/>"), "not a property list"},
      {"unterminated tag", bytesOf("<plist><array"), "a tag that never ends"},
      {"mismatched tags", bytesOf("<plist><array></dict></plist>"), "not a property list"},
      {"declaration inside the document",
       bytesOf("<plist><array><!DOCTYPE x [<!ENTITY e \"</array>\">]></array></plist>"),
       "declaration inside the document"},
      {"too deep XML", bytesOf(nestedXml(257)), "nested deeper than 256 levels"},
      {"empty container past the limit", bytesOf(repeated("<array>", 256) + "<dict/>"),
       "nested deeper than 256 levels"},
      {"too deep XML with attributes", bytesOf(repeated("<array a=\"/\">", 257)),
       "nested deeper than 256 levels"},
      {"too deep XML dictionaries", bytesOf(repeated("<dict><key>k</key>", 257)),
       "nested deeper than 256 levels"},
      // Deep enough to overflow the stack inside libplist, were it handed over.
      {"hostile XML depth", bytesOf(nestedXml(1000000)), "nested deeper than 256 levels"},
      {"too deep binary", binaryArrays(chain(257)), "nested deeper than 256 levels"},
      // libplist would check every object against its whole path, for minutes, before its stack
      // ran out.
      {"hostile binary depth", binaryArrays(chain(200000)), "nested deeper than 256 levels"},
      {"binary cycle", binaryArrays({{1}, {0}}), "contains itself"},
      {"integer wider than 64 bits",
       binaryList({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}, 1),
       "an integer wider than 64 bits"},
      // libplist would cut the text there, and aborts on such keys.
      {"NUL in text", binaryList({{0x53, 'a', 0, 'b'}}, 1), "text holding a NUL character"},
      {"NUL in a key", binaryDictionaryWithKey({0x53, 'a', 0, 'b'}),
       "object 1 is text holding a NUL character"},
      {"NUL in a UTF-16 key", binaryDictionaryWithKey({0x62, 0, 'a', 0, 0}),
       "text holding a NUL character"},
      {"NUL in XML", bytesOf(std::string_view("<plist><string>a\0b</string></plist>", 28)),
       "(line 1, column 17: a NUL character)"},
      {"key running past the end", binaryDictionaryWithKey({0x5f, 0x10, 0x7f, 'a', 'b', 'c'}),
       "damaged binary structure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const Value value = parse(c.bytes, &error);
    EXPECT_TRUE(value.isNull()) << value.description();
    EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// 256 levels is the deepest both readers accept: nestedXml(256) and chain(256) both parse here,
// while 257 is refused above.
TEST(PropertyListTest, NestingLimitIsTheSameInBothFormats) {
  std::string error;
  EXPECT_FALSE(parse(bytesOf(nestedXml(256)), &error).isNull()) << error;
  EXPECT_FALSE(parse(binaryArrays(chain(256)), &error).isNull()) << error;
  // Empty containers side by side nest no deeper.
  const std::string siblings =
      "<plist><array>" + repeated("<array/><dict />", 300) + "</array></plist>";
  // 300 pairs of empty containers give 600 entries at depth 2, far from the limit despite the many
  // container tags.
  EXPECT_EQ(parse(bytesOf(siblings), &error).count(), 600u) << error;
}

TEST(PropertyListTest, RefusesInputsLibplistCannotMeasure) {
  // The length alone must refuse it: libplist takes 32-bit lengths and would read a wrapped one.
  const uint8_t byte = '<';
  std::string error;
  // 4294967296 is one past the largest 32-bit length, the smallest size that would wrap.
  EXPECT_TRUE(propertyListFromData(&byte, size_t{std::numeric_limits<uint32_t>::max()} + 1, &error)
                  .isNull());
  EXPECT_NE(error.find("more than a property list may hold"), std::string::npos) << error;
}

TEST(PropertyListTest, ValuesThatAreNoPropertyListNameTheirPlace) {
  struct Case {
    const char* name;
    Value value;
    const char* expectedError;
  };
  // Built with an explicit length so that the NUL stays inside the string instead of ending it.
  const std::string nul("a\0b", 3);
  // Errors give the path to the bad value: / for the root, then keys and array indices joined by
  // slashes, as in /inputs/1/pos.
  const Case cases[] = {
      {"point at the top", Value::point({1, 2}),
       "a point cannot be written into a property "
       "list (at /)"},
      {"deep inside",
       Value::dictionary(
           {{"inputs",
             Value::array({Value::integer(1), Value::dictionary({{"pos", Value::size({})}})})}}),
       "a size cannot be written into a property list (at /inputs/1/pos)"},
      {"null in an array", Value::array({Value::integer(1), Value()}), "(at /1)"},
      {"color", Value::dictionary({{"tint", Value::color({})}}), "color"},
      {"rect", Value::array({Value::rect({})}), "rect"},
      {"image", Value::image({}), "image"},
      {"event", Value::event({}), "event"},
      {"text with NUL", Value::dictionary({{"t", Value::string(nul)}}),
       "NUL character cannot be written (at /t)"},
      {"key with NUL", Value::dictionary({{nul, Value::integer(1)}}), "NUL character"},
      {"text not UTF-8", Value::array({Value::string("\xff")}), "not UTF-8"},
      {"too deep", nestedArrays(257), "nested deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    // Each refusal is checked in both formats, so the writer's checks must not depend on the
    // format.
    for (PropertyListFormat format : kFormats) {
      SCOPED_TRACE(std::string(c.name) + " as " + formatName(format));
      std::string error;
      EXPECT_FALSE(dataFromPropertyList(c.value, format, &error));
      EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(PropertyListTest, FilesTellMissingFromDamaged) {
  // mkdtemp replaces the trailing XXXXXX in place to make a unique directory, so the buffer must
  // be writable.
  std::string pattern = (fs::temp_directory_path() / "zz-plist-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  const Value settings = Value::dictionary({{"speed", Value::real(2.5)}});
  ASSERT_TRUE(NSData(*dataFromPropertyList(settings, PropertyListFormat::XML))
                  .writeToFile(dir + "/good.plist"));
  // A zero-length file exists, so it must report that it is not a property list rather than that
  // the file is missing.
  std::ofstream(dir + "/empty.plist").close();
  std::ofstream(dir + "/bad.plist") << "<plist><dict>";

  struct Case {
    const char* name;
    std::string path;
    const char* expectedError;
  };
  // Errors carry the file name, and the text after it tells missing, folder, empty and damaged
  // apart.
  const Case cases[] = {
      {"missing", dir + "/missing.plist", "missing.plist: No such file"},
      {"folder", dir, "not a file"},
      {"empty", dir + "/empty.plist", "empty.plist: not a property list"},
      {"damaged", dir + "/bad.plist", "bad.plist: not a property list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_TRUE(propertyListFromFile(c.path, &error).isNull());
    EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
  }
  std::string error;
  // The good file must read back equal, so the failures above come from the files, not from the
  // reader.
  EXPECT_TRUE(propertyListFromFile(dir + "/good.plist", &error).isEqual(settings)) << error;
  fs::remove_all(dir);
}

}  // namespace
