// AVX2 lanes: four generator states per register, each register lane stepping through its own
// segment of the buffer. Compiled with a target attribute and chosen at run time, so the rest of
// the program keeps the baseline instruction set.
#include "package/unscramble_package.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define ZZ_AVX2 __attribute__((target("avx2")))

namespace unscramble_detail {
namespace {

ZZ_AVX2 inline __m256i stepLanes(__m256i w, __m256i multiplier) {
  // mul_epu32 takes the low 32 bits (x) of each lane; the high half is the carry.
  return _mm256_add_epi64(_mm256_mul_epu32(w, multiplier), _mm256_srli_epi64(w, 32));
}

// Shuffle control moving the low byte of each qword to byte s of that qword, zeroing the rest.
ZZ_AVX2 inline __m256i byteTo(int s) {
  alignas(32) int8_t control[32];
#pragma GCC unroll 8
  for (int i = 0; i < 32; ++i) control[i] = (i % 8 == s) ? int8_t(i & ~7 & 15) : int8_t(-128);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(control));
}

// Each lane produces 32 key bytes per block: four groups of eight steps, the key byte of step s
// landing in byte s of the group's qword. The groups go through a small tile and a 4x4 transpose
// so every lane ends up with one 32-byte register to XOR into its own segment.
template <int kVectors>
ZZ_AVX2 void kernel(uint8_t* base, size_t segment, uint64_t* states) {
  constexpr int kLanes = kVectors * 4;
  const __m256i multiplier = _mm256_set1_epi64x(kMultiplier);
  __m256i control[8];
#pragma GCC unroll 8
  for (int s = 0; s < 8; ++s) control[s] = byteTo(s);

  __m256i w[kVectors];
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) {
    w[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(states + 4 * v));
  }

  alignas(32) uint64_t tile[kVectors][4][4];
  for (size_t off = 0; off < segment; off += 32) {
    // The lanes' own addresses hop around too much for the hardware prefetcher, so pull in the
    // stretch that follows this call, in order, a block's worth per block spread over the
    // groups. Integer arithmetic because those addresses may lie past the end of the buffer.
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(base) + (segment + off) * kLanes;
#pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
      if (q % 2 == 0) {
#pragma GCC unroll 8
        for (int i = 0; i < kVectors; ++i) {
          const uintptr_t line = ahead + 64 * ((q / 2) * kVectors + i);
          _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
        }
      }
      __m256i acc[kVectors];
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) {
        acc[v] = _mm256_shuffle_epi8(w[v], control[0]);
        w[v] = stepLanes(w[v], multiplier);
      }
#pragma GCC unroll 8
      for (int s = 1; s < 8; ++s) {
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) {
          acc[v] = _mm256_or_si256(acc[v], _mm256_shuffle_epi8(w[v], control[s]));
          w[v] = stepLanes(w[v], multiplier);
        }
      }
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(tile[v][q]), acc[v]);
      }
    }
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      __m256i r[4];
#pragma GCC unroll 8
      for (int q = 0; q < 4; ++q) r[q] = _mm256_load_si256(reinterpret_cast<__m256i*>(tile[v][q]));
      const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]);
      const __m256i t1 = _mm256_unpackhi_epi64(r[0], r[1]);
      const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]);
      const __m256i t3 = _mm256_unpackhi_epi64(r[2], r[3]);
      const __m256i lanes[4] = {
          _mm256_permute2x128_si256(t0, t2, 0x20), _mm256_permute2x128_si256(t1, t3, 0x20),
          _mm256_permute2x128_si256(t0, t2, 0x31), _mm256_permute2x128_si256(t1, t3, 0x31)};
#pragma GCC unroll 8
      for (int j = 0; j < 4; ++j) {
        auto* p = reinterpret_cast<__m256i*>(base + (4 * v + j) * segment + off);
        _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), lanes[j]));
      }
    }
  }
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states + 4 * v), w[v]);
  }
}

// Four registers keep enough independent multiplies in flight to cover their latency; the
// single-register kernel finishes buffers too short to give 16 lanes a block each.
constexpr LaneKernel kKernels[] = {{16, 32, kernel<4>}, {4, 32, kernel<1>}};
static_assert(kKernels[0].lanes <= kMaxLanes);

}  // namespace

std::span<const LaneKernel> avx2Kernels() { return kKernels; }

}  // namespace unscramble_detail

#else

namespace unscramble_detail {
std::span<const LaneKernel> avx2Kernels() { return {}; }
}  // namespace unscramble_detail

#endif
