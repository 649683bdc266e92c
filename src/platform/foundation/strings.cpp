// The string and path operations the player names, with the platform's edge cases: an empty
// prefix or suffix matches nothing, runs of slashes count as one, and a trailing slash does not
// make an empty last component.
#include "platform/foundation.h"
#include "platform/foundation/utf8.h"

#include <algorithm>

namespace {

// The path without trailing slashes; the root stays "/".
std::string_view trimTrailingSlashes(std::string_view path) {
  const size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? path : path.substr(0, 1);
  return path.substr(0, end + 1);
}

}  // namespace

bool hasPrefix(std::string_view s, std::string_view prefix) {
  return !prefix.empty() && s.starts_with(prefix);
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
  return !suffix.empty() && s.ends_with(suffix);
}

std::string stringByReplacingOccurrencesOfString(std::string_view s, std::string_view target,
                                                 std::string_view replacement) {
  if (target.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  for (size_t at; (at = s.find(target, from)) != std::string_view::npos; from = at + target.size())
    out.append(s.substr(from, at - from)).append(replacement);
  out.append(s.substr(from));
  return out;
}

std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> parts;
  if (hasPrefix(path, "/")) parts.emplace_back("/");
  for (size_t i = 0; i < path.size();) {
    const size_t start = path.find_first_not_of('/', i);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(path.find('/', start), path.size());
    parts.emplace_back(path.substr(start, end - start));
    i = end;
  }
  return parts;
}

std::string lastPathComponent(std::string_view path) {
  const std::string_view trimmed = trimTrailingSlashes(path);
  if (trimmed == "/") return "/";
  const size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string stringByDeletingLastPathComponent(std::string_view path) {
  const std::string_view trimmed = trimTrailingSlashes(path);
  if (trimmed == "/") return "/";
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return "";
  const std::string_view parent = trimTrailingSlashes(trimmed.substr(0, slash + 1));
  return std::string(parent);
}

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
  const std::string_view base = trimTrailingSlashes(path);
  if (base.empty()) return std::string(trimTrailingSlashes(component));
  const size_t start = component.find_first_not_of('/');
  if (start == std::string_view::npos) return std::string(base);
  const std::string_view tail = trimTrailingSlashes(component.substr(start));
  std::string out(base);
  if (base != "/") out += '/';
  out.append(tail);
  return out;
}

std::string pathExtension(std::string_view path) {
  const std::string last = lastPathComponent(path);
  const size_t dot = last.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

size_t utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    const foundation_detail::Utf8Step step = foundation_detail::decodeUtf8(utf8, i);
    // Characters past the basic plane take a surrogate pair; a malformed byte run counts as the
    // one replacement character it would become.
    units += step.valid && step.codePoint >= 0x10000 ? 2 : 1;
    i += step.length;
  }
  return units;
}
