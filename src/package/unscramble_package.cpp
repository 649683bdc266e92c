#include "package/unscramble_package.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>

namespace unscramble_detail {
namespace {

using u128 = unsigned __int128;

// Montgomery arithmetic modulo m with R = 2^64. Since m = a * 2^32 - 1, the reduction by 2^32 is
// exactly one generator step (a * low + high), applied twice.
constexpr uint64_t montMul(uint64_t x, uint64_t y) {
  const u128 t = u128{x} * y;
  const u128 r1 = (t >> 32) + u128{kMultiplier} * uint32_t(t);
  const u128 r2 = (r1 >> 32) + u128{kMultiplier} * uint32_t(r1);
  // With x, y < m: r2 <= (m - 1)^2 / 2^64 + a * 2^32 < 0.71m + m + 1 < 2m.
  return uint64_t(r2 >= kModulus ? r2 - kModulus : r2);
}

constexpr uint64_t kMontOne = uint64_t((u128{1} << 64) % kModulus);
// a * 2^64 = a * a^-2 = a^-1 = 2^32 (mod m).
constexpr uint64_t kMontMultiplier = uint64_t((u128{kMultiplier} << 64) % kModulus);
static_assert(kMontMultiplier == uint64_t{1} << 32);
static_assert(montMul(kInitialState, kMontOne) == kInitialState);
static_assert(montMul(kInitialState, kMontMultiplier) == step(kInitialState));

// a^n in Montgomery form, so montMul(w, multiplierPower(n)) = a^n * w mod m: n steps from w.
constexpr uint64_t multiplierPower(uint64_t n) {
  uint64_t result = kMontOne;
  uint64_t base = kMontMultiplier;
  for (; n != 0; n >>= 1) {
    if (n & 1) result = montMul(result, base);
    base = montMul(base, base);
  }
  return result;
}
static_assert(montMul(kInitialState, multiplierPower(3)) == step(step(step(kInitialState))));

inline void xorKey64(uint8_t* p, uint64_t key) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) key = __builtin_bswap64(key);
  v ^= key;
  std::memcpy(p, &v, 8);
}

// Eight lanes in general-purpose registers: no instruction-set requirement, and still several
// times faster than one chain because the multiplies of different lanes overlap.
void portableKernel(uint8_t* base, size_t segment, uint64_t* states) {
  constexpr int kLanes = 8;
  uint64_t w[kLanes];
#pragma GCC unroll 8
  for (int j = 0; j < kLanes; ++j) w[j] = states[j];
  for (size_t off = 0; off < segment; off += 8) {
    // The stretch that follows this call, a line per block, as the vector kernels do. Integer
    // arithmetic because the address may lie past the end of the buffer.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) +
                                                     (segment + off) * kLanes));
    uint64_t key[kLanes] = {};
#pragma GCC unroll 8
    for (int s = 0; s < 8; ++s) {
#pragma GCC unroll 8
      for (int j = 0; j < kLanes; ++j) {
        key[j] |= (w[j] & 0xff) << (8 * s);
        w[j] = step(w[j]);
      }
    }
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) xorKey64(base + j * segment + off, key[j]);
  }
#pragma GCC unroll 8
  for (int j = 0; j < kLanes; ++j) states[j] = w[j];
}

constexpr LaneKernel kPortableKernels[] = {{8, 8, portableKernel}};

// Long buffers are worked through in chunks of lanes * segment bytes, so that at any moment the
// lanes touch one small, contiguous stretch of memory that stays in cache and that the kernel
// can prefetch in order, instead of dozens of streams spread over the whole buffer.
constexpr size_t kMaxSegmentBytes = 2048;

