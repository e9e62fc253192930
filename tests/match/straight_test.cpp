// Straight matching: pair weights, peak terms, score formula, the second
// pass, the gallery cap and the candidate scan on hand-built samples.
#include <gtest/gtest.h>

#include <cmath>

#include "match/exposed_matcher.h"
#include "support/fixtures.h"
#include "reference/fixed.h"
#include "match/straight_pass.h"

namespace r7qmatch {
using namespace r7qtest;  // the fixture builder
namespace {

using namespace R7Q_6_6::detail;

TEST(Straight, PairWeightsOfBothForms) {
  struct Row {
    int n, e, plain, packed;
  } rows[] = {{8, 8, 48, 66}, {8, 0, 16, 18}, {4, 0, 4, 5}, {3, 1, 3, 5},
              {2, 2, 3, 4},   {2, 0, 1, 1},   {1, 1, 0, 1}, {1, 0, 0, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(StraightPairWeight<PairWeight::kPlain>(r.n, r.e), r.plain) << r.n << "," << r.e;
    EXPECT_EQ(StraightPairWeight<PairWeight::kPacked>(r.n, r.e), r.packed) << r.n << "," << r.e;
  }
}

TEST(Straight, WorkedExampleScores460) {
  EXPECT_EQ(StraightScore(PeakTerms{10, 8, 5, 3}, 20, 20, 60, 2), 460);
  EXPECT_EQ(StraightScore(PeakTerms{10, 8, 5, 3}, 20, 3, 60, 2), 0);  // D = 0
}

TEST(Straight, PeakTermsAroundCell) {
  Grid41 g;
  g.Clear();
  // Best cell in the middle: 10 with 5 and 3 around it, a farther cell ignored.
  g.Add(20, 20, 10);
  g.Add(19, 21, 5);
  g.Add(21, 19, 3);
  g.Add(22, 20, 50);
  PeakTerms p = g.Peak(20 * 41 + 20);
  EXPECT_EQ(p.C, 10);
  EXPECT_EQ(p.N, 8);
  EXPECT_EQ(p.M1, 5);
  EXPECT_EQ(p.M2, 3);
  // Equal neighbours: M1 and M2 both take the value.
  g.Add(19, 20, 5);
  p = g.Peak(20 * 41 + 20);
  EXPECT_EQ(p.N, 13);
  EXPECT_EQ(p.M1, 5);
  EXPECT_EQ(p.M2, 5);
  // A corner cell has three neighbours inside the grid.
  g.Clear();
  g.Add(0, 0, 7);
  g.Add(0, 1, 1);
  g.Add(1, 0, 2);
  g.Add(1, 1, 4);
  g.Add(40, 40, 9);
  p = g.Peak(0);
  EXPECT_EQ(p.C, 7);
  EXPECT_EQ(p.N, 7);
  EXPECT_EQ(p.M1, 4);
  EXPECT_EQ(p.M2, 2);
  // A cell wraps modulo 65536.
  g.Clear();
  g.Add(3, 3, 65535);
  EXPECT_EQ(g.Add(3, 3, 3), 2);
}

// A probe and a gallery whose minutiae all sit on the cores, so that every
// entered pair falls into one cell. Gallery minutia j (j < pairs.size()) has
// direction j and meets exactly probe minutia j (index entries j..j) with a
// neighbour block agreeing in pairs[j].n bytes, pairs[j].e of them equal.
// Further minutiae only raise P and G.
struct PairSpec {
  int n, e;
};

Block GalleryBlockFor(PairSpec s) {
  Block b = Filled(0x01);                                      // 0x01 disagrees with 0x00 under both masks
  for (int k = 0; k < s.n; ++k) b[k] = k < s.e ? 0x00 : 0x20;  // 0x20: differs in bit 5 only
  return b;
}

struct OneCell {
  Bytes probe, gallery;
};

OneCell OneCellFixture(const std::vector<PairSpec>& pairs, int P, int G) {
  Header h;
  h.coreX = 100;
  h.coreY = 100;
  std::vector<Mnt> pm(P), gm(G);
  for (int i = 0; i < P; ++i) pm[i] = Mnt{100, 100, i < 79 ? i : 79, Filled(0x00)};
  for (int j = 0; j < G; ++j) {
    const bool paired = j < static_cast<int>(pairs.size());
    gm[j] = Mnt{100, 100, paired ? j : 79, paired ? GalleryBlockFor(pairs[j]) : Filled(0x01)};
  }
  OneCell f{Probe(h, pm, 3, 7, false), Gallery(h, gm)};
  for (int g = 0; g < 180; ++g)
    for (int t = 0; t < 4; ++t) SetIndex(f.probe, t, g, g < static_cast<int>(pairs.size()) ? g : 0xFFFF);
  return f;
}

int OneCellScore(int C, int P, int G, int E, int S) {
  return static_cast<int>(512.0 * C / std::sqrt(static_cast<double>(P * G - E)) + 8 * S);
}

// First-pass score 300 keeps the first pass; 301 runs the relaxed pass, in
// which the pair with one agreeing byte is also entered (raising E).
TEST(Straight, SecondPassOnlyAbove300) {
  ExposedMatcher m;
  {
    std::vector<PairSpec> pairs(10, PairSpec{2, 0});
    pairs.push_back({1, 0});
    const OneCell f = OneCellFixture(pairs, 15, 20);
    ASSERT_EQ(OneCellScore(10, 15, 20, 10, 0), 300);
    EXPECT_EQ(m.MatchStraightMMX(f.probe.data(), f.gallery.data(), 0, true, 250), 300.0f);
    EXPECT_EQ(m.MatchStraight(f.probe.data(), f.gallery.data(), 0, true, 250), 300.0f);
    EXPECT_EQ(m.MatchStraightMMX(f.probe.data(), f.gallery.data(), 0, false, 250),
              static_cast<float>(OneCellScore(10, 15, 20, 11, 0)));
  }
  {
    std::vector<PairSpec> pairs(4, PairSpec{2, 0});
    pairs.push_back({1, 0});
    const OneCell f = OneCellFixture(pairs, 5, 10);
    ASSERT_EQ(OneCellScore(4, 5, 10, 4, 0), 301);
    const int second = OneCellScore(4, 5, 10, 5, 0);
    EXPECT_EQ(second, 305);
    EXPECT_EQ(m.MatchStraightMMX(f.probe.data(), f.gallery.data(), 0, true, 250), static_cast<float>(second));
    EXPECT_EQ(m.MatchStraight(f.probe.data(), f.gallery.data(), 0, true, 250), static_cast<float>(second));
  }
}

// The two forms disagree on strong pairs: (2, 2) is strong only in the packed
// form, which then ends the scan of that gallery minutia.
TEST(Straight, StrongPairEndsScanInPackedFormOnly) {
  std::vector<PairSpec> pairs = {{2, 2}};
  OneCell f = OneCellFixture(pairs, 4, 3);
  // Gallery minutia 0 meets probe minutiae 0..3, all with (2, 2).
  SetIndex(f.probe, 1, 0, 3);
  for (int i = 0; i < 4; ++i) {
    const std::size_t nbr = 1456 + 16 + 8 * i;
    for (int k = 0; k < 8; ++k) f.probe[nbr + k] = 0x00;
  }
  ExposedMatcher m;
  // Packed: w = 4 > 3, S = 1, E = 1. Plain: w = 3, four pairs, S = 0.
  EXPECT_EQ(m.MatchStraightMMX(f.probe.data(), f.gallery.data(), 0, false, 250),
            static_cast<float>(OneCellScore(4, 4, 3, 1, 1)));
  EXPECT_EQ(m.MatchStraight(f.probe.data(), f.gallery.data(), 0, false, 250),
            static_cast<float>(OneCellScore(12, 4, 3, 4, 0)));
}

// Candidate ranges: wrapping, single, corrupt entries. Gallery minutia 0 with
// weak pairs (w = 1) against every probe minutia, so the score tells how many
// were visited.
TEST(Straight, CandidateRanges) {
  struct Case {
    const char* what;
    unsigned first, last;
    int visited;
  } cases[] = {
      {"wrapping 6..1 visits 6, 7, 0, 1", 6, 1, 4},
      {"first equal to last visits one", 5, 5, 1},
      {"plain 2..4", 2, 4, 3},
      {"last beyond P ends after P", 3, 200, 8},
      {"last 0xFFFF ends after P", 0, 0xFFFF, 8},
      {"first beyond P gives none", 8, 2, 0},
      {"first 0xFFFF gives none", 0xFFFF, 3, 0},
  };
  for (const Case& c : cases) {
    OneCell f = OneCellFixture({{2, 0}}, 8, 2);
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 8; ++k) f.probe[1456 + 32 + 8 * i + k] = 0x00;
    SetIndex(f.probe, 0, 0, c.first);
    SetIndex(f.probe, 1, 0, c.last);
    ExposedMatcher m;
    const float expected = c.visited ? static_cast<float>(OneCellScore(c.visited, 8, 2, c.visited, 0)) : 0.0f;
    EXPECT_EQ(m.MatchStraightMMX(f.probe.data(), f.gallery.data(), 0, false, 250), expected) << c.what;
    EXPECT_EQ(static_cast<float>(r7qref::Straight(f.probe.data(), f.gallery.data(), false, 250, true)), expected)
        << c.what;
  }
}

// A cap of 5 on a 40-minutia gallery: the same score as a gallery holding
// just those 5 minutiae, although the neighbour blocks lie behind all 40.
TEST(Straight, GalleryCapUsesFirstMinutiaeAndFullNeighbourArea) {
  std::mt19937 rng(11);
  const Finger f = MakeFinger(rng, 40);
  Finger first5 = f;
  first5.pts.resize(5);
  const Bytes probe = ProbeOf(1, f);
  const Bytes gallery40 = GalleryOf(1, f);
  // The 5-minutia gallery keeps the neighbour codes the 40-minutia one has.
  std::vector<Mnt> gm = Encode(f, false, false);
  gm.resize(5);
  const Bytes gallery5 = Gallery(FingerHeader(1), gm);
  ExposedMatcher m;
  for (bool mmx : {false, true}) {
    auto run = [&](const Bytes& g, short cap) {
      return mmx ? m.MatchStraightMMX(probe.data(), g.data(), 0, true, cap)
                 : m.MatchStraight(probe.data(), g.data(), 0, true, cap);
    };
    const float capped = run(gallery40, 5);
    EXPECT_GT(capped, 0.0f);
    EXPECT_EQ(capped, run(gallery5, 250));
    EXPECT_NE(capped, run(gallery40, 250));
  }
}

TEST(Straight, TooFewMinutiaeScoreZero) {
  std::mt19937 rng(3);
  const Finger f = MakeFinger(rng, 20);
  Finger one = f;
  one.pts.resize(1);
  ExposedMatcher m;
  const Bytes probe = ProbeOf(0, f), gallery = GalleryOf(0, f);
  EXPECT_GT(m.MatchStraight(probe.data(), gallery.data(), 0, true, 250), 0.0f);
  EXPECT_EQ(m.MatchStraight(ProbeOf(0, one).data(), gallery.data(), 0, true, 250), 0.0f);
  EXPECT_EQ(m.MatchStraight(probe.data(), GalleryOf(0, one).data(), 0, true, 250), 0.0f);
  EXPECT_EQ(m.MatchStraight(probe.data(), gallery.data(), 0, true, 1), 0.0f);
  EXPECT_EQ(m.MatchStraightMMX(probe.data(), gallery.data(), 0, true, -1), 0.0f);
}

// Only the low byte of the gallery count takes part; the neighbour area is
// still found from the full count.
TEST(Straight, LowByteOfGalleryCount) {
  OneCell f = OneCellFixture({{8, 8}, {8, 8}}, 4, 258);  // 258 = 0x102: two minutiae take part
  ExposedMatcher m;
  EXPECT_EQ(m.MatchStraightMMX(f.probe.data(), f.gallery.data(), 0, false, 250),
            static_cast<float>(OneCellScore(132, 4, 2, 2, 2)));
}

// Once a 16-bit cell wraps, the two rules for moving the best cell part. The
// straight pass compares a cell's new value with the best cell's current
// value, the screened pass with the best value seen so far. Probe minutiae
// 0..248 sit in cell A (row 21, column 21), probe minutia 249 in cell B (row
// 11, column 11). Gallery minutiae 0..nA-1 (direction 10) meet probe 0..248
// with weak pairs that sum past 65535 in A; gallery minutiae nA.. (direction
// 20) meet probe 249 with strong pairs, until B exceeds A's wrapped value.
struct WrapFixture {
  Bytes probe, gallery;
};

WrapFixture WrapCells(int nA, const Block& weakBlock, int nB, const Block& strongBlock) {
  Header h;
  h.coreX = h.coreY = 100;
  std::vector<Mnt> pm(250, Mnt{100, 100, 10, Filled(0x00)});
  pm[249] = Mnt{60, 60, 20, Filled(0x00)};
  std::vector<Mnt> gm;
  for (int j = 0; j < nA; ++j) gm.push_back(Mnt{100, 100, 10, weakBlock});
  for (int j = 0; j < nB; ++j) gm.push_back(Mnt{100, 100, 20, strongBlock});
  WrapFixture f{Probe(h, pm, 3, 7, false), Gallery(h, gm)};
  for (int g = 0; g < 180; ++g)
    for (int t = 0; t < 4; ++t) SetIndex(f.probe, t, g, 0xFFFF);
  SetIndex(f.probe, 0, 10, 0);
  SetIndex(f.probe, 1, 10, 248);
  SetIndex(f.probe, 0, 20, 249);
  SetIndex(f.probe, 1, 20, 249);
  return f;
}

TEST(Straight, BestCellRulesAfterAWrappedCell) {
  ExposedMatcher m;
  {
    // Packed weights: (n, e) = (3, 0) gives 3, (8, 8) gives 66. A: 88 * 249 *
    // 3 = 65736, wrapped to 200. B: 66, 132, 198, 264; at 264 > 200 B becomes
    // the best cell, with no cell around it: C = 264. E = 88 * 249 + 4 =
    // 21916, S = 4, P * G = 250 * 92.
    const WrapFixture f = WrapCells(88, GalleryBlockFor({3, 0}), 4, Filled(0x00));
    EXPECT_EQ(m.MatchStraightMMX(f.probe.data(), f.gallery.data(), 0, false, 250),
              static_cast<float>(OneCellScore(264, 250, 92, 21916, 4)));
    // Every pair agrees in 2 bytes or more, so the strict pass enters the same
    // pairs; it scores above 300 and the relaxed pass repeats it.
    EXPECT_EQ(m.MatchStraightMMX(f.probe.data(), f.gallery.data(), 0, true, 250),
              static_cast<float>(OneCellScore(264, 250, 92, 21916, 4)));
    // Pair stage on the same peak: only probe minutia 249 lies near B, so the
    // pair term is 0; grid term 128 * 2 * 264 / 92 = 734; score 3 * (734 +
    // 4 * 21916 + 8 * 4).
    EXPECT_EQ(m.MatchTemplatesMMXPlusPairs(f.probe.data(), f.gallery.data(), 250),
              static_cast<float>(3 * (734 + 4 * 21916 + 8 * 4)));
  }
  {
    // Screened weights: (4, 0) under mask 0xF8 gives 7 (weak), (8, 8) gives
    // 75. A: 38 * 249 * 7 = 66234, wrapped to 698; B reaches 750 but stays
    // below the 65000 and more A held before wrapping, so A stays the best
    // cell: C = 698, S = 10, G * P = 48 * 250.
    Block weak = Filled(0x08);
    for (int k = 0; k < 4; ++k) weak[k] = 0x01;
    const WrapFixture f = WrapCells(38, weak, 10, Filled(0x00));
    const double expected = (4.0 * 698 * 60 + 150.0 * 10) / std::sqrt(48.0 * 250);
    EXPECT_EQ(m.MatchTemplatesXMMX(f.probe.data(), f.gallery.data(), 0, 250), static_cast<float>(expected));
  }
}

}  // namespace
}  // namespace r7qmatch

