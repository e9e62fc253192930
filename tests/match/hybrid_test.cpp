#include "match/hybrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "reference/hybrid.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

using r7qtest::Block;
using r7qtest::Filled;
using r7qtest::MinutiaSet;

// Blocks that agree with nothing on the other side: an empty probe slot
// (0x80) never agrees with an ordinary gallery byte, nor an empty gallery
// slot (0xFF) with an ordinary probe byte.
const Block kProbeFiller = Filled(0x80);
const Block kGalleryFiller = Filled(0xFF);

int Pass(const MinutiaSet& p, const MinutiaSet& g) {
  return HybridPass(p.mnt(), p.nbr(), p.count(), g.mnt(), g.nbr(), g.count(), 30, 1, 7, 255);
}

// Adds fillers far from every other minutia and from each other.
void AddFillers(MinutiaSet& s, int n, const Block& b) {
  for (int k = 0; k < n; ++k) s.Add(600 + 60 * k, 900, 40, b);
}

TEST(HybridNbrScore, Table) {
  struct Case {
    const char* name;
    Block a, b;
    int score;
  };
  const Case cases[] = {
      {"all eight exact", Filled(0x13), Filled(0x13), 24 * 8},
      {"bits 5 and 6 differ everywhere", Filled(0x13), Filled(0x73), 8 * 8},
      {"4 exact, 4 differ in bit 0", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 4, 7, 6, 9}, 12 * 4},
      {"empty probe slot against empty gallery slot", Filled(0x80), Filled(0xFF), 0},
      {"far probe slot against far gallery slot", Filled(0xAF), Filled(0x8F), 8 * 8},
      {"one exact byte", {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, 3},
      {"bit 7 counts", Filled(0x01), Filled(0x81), 0},
  };
  for (const Case& c : cases) {
    std::uint64_t a, b;
    std::memcpy(&a, c.a.data(), 8);
    std::memcpy(&b, c.b.data(), 8);
    EXPECT_EQ(HybridNbrScore(a, b), c.score) << c.name;
    EXPECT_EQ(r7qref::ReferenceHybridNbrScore(c.a.data(), c.b.data()), c.score) << c.name;
  }
}

TEST(HybridNbrScore, EqualsByteLoopOnRandomBlocks) {
  std::mt19937 rng(7);
  for (int t = 0; t < 20000; ++t) {
    const Block a = r7qtest::RandomBlock(rng, 1 + t % 5), b = r7qtest::RandomBlock(rng, 1 + t % 5);
    std::uint64_t wa, wb;
    std::memcpy(&wa, a.data(), 8);
    std::memcpy(&wb, b.data(), 8);
    ASSERT_EQ(HybridNbrScore(wa, wb), r7qref::ReferenceHybridNbrScore(a.data(), b.data()));
  }
}

TEST(HybridCounts, DivisorMinimumAndCaps) {
  struct Case {
    int c, divisor, minCount, maxCount, n;
  };
  const Case cases[] = {
      {40, 1, 7, 255, 40}, {300, 1, 7, 255, 255},  {4, 1, 7, 255, 4},
      {40, 8, 7, 255, 7},  {40, 4, 7, 255, 10},    {5, 2, 7, 255, 5},
      {40, 1, 7, 30, 30},  {300, 1, 7, 1000, 255}, {40, 0, 7, 255, 40},  // a divisor of 0 reads as 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HybridMinutiaCount(c.c, c.divisor, c.minCount, c.maxCount), c.n)
        << c.c << " " << c.divisor << " " << c.minCount << " " << c.maxCount;
  }
}

TEST(HybridNormalise, SquareRootOfTheRaisedCounts) {
  EXPECT_EQ(HybridNormalise(500, 100, 100), 5000);
  EXPECT_EQ(HybridNormalise(192, 5, 5), 192000 / 7);
  EXPECT_EQ(HybridNormalise(384, 5, 200), 384000 / 37);  // sqrt(7 * 200) = 37.4
}

