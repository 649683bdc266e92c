// Package unscrambling speed against the one-step-at-a-time definition and against memcpy.
// After the Google Benchmark tables, main times the same work itself (median of several runs,
// all in this process) and prints the ratios the fast path is held to.
#include "package/unscramble_package.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using unscramble_detail::Path;

// kSmall is 1 MiB (1,048,576 bytes). It is used to compare the reference with the fast path and
// each path. kLarge is 64 MiB and is used for the comparison with memcpy.
constexpr uint32_t kSmall = 1u << 20;
constexpr uint32_t kLarge = 64u << 20;

// Byte i is (i * 131 + 7) truncated to 8 bits, so the pattern repeats every 256 bytes. For
// example, byte 0 is 7, byte 1 is 138 and byte 2 is 269 - 256 = 13.
std::vector<uint8_t> filledBuffer(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 131 + 7);
  return bytes;
}

// Each iteration unscrambles the same buffer in place, so every iteration after the first works on
// bytes the previous one already changed. ClobberMemory keeps the compiler from treating the
// writes as dead.
void BM_Reference(benchmark::State& state) {
  std::vector<uint8_t> bytes = filledBuffer(state.range(0));
  for (auto _ : state) {
    unscramblePackageReference(bytes.data(), uint32_t(bytes.size()));
    benchmark::ClobberMemory();
  }
  // Bytes per iteration times iterations lets the table report throughput alongside time.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Reference)->Arg(kSmall)->Unit(benchmark::kMicrosecond);

// A path the CPU cannot run is skipped with an error row rather than executed.
void BM_Path(benchmark::State& state, Path path) {
  if (!unscramble_detail::pathAvailable(path)) {
    state.SkipWithError("not on this CPU");
    return;
  }
  std::vector<uint8_t> bytes = filledBuffer(state.range(0));
  for (auto _ : state) {
    unscramble_detail::unscrambleWith(path, bytes.data(), uint32_t(bytes.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_Path, portable, Path::kPortable)->Arg(kSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Path, avx2, Path::kAvx2)->Arg(kSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Path, avx512, Path::kAvx512)->Arg(kSmall)->Unit(benchmark::kMicrosecond);

// Runs the dispatching entry point at 4 KiB, 1 MiB and 64 MiB.
void BM_Fast(benchmark::State& state) {
  std::vector<uint8_t> bytes = filledBuffer(state.range(0));
  for (auto _ : state) {
    unscramblePackage(bytes.data(), uint32_t(bytes.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Fast)->Arg(4096)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> source = filledBuffer(state.range(0));
  // The target is filled too, so its pages are already written before the first timed copy.
  std::vector<uint8_t> target = filledBuffer(state.range(0));
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// Times each piece of work `reps` times, taking turns so that a busy spell of the machine hits
// all of them alike, and returns the median seconds of each.
std::vector<double> medianSeconds(int reps, const std::vector<std::function<void()>>& works) {
  // One list of samples per work, indexed the same as works.
  std::vector<std::vector<double>> seconds(works.size());
  // Reps are the outer loop, so the works take turns: rep 0 runs work 0, 1, 2, then rep 1 runs
  // them again in the same order.
  for (int i = 0; i < reps; ++i) {
    for (size_t w = 0; w < works.size(); ++w) {
      const auto start = std::chrono::steady_clock::now();
      works[w]();
      benchmark::ClobberMemory();
      seconds[w].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::vector<double> medians;
  for (auto& s : seconds) {
    // For an odd count the median is the middle sample; with 15 reps that is index 7. For an even
    // count it is the upper of the two middle samples.
    std::sort(s.begin(), s.end());
    medians.push_back(s[s.size() / 2]);
  }
  return medians;
}

void printRatios() {
  // 1 MiB: the fast paths run a batch per sample so that one sample is not a handful of
  // microseconds of timer noise.
  constexpr int kBatch = 16;
  // One buffer is shared by every work, and each unscrambles it in place.
  std::vector<uint8_t> small = filledBuffer(kSmall);
  std::vector<std::function<void()>> works = {
      [&] { unscramblePackageReference(small.data(), kSmall); },
      [&] {
        for (int i = 0; i < kBatch; ++i) unscramblePackage(small.data(), kSmall);
      }};
  // Records only the available paths, in the order their works are appended, so smallTimes[2 + i]
  // belongs to paths[i].
  std::vector<Path> paths;
  for (const Path path : unscramble_detail::kAllPaths) {
    if (!unscramble_detail::pathAvailable(path)) continue;
    paths.push_back(path);
    // The path is captured by value because the loop variable changes. The buffer is captured by
    // reference.
    works.push_back([&small, path] {
      for (int i = 0; i < kBatch; ++i)
        unscramble_detail::unscrambleWith(path, small.data(), kSmall);
    });
  }
  // smallTimes order: [0] is one reference unscramble, [1] is a batch of 16 fast unscrambles, and
  // [2...] are batches for each available path.
  const std::vector<double> smallTimes = medianSeconds(15, works);
  const double reference = smallTimes[0];
  // The batch median is divided back to one call: a 1.6 ms batch gives 0.1 ms per unscramble.
  const double fast = smallTimes[1] / kBatch;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::printf("ratio %s/reference 1MiB: %.1fx\n", unscramble_detail::pathName(paths[i]),
                reference / (smallTimes[2 + i] / kBatch));
  }

  std::vector<uint8_t> large = filledBuffer(kLarge);
  std::vector<uint8_t> target = filledBuffer(kLarge);
  // largeTimes[0] is memcpy and [1] is the fast unscramble of the same 64 MiB.
  const std::vector<double> largeTimes =
      medianSeconds(15, {[&] { std::memcpy(target.data(), large.data(), large.size()); },
                         [&] { unscramblePackage(large.data(), kLarge); }});
  const double copy = largeTimes[0];
  const double fastLarge = largeTimes[1];

  std::printf("path: %s\n", unscramble_detail::pathName(unscramble_detail::bestPath()));
  // GB/s is bytes / seconds / 1e9: 1,048,576 bytes in 0.001 s is about 1.049 GB/s.
  std::printf("throughput 1MiB: reference %.3f GB/s, fast %.3f GB/s\n", kSmall / reference / 1e9,
              kSmall / fast / 1e9);
  std::printf("throughput 64MiB: memcpy %.3f GB/s, fast %.3f GB/s\n", kLarge / copy / 1e9,
              kLarge / fastLarge / 1e9);
  // Reference time over fast time, so 15 means the fast path takes one fifteenth of the time.
  std::printf("ratio fast/reference 1MiB: %.1fx (goal >= 15x)\n", reference / fast);
  // Copy time over unscramble time: a value of 1 or more means the unscramble keeps pace with
  // memcpy.
  std::printf("ratio fast/memcpy 64MiB (2 threads): %.2f (goal >= 0.9)\n", copy / fastLarge);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Arguments the library does not recognise end the run with status 1 before any timing.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The hand-timed ratios run after the library tables, in the same process.
  printRatios();
  return 0;
}
