// The display link at 60 Hz with a callback that does nothing: how many deadlines are served
// on time (within 2 ms), and how much of one core the process uses meanwhile. A link that
// drifts, wakes late or polls shows here. Usage: display_link_bench [seconds] (10 by default).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/corevideo.h"
#include "platform/corevideo/display_link_stats.h"

namespace {

// A tick is on time when its lateness, the difference of the two host times read as nanoseconds,
// is at most 2 ms; the goals are fractions of all deadlines and of one core.
constexpr int64_t kOnTimeNs = 2'000'000;
constexpr double kOnTimeGoal = 0.995;
constexpr double kCpuGoal = 0.05;

// Fixed 65 536 slots filled by the link's thread; count is published with a release store, so the
// main thread's acquire load sees every slot written before it.
struct Lateness {
  std::vector<int64_t> ns = std::vector<int64_t>(1 << 16);
  std::atomic<size_t> count{0};
};

CVReturn noteLateness(CVDisplayLinkRef, const CVTimeStamp* now, const CVTimeStamp* output,
                      CVOptionFlags, CVOptionFlags*, void* context) {
  auto* lateness = static_cast<Lateness*>(context);
  // Only the callback writes count, so a relaxed load is enough; once the slots are full, later
  // ticks are neither stored nor counted as delivered.
  const size_t i = lateness->count.load(std::memory_order_relaxed);
  if (i < lateness->ns.size()) {
    // Stored as now minus output, so zero or negative values count as on time.
    lateness->ns[i] = int64_t(now->hostTime - output->hostTime);
    lateness->count.store(i + 1, std::memory_order_release);
  }
  return kCVReturnSuccess;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  // Durations under half a second, and an unparsable argument (atof gives 0), become 0.5 s.
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 10.0;
  Lateness lateness;
  CVDisplayLinkRef link = nullptr;
  if (CVDisplayLinkCreateWithCGDisplay(0, &link) != kCVReturnSuccess) {
    std::fprintf(stderr, "display_link_bench: no display link\n");
    return 1;
  }
  CVDisplayLinkSetOutputCallback(link, &noteLateness, &lateness);

  const double cpuBefore = cpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  CVDisplayLinkStart(link);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  CVDisplayLinkStop(link);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  const double cpu = cpuSeconds() - cpuBefore;

  const size_t delivered = lateness.count.load(std::memory_order_acquire);
  const int64_t skipped = displayLinkSkippedTicks(link);
  CVDisplayLinkRelease(link);

  std::vector<int64_t> late(lateness.ns.begin(), lateness.ns.begin() + long(delivered));
  std::sort(late.begin(), late.end());
  const size_t onTime =
      size_t(std::count_if(late.begin(), late.end(), [](int64_t ns) { return ns <= kOnTimeNs; }));
  // Skipped ticks count as deadlines, so they lower the ratio as late ones do: 590 on time of 600
  // delivered, plus 5 skipped, gives 590/605 ≈ 0.975.
  const double deadlines = double(delivered) + double(skipped);
  const double onTimeRatio = deadlines > 0 ? double(onTime) / deadlines : 0.0;
  const double cpuRatio = cpu / wall;
  auto percentile = [&](double p) {
    // The index truncates: with 100 values, 0.99 picks index 98 and 1.0 the worst at 99;
    // nanoseconds become milliseconds.
    return late.empty() ? 0.0 : double(late[size_t(p * double(late.size() - 1))]) * 1e-6;
  };

  std::printf("display link, 60 Hz, %.1f s: %zu ticks delivered, %lld deadlines passed over\n",
              wall, delivered, static_cast<long long>(skipped));
  std::printf("  lateness ms: median %.3f, 99th %.3f, worst %.3f\n", percentile(0.5),
              percentile(0.99), percentile(1.0));
  std::printf("  on time (within 2 ms): %.4f of deadlines (goal >= %.3f) %s\n", onTimeRatio,
              kOnTimeGoal, onTimeRatio >= kOnTimeGoal ? "ok" : "MISSED");
  std::printf("  cpu: %.4f of one core (goal <= %.2f) %s\n", cpuRatio, kCpuGoal,
              cpuRatio <= kCpuGoal ? "ok" : "MISSED");
  return 0;
}
