// Window levels, display fades, the pointer and colour spaces. The level numbers are the platform's
// own, so that a composition that stores or compares them sees what it would see there.
//
// Implemented: the level keys the player uses, the shielding level, fades and the pointer
//              through installed providers, the device RGB colour space (a token: the engine
//              treats colour spaces as opaque).
// Not here:    fades or pointer changes without a provider (refused, so the caller skips them),
//              colour profiles, a hide count per display (there is one pointer).
#include "platform/coregraphics.h"

struct CGColorSpace {
  int kind = 0;
};

namespace {

DisplayFadeProvider* fadeProvider = nullptr;
CursorProvider* cursorProvider = nullptr;
CGDisplayFadeReservationToken grantedToken = kCGDisplayFadeReservationInvalidToken;
CGDisplayFadeReservationToken nextToken = 1;

}  // namespace

CGWindowLevel CGWindowLevelForKey(CGWindowLevelKey key) {
  switch (key) {
    case kCGDesktopWindowLevelKey:
      return -2147483623;
    case kCGNormalWindowLevelKey:
      return 0;
    case kCGFloatingWindowLevelKey:
      return 3;
    case kCGScreenSaverWindowLevelKey:
      return 1000;
    default:
      return 0;
  }
}

CGWindowLevel CGShieldingWindowLevel() { return 2147483630; }

CGDirectDisplayID CGMainDisplayID() { return 1; }

void setDisplayFadeProvider(DisplayFadeProvider* provider) { fadeProvider = provider; }

CGError CGAcquireDisplayFadeReservation(CGDisplayReservationInterval,
                                        CGDisplayFadeReservationToken* token) {
  if (!fadeProvider || !token || grantedToken != kCGDisplayFadeReservationInvalidToken)
    return kCGErrorNoneAvailable;
  grantedToken = nextToken++;
  *token = grantedToken;
  return kCGErrorSuccess;
}

CGError CGDisplayFade(CGDisplayFadeReservationToken token, CGDisplayFadeInterval duration,
                      CGDisplayBlendFraction startBlend, CGDisplayBlendFraction endBlend, float red,
                      float green, float blue, bool synchronous) {
  if (token == kCGDisplayFadeReservationInvalidToken || token != grantedToken || !fadeProvider)
    return kCGErrorIllegalArgument;
  fadeProvider->fade(duration, startBlend, endBlend, red, green, blue, synchronous);
  return kCGErrorSuccess;
}

CGError CGReleaseDisplayFadeReservation(CGDisplayFadeReservationToken token) {
  if (token == kCGDisplayFadeReservationInvalidToken || token != grantedToken)
    return kCGErrorIllegalArgument;
  grantedToken = kCGDisplayFadeReservationInvalidToken;
  return kCGErrorSuccess;
}

void setCursorProvider(CursorProvider* provider) { cursorProvider = provider; }

bool CGCursorIsVisible() { return cursorProvider == nullptr || cursorProvider->cursorIsVisible(); }

CGError CGDisplayHideCursor(CGDirectDisplayID) {
  if (cursorProvider == nullptr) return kCGErrorNoneAvailable;
  cursorProvider->hideCursor();
  return kCGErrorSuccess;
}

CGError CGDisplayShowCursor(CGDirectDisplayID) {
  if (cursorProvider == nullptr) return kCGErrorNoneAvailable;
  cursorProvider->showCursor();
  return kCGErrorSuccess;
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() { return new CGColorSpace{1}; }

void CGColorSpaceRelease(CGColorSpaceRef space) { delete space; }
