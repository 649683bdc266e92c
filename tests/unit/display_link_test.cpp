// The display link's thread against the main thread: deadlines on a fixed grid, stop waiting
// for a running callback, nothing called back after a stop, missed deadlines passed over.
// Assertions are about order and grid alignment, never about how long something took, so a
// loaded machine slows these tests down without failing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/corevideo.h"
#include "platform/corevideo/display_link_stats.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 3s;  // what a test waits for a tick before it calls the link stuck
constexpr int64_t kSixtyHzPeriod = 16'666'667;

std::atomic<double> testRefreshRate{0.0};
double testRate(CGDirectDisplayID) { return testRefreshRate.load(); }

struct Tick {
  CVDisplayLinkRef link;
  CVTimeStamp now;
  CVTimeStamp output;
  void* context;
};

// What the link's callback saw, and a log of events on both threads in the order they happened.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Tick> ticks;
  std::vector<std::string> log;
  // Runs on the link's thread after each tick is recorded; set before the link starts.
  std::function<void(size_t index)> onTick;

  void note(std::string event) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(event));
    changed.notify_all();
  }
  template <class Pred>
  bool waitUntil(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return pred(); });
  }
  bool waitForTicks(size_t n) {
    return waitUntil([&] { return ticks.size() >= n; });
  }
  std::vector<Tick> ticksSoFar() {
    std::lock_guard lock(mutex);
    return ticks;
  }
  std::vector<std::string> logSoFar() {
    std::lock_guard lock(mutex);
    return log;
  }
};

CVReturn recordTick(CVDisplayLinkRef link, const CVTimeStamp* now, const CVTimeStamp* output,
                    CVOptionFlags, CVOptionFlags*, void* context) {
  auto* recorder = static_cast<Recorder*>(context);
  size_t index;
  {
    std::lock_guard lock(recorder->mutex);
    index = recorder->ticks.size();
    recorder->ticks.push_back({link, *now, *output, context});
    recorder->log.push_back("tick " + std::to_string(index));
    recorder->changed.notify_all();
  }
  if (recorder->onTick) recorder->onTick(index);
  return kCVReturnSuccess;
}

// hostTime - videoTime: where the link's video time started on the host clock. One link has
// one time base, so every stamp it hands out agrees on it.
int64_t timeBase(const CVTimeStamp& s) { return int64_t(s.hostTime) - s.videoTime; }

class DisplayLink : public ::testing::Test {
 protected:
  void SetUp() override { createAt(200.0); }
  void TearDown() override {
    // A link stuck in its callback cannot be released; leave it to the process exit so that
    // the failure is reported instead of hanging.
    if (!stuck_) CVDisplayLinkRelease(link_);
    setDisplayRefreshRateProvider(nullptr);
  }

  void createAt(double hz) {
    if (link_) CVDisplayLinkRelease(link_);
    testRefreshRate = hz;
    setDisplayRefreshRateProvider(&testRate);
    ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(1, &link_), kCVReturnSuccess);
    ASSERT_NE(link_, nullptr);
    CVDisplayLinkSetOutputCallback(link_, &recordTick, &recorder_);
  }
  int64_t currentPeriod() {
    CVTimeStamp t;
    EXPECT_EQ(CVDisplayLinkGetCurrentTime(link_, &t), kCVReturnSuccess);
    return t.videoRefreshPeriod;
  }
  // Every tick is served on a deadline of one grid (no drift from the callback's duration),
  // after that deadline, in increasing order, with stamps in the link's one time base.
  void expectOnOneGrid(const std::vector<Tick>& ticks, int64_t period) {
    ASSERT_FALSE(ticks.empty());
    const int64_t first = ticks.front().output.videoTime;
    const int64_t base = timeBase(ticks.front().output);
    for (size_t i = 0; i < ticks.size(); ++i) {
      SCOPED_TRACE("tick " + std::to_string(i));
      const Tick& t = ticks[i];
      EXPECT_EQ(t.link, link_);
      EXPECT_EQ(t.context, &recorder_);
      for (const CVTimeStamp* s : {&t.now, &t.output}) {
        EXPECT_EQ(s->videoTimeScale, 1'000'000'000);
        EXPECT_EQ(s->videoRefreshPeriod, period);
        EXPECT_EQ(s->rateScalar, 1.0);
        EXPECT_EQ(s->flags & (kCVTimeStampVideoTimeValid | kCVTimeStampHostTimeValid),
                  kCVTimeStampVideoTimeValid | kCVTimeStampHostTimeValid);
        EXPECT_EQ(timeBase(*s), base);
      }
      EXPECT_EQ((t.output.videoTime - first) % period, 0);
      EXPECT_GE(t.now.videoTime, t.output.videoTime) << "called back before its deadline";
      if (i > 0) {
        EXPECT_GT(t.output.videoTime, ticks[i - 1].output.videoTime);
      }
    }
  }

  CVDisplayLinkRef link_ = nullptr;
  Recorder recorder_;
  bool stuck_ = false;
};

