#include "package/unscramble_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace unscramble_detail {
void PrintTo(Path path, std::ostream* out) { *out << pathName(path); }
}  // namespace unscramble_detail

namespace {

using unscramble_detail::Path;

std::vector<uint8_t> randomBytes(size_t n, uint64_t seed) {
  // splitmix64, eight bytes per draw: the sanitizer builds fill many megabytes with it.
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; i += 8) {
    uint64_t z = (seed += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    z ^= z >> 31;
    std::memcpy(bytes.data() + i, &z, std::min<size_t>(8, n - i));
  }
  return bytes;
}

// Index of the first differing byte, or -1; keeps failure output short on megabyte buffers.
ptrdiff_t firstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n == 0 || std::memcmp(a, b, n) == 0) return -1;
  return std::mismatch(a, a + n, b).first - a;
}

std::vector<Path> availablePaths() {
  std::vector<Path> paths;
  for (const Path path : unscramble_detail::kAllPaths) {
    if (unscramble_detail::pathAvailable(path)) paths.push_back(path);
  }
  return paths;
}

// Puts `length` random bytes at `offset` into a buffer with guard bytes behind them, runs the
// reference once and every available path on a copy, and checks that each path produced the
// same bytes and left everything outside the range alone.
void expectEveryPathMatchesReference(uint32_t length, size_t offset, uint64_t seed) {
  constexpr size_t kGuard = 64;
  const std::vector<uint8_t> original = randomBytes(offset + length + kGuard, seed);
  std::vector<uint8_t> expected = original;
  unscramblePackageReference(expected.data() + offset, length);
  std::vector<uint8_t> actual;
  for (const Path path : availablePaths()) {
    actual = original;
    unscramble_detail::unscrambleWith(path, actual.data() + offset, length);
    ASSERT_EQ(firstDifference(expected.data(), actual.data(), expected.size()), -1)
        << unscramble_detail::pathName(path) << ", length " << length << ", offset " << offset;
  }
}

TEST(UnscrambleAllPaths, MatchTheReferenceForEveryShortLength) {
  for (uint32_t length = 0; length <= 5000; ++length) {
    expectEveryPathMatchesReference(length, 0, length);
    if (HasFatalFailure()) return;
  }
}

TEST(UnscrambleAllPaths, MatchTheReferenceOnLargeAndUnalignedBuffers) {
  constexpr uint32_t kMiB = 1u << 20;
  constexpr uint32_t kThreshold = unscramble_detail::kParallelThreshold;
  const struct {
    uint32_t length;
    size_t offset;
  } cases[] = {
      {kMiB + 13, 3},        // one thread: full chunks, shorter last ones and a byte tail
      {kThreshold + 65, 7},  // two threads, halves cut off the buffer's alignment
      {9 * kMiB + 7, 61},
  };
  for (const auto& c : cases) {
    expectEveryPathMatchesReference(c.length, c.offset, c.length);
    if (HasFatalFailure()) return;
  }
}

class UnscrambleEachPath : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!unscramble_detail::pathAvailable(GetParam())) GTEST_SKIP() << "not on this CPU";
  }
};

TEST_P(UnscrambleEachPath, ZeroLengthTouchesNothing) {
  const std::vector<uint8_t> original = randomBytes(64, 7);
  std::vector<uint8_t> bytes = original;
  unscramble_detail::unscrambleWith(GetParam(), bytes.data(), 0);
  EXPECT_EQ(bytes, original);
}

TEST_P(UnscrambleEachPath, SingleByteUsesStateAfterOneStep) {
  // With length 1 the warm-up is one step, so the key is the low byte of a * x0 + carry0.
  const uint64_t afterOneStep = uint64_t{0xb37d148b} * 0x5d13a7c9u + 0x2b8e4f61u;
  for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xff}, uint8_t{0x5a}}) {
    uint8_t byte = value;
    unscramble_detail::unscrambleWith(GetParam(), &byte, 1);
    EXPECT_EQ(byte, uint8_t(value ^ afterOneStep)) << int(value);
  }
}

TEST_P(UnscrambleEachPath, AppliedTwiceGivesBackTheInput) {
  for (const uint32_t length : {1u, 63u, 4097u, 300'001u}) {
    const std::vector<uint8_t> original = randomBytes(length, length + 1);
    std::vector<uint8_t> bytes = original;
    unscramble_detail::unscrambleWith(GetParam(), bytes.data(), length);
    EXPECT_NE(firstDifference(bytes.data(), original.data(), length), -1) << length;
    unscramble_detail::unscrambleWith(GetParam(), bytes.data(), length);
    EXPECT_EQ(firstDifference(bytes.data(), original.data(), length), -1) << length;
  }
}

TEST_P(UnscrambleEachPath, TruncatedPackageDoesNotUnscrambleToItsPrefix) {
  // The keystream depends on the length, so a cut-off package must come out as noise rather
  // than as a plausible prefix.
  for (const uint32_t length : {100u, 1000u, 100'000u}) {
    const std::vector<uint8_t> original = randomBytes(length, 99);
    std::vector<uint8_t> bytes = original;
    unscramblePackageReference(bytes.data(), length);
    unscramble_detail::unscrambleWith(GetParam(), bytes.data(), length - 1);
    size_t matching = 0;
    for (uint32_t i = 0; i + 1 < length; ++i) matching += bytes[i] == original[i];
    EXPECT_LT(matching, std::max<size_t>(1, (length - 1) / 16)) << length;
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, UnscrambleEachPath,
                         testing::ValuesIn(unscramble_detail::kAllPaths),
                         [](const testing::TestParamInfo<Path>& info) {
                           return std::string(unscramble_detail::pathName(info.param));
                         });

TEST(Unscramble, PublicEntryMatchesReference) {
  for (const uint32_t length : {0u, 1u, 2049u, 777'777u}) {
    std::vector<uint8_t> expected = randomBytes(length, 5);
    std::vector<uint8_t> actual = expected;
    unscramblePackageReference(expected.data(), length);
    unscramblePackage(actual.data(), length);
    EXPECT_EQ(firstDifference(expected.data(), actual.data(), length), -1) << length;
  }
}

TEST(Unscramble, StateJumpMatchesStepping) {
  // Checked on its own so a fault in the modular arithmetic is told apart from a kernel fault;
  // the sparse far points reach exponents with many set bits.
  uint64_t w = unscramble_detail::kInitialState;
  for (uint64_t n = 0; n <= 3'000'000; ++n) {
    if (n < 5000 || n % 65'537 == 0 || n == 3'000'000) {
      ASSERT_EQ(unscramble_detail::stateAfter(n), w) << "after " << n << " steps";
    }
    w = unscramble_detail::step(w);
  }
}

TEST(Unscramble, PackedStepMatchesTheTwoWordGenerator) {
  uint32_t x = 0x5d13a7c9;
  uint32_t carry = 0x2b8e4f61;
  uint64_t w = unscramble_detail::kInitialState;
  for (int i = 0; i < 100'000; ++i) {
    const uint64_t t = uint64_t{0xb37d148b} * x + carry;
    x = uint32_t(t);
    carry = uint32_t(t >> 32);
    w = unscramble_detail::step(w);
    ASSERT_EQ(w, (uint64_t{carry} << 32) | x) << "step " << i;
    ASSERT_LT(w, unscramble_detail::kModulus);
  }
}

}  // namespace
