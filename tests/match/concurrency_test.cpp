/*
 * Checks the scoring of seeded alignments: a first-side minutia and its partner fix a rotation and
 * shift, and the other minutiae add support by how closely their candidates then land. Small
 * fixtures with hand-computed scores pin down the support formula, the seeding rules and the
 * limits. Random inputs then hold the plain scorer, its fast form and the reference forms to equal
 * results. Last, the matcher's members are compared with the free functions under the same
 * settings. Everything goes through Correspondences, whose Input() hands the parallel arrays to
 * whichever scorer is under test.
 */
#include "match/concurrency.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "match/exposed_matcher.h"
#include "support/fixtures.h"
#include "reference/concurrency.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

using r7qtest::Filled;
using r7qtest::MinutiaSet;

// With these values a candidate at distance d and direction difference e supports by (10 - d)^2 *
// 7 + (10 - e)^2 * 9, at most 700 + 900 = 1600. Neighbour scoring divides support by 1600 / 20 =
// 80 to get the factor on the vote. The expected numbers below rest on both, so a change here
// changes them.
constexpr ConcurrencySettings kDefaults = {10, 10, 7, 9, 20, 1, 100, 100};

// Correspondences of the first side: two candidates per minutia.
struct Correspondences {
  MinutiaSet a, b;
  std::vector<short> mate1, vote1, col1, row1, mate2, vote2, col2, row2;
  // Equal to the default cell in Add, so a correspondence lies exactly at the peak unless a test
  // moves it.
  int peakCol = 15, peakRow = 15;

  // Adds first-side minutia k with its two candidates (mates into b).
  void Add(int x, int y, int angle, short m1, short v1, short m2, short v2, short c1 = 15, short r1 = 15) {
    a.Add(x, y, angle, Filled(0));
    mate1.push_back(m1);
    vote1.push_back(v1);
    col1.push_back(c1);
    row1.push_back(r1);
    mate2.push_back(m2);
    vote2.push_back(v2);
    col2.push_back(-30000);  // never read
    row2.push_back(-30000);
  }
  // The result points into this object's vectors, so it must be used before the next Add and while
  // the object lives. A given nA replaces the first-side count without shortening the arrays; it
  // must not exceed the number added.
  ConcurrencyInput Input(int nA = -1) const {
    return {a.mnt(),      nA < 0 ? a.count() : nA,
            b.mnt(),      b.count(),
            mate1.data(), vote1.data(),
            col1.data(),  row1.data(),
            mate2.data(), vote2.data(),
            col2.data(),  row2.data(),
            peakCol,      peakRow};
  }
};

// Seed 0 at (100, 100) direction 0, partner b0; minutia 1 at (100 + dx, 100)
// with direction e and both candidates b0, so that under the seed its
// candidate lands on the seed's position: distance dx, direction difference e.
Correspondences SupportFixture(int dx, int e, short vote0, short vote1) {
  // The second side has one minutia, so min(nA, nB) is 1 and the final division leaves the score
  // unchanged. A vote of 0 does not seed; with vote1 = 0 only minutia 0 does.
  Correspondences c;
  c.b.Add(300, 300, 0, Filled(0));
  c.Add(100, 100, 0, 0, vote0, 0, 0);
  c.Add(100 + dx, 100, e, 0, vote1, 0, 0);
  return c;
}

TEST(Concurrency, SupportOfACandidate) {
  struct Case {
    const char* name;
    int dx, e;
    int support;  // the seed total, with nA = 2 and nB = 1 the score itself
  };
  // Both limits are inclusive, but at the limit a term is 0: distance 9 with direction 10 gives 1
  // * 7 + 0 = 7. Directions lie on a circle of 80 codes, so 76 against 0 is 80 - 76 = 4, giving
  // 700 + 36 * 9 = 1024.
  const Case cases[] = {
      {"lands exactly with equal direction", 0, 0, 1600},
      {"distance 10 and direction 10 support 0", 10, 10, 0},
      {"distance 11 has no support", 11, 0, 0},
      {"direction 11 has no support", 0, 11, 0},
      {"distance 9, direction 10", 9, 10, 7},
      {"distance 6, direction 8", 6, 8, 16 * 7 + 4 * 9},
      {"directions 2 and 78 differ by 4", 0, 76, 100 * 7 + 36 * 9},  // 76 against 0: 4 after the wrap
  };
  for (const Case& c : cases) {
    const Correspondences f = SupportFixture(c.dx, c.e, 5, 0);
    EXPECT_EQ(ConcurrencyMatch(kDefaults, f.Input()), c.support) << c.name;
    EXPECT_EQ(r7qref::ReferenceConcurrencyMatching(kDefaults, f.Input()), c.support) << c.name;
  }
}