namespace r7qmatch {
namespace {

// The relaxed second pass is replayed from the strict pass's log of pairs,
// or scanned again when more pairs than the log holds were noted. Probe
// minutiae at the core in three kinds, every gallery minutia meeting all of
// them: two agreeing bytes (w = 1, entered in both passes), one (w = 0, only
// in the relaxed pass), none. With G = 60 the log overflows (8400 pairs),
// with G = 20 it does not; both give the same relaxed-pass score.
TEST(Straight, RelaxedPassFromLogOrRescan) {
  Header h;
  h.coreX = h.coreY = 100;
  std::vector<Mnt> pm(210);
  for (int i = 0; i < 210; ++i) {
    Block b = Filled(0xFF);
    if (i % 3 == 0) b = Filled(0x00);
    if (i % 3 == 1) b[0] = 0x00;
    pm[i] = Mnt{100, 100, 0, b};
  }
  Block gb = Filled(0x01);
  gb[0] = gb[1] = 0x20;
  ExposedMatcher m;
  for (int G : {20, 60}) {
    Bytes probe = Probe(h, pm, 3, 7, false);
    for (int g = 0; g < 180; ++g)
      for (int t = 0; t < 4; ++t) SetIndex(probe, t, g, g == 0 ? (t % 2 ? 209 : 0) : 0xFFFF);
    const Bytes gallery = Gallery(h, std::vector<Mnt>(G, Mnt{100, 100, 0, gb}));
    ASSERT_GT(OneCellScore(70 * G, 210, G, 70 * G, 0), 300);
    const float relaxed = static_cast<float>(OneCellScore(70 * G, 210, G, 140 * G, 0));
    EXPECT_EQ(m.MatchStraightMMX(probe.data(), gallery.data(), 0, true, 250), relaxed) << G;
    EXPECT_EQ(m.MatchStraight(probe.data(), gallery.data(), 0, true, 250), relaxed) << G;
    EXPECT_EQ(static_cast<float>(r7qref::Straight(probe.data(), gallery.data(), true, 250, true)), relaxed) << G;
  }
}

}  // namespace
}  // namespace r7qmatch

