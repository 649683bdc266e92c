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
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.isArray())
    for (size_t i = 0; i < a.count(); ++i)
      expectSameTypes(a.objectAtIndex(i), b.objectAtIndex(i), where + std::to_string(i) + "/");
  if (a.isDictionary())
    for (const auto& [key, item] : *a.dictionaryPtr())
      expectSameTypes(item, b.objectForKey(key), where + key + "/");
}

Value nestedArrays(size_t depth, Value leaf = Value::integer(1)) {
  Value v = std::move(leaf);
  for (size_t i = 0; i < depth; ++i) v = Value::array({v});
  return v;
}

Value manyObjects(int count) {
  Value::ArrayT items;
  Value::DictionaryT entries;
  for (int i = 0; i < count; ++i) {
    items.push_back(Value::integer(int64_t{i} * 1000003));
    entries.emplace("k" + std::to_string(i), Value::real(i / 7.0));
  }
  return Value::array({Value::array(std::move(items)), Value::dictionary(std::move(entries))});
}

std::string nestedXml(size_t depth) {
  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (size_t i = 0; i < depth; ++i) xml += "<array>";
  for (size_t i = 0; i < depth; ++i) xml += "</array>";
  return xml + "</plist>";
}

std::string repeated(std::string_view s, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

// A binary list made by hand, for shapes our writer refuses to make: the objects' bytes in
// order, the first one the root, references inside them `refSize` bytes wide.
Bytes binaryList(const std::vector<Bytes>& objects, uint8_t refSize) {
  Bytes b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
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
    if (refs.size() < 15) {
      object.push_back(static_cast<uint8_t>(0xA0 | refs.size()));
    } else {
      object = {0xAF, 0x12};
      for (int i = 3; i >= 0; --i) object.push_back(static_cast<uint8_t>(refs.size() >> (8 * i)));
    }
    for (uint32_t ref : refs)
      for (int i = 3; i >= 0; --i) object.push_back(static_cast<uint8_t>(ref >> (8 * i)));
    objects.push_back(std::move(object));
  }
  return binaryList(objects, 4);
}

std::vector<std::vector<uint32_t>> chain(uint32_t depth, uint32_t fanOut = 1) {
  std::vector<std::vector<uint32_t>> objects(depth);
  for (uint32_t i = 0; i + 1 < depth; ++i) objects[i].assign(fanOut, i + 1);
  return objects;
}