// Two gallery minutiae with distinctive blocks, the same two in the probe
// (p1 moved by (dx, dy) and turned by dAngle), and fillers up to 5 each.
struct TwoPairs {
  MinutiaSet probe, gallery;
  TwoPairs(int dx, int dy, int p1Angle, int g1Angle) {
    probe.Add(100, 100, 0, Filled(0x01)).Add(150 + dx, 100 + dy, p1Angle, Filled(0x02));
    gallery.Add(100, 100, 0, Filled(0x01)).Add(150, 100, g1Angle, Filled(0x02));
    AddFillers(probe, 3, kProbeFiller);
    AddFillers(gallery, 3, kGalleryFiller);
  }
};

TEST(HybridPass, AlignmentBoundaries) {
  struct Case {
    const char* name;
    int dx, dy, p1Angle, g1Angle, best;
  };
  const Case cases[] = {
      {"squared distance 400 is accepted", 20, 0, 0, 0, 384},
      {"squared distance 401 is not", 20, 1, 0, 0, 192},
      {"an aligned angle difference of 4 codes is accepted", 0, 0, 4, 0, 384},
      {"5 codes is not", 0, 0, 5, 0, 192},
      {"angles 1 and 79 differ by 2", 0, 0, 1, 79, 384},
  };
  for (const Case& c : cases) {
    const TwoPairs f(c.dx, c.dy, c.p1Angle, c.g1Angle);
    EXPECT_EQ(Pass(f.probe, f.gallery), HybridNormalise(c.best, 5, 5)) << c.name;
  }
}

// The alignment of a turned seed, worked by hand. Seed pairs P0 (100, 100)
// angle 7 with G0 (300, 300) angle 0, and P1 angle 7 with G1 (260, 300)
// angle 0 (distinctive blocks, 192 each): r = 7 codes, phi = (7 * 360 + 40)
// / 80 = 32 degrees, COS 32 = 55577, SIN 32 = 34728. Under seed 0, G1
// (dx = -40, dy = 0) lands at (100 + (-2223080 >> 16), 100 + (-1389120 >> 16))
// = (100 - 34, 100 - 22) = (66, 78), the shifts rounding toward minus
// infinity (truncation would give (67, 79)). Under seed 1, G0 (dx = +40)
// lands 33 right of and 21 below P1.
TEST(HybridPass, TurnedSeedMovesGalleryOffsetsByTheFixedPointRotation) {
  struct Case {
    const char* name;
    int x1, y1, best;
  };
  const Case cases[] = {
      {"P1 where G1 lands", 66, 78, 384},
      // 20 left of (66, 78): squared distance 400 under seed 0 (441 + 1 from
      // the truncated (67, 79)); under seed 1, G0 lands at (79, 99), 442 from P0.
      {"P1 20 units left of where G1 lands", 46, 78, 384},
      // Mirrored in y, where a turn the other way would put it: seed 0 puts
      // G1 44 away, seed 1 puts G0 at (99, 143), 43 away.
      {"P1 mirrored", 66, 122, 192},
  };
  for (const Case& c : cases) {
    MinutiaSet p, g;
    p.Add(100, 100, 7, Filled(0x01)).Add(c.x1, c.y1, 7, Filled(0x02));
    g.Add(300, 300, 0, Filled(0x01)).Add(260, 300, 0, Filled(0x02));
    AddFillers(p, 3, kProbeFiller);
    AddFillers(g, 3, kGalleryFiller);
    EXPECT_EQ(Pass(p, g), HybridNormalise(c.best, 5, 5)) << c.name;
  }
}