TEST(Concurrency, RotatedSeedAlignsThroughTheFixedPointTables) {
  // Second side turned by 20 codes (90 degrees) against the first: b1 lies
  // 40 units right of b0, so under the seed (a0, b0) it lands 40 units below
  // a0, at (100, 140).
  for (const int y : {140, 132}) {
    // The seed turns by 40 - 20 = 20 codes, which also brings b1's direction to 40, equal to
    // minutia 1's. So only the distance term varies: y = 140 gives 1600 / 2 = 800, and y = 132
    // gives (4 * 7 + 900) / 2 = 464.
    Correspondences c;
    c.b.Add(300, 300, 20, Filled(0)).Add(340, 300, 20, Filled(0));
    c.Add(100, 100, 40, 0, 5, 0, 0);
    c.Add(100, y, 40, 1, 0, 0, 0);
    const int d = 140 - y;
    EXPECT_EQ(ConcurrencyMatch(kDefaults, c.Input()), ((10 - d) * (10 - d) * 7 + 100 * 9) / 2) << y;
  }
}

// The best total starts at -1 and is divided by min(nA, nB) even when nothing seeds. Integer
// division truncates towards zero, so "no seed" shows as -1 for one minutia and as 0 for two.
TEST(Concurrency, FewMinutiaeAndNoSeed) {
  Correspondences one;
  one.b.Add(300, 300, 0, Filled(0));
  one.Add(100, 100, 0, 0, 5, 0, 0);
  EXPECT_EQ(ConcurrencyMatch(kDefaults, one.Input()), 0);  // the seed has no other minutia to score
  one.vote1[0] = 0;
  EXPECT_EQ(ConcurrencyMatch(kDefaults, one.Input()), -1);  // no seed: -1 div 1
  EXPECT_EQ(ConcurrencyNbrScoring(kDefaults, one.Input()), 0);
  EXPECT_EQ(ConcurrencyMatch(kDefaults, one.Input(0)), 0);  // min(nA, nB) < 1

  Correspondences two = SupportFixture(0, 0, 0, 0);
  EXPECT_EQ(ConcurrencyMatch(kDefaults, two.Input()), -1 / 1);
  two.b.Add(500, 500, 0, Filled(0));
  EXPECT_EQ(ConcurrencyMatch(kDefaults, two.Input()), 0);  // -1 div 2
}

TEST(Concurrency, SecondListSeedsAndSecondCandidates) {
  // Only the second list holds a seed; minutia 1's first candidate lands 11
  // away (none), its second lands exactly.
  Correspondences c;
  // b0 and b2 share a position, so the seed (a0, b2) makes b0 land exactly on minutia 1, while b1
  // lands at x = 111.
  c.b.Add(300, 300, 0, Filled(0)).Add(311, 300, 0, Filled(0)).Add(300, 300, 0, Filled(0));
  c.Add(100, 100, 0, 0, 0, 2, 4);
  c.Add(100, 100, 0, 1, 0, 0, 0);
  EXPECT_EQ(ConcurrencyMatch(kDefaults, c.Input()), 1600 / 2);
  EXPECT_EQ(ConcurrencyNbrScoring(kDefaults, c.Input()), 0);  // no first-list seed
}

