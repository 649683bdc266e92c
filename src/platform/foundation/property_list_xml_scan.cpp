// XML property lists before libplist reads them.
//
// libplist 2.2 parses XML with a parser of its own that recurses once per level of nesting,
// never says where a document goes wrong, and misreads some text without a word: an integer
// with a leading zero as octal, one past 64 bits as the largest there is, a date in a shorter
// form ("2024-05Z") or a malformed one as some other moment. So the reader walks the markup
// first, the way libplist's parser does (the same rules for where a tag, a comment or a piece of
// text ends), and checks the structure and the text of numbers, dates and entities. The first
// fault is refused with its line and column. Text libplist would misread but that means one
// clear thing (leading zeros, a shorter date, an empty <key/>) is rewritten into the form
// libplist reads right.
//
// Encodings: a UTF-8 byte-order mark is skipped; UTF-16 (after its byte-order mark, or without
// one when the document starts with "<" in either byte order) is converted to UTF-8, unpaired
// surrogates becoming U+FFFD. libplist reads only UTF-8 and ignores the encoding the XML
// declaration names.
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/foundation/property_list_scan.h"
#include "platform/foundation/utf8.h"

namespace foundation_detail {
namespace {

constexpr auto npos = std::string_view::npos;

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Text from the document for a one-line message: at most about 40 bytes, control characters
// as spaces.
std::string shown(std::string_view s) {
  constexpr size_t kShown = 40;
  if (s.size() > kShown) {
    size_t cut = kShown;
    while (cut > 0 && (static_cast<uint8_t>(s[cut]) & 0xC0) == 0x80) --cut;
    return shown(s.substr(0, cut)) + "...";
  }
  std::string out = sanitizedUtf8(s);
  for (char& c : out)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}
std::string quoted(std::string_view s) { return "\"" + shown(s) + "\""; }

// "line 3, column 7": lines end at LF, CRLF or a lone CR; columns count characters.
std::string placeOf(std::string_view s, size_t at) {
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < at; ++i) {
    if (s[i] == '\n' || (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n'))) {
      ++line;
      lineStart = i + 1;
    }
  }
  size_t column = 1;
  for (size_t i = lineStart; i < at; ++i)
    if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) ++column;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// ---------------------------------------------------------------------------------------------
// Encodings

std::string utf16ToUtf8(std::string_view s, bool bigEndian) {
  const auto unit = [&](size_t i) -> char32_t {
    const auto a = static_cast<uint8_t>(s[i]), b = static_cast<uint8_t>(s[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  size_t i = 0;
  for (; i + 1 < s.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < s.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    appendUtf8(out, c);
  }
  if (i < s.size()) appendUtf8(out, 0xFFFD);  // half a unit at the end
  return out;
}

// ---------------------------------------------------------------------------------------------
// Text of numbers and dates

struct TextCheck {
  std::string problem;    // empty when the text is good
  std::string rewritten;  // what libplist is to read instead, when it would misread the text
};

// Decimal, or hexadecimal after "0x", with a sign; from -2^63 to 2^64 - 1. libplist reads a
// leading zero as octal and saturates or wraps past 64 bits; empty text reads as 0.
TextCheck checkInteger(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (t.empty()) return {};
  size_t k = 0;
  const bool negative = t[0] == '-';
  if (t[0] == '+' || t[0] == '-') k = 1;
  int base = 10;
  if (t.size() - k > 2 && t[k] == '0' && (t[k + 1] == 'x' || t[k + 1] == 'X')) {
    base = 16;
    k += 2;
  }
  const std::string_view digits = t.substr(k);
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  const bool whole = !digits.empty() && end == digits.data() + digits.size();
  if (error == std::errc::result_out_of_range || (whole && negative && magnitude > (1ull << 63)))
    return {"integer " + quoted(t) + " is outside -2^63 ... 2^64-1", ""};
  if (error != std::errc() || !whole) return {"integer " + quoted(t) + " is not a number", ""};
  if (base == 10 && digits.size() > 1 && digits[0] == '0')
    return {"", (negative ? "-" : "") + std::to_string(magnitude)};
  return {};
}

// Decimal notation, "nan" or "inf" as C reads them; no hexadecimal. Empty text reads as 0.
TextCheck checkReal(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (t.empty()) return {};
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string copy(t);
  char* end = nullptr;
  strtod_l(copy.c_str(), &end, cLocale);
  if (end != copy.c_str() + copy.size() || copy.find_first_of("xX") != std::string::npos)
    return {"real " + quoted(t) + " is not a number", ""};
  return {};
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z in UTC, years 0001 to 9999; the later parts default to the
// start of the period. libplist reads only the whole form right, so the check gives the whole
// form back in `rewritten`.
TextCheck checkDate(std::string_view text) {
  const std::string_view t = trimmed(text);
  const std::string bad = "date " + quoted(t) + " is not a date of the form 2001-12-31T23:59:59Z";
  int field[6] = {0, 1, 1, 0, 0, 0};  // year, month, day, hour, minute, second
  size_t k = 0;
  const auto digits = [&](size_t count, int& out) {
    if (k + count > t.size()) return false;
    out = 0;
    for (size_t end = k + count; k < end; ++k) {
      if (!isDigit(t[k])) return false;
      out = out * 10 + (t[k] - '0');
    }
    return true;
  };
  if (!digits(4, field[0])) return {bad, ""};
  static constexpr char kSeparators[] = "--T::";
  for (int f = 1; f < 6 && k < t.size() && t[k] == kSeparators[f - 1]; ++f) {
    ++k;
    if (!digits(2, field[f])) return {bad, ""};
  }
  if (k + 1 != t.size() || t[k] != 'Z') return {bad, ""};
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = field[0], month = field[1], day = field[2];
  const bool inRange = year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
                       day <= kDays[month - 1] + (month == 2 && isLeapYear(year)) &&
                       field[3] <= 23 && field[4] <= 59 && field[5] <= 59;
  if (!inRange) return {"date " + quoted(t) + " is no moment in years 0001 to 9999", ""};
  char canonical[80];
  std::snprintf(canonical, sizeof canonical, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day,
                field[3], field[4], field[5]);
  return {"", canonical};
}

// Whether `name` (between '&' and ';') is an entity libplist and XML both read: the five
// predefined ones or a character reference to a character other than NUL.
bool isKnownEntity(std::string_view name) {
  for (std::string_view known : {"amp", "lt", "gt", "quot", "apos"})
    if (name == known) return true;
  // libplist refuses references longer than 8 characters.
  if (name.size() < 2 || name.size() > 8 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  uint32_t code = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  return !digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
         code != 0 && code <= 0x10FFFF;
}

// ---------------------------------------------------------------------------------------------
// The walk

class XmlScan {
 public:
  struct Edit {
    size_t begin, end;
    std::string text;
  };

  explicit XmlScan(std::string_view s) : s_(s) {}

  std::optional<std::string> run();
  const std::vector<Edit>& edits() const { return edits_; }

 private:
  enum class Kind {
    Unknown,
    Plist,
    Array,
    Dict,
    Key,
    String,
    Integer,
    Real,
    Date,
    Data,
    True,
    False
  };
  struct Tag {
    size_t at;   // the '<'
    size_t end;  // past the '>'
    std::string_view name;
    bool closing;
    bool empty;  // "<name/>"
  };
  struct Container {
    std::string_view name;
    size_t at;
    bool isDict;
    bool haveKey;  // a dictionary's key waits for its value
    std::string_view key;
  };
  struct Part {  // a piece of an element's text
    size_t begin, end;
    bool cdata;
  };

  static Kind kindOf(std::string_view name) {
    static constexpr std::pair<std::string_view, Kind> kKinds[] = {
        {"plist", Kind::Plist}, {"array", Kind::Array},   {"dict", Kind::Dict},
        {"key", Kind::Key},     {"string", Kind::String}, {"integer", Kind::Integer},
        {"real", Kind::Real},   {"date", Kind::Date},     {"data", Kind::Data},
        {"true", Kind::True},   {"false", Kind::False}};
    for (const auto& [known, kind] : kKinds)
      if (name == known) return kind;
    return Kind::Unknown;
  }

  std::optional<std::string> problemAt(size_t at, const std::string& what) const {
    return kNotAPropertyList + " (" + placeOf(s_, at) + ": " + what + ")";
  }

  // Where `what` starts at or after `from`, skipping double-quoted text; npos when nowhere.
  size_t findOutsideQuotes(size_t from, std::string_view what) const {
    for (size_t i = from; i < s_.size(); ++i) {
      if (s_.compare(i, what.size(), what) == 0) return i;
      if (s_[i] == '"') {
        i = s_.find('"', i + 1);
        if (i == npos) return npos;
      }
    }
    return npos;
  }

  // The tag at `i`. Its name ends at white space, '<' or '>'; the rest, up to the '>', may hold
  // double-quoted text with '<' and '>' in it.
  std::optional<std::string> readTag(size_t i, Tag& tag) const {
    tag.at = i;
    size_t p = i + 1;
    tag.closing = p < s_.size() && s_[p] == '/';
    if (tag.closing) ++p;
    size_t j = p;
    while (j < s_.size() && !isXmlSpace(s_[j]) && s_[j] != '<' && s_[j] != '>') ++j;
    size_t nameEnd = j;
    while (j < s_.size() && s_[j] != '<' && s_[j] != '>') {
      if (s_[j] == '"' && (j = s_.find('"', j + 1)) == npos) j = s_.size() - 1;
      ++j;
    }
    if (j >= s_.size()) return problemAt(i, "a tag that never ends with '>'");
    if (s_[j] == '<') return problemAt(j, "'<' inside a tag");
    tag.empty = s_[j - 1] == '/';
    if (tag.empty && nameEnd == j && nameEnd > p) --nameEnd;  // "<dict/>"
    tag.name = s_.substr(p, nameEnd - p);
    tag.end = j + 1;
    return std::nullopt;
  }

  // The text of the element opened by `open`, up to its closing tag: pieces of text and
  // character data, comments left out. `contentEnd` is where the closing tag starts, `next`
  // past it.
  std::optional<std::string> readContent(const Tag& open, std::vector<Part>& parts,
                                         size_t& contentEnd, size_t& next) const {
    parts.clear();
    for (size_t pos = open.end;;) {
      const size_t lt = s_.find('<', pos);
      if (lt == npos) return problemAt(open.at, "<" + std::string(open.name) + "> never ends");
      if (lt > pos) parts.push_back({pos, lt, false});
      const std::string_view rest = s_.substr(lt);
      if (rest.starts_with("<!--")) {
        const size_t end = s_.find("-->", lt + 4);
        if (end == npos) return problemAt(lt, "a comment that never ends");
        pos = end + 3;
      } else if (rest.starts_with("<![CDATA[")) {
        const size_t end = s_.find("]]>", lt + 9);
        if (end == npos) return problemAt(lt, "character data that never ends");
        parts.push_back({lt + 9, end, true});
        pos = end + 3;
      } else if (rest.starts_with("</")) {
        size_t k = lt + 2;
        if (s_.compare(k, open.name.size(), open.name) == 0) {
          k += open.name.size();
          while (k < s_.size() && isXmlSpace(s_[k])) ++k;
          if (k < s_.size() && s_[k] == '>') {
            contentEnd = lt;
            next = k + 1;
            return std::nullopt;
          }
        }
        Tag other;
        if (auto problem = readTag(lt, other)) return problem;
        return problemAt(
            lt, "</" + shown(other.name) + "> where </" + std::string(open.name) + "> belongs");
      } else {
        return problemAt(lt, "markup inside <" + std::string(open.name) + ">");
      }
    }
  }

  std::string joined(const std::vector<Part>& parts) const {
    std::string text;
    for (const Part& part : parts) text.append(s_.substr(part.begin, part.end - part.begin));
    return text;
  }

  std::optional<std::string> checkEntities(const std::vector<Part>& parts) const {
    for (const Part& part : parts) {
      if (part.cdata) continue;
      for (size_t k = part.begin; k < part.end; ++k) {
        if (s_[k] != '&') continue;
        const size_t semicolon = s_.find(';', k + 1);
        if (semicolon == npos || semicolon >= part.end)
          return problemAt(k, "'&' that starts no entity (an ampersand is written &amp;)");
        const std::string_view name = s_.substr(k + 1, semicolon - k - 1);
        if (!isKnownEntity(name)) return problemAt(k, "unknown entity &" + shown(name) + ";");
        k = semicolon;
      }
    }
    return std::nullopt;
  }

  // A value element's text (the open tag already read); moves `i` past its closing tag and sets
  // `content` to what lies between the tags.
  std::optional<std::string> readValueText(Kind kind, const Tag& tag, size_t& i,
                                           std::string_view& content) {
    if (tag.empty) {
      if (kind == Kind::Date) return problemAt(tag.at, "an empty date");
      // libplist reads <key/> as a string, not as the empty key.
      if (kind == Kind::Key) edits_.push_back({tag.at, tag.end, "<key></key>"});
      return std::nullopt;
    }
    std::vector<Part> parts;
    size_t contentEnd = 0;
    if (auto problem = readContent(tag, parts, contentEnd, i)) return problem;
    content = s_.substr(tag.end, contentEnd - tag.end);
    TextCheck check;
    switch (kind) {
      case Kind::Key:
      case Kind::String:
        return checkEntities(parts);
      case Kind::Integer:
        check = checkInteger(joined(parts));
        break;
      case Kind::Real:
        check = checkReal(joined(parts));
        break;
      case Kind::Date:
        check = checkDate(joined(parts));
        if (check.rewritten == content) check.rewritten.clear();
        break;
      default:  // data, true, false: libplist's reading is the only one
        return std::nullopt;
    }
    if (!check.problem.empty()) {
      size_t at = tag.end;
      while (at < contentEnd && isXmlSpace(s_[at])) ++at;
      return problemAt(at, check.problem);
    }
    if (!check.rewritten.empty()) edits_.push_back({tag.end, contentEnd, check.rewritten});
    return std::nullopt;
  }

  std::string_view s_;
  std::vector<Edit> edits_;
};

std::optional<std::string> XmlScan::run() {
  // libplist's parser works on C strings: text would end there.
  if (const size_t nul = s_.find('\0'); nul != npos) return problemAt(nul, "a NUL character");
  std::vector<Container> open;
  bool inPlist = false;          // inside <plist>
  bool documentStarted = false;  // an element was opened
  bool haveValue = false;        // the top value has begun
  bool valueDone = false;        // ... and ended
  size_t i = 0;
  for (;;) {
    while (i < s_.size() && isXmlSpace(s_[i])) ++i;
    if (i == s_.size()) break;
    if (s_[i] != '<') {
      const size_t end = std::min(s_.find('<', i), s_.size());
      return problemAt(i, valueDone ? "more follows the value"
                                    : "text " + quoted(trimmed(s_.substr(i, end - i))) +
                                          " where an element belongs");
    }
    const std::string_view rest = s_.substr(i);
    if (rest.starts_with("<?")) {
      const size_t end = findOutsideQuotes(i + 2, "?>");
      if (end == npos) return problemAt(i, "a processing instruction that never ends");
      i = end + 2;
      continue;
    }
    if (rest.starts_with("<!--")) {
      const size_t end = s_.find("-->", i + 4);
      if (end == npos) return problemAt(i, "a comment that never ends");
      i = end + 3;
      continue;
    }
    if (rest.starts_with("<!DOCTYPE")) {
      // libplist skips it, internal subset and all; inside the document it could hide markup
      // from this walk, and no property list has one there.
      if (documentStarted) return problemAt(i, "a document type declaration inside the document");
      size_t end = i + 9;
      while (end < s_.size() && s_[end] != '[' && s_[end] != '>') {
        if (s_[end] == '"' && (end = s_.find('"', end + 1)) == npos) break;
        ++end;
      }
      if (end < s_.size() && s_[end] == '[') end = findOutsideQuotes(end, "]>");
      if (end >= s_.size()) return problemAt(i, "a document type declaration that never ends");
      i = end + (s_[end] == '>' ? 1 : 2);
      continue;
    }
    if (rest.starts_with("<!"))
      return problemAt(i, "markup " + quoted(rest.substr(0, 9)) + " where an element belongs");

    Tag tag;
    if (auto problem = readTag(i, tag)) return problem;
    i = tag.end;
    const std::string name = shown(tag.name);
    if (tag.closing) {
      if (!open.empty()) {
        const Container& top = open.back();
        if (tag.name != top.name)
          return problemAt(tag.at, "</" + shown(tag.name) + "> where </" + std::string(top.name) +
                                       "> belongs (opened at " + placeOf(s_, top.at) + ")");
        if (top.haveKey) return problemAt(tag.at, "key " + quoted(top.key) + " has no value");
        open.pop_back();
        valueDone = open.empty();
      } else if (tag.name == "plist" && inPlist) {
        if (!haveValue) return problemAt(tag.at, "<plist> holds no value");
        inPlist = false;
      } else {
        return problemAt(tag.at, "</" + shown(tag.name) + "> closes nothing");
      }
      continue;
    }

    if (valueDone) return problemAt(tag.at, "more follows the value");
    documentStarted = true;
    const Kind kind = kindOf(tag.name);
    if (kind == Kind::Unknown) return problemAt(tag.at, "unknown element <" + name + ">");
    if (kind == Kind::Plist) {
      if (inPlist || haveValue) return problemAt(tag.at, "<plist> inside the document");
      if (tag.empty) return problemAt(tag.at, "<plist> holds no value");
      inPlist = true;
      continue;
    }
    if (!open.empty() && open.back().isDict) {
      Container& dict = open.back();
      if (kind == Kind::Key && dict.haveKey)
        return problemAt(tag.at,
                         "a second key where the value of key " + quoted(dict.key) + " belongs");
      if (kind != Kind::Key && !dict.haveKey)
        return problemAt(tag.at, "<" + name + "> without a key in a dictionary");
      dict.haveKey = kind == Kind::Key;
      if (dict.haveKey) dict.key = {};
    } else if (kind == Kind::Key) {
      return problemAt(tag.at, "a key outside a dictionary");
    }
    haveValue = true;

    if (kind == Kind::Array || kind == Kind::Dict) {
      // An empty container is a level too, though it opens none.
      if (open.size() + 1 > kMaxPropertyListDepth) return nestedTooDeep(placeOf(s_, tag.at));
      if (!tag.empty)
        open.push_back({tag.name, tag.at, kind == Kind::Dict, false, {}});
      else
        valueDone = open.empty();
      continue;
    }
    std::string_view content;
    if (auto problem = readValueText(kind, tag, i, content)) return problem;
    if (kind == Kind::Key) open.back().key = content;  // for messages
    valueDone = open.empty();
  }
  if (!open.empty())
    return problemAt(s_.size(), "<" + std::string(open.back().name) + "> opened at " +
                                    placeOf(s_, open.back().at) + " never ends");
  if (!haveValue)
    return problemAt(s_.size(), inPlist ? "<plist> holds no value" : "no property list in it");
  // A missing </plist> after a whole value is let pass, as libplist does.
  return std::nullopt;
}

}  // namespace

const std::string kNotAPropertyList = "not a property list";

std::string nestedTooDeep(const std::string& where) {
  return "nested deeper than " + std::to_string(kMaxPropertyListDepth) + " levels at " + where;
}

std::optional<std::string> prepareXmlPropertyList(std::string_view bytes, PreparedXml& out) {
  std::string_view text = bytes;
  const auto startsWith = [&](std::initializer_list<uint8_t> prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  };
  if (startsWith({0xEF, 0xBB, 0xBF})) {
    text.remove_prefix(3);
  } else if (startsWith({0xFF, 0xFE}) || startsWith({0xFE, 0xFF})) {
    out.storage = utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE');
    text = out.storage;
  } else if (startsWith({'<', 0}) || startsWith({0, '<'})) {
    out.storage = utf16ToUtf8(bytes, bytes[0] == 0);
    text = out.storage;
  }
  XmlScan scan(text);
  if (auto problem = scan.run()) return problem;
  if (!scan.edits().empty()) {
    std::string rewritten;
    rewritten.reserve(text.size() + 16 * scan.edits().size());
    size_t copied = 0;
    for (const XmlScan::Edit& edit : scan.edits()) {
      rewritten.append(text.substr(copied, edit.begin - copied));
      rewritten.append(edit.text);
      copied = edit.end;
    }
    rewritten.append(text.substr(copied));
    out.storage = std::move(rewritten);
    text = out.storage;
  }
  out.text = text;
  return std::nullopt;
}

}  // namespace foundation_detail
