// The looks the property-list reader takes at a document before libplist parses it (see
// property_list.cpp for why). Each names the first thing wrong in words that start with "not a
// property list" or "nested deeper than".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation_detail {

constexpr size_t kMaxPropertyListDepth = 256;
extern const std::string kNotAPropertyList;

std::string nestedTooDeep(const std::string& where);

// An XML document as libplist is to read it: UTF-8 without a byte-order mark, every element
// checked, and the text of integers and dates rewritten where libplist would misread it.
struct PreparedXml {
  std::string_view text;  // into the caller's bytes, or into `storage`
  std::string storage;
};
// Nothing when `out` is ready; else the problem, with the line and column where it lies.
std::optional<std::string> prepareXmlPropertyList(std::string_view bytes, PreparedXml& out);

// A binary document's object graph: nothing when libplist may be handed it.
std::optional<std::string> binaryPropertyListProblem(const uint8_t* bytes, size_t length);

}  // namespace foundation_detail