TEST(HybridPass, SeedAngleTolerance) {
  struct Case {
    const char* name;
    int pAngle, gAngle;
    bool seeded;
  };
  const Case cases[] = {
      {"7 codes qualify", 10, 3, true},        {"8 codes do not", 11, 3, false},
      {"-7 codes qualify", 3, 10, true},       {"2 and 78 differ by 4 after the wrap", 2, 78, true},
      {"40 and 0 differ by 40", 40, 0, false},
  };
  for (const Case& c : cases) {
    MinutiaSet p, g;
    p.Add(100, 100, c.pAngle, Filled(0x05));
    g.Add(300, 300, c.gAngle, Filled(0x05));
    AddFillers(p, 4, kProbeFiller);
    AddFillers(g, 4, kGalleryFiller);
    EXPECT_EQ(Pass(p, g), c.seeded ? HybridNormalise(192, 5, 5) : 0) << c.name;
  }
}

TEST(HybridPass, TooFewMinutiae) {
  struct Case {
    int nP, nG;
    bool matched;
  };
  for (const Case& c : {Case{4, 4, false}, Case{5, 4, false}, Case{4, 5, false}, Case{5, 5, true}}) {
    MinutiaSet p, g;
    for (int k = 0; k < c.nP; ++k) p.Add(100 + 30 * k, 100, 10, Filled(static_cast<unsigned char>(k + 1)));
    for (int k = 0; k < c.nG; ++k) g.Add(100 + 30 * k, 100, 10, Filled(static_cast<unsigned char>(k + 1)));
    const int expected = c.matched ? HybridNormalise(192 * 5, 5, 5) : 0;
    EXPECT_EQ(Pass(p, g), expected) << c.nP << " " << c.nG;
  }
}

TEST(HybridPass, GalleryTakesPartWithItsFirst255MinutiaeOnly) {
  for (const int at : {10, 254, 255, 290}) {
    MinutiaSet p, g;
    for (int k = 0; k < 5; ++k) p.Add(100 + 30 * k, 100, 10, Filled(static_cast<unsigned char>(k + 1)));
    for (int k = 0; k < 300; ++k) g.Add(k % 30 * 30, 500 + k / 30 * 30, 60, kGalleryFiller);
    // One matching minutia at index `at` of the gallery.
    const Block b = Filled(0x01);
    std::memcpy(&g.nbrs[8 * at], b.data(), 8);
    g.records[4 * at + 3] = 10;
    const int score = Pass(p, g);
    EXPECT_EQ(score, at < 255 ? HybridNormalise(192, 5, 255) : 0) << at;
  }
}

// Random sides clustered in a small area, so that many pairs align and many
// scores tie: the library's pass must equal the plain one exactly.
struct RandomPair {
  MinutiaSet probe, gallery;
  RandomPair(std::mt19937& rng, int nP, int nG, int area, int alphabet) {
    auto fill = [&](MinutiaSet& s, int n) {
      for (int k = 0; k < n; ++k) {
        const int angle = rng() % 16 == 0 ? 80 + rng() % 48 : rng() % 80;
        s.Add(rng() % area, rng() % area, angle, r7qtest::RandomBlock(rng, alphabet));
      }
    };
    fill(probe, nP);
    fill(gallery, nG);
  }
  int Reference() const {
    return r7qref::ReferenceHybridPass(probe.mnt(), probe.nbr(), probe.count(), gallery.mnt(), gallery.nbr(),
                                        gallery.count(), 30, 1, 7, 255);
  }
};

TEST(HybridPass, EqualsThePlainPassOnRandomSides) {
  std::mt19937 rng(11);
  int nonZero = 0;
  for (int t = 0; t < 160; ++t) {
    const int nP = 3 + rng() % 60, nG = 3 + rng() % 60;
    const RandomPair f(rng, nP, nG, 40 + rng() % 120, 2 + rng() % 4);
    const int expected = f.Reference();
    nonZero += expected > 0;
    ASSERT_EQ(Pass(f.probe, f.gallery), expected) << t << " " << nP << "x" << nG;
  }
  EXPECT_GT(nonZero, 100);  // the cases exercise the alignment stage
}