// XORs p[0, n) with the keystream, w being the state for p[0].
void unscrambleRange(std::span<const LaneKernel> kernels, uint8_t* p, size_t n, uint64_t w) {
  // hops[j]: a^(j * segment), taking a chunk's first state to the first state of its lane j.
  uint64_t hops[kMaxLanes];
  size_t hopsSegment = 0;
  for (const LaneKernel& kernel : kernels) {
    const size_t unit = size_t{kernel.lanes} * kernel.blockBytes;
    hopsSegment = 0;  // computed for the previous kernel's lane count
    while (n >= unit) {
      // An odd number of blocks per lane keeps the lanes' current addresses apart modulo 4 KiB,
      // so they neither alias in the store buffer nor pile into one cache set.
      size_t blocks = std::min(n / unit, kMaxSegmentBytes / kernel.blockBytes);
      if (blocks % 2 == 0) --blocks;
      const size_t segment = blocks * kernel.blockBytes;
      if (segment != hopsSegment) {
        const uint64_t hop = multiplierPower(segment);
        hops[0] = kMontOne;
        for (unsigned j = 1; j < kernel.lanes; ++j) hops[j] = montMul(hops[j - 1], hop);
        hopsSegment = segment;
      }
      uint64_t states[kMaxLanes];
      for (unsigned j = 0; j < kernel.lanes; ++j) states[j] = montMul(w, hops[j]);
      kernel.run(p, segment, states);
      // The last lane ended where the rest of the buffer begins.
      w = states[kernel.lanes - 1];
      p += segment * kernel.lanes;
      n -= segment * kernel.lanes;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    p[i] ^= uint8_t(w);
    w = step(w);
  }
}

std::span<const LaneKernel> kernelsFor(Path path, LaneKernel (&storage)[8]) {
  std::span<const LaneKernel> wide;
  if (path == Path::kAvx512) wide = avx512Kernels();
  if (path == Path::kAvx2) wide = avx2Kernels();
  size_t count = 0;
  for (const LaneKernel& kernel : wide) storage[count++] = kernel;
  for (const LaneKernel& kernel : kPortableKernels) storage[count++] = kernel;
  return {storage, count};
}

}  // namespace

uint64_t stateAfter(uint64_t steps) { return montMul(kInitialState, multiplierPower(steps)); }

const char* pathName(Path path) {
  switch (path) {
    case Path::kPortable:
      return "portable";
    case Path::kAvx2:
      return "avx2";
    case Path::kAvx512:
      return "avx512";
  }
  return "?";
}

bool pathAvailable(Path path) {
  switch (path) {
    case Path::kPortable:
      return true;
    case Path::kAvx2:
#if defined(__x86_64__)
      __builtin_cpu_init();
      return !avx2Kernels().empty() && __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case Path::kAvx512:
#if defined(__x86_64__)
      __builtin_cpu_init();
      return !avx512Kernels().empty() && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw");
#else
      return false;
#endif
  }
  return false;
}

Path bestPath() {
  static const Path best = [] {
    if (pathAvailable(Path::kAvx512)) return Path::kAvx512;
    if (pathAvailable(Path::kAvx2)) return Path::kAvx2;
    return Path::kPortable;
  }();
  return best;
}

void unscrambleWith(Path path, uint8_t* bytes, uint32_t length) {
  if (length == 0) return;
  LaneKernel storage[8];
  const std::span<const LaneKernel> kernels = kernelsFor(path, storage);
  // Byte i is keyed by the state after length + i steps.
  if (length < kParallelThreshold) {
    unscrambleRange(kernels, bytes, length, stateAfter(length));
    return;
  }
  // Both cores take pieces from a shared counter until none are left, each piece jumping
  // straight to its own starting state. Handing out pieces rather than halves keeps both busy to
  // the end when one core is slowed by other work, and lets this thread start before the helper
  // is up. Piece boundaries are on cache lines so the two cores never write the same line.
  constexpr size_t kPiece = 512 << 10;
  const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
  const size_t pieces = (length + kPiece - 1) / kPiece;
  const auto boundary = [&](size_t k) -> size_t {
    if (k == 0) return 0;
    if (k >= pieces) return length;
    return ((start + k * kPiece) & ~uintptr_t{63}) - start;
  };
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      const size_t begin = boundary(k);
      const size_t end = boundary(k + 1);
      unscrambleRange(kernels, bytes + begin, end - begin, stateAfter(uint64_t{length} + begin));
    }
  };
  std::thread helper;
  try {
    helper = std::thread(work);
  } catch (const std::system_error&) {
    // No thread to be had: this one takes every piece.
  }
  work();
  if (helper.joinable()) helper.join();
}

}  // namespace unscramble_detail

void unscramblePackage(uint8_t* bytes, uint32_t length) {
  unscramble_detail::unscrambleWith(unscramble_detail::bestPath(), bytes, length);
}

void unscramblePackageReference(uint8_t* bytes, uint32_t length) {
  if (length == 0) return;
  uint32_t x = 0x5d13a7c9;
  uint32_t carry = 0x2b8e4f61;
  const auto step = [&] {
    const uint64_t t = uint64_t{0xb37d148b} * x + carry;
    x = uint32_t(t);
    carry = uint32_t(t >> 32);
  };
  for (uint32_t i = 0; i < length; ++i) step();
  for (uint32_t i = 0; i < length; ++i) {
    bytes[i] ^= uint8_t(x & 0xff);
    step();
  }
}
