#include "platform/appkit/touch_gestures.h"

#include <cmath>
#include <numbers>

#include "platform/event_types.h"

namespace {

// Below these a change is the fingers' tremor, not a gesture.
constexpr double kSpreadNoise = 1e-4;
constexpr double kTurnNoise = 1e-4;
// A change of spread across the whole device counts as doubling the size: the platform's
// magnification is a fraction of the current size.
constexpr double kMagnificationPerSpread = 1.0;

EventData ofType(int type) {
  EventData e;
  e.type = type;
  return e;
}

}  // namespace

std::vector<EventData> TouchGestures::fingerDown(int64_t finger) {
  fingers_.insert(finger);
  return {};
}

std::vector<EventData> TouchGestures::fingerUp(int64_t finger) {
  if (fingers_.erase(finger) == 0) return {};
  if (inGesture_ && fingers_.size() < 2) {
    inGesture_ = false;
    return {ofType(NSEventTypeEndGesture)};
  }
  return {};
}

std::vector<EventData> TouchGestures::multiFinger(double dTheta, double dDist) {
  std::vector<EventData> out;
  if (fingers_.size() < 2 || !std::isfinite(dTheta) || !std::isfinite(dDist)) return out;
  bool spread = std::fabs(dDist) > kSpreadNoise;
  bool turn = std::fabs(dTheta) > kTurnNoise;
  if (!spread && !turn) return out;
  if (!inGesture_) {
    inGesture_ = true;
    out.push_back(ofType(NSEventTypeBeginGesture));
  }
  if (spread) {
    EventData e = ofType(NSEventTypeMagnify);
    e.magnification = dDist * kMagnificationPerSpread;
    out.push_back(e);
  }
  if (turn) {
    EventData e = ofType(NSEventTypeRotate);
    e.rotation = dTheta * 180.0 / std::numbers::pi;
    out.push_back(e);
  }
  return out;
}
