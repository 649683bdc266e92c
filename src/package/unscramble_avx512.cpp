// AVX-512 lanes: eight generator states per register, each register lane stepping through its own
// segment of the buffer. Compiled with target attributes and chosen at run time, so the rest of
// the program keeps the baseline instruction set.
#include "package/unscramble_package.h"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12 reports the deliberately undefined pass-through operand inside its own AVX-512 intrinsic
// headers (`__m512i __Y = __Y;`) as (maybe-)uninitialized once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define ZZ_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace unscramble_detail {
namespace {

ZZ_AVX512 inline __m512i stepLanes(__m512i w, __m512i multiplier) {
  // mul_epu32 takes the low 32 bits (x) of each lane; the high half is the carry.
  return _mm512_add_epi64(_mm512_mul_epu32(w, multiplier), _mm512_srli_epi64(w, 32));
}

// rows[q] holds qword q of each of the eight lanes; afterwards rows[j] holds the eight qwords of
// lane j in order.
ZZ_AVX512 inline void transpose8x8(__m512i (&rows)[8]) {
  __m512i a[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    a[i] = _mm512_unpacklo_epi64(rows[i], rows[i + 1]);      // columns 0 2 4 6
    a[i + 1] = _mm512_unpackhi_epi64(rows[i], rows[i + 1]);  // columns 1 3 5 7
  }
  const __m512i evenPairs = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i oddPairs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  // b[0] columns 0|4, b[1] 1|5, b[2] 2|6, b[3] 3|7 of rows 0-3; b[4..7] the same for rows 4-7.
  __m512i b[8];
#pragma GCC unroll 8
  for (int h = 0; h < 8; h += 4) {
    b[h + 0] = _mm512_permutex2var_epi64(a[h + 0], evenPairs, a[h + 2]);
    b[h + 2] = _mm512_permutex2var_epi64(a[h + 0], oddPairs, a[h + 2]);
    b[h + 1] = _mm512_permutex2var_epi64(a[h + 1], evenPairs, a[h + 3]);
    b[h + 3] = _mm512_permutex2var_epi64(a[h + 1], oddPairs, a[h + 3]);
  }
#pragma GCC unroll 8
  for (int c = 0; c < 4; ++c) {
    rows[c] = _mm512_shuffle_i64x2(b[c], b[c + 4], 0x44);
    rows[c + 4] = _mm512_shuffle_i64x2(b[c], b[c + 4], 0xee);
  }
}

// Each lane produces 64 key bytes per block: eight groups of eight steps, the key byte of step s
// landing in byte s of the group's qword. The groups go through a small tile and a transpose so
// every lane ends up with one 64-byte register to XOR into its own segment.
template <int kVectors>
ZZ_AVX512 void kernel(uint8_t* base, size_t segment, uint64_t* states) {
  constexpr int kLanes = kVectors * 8;
  const __m512i multiplier = _mm512_set1_epi64(kMultiplier);
  // Spreads the low byte of each qword over the whole qword; the mask then picks the byte.
  const __m512i spread =
      _mm512_set_epi8(8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0,
                      0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8,
                      8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  constexpr __mmask64 kByte0 = 0x0101010101010101;

  __m512i w[kVectors];
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) w[v] = _mm512_loadu_si512(states + 8 * v);

  alignas(64) uint64_t tile[kVectors][8][8];
  for (size_t off = 0; off < segment; off += 64) {
    // The lanes' own addresses hop around too much for the hardware prefetcher, so pull in the
    // stretch that follows this call, in order, a block's worth per block spread over the
    // groups. Integer arithmetic because those addresses may lie past the end of the buffer.
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(base) + (segment + off) * kLanes;
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) {
#pragma GCC unroll 8
      for (int i = 0; i < kVectors; ++i) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 64 * (q * kVectors + i)), _MM_HINT_T0);
      }
      __m512i acc[kVectors];
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) {
        acc[v] = _mm512_shuffle_epi8(w[v], spread);
        w[v] = stepLanes(w[v], multiplier);
      }
#pragma GCC unroll 8
      for (int s = 1; s < 8; ++s) {
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) {
          acc[v] = _mm512_mask_shuffle_epi8(acc[v], kByte0 << s, w[v], spread);
          w[v] = stepLanes(w[v], multiplier);
        }
      }
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) _mm512_store_si512(tile[v][q], acc[v]);
    }
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      __m512i rows[8];
#pragma GCC unroll 8
      for (int q = 0; q < 8; ++q) rows[q] = _mm512_load_si512(tile[v][q]);
      transpose8x8(rows);
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
        uint8_t* p = base + (8 * v + j) * segment + off;
        _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), rows[j]));
      }
    }
  }
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) _mm512_storeu_si512(states + 8 * v, w[v]);
}

// Four registers keep enough independent multiplies in flight to cover their latency; the
// single-register kernel finishes buffers too short to give 32 lanes a block each.
constexpr LaneKernel kKernels[] = {{32, 64, kernel<4>}, {8, 64, kernel<1>}};
static_assert(kKernels[0].lanes <= kMaxLanes);

}  // namespace

std::span<const LaneKernel> avx512Kernels() { return kKernels; }

}  // namespace unscramble_detail

#else

namespace unscramble_detail {
std::span<const LaneKernel> avx512Kernels() { return {}; }
}  // namespace unscramble_detail

#endif