TEST(HybridPass, LargeSidesUseTheThreadTableAndStillEqualThePlainPass) {
  std::mt19937 rng(13);
  for (const int n : {46, 120, 255}) {  // 46 * 46 = 2116 pairs, above the stack table
    const RandomPair f(rng, n, n + 3, 30, 2);
    const int expected = f.Reference();
    EXPECT_GT(expected, 0);
    EXPECT_EQ(Pass(f.probe, f.gallery), expected) << n;
  }
}

// Probe sides of every word count of the index bit sets (up to 64, 128, 192
// and 255 minutiae, on either side of each boundary), with minutiae packed
// into the four corners of the area: seeds turn and shift the gallery so
// that its minutiae land on, near and beyond the edges 0 and 1023.
TEST(HybridPass, EveryProbeWidthAndTheAreaEdgesEqualThePlainPass) {
  std::mt19937 rng(19);
  for (const int nP : {64, 65, 128, 129, 192, 193, 255}) {
    MinutiaSet probe, gallery;
    auto fill = [&](MinutiaSet& s, int n) {
      for (int k = 0; k < n; ++k) {
        const int x = rng() % 2 ? static_cast<int>(rng() % 40) : 1023 - static_cast<int>(rng() % 40);
        const int y = rng() % 2 ? static_cast<int>(rng() % 40) : 1023 - static_cast<int>(rng() % 40);
        s.Add(x, y, static_cast<int>(rng() % 80), r7qtest::RandomBlock(rng, 2));
      }
    };
    fill(probe, nP);
    fill(gallery, 70);
    const int expected = r7qref::ReferenceHybridPass(probe.mnt(), probe.nbr(), probe.count(), gallery.mnt(),
                                                     gallery.nbr(), gallery.count(), 30, 1, 7, 255);
    EXPECT_GT(expected, 0) << nP;
    EXPECT_EQ(Pass(probe, gallery), expected) << nP;
  }
}

// Every minutia of both sides on one point with one direction and one block:
// every pair is a candidate of every seed, so the candidate table fills to
// the last entry (2048 pairs is the stack table's size; 46 x 46 and
// 255 x 255 take the thread's table), and a one-to-one selection of 192s
// takes as many pairs as the smaller side has minutiae.
TEST(HybridPass, EveryPairACandidateFillsTheTableExactly) {
  const int sides[][2] = {{32, 64}, {64, 32}, {45, 45}, {46, 46}, {255, 255}};
  for (const auto& n : sides) {
    MinutiaSet probe, gallery;
    for (int k = 0; k < n[0]; ++k) probe.Add(500, 500, 10, Filled(0x11));
    for (int k = 0; k < n[1]; ++k) gallery.Add(200, 700, 12, Filled(0x11));
    EXPECT_EQ(Pass(probe, gallery), HybridNormalise(192 * std::min(n[0], n[1]), n[0], n[1]))
        << n[0] << "x" << n[1];
  }
}

// Hybrid matches on several threads at once, on small and large sides,
// must give the single-thread scores (run under ThreadSanitizer in CI).
TEST(HybridConcurrent, ThreadsNeverShareACandidateTable) {
  std::mt19937 rng(17);
  std::vector<RandomPair> pairs;
  std::vector<int> expected;
  for (int t = 0; t < 8; ++t) {
    pairs.emplace_back(rng, t % 2 ? 70 : 30, t % 2 ? 70 : 30, 40, 2);
    expected.push_back(Pass(pairs.back().probe, pairs.back().gallery));
  }
  std::vector<int> mismatches(6, 0);
  std::vector<std::thread> threads;
  for (int th = 0; th < 6; ++th) {
    threads.emplace_back([&, th] {
      for (int round = 0; round < 6; ++round) {
        for (std::size_t k = 0; k < pairs.size(); ++k) {
          const std::size_t at = (k + th) % pairs.size();
          if (Pass(pairs[at].probe, pairs[at].gallery) != expected[at]) ++mismatches[th];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int th = 0; th < 6; ++th) EXPECT_EQ(mismatches[th], 0) << th;
  for (int e : expected) EXPECT_GT(e, 0);
}

}  // namespace
}  // namespace detail
}  // namespace R7Q_6_6
