#include "platform/appkit/touch_gestures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/event_types.h"

namespace {

std::vector<int> types(const std::vector<EventData>& events) {
  std::vector<int> out;
  for (const EventData& e : events) out.push_back(e.type);
  return out;
}

TEST(TouchGestures, TwoFingersMakeOneGestureFromTheFirstMotionToTheLastButOne) {
  TouchGestures g;
  EXPECT_TRUE(g.fingerDown(1).empty());
  // One finger moving is no gesture.
  EXPECT_TRUE(g.multiFinger(0.2, 0.1).empty());
  EXPECT_TRUE(g.fingerDown(2).empty());
  // Resting fingers: nothing.
  EXPECT_TRUE(g.multiFinger(0.0, 0.0).empty());

  std::vector<EventData> first = g.multiFinger(0.0, 0.05);
  EXPECT_EQ(types(first), (std::vector<int>{NSEventTypeBeginGesture, NSEventTypeMagnify}));
  EXPECT_DOUBLE_EQ(first[1].magnification, 0.05);

  std::vector<EventData> turn = g.multiFinger(std::numbers::pi / 2, 0.0);
  ASSERT_EQ(types(turn), (std::vector<int>{NSEventTypeRotate}));
  EXPECT_DOUBLE_EQ(turn[0].rotation, 90.0);

  EXPECT_EQ(types(g.multiFinger(-0.01, -0.02)),
            (std::vector<int>{NSEventTypeMagnify, NSEventTypeRotate}));

  // A third finger coming and going does not end it; the one that leaves a single finger does.
  g.fingerDown(3);
  EXPECT_TRUE(g.fingerUp(3).empty());
  EXPECT_EQ(types(g.fingerUp(1)), (std::vector<int>{NSEventTypeEndGesture}));
  EXPECT_TRUE(g.fingerUp(2).empty());
  EXPECT_TRUE(g.fingerUp(42).empty());

  // The next pair of fingers begins a new one.
  g.fingerDown(4);
  g.fingerDown(5);
  EXPECT_EQ(types(g.multiFinger(0.0, 0.3)).front(), NSEventTypeBeginGesture);
}

TEST(TouchGestures, MotionThatIsNoNumberIsIgnored) {
  TouchGestures g;
  g.fingerDown(1);
  g.fingerDown(2);
  EXPECT_TRUE(g.multiFinger(std::nan(""), 0.1).empty());
  EXPECT_TRUE(g.multiFinger(0.1, INFINITY).empty());
  // Lifting without a gesture having begun ends nothing.
  EXPECT_TRUE(g.fingerUp(1).empty());
}

}  // namespace