TEST_F(DisplayLink, TicksOnAFixedGridWithTheLinkAndItsContext) {
  ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
  EXPECT_TRUE(CVDisplayLinkIsRunning(link_));
  ASSERT_TRUE(recorder_.waitForTicks(3));
  // A second start while running keeps the grid it is on.
  ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
  ASSERT_TRUE(recorder_.waitForTicks(6));
  CVDisplayLinkStop(link_);
  EXPECT_FALSE(CVDisplayLinkIsRunning(link_));
  expectOnOneGrid(recorder_.ticksSoFar(), 5'000'000);
}

TEST_F(DisplayLink, RefreshRateComesFromTheProviderAtEachStart) {
  struct Case {
    const char* name;
    double hz;
    int64_t period;
  };
  const Case cases[] = {
      {"a known rate", 200.0, 5'000'000},
      {"a fractional rate, rounded to the nanosecond", 59.94, 16'683'350},
      {"unknown", 0.0, kSixtyHzPeriod},
      {"negative", -75.0, kSixtyHzPeriod},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), kSixtyHzPeriod},
      {"infinite", std::numeric_limits<double>::infinity(), kSixtyHzPeriod},
      {"absurdly fast, which would all but spin", 1e7, kSixtyHzPeriod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    createAt(c.hz);
    ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
    EXPECT_EQ(currentPeriod(), c.period);
  }

  // A rate that changes while the link runs is taken at the next start, not before.
  createAt(200.0);
  ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
  testRefreshRate = 100.0;
  EXPECT_EQ(currentPeriod(), 5'000'000);
  CVDisplayLinkStop(link_);
  ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
  EXPECT_EQ(currentPeriod(), 10'000'000);
  const size_t before = recorder_.ticksSoFar().size();
  ASSERT_TRUE(recorder_.waitForTicks(before + 2));
  EXPECT_EQ(recorder_.ticksSoFar().back().output.videoRefreshPeriod, 10'000'000);

  // No provider: 60 Hz.
  setDisplayRefreshRateProvider(nullptr);
  CVDisplayLinkStop(link_);
  ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
  EXPECT_EQ(currentPeriod(), kSixtyHzPeriod);
}

TEST_F(DisplayLink, StopReturnsOnlyAfterTheRunningCallbackAndNothingIsCalledAfter) {
  struct Case {
    const char* name;
    bool callbackStopsFirst;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"stopped by the main thread during the callback",
       false,
       {"tick 0", "callback returns", "main: stop returned"}},
      // The link is already stopped when the main thread asks, yet its callback still runs.
      {"stopped by the callback itself, then by the main thread",
       true,
       {"tick 0", "callback: stop returned", "callback returns", "main: stop returned"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    createAt(200.0);
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.ticks.clear();
      recorder_.log.clear();
    }
    recorder_.onTick = [&](size_t index) {
      if (index != 0) return;
      if (c.callbackStopsFirst) {
        CVDisplayLinkStop(link_);  // must not wait for itself
        recorder_.note("callback: stop returned");
      }
      std::this_thread::sleep_for(50ms);
      recorder_.note("callback returns");
    };
    ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
    const std::string cue = c.callbackStopsFirst ? "callback: stop returned" : "tick 0";
    if (!recorder_.waitUntil([&] {
          return std::find(recorder_.log.begin(), recorder_.log.end(), cue) != recorder_.log.end();
        })) {
      stuck_ = true;
      FAIL() << "no " << cue << " in the log";
    }
    EXPECT_EQ(CVDisplayLinkStop(link_), kCVReturnSuccess);
    recorder_.note("main: stop returned");
    EXPECT_FALSE(CVDisplayLinkIsRunning(link_));
    std::this_thread::sleep_for(100ms);  // twenty periods in which nothing may be called
    EXPECT_EQ(recorder_.logSoFar(), c.expected);
    EXPECT_EQ(CVDisplayLinkStop(link_), kCVReturnSuccess) << "stopping a stopped link";
    recorder_.onTick = nullptr;
  }
}

TEST_F(DisplayLink, RestartsLaterOnTheSameTimeLine) {
  ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
  ASSERT_TRUE(recorder_.waitForTicks(3));
  CVDisplayLinkStop(link_);
  CVTimeStamp stoppedAt;
  ASSERT_EQ(CVDisplayLinkGetCurrentTime(link_, &stoppedAt), kCVReturnSuccess);
  const size_t firstRun = recorder_.ticksSoFar().size();

  ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
  ASSERT_TRUE(recorder_.waitForTicks(firstRun + 3));
  CVDisplayLinkStop(link_);
  const std::vector<Tick> ticks = recorder_.ticksSoFar();
  const std::vector<Tick> second(ticks.begin() + long(firstRun), ticks.end());
  EXPECT_GT(second.front().output.videoTime, stoppedAt.videoTime);
  EXPECT_EQ(timeBase(second.front().output), timeBase(ticks.front().output));
  expectOnOneGrid(second, 5'000'000);
}

