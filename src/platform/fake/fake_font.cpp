/*
 * Measures text by counting decoded code points per line against fixed metrics, and records each
 * font asked for under the mutex that fontsMeasured also takes.
 */
#include "platform/fake/fake_font.h"

#include <algorithm>

#include "platform/foundation/utf8.h"

NSSize FakeFontProvider::sizeOfString(std::string_view utf8, const NSFont& font) {
  {
    std::lock_guard lock(mutex_);
    fonts_.push_back(font);
  }
  size_t lines = 1, widest = 0, line = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto step = foundation_detail::decodeUtf8(utf8, i);
    i += step.length;
    if (step.codePoint == '\n') {
      ++lines;
      line = 0;
    } else {
      widest = std::max(widest, ++line);
    }
  }
  return NSSize{advance * static_cast<double>(widest), lineHeight * static_cast<double>(lines)};
}

std::vector<NSFont> FakeFontProvider::fontsMeasured() {
  std::lock_guard lock(mutex_);
  return fonts_;
}