Value parse(const Bytes& bytes, std::string* error = nullptr) {
  return propertyListFromData(bytes.data(), bytes.size(), error);
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A dictionary {key: YES} whose key object is `keyObject`.
Bytes binaryDictionaryWithKey(Bytes keyObject) {
  return binaryList({{0xD1, 1, 2}, std::move(keyObject), {0x09}}, 1);
}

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
  Bytes everyByte(256);
  for (size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<uint8_t>(i);
  const Case cases[] = {
      {"YES", Value::boolean(true)},
      {"NO", Value::boolean(false)},
      {"zero", Value::integer(0)},
      {"minus one", Value::integer(-1)},
      {"past 32 bits", Value::integer(int64_t{1} << 40)},
      {"int64 max", Value::integer(std::numeric_limits<int64_t>::max())},
      {"int64 min", Value::integer(std::numeric_limits<int64_t>::min())},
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
      SCOPED_TRACE(std::string(c.name) + " as " + formatName(format));
      std::string error;
      const std::optional<Bytes> bytes = dataFromPropertyList(c.value, format, &error);
      ASSERT_TRUE(bytes) << error;
      const Value back = parse(*bytes, &error);
      ASSERT_FALSE(back.isNull()) << error;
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
  plist_t dates = plist_new_array();
  plist_array_append_item(dates, plist_new_date(60, 500000));
  plist_array_append_item(dates, plist_new_uid(7));
  char* raw = nullptr;
  uint32_t rawLength = 0;
  plist_to_bin(dates, &raw, &rawLength);
  const Bytes binaryDateAndUid(raw, raw + rawLength);
  plist_to_bin_free(raw);
  plist_free(dates);

  const Case cases[] = {
      {"negative XML integer", bytesOf("<plist><integer>-42</integer></plist>"),
       Value::integer(-42)},
      {"XML date as seconds", bytesOf("<plist><date>2001-01-01T00:01:00Z</date></plist>"),
       Value::real(60)},
      {"binary date and uid", binaryDateAndUid,
       Value::array({Value::real(60.5), Value::integer(7)})},
      {"later duplicate key wins",
       bytesOf("<plist><dict><key>a</key><true/><key>a</key><false/></dict></plist>"),
       Value::dictionary({{"a", Value::boolean(false)}})},
      {"text ends at NUL", binaryList({{0x53, 'a', 0, 'b'}}, 1), str("a")},
      {"damaged UTF-8 is repaired", binaryList({{0x52, 0xff, 'a'}}, 1), str("\357\277\275a")},
      {"lone surrogate is repaired", bytesOf("<plist><string>a&#55357;</string></plist>"),
       str("a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const Value value = parse(c.bytes, &error);
    ASSERT_FALSE(value.isNull()) << error;
    EXPECT_TRUE(value.isEqual(c.expected)) << value.description();
    expectSameTypes(value, c.expected);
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
  const Bytes valid = *dataFromPropertyList(
      Value::dictionary({{"a", Value::array({Value::integer(1), str("two")})}}),
      PropertyListFormat::Binary);
  const Case cases[] = {
      {"empty", {}, "not a property list"},
      {"garbage", bytesOf("\x01\x02garbage\xff"), "not a property list"},
      {"truncated binary", Bytes(valid.begin(), valid.end() - 10), "not a property list"},
      {"binary header only", bytesOf("bplist00"), "not a property list"},
      {"binary referring outside", binaryArrays({{5}}), "not a property list"},
      {"XML that is no property list", bytesOf("<?xml version=\"1.0\"?><html><body/></html>"),
       "not a property list"},
      {"unterminated XML", bytesOf("<plist><array><true/>"), "not a property list"},
      {"unterminated tag", bytesOf("<plist><array"), "unterminated markup"},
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
      // 2^60 values from a few hundred bytes if every reference were copied.
      {"binary sharing bomb", binaryArrays(chain(60, 2)), "expand"},
      // libplist aborts on such keys instead of refusing them.
      {"NUL in a key", binaryDictionaryWithKey({0x53, 'a', 0, 'b'}), "a key holds a NUL character"},
      {"NUL in a UTF-16 key", binaryDictionaryWithKey({0x62, 0, 'a', 0, 0}),
       "a key holds a NUL character"},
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

TEST(PropertyListTest, NestingLimitIsTheSameInBothFormats) {
  std::string error;
  EXPECT_FALSE(parse(bytesOf(nestedXml(256)), &error).isNull()) << error;
  EXPECT_FALSE(parse(binaryArrays(chain(256)), &error).isNull()) << error;
  // Empty containers side by side nest no deeper.
  const std::string siblings =
      "<plist><array>" + repeated("<array/><dict />", 300) + "</array></plist>";
  EXPECT_EQ(parse(bytesOf(siblings), &error).count(), 600u) << error;
  // Sharing is fine while the copies stay within the size of the document.
  std::vector<std::vector<uint32_t>> shared = {std::vector<uint32_t>(1000, 1), {}};
  const Value wide = parse(binaryArrays(shared), &error);
  EXPECT_EQ(wide.count(), 1000u) << error;
}

TEST(PropertyListTest, RefusesInputsLibplistCannotMeasure) {
  // The length alone must refuse it: libplist takes 32-bit lengths and would read a wrapped one.
  const uint8_t byte = '<';
  std::string error;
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
  const std::string nul("a\0b", 3);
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
  std::string pattern = (fs::temp_directory_path() / "zz-plist-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  const Value settings = Value::dictionary({{"speed", Value::real(2.5)}});
  ASSERT_TRUE(NSData(*dataFromPropertyList(settings, PropertyListFormat::XML))
                  .writeToFile(dir + "/good.plist"));
  std::ofstream(dir + "/empty.plist").close();
  std::ofstream(dir + "/bad.plist") << "<plist><dict>";

  struct Case {
    const char* name;
    std::string path;
    const char* expectedError;
  };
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
  EXPECT_TRUE(propertyListFromFile(dir + "/good.plist", &error).isEqual(settings)) << error;
  fs::remove_all(dir);
}

}  // namespace