TEST_F(DisplayLink, AnOverrunPassesOverTheDeadlinesItMissed) {
  createAt(100.0);
  constexpr int64_t period = 10'000'000;
  recorder_.onTick = [](size_t index) {
    if (index == 1) std::this_thread::sleep_for(std::chrono::nanoseconds(3 * period));
  };
  ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
  ASSERT_TRUE(recorder_.waitForTicks(5));
  CVDisplayLinkStop(link_);
  const std::vector<Tick> ticks = recorder_.ticksSoFar();
  expectOnOneGrid(ticks, period);
  // Served back to back, the missed deadlines would follow one period apart.
  EXPECT_GE(ticks[2].output.videoTime - ticks[1].output.videoTime, 3 * period);
  EXPECT_GE(displayLinkSkippedTicks(link_), 2);
}

TEST_F(DisplayLink, CurrentTimeIsValidAndMonotonicWhetherOrNotRunning) {
  std::vector<CVTimeStamp> times;
  auto sample = [&] {
    CVTimeStamp t;
    ASSERT_EQ(CVDisplayLinkGetCurrentTime(link_, &t), kCVReturnSuccess);
    times.push_back(t);
  };
  sample();  // never started
  ASSERT_EQ(CVDisplayLinkStart(link_), kCVReturnSuccess);
  ASSERT_TRUE(recorder_.waitForTicks(1));
  sample();
  CVDisplayLinkStop(link_);
  sample();
  for (size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    EXPECT_NE(times[i].flags & kCVTimeStampVideoTimeValid, 0u);
    EXPECT_NE(times[i].flags & kCVTimeStampHostTimeValid, 0u);
    EXPECT_EQ(times[i].videoTimeScale, 1'000'000'000);
    EXPECT_EQ(timeBase(times[i]), timeBase(recorder_.ticksSoFar().front().now));
    if (i > 0) {
      EXPECT_GT(times[i].videoTime, times[i - 1].videoTime);
    }
  }
  EXPECT_GE(times[0].videoTime, 0);
}

TEST(DisplayLinkMisuse, RefusesWhatItCannotServe) {
  EXPECT_NE(CVDisplayLinkCreateWithCGDisplay(1, nullptr), kCVReturnSuccess);
  CVDisplayLinkRef none = nullptr;
  CVTimeStamp t;
  EXPECT_NE(CVDisplayLinkStart(none), kCVReturnSuccess);
  EXPECT_NE(CVDisplayLinkStop(none), kCVReturnSuccess);
  EXPECT_FALSE(CVDisplayLinkIsRunning(none));
  EXPECT_NE(CVDisplayLinkGetCurrentTime(none, &t), kCVReturnSuccess);
  CVDisplayLinkRelease(none);

  // A link released without ever starting, or while running, leaves no thread behind.
  CVDisplayLinkRef link = nullptr;
  ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(1, &link), kCVReturnSuccess);
  EXPECT_NE(CVDisplayLinkGetCurrentTime(link, nullptr), kCVReturnSuccess);
  CVDisplayLinkRelease(link);
  ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(1, &link), kCVReturnSuccess);
  ASSERT_EQ(CVDisplayLinkStart(link), kCVReturnSuccess);
  CVDisplayLinkRelease(link);
}

// For a process whose display went away: one link's callback is stuck for good (as one caught
// in the dead connection is), another ticks on; the halt returns at once and neither link calls
// back again. The child's exit status: 0 as it should be, 2 when the links never ticked, 3 when
// a link called back after the halt.
int haltWithAStuckCallback() {
  std::atomic<int> stuckCalls{0};
  std::atomic<int> otherCalls{0};
  auto stuck = [](CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                  CVOptionFlags*, void* context) -> CVReturn {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    for (;;) std::this_thread::sleep_for(1h);
  };
  auto count = [](CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                  CVOptionFlags*, void* context) -> CVReturn {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return kCVReturnSuccess;
  };
  testRefreshRate = 200.0;
  setDisplayRefreshRateProvider(&testRate);
  CVDisplayLinkRef a = nullptr;
  CVDisplayLinkRef b = nullptr;
  CVDisplayLinkCreateWithCGDisplay(1, &a);
  CVDisplayLinkCreateWithCGDisplay(1, &b);
  CVDisplayLinkSetOutputCallback(a, stuck, &stuckCalls);
  CVDisplayLinkSetOutputCallback(b, count, &otherCalls);
  CVDisplayLinkStart(a);
  CVDisplayLinkStart(b);
  const auto giveUp = std::chrono::steady_clock::now() + kPatience;
  while ((stuckCalls == 0 || otherCalls < 2) && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(1ms);
  if (stuckCalls == 0 || otherCalls < 2) return 2;
  haltDisplayLinks();
  std::this_thread::sleep_for(50ms);  // a callback of b under way when halted ends
  const int before = otherCalls;
  std::this_thread::sleep_for(200ms);  // forty periods
  return otherCalls == before && stuckCalls == 1 ? 0 : 3;
}

// In a child process, since the halt is for good.
TEST(DisplayLinkHalt, StopsEveryLinkWithoutWaitingForAStuckCallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(haltWithAStuckCallback()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