TEST(ConcurrencyNbrScoring, SupportScalesTheVote) {
  struct Case {
    const char* name;
    int dx, e;
    short vote1;
    long long sum;  // with the seed's vote 5
  };
  // The factor is support / 80 in integers: 148 gives 1, 175 gives 2 and 1600 gives 20. The seed
  // itself adds its plain vote of 5, so the first case scores (3 + 5) * 100 = 800.
  const Case cases[] = {
      {"support 148 counts the vote once", 6, 8, 3, 3 * 1 + 5},
      {"support 175 counts it twice", 5, 10, 3, 3 * 2 + 5},
      {"support 1600 counts it 20 times", 0, 0, 3, 3 * 20 + 5},
      {"support 0 is none", 10, 10, 3, 5},
      {"a vote of 0 still supports and adds 0", 0, 0, 0, 5},
      {"a negative vote subtracts", 0, 0, -3, -3 * 20 + 5},
  };
  for (const Case& c : cases) {
    const Correspondences f = SupportFixture(c.dx, c.e, 5, c.vote1);
    EXPECT_EQ(ConcurrencyNbrScoring(kDefaults, f.Input()), c.sum * 100) << c.name;  // min(nA, nB) = 1
    EXPECT_EQ(ConcurrencyNbrScoringFast(kDefaults, f.Input()), c.sum * 100) << c.name;
    EXPECT_EQ(r7qref::ReferenceConcurrencyNbrScoring(kDefaults, f.Input()), c.sum * 100) << c.name;
  }
}

TEST(ConcurrencyNbrScoring, PeakAndMateRadius) {
  struct Case {
    const char* name;
    short seedCol, candCol;
    long long sum;
  };
  // The peak is at 15, so cells 115 and -85 are exactly 100 away and still inside, while 116 and
  // -86 are 101 away. The limit holds on both sides of the peak, for seeds and for supporting
  // candidates.
  const Case cases[] = {
      {"both at the peak", 15, 15, 2 * 20 + 5},
      {"seed 100 cells away still seeds", 115, 15, 2 * 20 + 5},
      // Minutia 1 then seeds alone: minutia 0 lies beyond the mate radius too.
      {"seed 101 cells away is skipped", 116, 15, 2},
      {"seed -101 cells away is skipped", -86, 15, 2},
      {"candidate 100 cells away counts", 15, -85, 2 * 20 + 5},
      {"candidate 101 cells away does not", 15, 116, 5},
  };
  for (const Case& c : cases) {
    Correspondences f = SupportFixture(0, 0, 5, 2);
    f.col1 = {c.seedCol, c.candCol};
    EXPECT_EQ(ConcurrencyNbrScoring(kDefaults, f.Input()), c.sum * 100) << c.name;
    EXPECT_EQ(ConcurrencyNbrScoringFast(kDefaults, f.Input()), c.sum * 100) << c.name;
    // The same offsets moved to the rows must give the same sums, so each axis is limited on its
    // own.
    f.row1 = f.col1;
    f.col1 = {15, 15};
    EXPECT_EQ(ConcurrencyNbrScoringFast(kDefaults, f.Input()), c.sum * 100) << c.name << " (rows)";
  }
}

TEST(ConcurrencyNbrScoring, EqualTotalsKeepTheEarlierSeed) {
  // Seeds 0 and 1 support each other equally; the earlier seed's choices
  // stand, so minutia 0 counts as the seed (vote 5) and 1 by its vote (7).
  Correspondences f = SupportFixture(0, 0, 5, 7);
  // Were the later seed to win, the sum would be 7 + 5 * 20 = 107 instead of 145, so this tells a
  // strict comparison of totals from one that accepts equals.
  EXPECT_EQ(ConcurrencyNbrScoring(kDefaults, f.Input()), (5 + 7 * 20) * 100);
  EXPECT_EQ(ConcurrencyNbrScoringFast(kDefaults, f.Input()), (5 + 7 * 20) * 100);
}

