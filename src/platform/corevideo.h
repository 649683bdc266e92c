// The display link: a thread that calls its output callback once per refresh of a display.
//
// Contracts (thread; ownership; failure):
//   CVDisplayLinkCreateWithCGDisplay(d, &link)  main thread; the caller owns the link
//                                   (CVDisplayLinkRelease); 0 on success, non-zero when no link
//                                   can be made (the link is then null)
//   CVDisplayLinkSetOutputCallback  before start; the context is not retained
//   CVDisplayLinkStart              main thread; the thread ticks on absolute deadlines at the
//                                   display's refresh rate (60 Hz when unknown); a late tick is
//                                   not made up twice; 0 on success
//   CVDisplayLinkStop               main thread; returns only when no callback is running, and
//                                   no callback starts before the next CVDisplayLinkStart;
//                                   stopping a stopped link does nothing
//   CVDisplayLinkIsRunning          any thread
//   CVDisplayLinkGetCurrentTime     any thread; the link's time now, with a valid video time
//                                   (flag bit 0) whether or not it runs
//   CVDisplayLinkRelease            main thread; stops the link first
//   haltDisplayLinks()              any thread, also a link's callback; for a process about to
//                                   end: no link calls back again, for good. Does not wait for
//                                   a callback in progress (it may be stuck on what made the
//                                   process end)
//   The callback never busy-waits and never waits for the main thread; the stamp it gets has
//   videoTimeScale = the host clock's units per second and a valid video time.
#pragma once

#include <cstdint>

using CGDirectDisplayID = uint32_t;
using CVReturn = int32_t;
using CVOptionFlags = uint64_t;
constexpr CVReturn kCVReturnSuccess = 0;
constexpr CVReturn kCVReturnError = -6660;

struct CVSMPTETime {
  int16_t subframes = 0;
  int16_t subframeDivisor = 0;
  uint32_t counter = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  int16_t hours = 0;
  int16_t minutes = 0;
  int16_t seconds = 0;
  int16_t frames = 0;
};

// Field order and widths as the player stores whole records (pauseTime).
struct CVTimeStamp {
  uint32_t version = 0;
  int32_t videoTimeScale = 0;
  int64_t videoTime = 0;
  uint64_t hostTime = 0;
  double rateScalar = 0;
  int64_t videoRefreshPeriod = 0;
  CVSMPTETime smpteTime;
  uint64_t flags = 0;
  uint64_t reserved = 0;
};

constexpr uint64_t kCVTimeStampVideoTimeValid = 1u << 0;
constexpr uint64_t kCVTimeStampHostTimeValid = 1u << 1;

struct CVDisplayLink;
using CVDisplayLinkRef = CVDisplayLink*;

using CVDisplayLinkOutputCallback = CVReturn (*)(CVDisplayLinkRef link, const CVTimeStamp* now,
                                                 const CVTimeStamp* outputTime,
                                                 CVOptionFlags flagsIn, CVOptionFlags* flagsOut,
                                                 void* context);

CVReturn CVDisplayLinkCreateWithCGDisplay(CGDirectDisplayID display, CVDisplayLinkRef* link);
CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef link, CVDisplayLinkOutputCallback cb,
                                        void* context);
CVReturn CVDisplayLinkStart(CVDisplayLinkRef link);
CVReturn CVDisplayLinkStop(CVDisplayLinkRef link);
bool CVDisplayLinkIsRunning(CVDisplayLinkRef link);
CVReturn CVDisplayLinkGetCurrentTime(CVDisplayLinkRef link, CVTimeStamp* outTime);
void CVDisplayLinkRelease(CVDisplayLinkRef link);

// Backends say how fast a display refreshes (Hz; 0 or less when unknown). The default knows
// nothing, and links tick at 60 Hz.
using DisplayRefreshRateProvider = double (*)(CGDirectDisplayID display);
void setDisplayRefreshRateProvider(DisplayRefreshRateProvider provider);

void haltDisplayLinks();
