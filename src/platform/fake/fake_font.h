// The fake backend's font metrics: every character has the same advance and every line the
// same height, whatever the font, so that tests can say exactly what a label measures.
#pragma once

#include <mutex>
#include <vector>

#include "platform/appkit_controls.h"

class FakeFontProvider : public FontMetricsProvider {
 public:
  FakeFontProvider(double advance, double lineHeight) : advance(advance), lineHeight(lineHeight) {}

  // Width = advance x the code points of the longest line; height = lineHeight x the lines
  // (an empty text is one empty line). Remembers the font of each call.
  NSSize sizeOfString(std::string_view utf8, const NSFont& font) override;
  std::vector<NSFont> fontsMeasured();

  const double advance;
  const double lineHeight;

 private:
  std::mutex mutex_;
  std::vector<NSFont> fonts_;
};
