// CoreGraphics: window levels, display fades, the pointer's visibility and colour spaces.
//
// Contracts (thread; ownership; failure):
//   CGWindowLevelForKey(key)        any thread; the platform's number for the level key; 0 for
//                                   a key it does not know
//   CGShieldingWindowLevel()        any thread; the level above everything
//   CGMainDisplayID()               any thread; the main display
//   CGAcquireDisplayFadeReservation(seconds, &token)  main thread; kCGErrorSuccess and a token
//                                   when a fade provider is installed, else
//                                   kCGErrorNoneAvailable (callers then skip the fade)
//   CGDisplayFade(token, ...)       main thread; synchronous when asked; kCGErrorIllegalArgument
//                                   for a token that was not granted
//   CGReleaseDisplayFadeReservation main thread; ends the reservation
//   CGCursorIsVisible()             main thread; whether the pointer shows; YES without a
//                                   cursor provider
//   CGDisplayHideCursor(display)    main thread; hides the pointer (one pointer for all
//                                   displays); kCGErrorNoneAvailable without a cursor provider
//   CGDisplayShowCursor(display)    main thread; shows it again; kCGErrorNoneAvailable without
//                                   a cursor provider
//   CGColorSpaceCreateDeviceRGB()   any thread; the caller owns the colour space
//   CGColorSpaceRelease(space)      any thread; null is ignored
//
// Fades and the pointer belong to the window system: a backend that can darken the displays
// installs a DisplayFadeProvider, one that owns a pointer a CursorProvider; without them there
// is no fade, no pointer to hide and no message.
#pragma once

#include <cstdint>

#include "platform/opengl.h"

using CGError = int32_t;
constexpr CGError kCGErrorSuccess = 0;
constexpr CGError kCGErrorIllegalArgument = 1001;
constexpr CGError kCGErrorNoneAvailable = 1011;

using CGWindowLevel = int32_t;
using CGWindowLevelKey = int32_t;
enum : CGWindowLevelKey {
  kCGDesktopWindowLevelKey = 2,
  kCGNormalWindowLevelKey = 4,
  kCGFloatingWindowLevelKey = 5,
  kCGScreenSaverWindowLevelKey = 13,
};

CGWindowLevel CGWindowLevelForKey(CGWindowLevelKey key);
CGWindowLevel CGShieldingWindowLevel();

using CGDirectDisplayID = uint32_t;
CGDirectDisplayID CGMainDisplayID();

using CGDisplayFadeReservationToken = uint32_t;
using CGDisplayFadeInterval = float;
using CGDisplayReservationInterval = float;
using CGDisplayBlendFraction = float;
constexpr CGDisplayFadeReservationToken kCGDisplayFadeReservationInvalidToken = 0;

// What a window system offers for fades: blend 0 shows the picture, 1 the solid colour.
class DisplayFadeProvider {
 public:
  virtual ~DisplayFadeProvider() = default;
  virtual void fade(float seconds, float startBlend, float endBlend, float red, float green,
                    float blue, bool synchronous) = 0;
};
// Main thread; the caller keeps ownership; null removes the provider.
void setDisplayFadeProvider(DisplayFadeProvider* provider);

CGError CGAcquireDisplayFadeReservation(CGDisplayReservationInterval seconds,
                                        CGDisplayFadeReservationToken* token);
CGError CGDisplayFade(CGDisplayFadeReservationToken token, CGDisplayFadeInterval duration,
                      CGDisplayBlendFraction startBlend, CGDisplayBlendFraction endBlend, float red,
                      float green, float blue, bool synchronous);
CGError CGReleaseDisplayFadeReservation(CGDisplayFadeReservationToken token);

// What a window system offers for the pointer. Main thread.
class CursorProvider {
 public:
  virtual ~CursorProvider() = default;
  virtual bool cursorIsVisible() = 0;
  virtual void hideCursor() = 0;
  virtual void showCursor() = 0;
};
// Main thread; the caller keeps ownership; null removes the provider.
void setCursorProvider(CursorProvider* provider);

bool CGCursorIsVisible();
CGError CGDisplayHideCursor(CGDirectDisplayID display);
CGError CGDisplayShowCursor(CGDirectDisplayID display);

CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
void CGColorSpaceRelease(CGColorSpaceRef space);
