// Fonts and text measuring: the font is a name and a size; the installed window system's
// provider turns text set in it into a size.
#include <atomic>

#include "platform/appkit_controls.h"
#include "platform/foundation.h"

namespace {
// Read from any thread that measures; written on the main thread before anything is.
std::atomic<FontMetricsProvider*> provider{nullptr};
// The backends map this name to the face they have (DejaVu Sans under SDL).
constexpr const char* kSystemFontName = "system";
// Debian's fonts-dejavu-core, which a build machine has (scripts/bootstrap installs it): players
// that run outside a bundle, and bundles whose font went missing, use it.
constexpr const char* kSystemFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}  // namespace

std::string textFontFile() {
  static const std::string file = [] {
    NSFileManager* files = NSFileManager::defaultManager();
    std::string carried;
    if (NSBundle* bundle = NSBundle::mainBundle()) {
      carried = stringByAppendingPathComponent(bundle->resourcePath(), kBundledFontFile);
      if (files->fileExistsAtPath(carried)) return carried;
    }
    if (files->fileExistsAtPath(kSystemFontFile)) return std::string(kSystemFontFile);
    NSLog("No font: neither %s nor %s exists; text is not drawn", carried.c_str(), kSystemFontFile);
    return std::string();
  }();
  return file;
}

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
