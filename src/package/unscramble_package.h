#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// Transforms the package bytes in place: XOR with the keystream that depends only on `length`.
// Its own inverse, so the packager uses it to scramble too. Any thread; no allocation for small
// buffers.
void unscramblePackage(uint8_t* bytes, uint32_t length);
// The one-step-at-a-time definition, kept as the oracle for tests and the benchmark baseline.
void unscramblePackageReference(uint8_t* bytes, uint32_t length);

// Internals shared by the instruction-set specific files, the tests and the benchmark.
//
// The keystream generator is a multiply-with-carry generator whose state is packed into one
// word w = carry * 2^32 + x. One step maps w to a * x + carry, which is a * w mod m with
// m = a * 2^32 - 1, so the state after n steps is a^n * w0 mod m. That lets every stretch of
// the buffer start from its own state (found in O(log n)) and be worked on independently.
namespace unscramble_detail {

inline constexpr uint32_t kMultiplier = 0xb37d148b;
inline constexpr uint64_t kModulus = (uint64_t{kMultiplier} << 32) - 1;
inline constexpr uint64_t kInitialState = 0x2b8e4f61'5d13a7c9;  // carry, x

// Buffers at least this long are split between two threads.
inline constexpr uint32_t kParallelThreshold = 4u << 20;

inline constexpr uint64_t step(uint64_t w) {
  return uint64_t{kMultiplier} * uint32_t(w) + (w >> 32);
}

// The generator state after `steps` steps from kInitialState, without stepping.
uint64_t stateAfter(uint64_t steps);

enum class Path { kPortable, kAvx2, kAvx512 };
inline constexpr Path kAllPaths[] = {Path::kPortable, Path::kAvx2, Path::kAvx512};
const char* pathName(Path path);
// Compiled in and usable on this CPU.
bool pathAvailable(Path path);
// What unscramblePackage uses.
Path bestPath();
// unscramblePackage forced onto one path (which must be available), threads included.
void unscrambleWith(Path path, uint8_t* bytes, uint32_t length);

// Works on `lanes` consecutive segments of `segment` bytes each starting at `base`: lane j owns
// base[j * segment, (j + 1) * segment). `segment` is a multiple of `blockBytes`. states[j] is the
// generator state for the first byte of lane j; on return it is the state after its last byte.
struct LaneKernel {
  unsigned lanes;
  unsigned blockBytes;
  void (*run)(uint8_t* base, size_t segment, uint64_t* states);
};
inline constexpr unsigned kMaxLanes = 64;
// Widest first; empty when the instruction set is not compiled in.
std::span<const LaneKernel> avx512Kernels();
std::span<const LaneKernel> avx2Kernels();

}  // namespace unscramble_detail
