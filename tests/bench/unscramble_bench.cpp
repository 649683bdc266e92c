// Package unscrambling speed against the one-step-at-a-time definition and against memcpy.
// After the Google Benchmark tables, main times the same work itself (median of several runs,
// all in this process) and prints the ratios the fast path is held to.
#include "package/unscramble_package.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using unscramble_detail::Path;

constexpr uint32_t kSmall = 1u << 20;
constexpr uint32_t kLarge = 64u << 20;

std::vector<uint8_t> filledBuffer(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 131 + 7);
  return bytes;
}

void BM_Reference(benchmark::State& state) {
  std::vector<uint8_t> bytes = filledBuffer(state.range(0));
  for (auto _ : state) {
    unscramblePackageReference(bytes.data(), uint32_t(bytes.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Reference)->Arg(kSmall)->Unit(benchmark::kMicrosecond);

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
  std::vector<uint8_t> target = filledBuffer(state.range(0));
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

template <typename Work>
double medianSeconds(int reps, Work work) {
  std::vector<double> seconds;
  for (int i = 0; i < reps; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    benchmark::ClobberMemory();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

void printRatios() {
  std::vector<uint8_t> small = filledBuffer(kSmall);
  const double reference =
      medianSeconds(9, [&] { unscramblePackageReference(small.data(), kSmall); });
  const double fast = medianSeconds(51, [&] { unscramblePackage(small.data(), kSmall); });
  for (const Path path : unscramble_detail::kAllPaths) {
    if (!unscramble_detail::pathAvailable(path)) continue;
    const double t =
        medianSeconds(51, [&] { unscramble_detail::unscrambleWith(path, small.data(), kSmall); });
    std::printf("ratio %s/reference 1MiB: %.1fx\n", unscramble_detail::pathName(path),
                reference / t);
  }

  std::vector<uint8_t> large = filledBuffer(kLarge);
  const std::vector<uint8_t> source = filledBuffer(kLarge);
  const double copy =
      medianSeconds(11, [&] { std::memcpy(large.data(), source.data(), source.size()); });
  const double fastLarge = medianSeconds(11, [&] { unscramblePackage(large.data(), kLarge); });

  std::printf("path: %s\n", unscramble_detail::pathName(unscramble_detail::bestPath()));
  std::printf("throughput 1MiB: reference %.3f GB/s, fast %.3f GB/s\n", kSmall / reference / 1e9,
              kSmall / fast / 1e9);
  std::printf("throughput 64MiB: memcpy %.3f GB/s, fast %.3f GB/s\n", kLarge / copy / 1e9,
              kLarge / fastLarge / 1e9);
  std::printf("ratio fast/reference 1MiB: %.1fx (goal >= 15x)\n", reference / fast);
  std::printf("ratio fast/memcpy 64MiB (2 threads): %.2f (goal >= 0.9)\n", copy / fastLarge);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios();
  return 0;
}
