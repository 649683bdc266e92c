// Gestures from touches, for window systems that report fingers and multi-finger motion but no
// gestures of the platform's kind (X11 through SDL): two or more fingers make a gesture that
// begins, magnifies and rotates as the fingers spread and turn, and ends when fewer than two
// remain.
//
// Contracts (thread; ownership; failure):
//   TouchGestures                 main thread (the event loop); one per window system
//   fingerDown/fingerUp(id)       a finger touches or leaves; an unknown id on up is ignored.
//                                 The gesture's end comes from the up that leaves one finger
//   multiFinger(dTheta, dDist)    the fingers turned by dTheta radians (counter-clockwise
//                                 positive) and their spread changed by dDist (in the touch
//                                 device's unit square); with two or more fingers down it gives
//                                 the begin (first time), a magnify for a spread change and a
//                                 rotate for a turn. Changes below the noise floor give nothing
//   Events carry type, magnification (fraction: 0.1 = 10 % larger) or rotation (degrees,
//   counter-clockwise positive); the caller adds time, place and modifiers.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "platform/foundation.h"

class TouchGestures {
 public:
  std::vector<EventData> fingerDown(int64_t finger);
  std::vector<EventData> fingerUp(int64_t finger);
  std::vector<EventData> multiFinger(double dTheta, double dDist);

 private:
  std::set<int64_t> fingers_;
  bool inGesture_ = false;
};
