#include "composition/lua_pattern_cost.h"

#include <cctype>

namespace {

// Classes and sets read the way Lua's matcher reads them (C locale character classes).
bool matchClass(unsigned char c, unsigned char cl) {
  bool result;
  switch (std::tolower(cl)) {
    case 'a':
      result = std::isalpha(c);
      break;
    case 'c':
      result = std::iscntrl(c);
      break;
    case 'd':
      result = std::isdigit(c);
      break;
    case 'g':
      result = std::isgraph(c);
      break;
    case 'l':
      result = std::islower(c);
      break;
    case 'p':
      result = std::ispunct(c);
      break;
    case 's':
      result = std::isspace(c);
      break;
    case 'u':
      result = std::isupper(c);
      break;
    case 'w':
      result = std::isalnum(c);
      break;
    case 'x':
      result = std::isxdigit(c);
      break;
    default:
      return cl == c;
  }
  return std::isupper(cl) ? !result : result;
}

// `open` is the index of '[', `close` the index of its ']'.
bool matchSet(unsigned char c, std::string_view p, size_t open, size_t close) {
  bool sign = true;
  size_t i = open;
  if (p[i + 1] == '^') {
    sign = false;
    ++i;
  }
  while (++i < close) {
    if (p[i] == '%') {
      ++i;
      if (matchClass(c, static_cast<unsigned char>(p[i]))) return sign;
    } else if (p[i + 1] == '-' && i + 2 < close) {
      i += 2;
      if (static_cast<unsigned char>(p[i - 2]) <= c && c <= static_cast<unsigned char>(p[i]))
        return sign;
    } else if (static_cast<unsigned char>(p[i]) == c) {
      return sign;
    }
  }
  return !sign;
}

// One item p[begin, end): a byte, '.', a %class or a [set].
bool matchItem(unsigned char c, std::string_view p, size_t begin, size_t end) {
  switch (p[begin]) {
    case '.':
      return true;
    case '%':
      return matchClass(c, static_cast<unsigned char>(p[begin + 1]));
    case '[':
      return matchSet(c, p, begin, end - 1);
    default:
      return static_cast<unsigned char>(p[begin]) == c;
  }
}

constexpr size_t kMalformed = std::string_view::npos;

size_t classEnd(std::string_view p, size_t i) {
  const char c = p[i++];
  if (c == '%') return i < p.size() ? i + 1 : kMalformed;
  if (c != '[') return i;
  if (i < p.size() && p[i] == '^') ++i;
  do {
    if (i >= p.size()) return kMalformed;
    if (p[i++] == '%' && i < p.size()) ++i;
  } while (i >= p.size() || p[i] != ']');
  return i + 1;
}

enum class ItemKind { Run, Optional, Balance };

// Calls visit(kind, begin, end) for every item that multiplies the work, in pattern order;
// false for a malformed pattern or when visit returns false.
template <class Visit>
bool forEachCostlyItem(std::string_view p, size_t i, Visit visit) {
  while (i < p.size()) {
    const char c = p[i];
    if (c == '(' || c == ')') {
      ++i;
      continue;
    }
    if (c == '$' && i + 1 == p.size()) break;
    if (c == '%' && i + 1 < p.size()) {
      const char d = p[i + 1];
      if (d == 'b') {
        if (i + 3 >= p.size()) return false;
        if (!visit(ItemKind::Balance, i + 2, i + 3)) return false;
        i += 4;
        continue;
      }
      if (d == 'f') {
        i += 2;
        if (i >= p.size() || p[i] != '[') return false;
        i = classEnd(p, i);
        if (i == kMalformed) return false;
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(d))) {  // back-reference: one comparison
        i += 2;
        continue;
      }
    }
    const size_t end = classEnd(p, i);
    if (end == kMalformed) return false;
    const char q = end < p.size() ? p[end] : '\0';
    if (q == '*' || q == '+' || q == '-') {
      if (!visit(ItemKind::Run, i, end)) return false;
      i = end + 1;
    } else if (q == '?') {
      if (!visit(ItemKind::Optional, i, end)) return false;
      i = end + 1;
    } else {
      i = end;
    }
  }
  return true;
}

}  // namespace

bool luaPatternIsPlain(std::string_view pattern) {
  return pattern.find_first_of(std::string_view("^$*+?.([%-", 10)) == std::string_view::npos;
}

double luaPatternCost(std::string_view subject, std::string_view pattern, LuaPatternUse use,
                      double limit) {
  const double n = static_cast<double>(subject.size());
  // memchr for the first byte, then memcmp: a few dozen bytes per step.
  if (use == LuaPatternUse::Plain) return (n + 1) * (1 + static_cast<double>(pattern.size()) / 32);

  const bool anchored = use != LuaPatternUse::Iterate && !pattern.empty() && pattern[0] == '^';
  const size_t first = anchored ? 1 : 0;
  const double positions = anchored ? 1 : n + 1;

  // Every backtracking item taken as long as the whole subject: enough for short subjects and
  // patterns that hardly backtrack, and it costs nothing to work out.
  double crude = positions;
  bool wellFormed = forEachCostlyItem(pattern, first, [&](ItemKind kind, size_t, size_t) {
    crude *= kind == ItemKind::Optional ? 2 : n + 1;
    return true;
  });
  if (!wellFormed) return 0;
  if (crude <= limit) return crude;

  // The subject's own runs: one pass over it per item, which is why the pass stops once it has
  // read as much as the limit allows.
  double cost = positions, scanned = 0;
  forEachCostlyItem(pattern, first, [&](ItemKind kind, size_t begin, size_t end) {
    if (kind == ItemKind::Optional) {
      cost *= 2;
      return cost <= limit;
    }
    scanned += n;
    if (scanned > limit) {
      cost = scanned;
      return false;
    }
    size_t longest = 0, run = 0, occurrences = 0;
    for (char ch : subject) {
      const auto c = static_cast<unsigned char>(ch);
      if (kind == ItemKind::Balance) {
        occurrences += c == static_cast<unsigned char>(pattern[begin]);
      } else if (matchItem(c, pattern, begin, end)) {
        if (++run > longest) longest = run;
      } else {
        run = 0;
      }
    }
    cost *= static_cast<double>((kind == ItemKind::Balance ? occurrences : longest) + 1);
    return cost <= limit;
  });
  return cost;
}
