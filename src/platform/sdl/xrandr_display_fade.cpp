// Display fades on X11 through the CRTCs' gamma ramps (XRandR): every lit CRTC's ramp is blended
// from the ramp it had towards the fade colour, step by step on the calling thread. The ramps a
// fade started from are kept until a fade ends at blend 0, which puts them back exactly; they
// are also put back when the process ends, so a player that quits in the middle of a fade does
// not leave the displays dark.
#include "platform/sdl/xrandr_display_fade.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct SavedRamp {
  RRCrtc crtc;
  std::vector<unsigned short> red, green, blue;
};

class XrandrDisplayFade final : public DisplayFadeProvider {
 public:
  explicit XrandrDisplayFade(Display* display) : display_(display) {}

  void fade(float seconds, float startBlend, float endBlend, float red, float green, float blue,
            bool) override {
    std::lock_guard lock(mutex_);
    if (saved_.empty()) saveRamps();
    if (saved_.empty()) return;
    // About one step per refresh; at least the end state.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto duration = std::chrono::duration<double>(std::max(0.0f, seconds));
    const auto step = std::chrono::milliseconds(16);
    for (;;) {
      double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      double t = duration.count() > 0 ? std::min(1.0, elapsed / duration.count()) : 1.0;
      applyBlend(startBlend + (endBlend - startBlend) * t, red, green, blue);
      if (t >= 1.0) break;
      std::this_thread::sleep_for(step);
    }
    if (endBlend <= 0.0f) restoreLocked();
  }

  void restore() {
    std::lock_guard lock(mutex_);
    restoreLocked();
  }

 private:
  void saveRamps() {
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
    if (resources == nullptr) return;
    for (int i = 0; i < resources->ncrtc; ++i) {
      RRCrtc crtc = resources->crtcs[i];
      XRRCrtcInfo* info = XRRGetCrtcInfo(display_, resources, crtc);
      bool lit = info && info->mode != None;
      if (info) XRRFreeCrtcInfo(info);
      int size = lit ? XRRGetCrtcGammaSize(display_, crtc) : 0;
      if (size <= 0) continue;
      XRRCrtcGamma* gamma = XRRGetCrtcGamma(display_, crtc);
      if (gamma == nullptr) continue;
      SavedRamp ramp{crtc, std::vector<unsigned short>(gamma->red, gamma->red + size),
                     std::vector<unsigned short>(gamma->green, gamma->green + size),
                     std::vector<unsigned short>(gamma->blue, gamma->blue + size)};
      XRRFreeGamma(gamma);
      saved_.push_back(std::move(ramp));
    }
    XRRFreeScreenResources(resources);
  }

  void applyBlend(double blend, float red, float green, float blue) {
    blend = std::clamp(blend, 0.0, 1.0);
    auto mix = [blend](unsigned short from, float to) {
      double target = std::clamp(static_cast<double>(to), 0.0, 1.0) * 65535.0;
      return static_cast<unsigned short>(from + (target - from) * blend + 0.5);
    };
    for (const SavedRamp& saved : saved_) {
      int size = static_cast<int>(saved.red.size());
      XRRCrtcGamma* gamma = XRRAllocGamma(size);
      if (gamma == nullptr) continue;
      for (int i = 0; i < size; ++i) {
        gamma->red[i] = mix(saved.red[i], red);
        gamma->green[i] = mix(saved.green[i], green);
        gamma->blue[i] = mix(saved.blue[i], blue);
      }
      XRRSetCrtcGamma(display_, saved.crtc, gamma);
      XRRFreeGamma(gamma);
    }
    XFlush(display_);
  }

  void restoreLocked() {
    for (const SavedRamp& saved : saved_) {
      int size = static_cast<int>(saved.red.size());
      XRRCrtcGamma* gamma = XRRAllocGamma(size);
      if (gamma == nullptr) continue;
      std::copy(saved.red.begin(), saved.red.end(), gamma->red);
      std::copy(saved.green.begin(), saved.green.end(), gamma->green);
      std::copy(saved.blue.begin(), saved.blue.end(), gamma->blue);
      XRRSetCrtcGamma(display_, saved.crtc, gamma);
      XRRFreeGamma(gamma);
    }
    if (!saved_.empty()) XSync(display_, False);
    saved_.clear();
  }

  Display* display_;
  std::mutex mutex_;
  std::vector<SavedRamp> saved_;
};

XrandrDisplayFade* installed = nullptr;

}  // namespace

bool installXrandrDisplayFade() {
  if (installed) return true;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor) ||
      major < 1 || (major == 1 && minor < 2)) {
    XCloseDisplay(display);
    return false;
  }
  // Lives until the process ends: the displays get their ramps back on the way out.
  installed = new XrandrDisplayFade(display);
  setDisplayFadeProvider(installed);
  std::atexit([] { installed->restore(); });
  // A signal during start-up ends the process through quick_exit.
  std::at_quick_exit([] { installed->restore(); });
  return true;
}
