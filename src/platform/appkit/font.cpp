// Fonts and text measuring: the font is a name and a size; the installed window system's
// provider turns text set in it into a size.
#include <atomic>

#include "platform/appkit_controls.h"

namespace {
// Read from any thread that measures; written on the main thread before anything is.
std::atomic<FontMetricsProvider*> provider{nullptr};
// The backends map this name to the face they have (DejaVu Sans under SDL).
constexpr const char* kSystemFontName = "system";
}  // namespace

NSFont NSFont::systemFontOfSize(double size) { return NSFont{kSystemFontName, size}; }

NSFont NSFont::labelFontOfSize(double size) { return NSFont{kSystemFontName, size}; }

void setFontMetricsProvider(FontMetricsProvider* p) { provider.store(p); }

FontMetricsProvider* currentFontMetricsProvider() { return provider.load(); }

NSSize sizeWithAttributes(std::string_view utf8, const NSStringAttributes& attributes) {
  FontMetricsProvider* p = provider.load();
  if (p == nullptr) return {};
  auto it = attributes.find(NSFontAttributeName);
  // The platform sets text without a font in Helvetica 12; the system face stands in for it.
  return p->sizeOfString(utf8, it != attributes.end() ? it->second : NSFont::systemFontOfSize(12));
}
