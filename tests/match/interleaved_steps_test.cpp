// The interleaved matcher's scans, which it works four candidates per step
// over the probe held twice in a row, and its pass that takes the largest
// sum for the best cell: runs of every length around a step, a strong vote
// at every place of a run, runs that wrap, and a cell that wraps in the
// first pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "match/interleaved.h"
#include "reference/interleaved.h"
#include "stack_use.h"
#include "support/fixtures.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

using r7qtest::Block;
using r7qtest::Filled;
using r7qtest::Minutia;
using r7qtest::SampleDesc;

const unsigned char kOne[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
const unsigned char kBoth[8] = {0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8};

// A block at distance d from the all-zero block (no empty byte).
Block AtDistance(int d) {
  Block b = Filled(0);
  for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(d / 8 + (k < d % 8 ? 1 : 0));
  return b;
}

Minutia At(int x, int y, int angle, const Block& nbr) {
  Minutia m;
  m.x = 4 * x;
  m.y = 4 * y;
  m.angle = angle;
  m.nbr = nbr;
  return m;
}

SampleDesc EmptySample(bool probe) {
  SampleDesc s;
  s.flavor = 12;
  s.probeLayout = probe;
  s.coreX = s.coreY = 100;
  if (probe) {
    s.index[0].assign(180, 0xFFFF);
    s.index[1].assign(180, 0xFFFF);
  }
  return s;
}

// The library's and the plain matcher's scores.
struct Scores {
  int fast, plain;
};
Scores Both(const SampleDesc& probe, const SampleDesc& gallery) {
  const std::vector<unsigned char> p = r7qtest::BuildSample(probe), g = r7qtest::BuildSample(gallery);
  return {InterleavedMatch(p.data(), g.data(), 255, MakeInterleavedLevels(kOne, kBoth)),
          r7qref::ReferenceInterleavedMatcher(p.data(), g.data(), 255, kOne, kBoth)};
}

TEST(InterleavedSteps, RunsOfEveryLengthWithAStrongVoteAtEveryPlace) {
  // One gallery minutia scans a run of L probe minutiae (from entry first,
  // wrapping past the last of 12), all at the same translation: weak ones
  // (vote 40) and at most one strong one (vote 160, which ends the scan).
  // Every probe minutia lies at that translation and would add 40.
  // The cell then holds 40 per weak candidate before the strong one, plus
  // 160; 40 * L without it. A second gallery minutia has no candidate.
  // A last entry naming no minutia (length 13 below) scans all 12 once; the
  // plain form, which reads the entry as written, would go round for ever
  // there, so that case is checked against the hand count alone.
  constexpr int kP = 12;
  for (int length = 1; length <= kP + 1; ++length) {
    for (int first : {0, 3, kP - 2}) {
      const int candidates = length > kP ? kP : length;
      for (int strongAt = -1; strongAt < candidates; ++strongAt) {
        SampleDesc probe = EmptySample(true), gallery = EmptySample(false);
        // The minutiae outside the run would vote too, were they scanned.
        for (int i = 0; i < kP; ++i) probe.minutiae.push_back(At(200, 200, 10, AtDistance(260)));
        if (strongAt >= 0) probe.minutiae[(first + strongAt) % kP].nbr = AtDistance(140);
        probe.index[0][10] = static_cast<std::uint16_t>(first);
        probe.index[1][10] = static_cast<std::uint16_t>(length > kP ? 500 : (first + length - 1) % kP);
        gallery.minutiae.push_back(At(200, 200, 10, Filled(0)));
        gallery.minutiae.push_back(At(300, 300, 20, Filled(0)));
        const int expected = (strongAt < 0 ? 40 * candidates : 40 * strongAt + 160) * 10 / 2;
        const std::vector<unsigned char> p = r7qtest::BuildSample(probe), g = r7qtest::BuildSample(gallery);
        ASSERT_EQ(InterleavedMatch(p.data(), g.data(), 255, MakeInterleavedLevels(kOne, kBoth)), expected)
            << length << " " << first << " " << strongAt;
        if (length <= kP) {
          ASSERT_EQ(r7qref::ReferenceInterleavedMatcher(p.data(), g.data(), 255, kOne, kBoth), expected)
              << length << " " << first << " " << strongAt;
        }
      }
    }
  }
}

TEST(InterleavedSteps, ACellThatWrapsInTheFirstPassDecidesByItsWrappedValue) {
  // 219 gallery minutiae vote 300 each into one cell: 65700 wraps to 164,
  // which is the first pass's best and at most 1000, so that pass stands.
  // A best cell taken from the unwrapped sums (65700) would start the
  // second pass instead.
  SampleDesc probe = EmptySample(true), gallery = EmptySample(false);
  probe.minutiae.push_back(At(200, 200, 10, Filled(0)));
  probe.minutiae.push_back(At(300, 300, 10, Filled(0x7F)));
  probe.index[0][10] = 0;
  probe.index[1][10] = 1;
  for (int k = 0; k < 219; ++k) gallery.minutiae.push_back(At(200, 200, 10, Filled(0)));
  const Scores s = Both(probe, gallery);
  EXPECT_EQ(s.plain, (219 * 300 - 65536) * 10 / 2);
  EXPECT_EQ(s.fast, s.plain);
  // One vote fewer stays below 65536 and starts the second pass.
  gallery.minutiae.pop_back();
  const Scores below = Both(probe, gallery);
  EXPECT_EQ(below.plain, 218 * 600 % 65536 * 10 / 2);
  EXPECT_EQ(below.fast, below.plain);
}

TEST(InterleavedSteps, FourDistancesAtOnceEqualOneAtATime) {
  std::mt19937 rng(12);
  for (int t = 0; t < 2000; ++t) {
    unsigned char one[8], both[8];
    for (int k = 0; k < 8; ++k) {
      one[k] = static_cast<unsigned char>(rng());
      both[k] = static_cast<unsigned char>(rng());
    }
    const InterleavedLevels lv = MakeInterleavedLevels(one, both);
    auto block = [&] {
      std::uint64_t w = 0;
      for (int k = 0; k < 8; ++k) {
        const unsigned char c = rng() % 4 == 0 ? 0x80 : static_cast<unsigned char>(rng());
        w |= static_cast<std::uint64_t>(c) << (8 * k);
      }
      return w;
    };
    const std::uint64_t a = block();
    std::uint64_t value[4], empty[4], raw[4];
    for (int k = 0; k < 4; ++k) {
      raw[k] = block();
      const PreparedBlock pb = PrepareBlock(raw[k]);
      value[k] = pb.value;
      empty[k] = pb.empty;
    }
    const InterleavedQuad d = InterleavedDistanceQuad(PrepareBlock(a), value, empty, lv);
    for (int k = 0; k < 4; ++k) {
      unsigned char pa[8], pb[8];
      std::memcpy(pa, &a, 8);
      std::memcpy(pb, &raw[k], 8);
      ASSERT_EQ(d[k], r7qref::ReferenceInterleavedDistance(pa, pb, one, both)) << t << " " << k;
    }
  }
}

TEST(InterleavedSteps, StackStaysWithinWhatTheDeclarationSays) {
  // The largest sides: 250 probe and 250 gallery minutiae (the probe and the
  // gallery lists fill up), both passes run. The sanitizers' frames are
  // larger.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kLimit = 256 * 1024;
#else
  constexpr std::size_t kLimit = 28 * 1024;
#endif
  SampleDesc probe = EmptySample(true), gallery = EmptySample(false);
  for (int i = 0; i < 250; ++i) {
    probe.minutiae.push_back(At(200, 200, 10, Filled(0)));
    gallery.minutiae.push_back(At(200, 200, 10, Filled(0)));
  }
  probe.index[0][10] = 0;
  probe.index[1][10] = 249;
  const std::vector<unsigned char> p = r7qtest::BuildSample(probe), g = r7qtest::BuildSample(gallery);
  int score = -1;
  const std::size_t bytes = StackBytesOf(
      [&] { score = InterleavedMatch(p.data(), g.data(), 255, MakeInterleavedLevels(kOne, kBoth)); });
  EXPECT_EQ(score, r7qref::ReferenceInterleavedMatcher(p.data(), g.data(), 255, kOne, kBoth));
  EXPECT_LT(bytes, kLimit);
  std::printf("interleaved match of 250 x 250 minutiae: %zu bytes of stack\n", bytes);
}

}  // namespace
}  // namespace detail
}  // namespace R7Q_6_6