TEST(Concurrency, MatesThatNameNoMinutiaGiveNoSupport) {
  for (const short bad : {short{-1}, short{1}, short{32767}}) {
    // With nB = 1 the only valid mate is 0, so the three values cover a negative index, the first
    // one past the end and the largest short. Both candidates of minutia 1 are set, or the second
    // would still give support.
    Correspondences f = SupportFixture(0, 0, 5, 3);  // nB = 1
    f.mate1[1] = bad;
    f.mate2[1] = bad;
    EXPECT_EQ(ConcurrencyMatch(kDefaults, f.Input()), 0) << bad;
    EXPECT_EQ(ConcurrencyNbrScoring(kDefaults, f.Input()), 500) << bad;
    EXPECT_EQ(ConcurrencyNbrScoringFast(kDefaults, f.Input()), 500) << bad;
    f.mate1[0] = bad;  // the only seed's partner names nothing
    EXPECT_EQ(ConcurrencyMatch(kDefaults, f.Input()), -1) << bad;
    EXPECT_EQ(ConcurrencyNbrScoringFast(kDefaults, f.Input()), 0) << bad;
  }
}

TEST(ConcurrencyNbrScoring, ZeroDivisorsScoreZero) {
  const Correspondences f = SupportFixture(0, 0, 5, 3);
  // A divisor of 0 must be caught before dividing, and one above 1600 makes the quotient 0, which
  // would otherwise become the next divisor.
  ConcurrencySettings s = kDefaults;
  s.weightDivisor = 0;
  EXPECT_EQ(ConcurrencyNbrScoring(s, f.Input()), 0);
  EXPECT_EQ(ConcurrencyNbrScoringFast(s, f.Input()), 0);
  s = kDefaults;
  s.weightDivisor = 2000;  // D = 1600 / 2000 = 0
  EXPECT_EQ(ConcurrencyNbrScoring(s, f.Input()), 0);
  EXPECT_EQ(ConcurrencyNbrScoringFast(s, f.Input()), 0);
}

// Random correspondences with all mates valid (and a share of invalid ones),
// random votes and cells, on a few settings.
Correspondences RandomCorrespondences(std::mt19937& rng, int nA, int nB, int area, bool invalidMates) {
  Correspondences c;
  c.peakCol = static_cast<int>(rng() % 31);
  c.peakRow = static_cast<int>(rng() % 31);
  for (int m = 0; m < nB; ++m) c.b.Add(rng() % area, rng() % area, rng() % 80, Filled(0));
  auto mate = [&]() -> short {
    // Invalid mates fall just outside the range, at -5 to -1 or nB to nB + 4, where a bounds check
    // that is off by one would show.
    if (invalidMates && rng() % 10 == 0)
      return static_cast<short>(rng() % 2 ? -1 - rng() % 5 : nB + rng() % 5);
    return static_cast<short>(rng() % nB);
  };
  for (int k = 0; k < nA; ++k) {
    const short m1 = mate(), m2 = mate();
    // First-side directions run to 89, past the 80-code circle. Votes span -8 to 31, so some do
    // not seed, and cells span -100 to 159, so some lie beyond a radius of 100 from the peak.
    c.Add(rng() % area, rng() % area, rng() % 90, m1, static_cast<short>(rng() % 40) - 8, m2,
          static_cast<short>(rng() % 40) - 8, static_cast<short>(rng() % 260) - 100,
          static_cast<short>(rng() % 260) - 100);
  }
  return c;
}

TEST(ConcurrencyNbrScoring, FastEqualsPlainOnRandomInputs) {
  // The list includes zero and negative tolerances, a very wide distance tolerance and a negative
  // weight. Since t % 3 == 0 turns on invalid mates, these meet only the first and fourth
  // settings.
  const ConcurrencySettings settings[] = {
      kDefaults,
      {0, 0, 7, 9, 20, 1, 100, 100},
      {-1, 10, 7, 9, 20, 1, 100, 100},
      {30, 20, 3, 5, 7, 2, 20, 60},
      {5000, 40, 1, 1, 1000, 3, 1000, 1000},
      {10, 10, -7, 9, 20, 1, 100, 100},
  };
  std::mt19937 rng(23);
  int nonZero = 0;
  for (int t = 0; t < 1500; ++t) {
    const ConcurrencySettings& s = settings[t % 6];
    const int nA = 1 + rng() % 80, nB = 1 + rng() % 80;
    const Correspondences c = RandomCorrespondences(rng, nA, nB, 20 + rng() % 200, t % 3 == 0);
    const int plain = ConcurrencyNbrScoring(s, c.Input());
    nonZero += plain != 0;
    ASSERT_EQ(ConcurrencyNbrScoringFast(s, c.Input()), plain) << t;
    ASSERT_EQ(r7qref::ReferenceConcurrencyNbrScoring(s, c.Input()), plain) << t;
    ASSERT_EQ(ConcurrencyMatch(s, c.Input()), r7qref::ReferenceConcurrencyMatching(s, c.Input())) << t;
  }
  // Guards against agreement that means nothing because nearly every score is 0.
  EXPECT_GT(nonZero, 500);
}