namespace r7qmatch {
namespace {

// Single-agreement pairs whose agreeing byte is equal weigh 1 in the packed
// form and enter only the relaxed pass, so they can move its best cell away
// from the strict pass's. Each entry is one gallery minutia, paired with one
// probe minutia at the core; its cell lies `col` columns right of the core
// cell. Cell A (column 0) gets 3, A' next to it 1, cell B (10 columns away)
// 2 in the strict pass plus the single-agreement pairs. The strict pass
// always ends on A (C = 3, N = 1, M1 = 1: 1920 / sqrt(D) > 300).
struct Placed {
  int col;
  PairSpec agree;
};

OneCell PlacedFixture(const std::vector<Placed>& pairs) {
  Header h;
  h.coreX = h.coreY = 100;
  const int n = static_cast<int>(pairs.size());
  std::vector<Mnt> pm(n), gm(n);
  for (int j = 0; j < n; ++j) {
    pm[j] = Mnt{100, 100, j, Filled(0x00)};
    gm[j] = Mnt{100 - 4 * pairs[j].col, 100, j, GalleryBlockFor(pairs[j].agree)};
  }
  OneCell f{Probe(h, pm, 3, 7, false), Gallery(h, gm)};
  for (int g = 0; g < 180; ++g)
    for (int t = 0; t < 4; ++t) SetIndex(f.probe, t, g, g < n ? g : 0xFFFF);
  return f;
}

TEST(Straight, SingleAgreementPairsMoveTheRelaxedBestCell) {
  const Placed a{0, {3, 0}}, a2{1, {2, 0}}, b{10, {2, 0}}, extra{10, {1, 1}};
  const double raw = 1920.0, alone = 1536.0, above = 2048.0;  // (4C + 2N + M1 + M2) * 128
  struct Case {
    const char* what;
    std::vector<Placed> pairs;
    int packed;  // relaxed-pass score of the packed form
  } cases[] = {
      // B reaches 3 before A does: in the relaxed pass B is the best cell.
      {"B ties A first", {b, b, extra, a, a2}, static_cast<int>(alone / std::sqrt(25.0 - 5))},
      // A reaches 3 first and keeps the best cell.
      {"A first", {a, a2, b, b, extra}, static_cast<int>(raw / std::sqrt(25.0 - 5))},
      // B ends above A, wherever its pairs come.
      {"B above A", {b, extra, a, a2, b, extra}, static_cast<int>(above / std::sqrt(36.0 - 6))},
  };
  ExposedMatcher m;
  for (const Case& c : cases) {
    const OneCell f = PlacedFixture(c.pairs);
    const int n = static_cast<int>(c.pairs.size());
    ASSERT_GT(static_cast<int>(raw / std::sqrt(n * n - 4.0)), 300) << c.what;
    EXPECT_EQ(m.MatchStraightMMX(f.probe.data(), f.gallery.data(), 0, true, 250), static_cast<float>(c.packed))
        << c.what;
    EXPECT_EQ(r7qref::Straight(f.probe.data(), f.gallery.data(), true, 250, true), c.packed) << c.what;
    // The plain form weighs those pairs 0: its relaxed pass only raises E.
    EXPECT_EQ(m.MatchStraight(f.probe.data(), f.gallery.data(), 0, true, 250),
              static_cast<float>(r7qref::Straight(f.probe.data(), f.gallery.data(), true, 250, false)))
        << c.what;
  }
}

}  // namespace
}  // namespace r7qmatch

