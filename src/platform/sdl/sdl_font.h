// The SDL backend's font metrics: text measured with FreeType in the face text is set in
// (textFontFile: DejaVu Sans), from the face's unhinted metrics, so sizes have fractions as the
// platform's do.
#pragma once

#include <mutex>
#include <string>

#include "platform/appkit_controls.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

class SdlFontProvider : public FontMetricsProvider {
 public:
  // Opens the font file; without it every text measures 0 x 0 and error() says why.
  explicit SdlFontProvider(const std::string& fontPath = textFontFile());
  ~SdlFontProvider() override;
  SdlFontProvider(const SdlFontProvider&) = delete;
  SdlFontProvider& operator=(const SdlFontProvider&) = delete;

  bool hasFont() const { return face_ != nullptr; }
  const std::string& error() const { return error_; }

  // Every font name is set in the one face; the size is in points (one point, one pixel).
  // Lines are separated by '\n'; the height spans the face's ascent and descent plus one line
  // spacing per further line. Other control characters take no room.
  NSSize sizeOfString(std::string_view utf8, const NSFont& font) override;

 private:
  std::mutex mutex_;
  FT_LibraryRec_* library_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
  std::string error_;
};

// Makes the process's SdlFontProvider the font metrics provider (main thread; once is enough,
// later calls change nothing).
void installSdlFontMetrics();