TEST(Concurrency, OnlyTheFirst256FirstSideMinutiaeTakePart) {
  std::mt19937 rng(29);
  for (int t = 0; t < 4; ++t) {
    // nB = 200 keeps min(nA, nB) at 200 for both 300 and 256 first-side minutiae, so the divisor
    // is the same and only the cut at 256 is compared.
    const Correspondences c = RandomCorrespondences(rng, 300, 200, 60, false);
    EXPECT_EQ(ConcurrencyMatch(kDefaults, c.Input()), ConcurrencyMatch(kDefaults, c.Input(256)));
    EXPECT_EQ(ConcurrencyNbrScoring(kDefaults, c.Input()), ConcurrencyNbrScoring(kDefaults, c.Input(256)));
    EXPECT_EQ(ConcurrencyNbrScoringFast(kDefaults, c.Input()),
              ConcurrencyNbrScoring(kDefaults, c.Input(256)));
    EXPECT_NE(ConcurrencyNbrScoring(kDefaults, c.Input()), 0);
  }
}

// The members read the object's pair and concurrency settings.
TEST(Concurrency, MembersUseTheObjectsSettings) {
  std::mt19937 rng(47);
  r7qmatch::ExposedMatcher m;
  ConcurrencySettings s = kDefaults;
  for (int t = 0; t < 40; ++t) {
    // The first 20 rounds need a new matcher's own settings to equal kDefaults. From here on the
    // object and s change together, so a member that used fixed constants would differ.
    if (t == 20) {
      m.m_nPairDistTolerance = s.distTolerance = 14;
      m.m_nPairAngleWeight = s.angleWeight = 3;
      m.m_nConcurrencyVoteWeight = s.voteWeight = 5;
      m.m_nConcurrencyMateRadius = s.mateRadius = 40;
    }
    const Correspondences c = RandomCorrespondences(rng, 2 + rng() % 60, 2 + rng() % 60, 80, false);
    const auto* a = reinterpret_cast<const _tagR7QXMinutiae*>(c.a.mnt());
    const auto* b = reinterpret_cast<const _tagR7QXMinutiae*>(c.b.mnt());
    const int nA = c.a.count(), nB = c.b.count();
    EXPECT_EQ(m.ConcurrencyMatching(a, nA, b, nB, c.mate1.data(), c.vote1.data(), c.col1.data(),
                                    c.row1.data(), c.mate2.data(), c.vote2.data(), c.col2.data(),
                                    c.row2.data(), c.peakCol, c.peakRow),
              ConcurrencyMatch(s, c.Input()));
    EXPECT_EQ(m.ConcurrencyMatchingWithNbrScoring(a, nA, b, nB, c.mate1.data(), c.vote1.data(), c.col1.data(),
                                                  c.row1.data(), c.mate2.data(), c.vote2.data(),
                                                  c.col2.data(), c.row2.data(), c.peakCol, c.peakRow),
              ConcurrencyNbrScoring(s, c.Input()));
    // The fast member is held to the plain function, so it is checked for both its settings and
    // its result.
    EXPECT_EQ(m.ConcurrencyMatchingWithNbrScoringFast(
                  a, nA, b, nB, c.mate1.data(), c.vote1.data(), c.col1.data(), c.row1.data(), c.mate2.data(),
                  c.vote2.data(), c.col2.data(), c.row2.data(), c.peakCol, c.peakRow),
              ConcurrencyNbrScoring(s, c.Input()));
  }
}

}  // namespace
}  // namespace detail
}  // namespace R7Q_6_6