namespace r7qmatch {
namespace {

// Weighted single-agreement pairs below and above the number the strict pass
// notes (512): all in the peak cell, found from the notes or by a second
// scan, with the same relaxed score. P = 300 probe minutiae at the core: the
// first `singles` agree with the gallery block in one equal byte (packed
// weight 1, relaxed pass only), the next 20 in two bytes that differ in bit 5
// (weight 1 in both passes), the rest in none. Both gallery minutiae meet all
// of them, so the relaxed pass enters 2 * (singles + 20) pairs into one cell.
TEST(Straight, WeightedSingleAgreementPairsNotedOrRescanned) {
  Header h;
  h.coreX = h.coreY = 100;
  Block gb = Filled(0x01);
  gb[0] = 0x00;
  gb[1] = gb[2] = 0x20;
  ExposedMatcher m;
  for (int singles : {250, 260}) {
    std::vector<Mnt> pm(300);
    for (int i = 0; i < 300; ++i) {
      Block b = Filled(0xFF);
      if (i < singles) b[0] = 0x00;
      if (i >= singles && i < singles + 20) b[1] = b[2] = 0x00;
      pm[i] = Mnt{100, 100, 0, b};
    }
    Bytes probe = Probe(h, pm, 3, 7, false);
    for (int g = 0; g < 180; ++g)
      for (int t = 0; t < 4; ++t) SetIndex(probe, t, g, g == 0 ? (t % 2 ? 299 : 0) : 0xFFFF);
    const Bytes gallery = Gallery(h, std::vector<Mnt>(2, Mnt{100, 100, 0, gb}));
    ASSERT_GT(OneCellScore(40, 300, 2, 40, 0), 300);
    const int entered = 2 * (singles + 20);
    const float packed = static_cast<float>(OneCellScore(entered, 300, 2, entered, 0));
    EXPECT_EQ(m.MatchStraightMMX(probe.data(), gallery.data(), 0, true, 250), packed) << singles;
    EXPECT_EQ(static_cast<float>(r7qref::Straight(probe.data(), gallery.data(), true, 250, true)), packed)
        << singles;
    const float plain = static_cast<float>(OneCellScore(40, 300, 2, entered, 0));
    EXPECT_EQ(m.MatchStraight(probe.data(), gallery.data(), 0, true, 250), plain) << singles;
  }
}

}  // namespace
}  // namespace r7qmatch
