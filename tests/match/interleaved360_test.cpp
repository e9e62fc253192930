#include "match/interleaved360.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "match/exposed_matcher.h"
#include "support/fixtures.h"
#include "match/interleaved.h"
#include "reference/interleaved360.h"
#include "match/synthetic_templates.h"

namespace r7qmatch {
using namespace r7qtest;  // the fixture builder
namespace {

using namespace R7Q_6_6;

// The stored byte whose on-the-fly interleaving is x (x below 0x80).
unsigned char StoredFor(unsigned char x) {
  for (int s = 0; s < 128; ++s) {
    if (detail::InterleaveNbrByte(static_cast<unsigned char>(s)) == x) return static_cast<unsigned char>(s);
  }
  return 0;
}

// A block whose interleaving lies at distance d from an all-zero block
// (stored zero) and that agrees with stored zero in no byte.
Block StoredAtDistance(int d) {
  Block b;
  for (int k = 0; k < 8; ++k) b[k] = StoredFor(static_cast<unsigned char>(d / 8 + (k < d % 8 ? 1 : 0)));
  return b;
}

Header Head13(int rotOffset = 0) {
  Header h;
  h.flavor = 13;
  h.coreX = h.coreY = 100;
  h.rotOffset = rotOffset;
  return h;
}

// 40 equal samples of the probe minutiae, tables of tolerance 3.
Bytes Probe40(const std::vector<Mnt>& m, int rotOffset = 0) {
  return Concat(std::vector<Bytes>(40, Probe(Head13(rotOffset), m, 3, 3)));
}

// One probe minutia i0 with block pb against gallery minutia j0 with block
// gb, at translation (96 + dx, 96 + dy) cells of the grid; each side gets a
// filler minutia that has no candidate.
struct Single {
  Bytes probe, gallery;
  Single(const Block& pb, const Block& gb, int dx, int dy, int rotOffset = 0) {
    probe = Probe40({Mnt{100 + dx, 100 + dy, 10, pb}, Mnt{300, 300, 60, Filled(0x7F)}}, rotOffset);
    gallery = Gallery(Head13(), {Mnt{100, 100, 10, gb}, Mnt{400, 400, 30, Filled(0x7F)}});
  }
};

struct Outcome {
  int score;
  R7QMatcherData record;
};

Outcome Match13(const Single& f, bool onTheFly = true, short a = 0, short b = 250) {
  ExposedMatcher m;
  m.m_bInterleaveOnTheFly = onTheFly;
  Outcome o;
  std::memset(&o.record, 0x5A, sizeof o.record);
  o.score = m.Interleaved360Matcher(f.probe.data(), f.gallery.data(), a, b, &o.record);
  return o;
}

int CellOf(int dx, int dy) { return ((96 + dy) / 7) * 31 + (96 + dx) / 7; }

TEST(Interleaved360, VotesOfOneCandidate) {
  struct Case {
    const char* name;
    Block probe, gallery;
    bool onTheFly;
    long long vote;  // 0: no vote
  };
  const Case cases[] = {
      {"distance 399 without a neighbour vote counts 1 x 768", StoredAtDistance(399), Filled(0), true, 768},
      {"distance 400 without a neighbour vote is skipped", StoredAtDistance(400), Filled(0), true, 0},
      {"far codes 235 and 234 reach the distance as two empty bytes", Filled(235), Filled(234), true,
       (400 - 8 * 7) * 768},
      {"without on-the-fly interleaving they differ by 1", Filled(235), Filled(234), false, (400 - 8) * 768},
      {"stored 0x03 and 0x23 agree under 0x9F (vote 19), distance 8", Filled(0x03), Filled(0x23), true,
       (400 - 8) * 768 + 192 * 19 * 100},
  };
  for (const Case& c : cases) {
    const Single f(c.probe, c.gallery, 10, 20);
    const Outcome o = Match13(f, c.onTheFly);
    const int cell = CellOf(10, 20);
    EXPECT_EQ(o.record.anVoteGrid[cell], c.vote) << c.name;
    if (c.vote == 0) {
      EXPECT_EQ(o.score, 0) << c.name;
      EXPECT_EQ(o.record.nPeakCell, 0) << c.name;
    } else {
      EXPECT_EQ(o.record.nPeakCell, cell) << c.name;
      EXPECT_EQ(o.record.nPeakScore, 5 * c.vote) << c.name;    // 3 * sum9 + 2 * peak
      EXPECT_EQ(o.score, 3 * 5 * c.vote / 100 / 2) << c.name;  // no mate pair with one correspondence
    }
    ExposedMatcher m;
    m.m_bInterleaveOnTheFly = c.onTheFly;
    R7QMatcherData ref;
    std::memset(&ref, 0x5A, sizeof ref);
    r7qref::Reference360Settings s;
    s.onTheFly = c.onTheFly;
    EXPECT_EQ(r7qref::ReferenceInterleaved360(f.probe.data(), f.gallery.data(), 0, 250, s, &ref), o.score);
    EXPECT_EQ(std::memcmp(&ref, &o.record, sizeof ref), 0) << c.name;
  }
}

TEST(Interleaved360, TranslationEdges) {
  struct Case {
    int dx, dy;
    bool votes;
  };
  for (const Case& c : {Case{120, 0, true}, Case{121, 0, false}, Case{0, 120, true}, Case{0, 121, false},
                        Case{-96, -96, true}, Case{-97, 0, false}}) {
    const Single f(StoredAtDistance(100), Filled(0), c.dx, c.dy);
    const Outcome o = Match13(f);
    long long total = 0;
    for (int v : o.record.anVoteGrid) total += v;
    // A vote into the starting peak cell 0 gets one point more.
    const long long expected = c.votes ? 300 * 768 + (CellOf(c.dx, c.dy) == 0 ? 1 : 0) : 0;
    EXPECT_EQ(total, expected) << c.dx << " " << c.dy;
    if (c.votes) {
      EXPECT_EQ(o.record.anVoteGrid[CellOf(c.dx, c.dy)], expected) << c.dx << " " << c.dy;
    }
  }
}

TEST(Interleaved360, ContraryEvidenceScoresZeroNotAHugeNumber) {
  // One agreeing stored byte (vote 1) and seven far-apart bytes: distance
  // 1 + 7 * 127 = 890, so the vote is (400 - 890) * 768 + 192 * 100 < 0. It
  // lands in the peak cell 0 (one more point) and the grid term is negative;
  // read as an unsigned sum the rotation would score about 42.9 million.
  const Block probe = {0x20, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
  const Single f(probe, Filled(0), -95, -95);
  const Outcome o = Match13(f);
  const long long v = (400 - 890) * 768LL + 192 * 100 + 1;
  EXPECT_EQ(o.record.anVoteGrid[0], v);
  EXPECT_EQ(o.record.nPeakCell, 0);
  EXPECT_EQ(o.record.nPeakScore, 5 * v);
  EXPECT_EQ(o.score, 0);
  const unsigned unsignedReading = static_cast<unsigned>(3 * 5 * v) / 100u;
  EXPECT_GT(unsignedReading, 42000000u);  // what the mend avoids
  r7qref::Reference360Settings s;
  EXPECT_EQ(r7qref::ReferenceInterleaved360(f.probe.data(), f.gallery.data(), 0, 250, s, nullptr), 0);
}

// Three correspondences into one cell, the mate-pair stage worked by hand.
// Weights 1 (distance) and 0 (neighbour vote) make every vote 400 - d, plus
// one in the current peak cell. Gallery and probe minutiae lie on the same
// points (100, 100), (130, 100), (100, 130) with angles 10, 30, 50, so each
// gallery minutia has one candidate and all vote into cell (13, 13):
//   votes 400, 401 and v2 = 400 - d2 + 1; grid K = 801 + v2 = the 3 x 3 sum,
//   H = 3 * K + 2 * K. Best votes are v / 100: 4, 4 and v2 / 100.
// Each pair of points lies 30 apart in the same direction on both sides
// (diff 0, delta 0), so a pair scores 15^2 + 18^2 + (4 + 4)^2 = 613.
//   d2 = 350: v2 = 51, best vote 0, out of the mate pairs: one pair,
//     MP = 4 * 613 / 3 + 2 * 1 = 819; score (819 + 3 * 5 * 852) / 100 / 2 = 67.
//   d2 = 0: v2 = 401, three pairs: MP = 4 * 1839 / 3 + 2 * 3 = 2458;
//     score (2458 + 3 * 5 * 1202) / 100 / 2 = 102.
TEST(Interleaved360, MatePairsOfTheBestVotesDividedBy100) {
  struct Case {
    int d2;
    int peak;
    int score;
  };
  for (const Case& c : {Case{350, 852, 67}, Case{0, 1202, 102}}) {
    const Bytes probe =
        Probe40({Mnt{100, 100, 10, StoredAtDistance(0)}, Mnt{130, 100, 30, StoredAtDistance(0)},
                 Mnt{100, 130, 50, StoredAtDistance(c.d2)}});
    const Bytes gallery = Gallery(
        Head13(), {Mnt{100, 100, 10, Filled(0)}, Mnt{130, 100, 30, Filled(0)}, Mnt{100, 130, 50, Filled(0)}});
    ExposedMatcher m;
    m.m_nNbrDistanceWeight = 1;
    m.m_nNbrVoteWeight = 0;
    R7QMatcherData record;
    EXPECT_EQ(m.Interleaved360Matcher(probe.data(), gallery.data(), 0, 250, &record), c.score) << c.d2;
    EXPECT_EQ(record.nPeakCell, 13 * 31 + 13) << c.d2;
    EXPECT_EQ(record.anVoteGrid[13 * 31 + 13], c.peak) << c.d2;
    EXPECT_EQ(record.nPeakScore, 5 * c.peak) << c.d2;
  }
}

TEST(Interleaved360, RecordOfTheWinningRotation) {
  // dRot = -5 with sMaxRotation 0: the single rotation -1, sample 39.
  const Single f(StoredAtDistance(399), Filled(0), 10, 20, -5);
  const Outcome o = Match13(f);
  EXPECT_EQ(o.record.nSampleIndex, 39);
  EXPECT_EQ(o.record.nRotationDegrees, (360 * -1 + 180) / 40);
  const int pc = (96 + 10) / 7, pr = (96 + 20) / 7;
  EXPECT_EQ(o.record.nOffsetX, 4 * (7 * pc - 96));
  EXPECT_EQ(o.record.nOffsetY, 4 * (7 * pr - 96));
  EXPECT_EQ(o.record.nMinutiaBasis, 2);
  EXPECT_EQ(o.record.nGridWidth, 31);
  EXPECT_EQ(o.record.nGridHeight, 31);
  for (unsigned short mi : o.record.ausMateIndex) EXPECT_EQ(mi, 0xFFFF);
  for (int c = 0; c < 961; ++c) {
    EXPECT_EQ(o.record.anNbrGridA[c], 0);
    EXPECT_EQ(o.record.anNbrGridB[c], 0);
  }
  // Fields the matcher does not write keep the caller's bytes.
  R7QMatcherData untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(std::memcmp(o.record.aucReserved1, untouched.aucReserved1, sizeof untouched.aucReserved1), 0);
  EXPECT_EQ(o.record.nReserved2, untouched.nReserved2);
  EXPECT_EQ(o.record.anReserved3[0], untouched.anReserved3[0]);
  EXPECT_EQ(o.record.anReserved3[1], untouched.anReserved3[1]);
  // The score is the same without a record.
  ExposedMatcher m;
  EXPECT_EQ(m.Interleaved360Matcher(f.probe.data(), f.gallery.data(), 0, 250, nullptr), o.score);
  EXPECT_GT(o.score, 0);
}

TEST(Interleaved360, TooFewMinutiaeLeaveTheRecordUntouched) {
  const Single f(StoredAtDistance(0), Filled(0), 0, 0);
  R7QMatcherData untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  for (const short b : {short{1}, short{0}, short{-1}}) {
    const Outcome o = Match13(f, true, 0, b);
    EXPECT_EQ(o.score, 0) << b;
    EXPECT_EQ(std::memcmp(&o.record, &untouched, sizeof untouched), 0) << b;
  }
  Single one = f;
  one.probe = Probe40({Mnt{100, 100, 10, StoredAtDistance(0)}});
  const Outcome o = Match13(one);
  EXPECT_EQ(o.score, 0);
  EXPECT_EQ(std::memcmp(&o.record, &untouched, sizeof untouched), 0);
  EXPECT_GT(Match13(f).score, 0);
}

// Converted synthetic fingers, same and different, at several rotations and
// windows: the library's matcher must equal the plain one, score and record.
TEST(Interleaved360, EqualsThePlainMatcherOnConvertedFingers) {
  int nonZero = 0;
  for (unsigned finger = 0; finger < 4; ++finger) {
    const Bytes probe =
        ConvertPrint(FingerImpression(200 + finger, 1, 180.0), R7Q_FLAVOR_INTERLEAVED_360, true);
    for (unsigned other = 0; other < 2; ++other) {
      const Bytes gallery =
          ConvertPrint(FingerImpression(200 + finger + other, 2, 180.0), R7Q_FLAVOR_INTERLEAVED_360, false);
      ASSERT_FALSE(probe.empty() || gallery.empty());
      for (const short a : {short{0}, short{9}, short{40}, short{180}, short{-1}}) {
        for (const bool onTheFly : {true, false}) {
          ExposedMatcher m;
          m.m_bInterleaveOnTheFly = onTheFly;
          R7QMatcherData got, want;
          std::memset(&got, 0x33, sizeof got);
          std::memset(&want, 0x33, sizeof want);
          r7qref::Reference360Settings s;
          s.onTheFly = onTheFly;
          const int expected =
              r7qref::ReferenceInterleaved360(probe.data(), gallery.data(), a, 250, s, &want);
          ASSERT_EQ(m.Interleaved360Matcher(probe.data(), gallery.data(), a, 250, &got), expected)
              << finger << " " << other << " " << a << " " << onTheFly;
          ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << finger << " " << other << " " << a;
          nonZero += expected > 0;
        }
      }
    }
  }
  EXPECT_GT(nonZero, 40);
}

TEST(Interleaved360, ProbesAbove250MinutiaeTakePartWithTheirFirst255) {
  std::mt19937 rng(41);
  for (const int n : {251, 255, 300}) {
    std::vector<Mnt> pm, gm;
    for (int i = 0; i < n; ++i) {
      Block b;
      for (auto& c : b) c = static_cast<unsigned char>(rng() % 24);
      pm.push_back(Mnt{static_cast<int>(40 + rng() % 160), static_cast<int>(40 + rng() % 160),
                       static_cast<int>(rng() % 80), b});
    }
    for (int j = 0; j < 60; ++j) gm.push_back(pm[static_cast<std::size_t>(j * 4)]);
    const Bytes probe = Probe40(pm), gallery = Gallery(Head13(), gm);
    ExposedMatcher m;
    const int score = m.Interleaved360Matcher(probe.data(), gallery.data(), 0, 250, nullptr);
    EXPECT_GT(score, 0) << n;
    EXPECT_EQ(score, r7qref::ReferenceInterleaved360(probe.data(), gallery.data(), 0, 250, {}, nullptr))
        << n;
  }
}

// The blocks of the distinct probe blocks are looked up once met, in a table
// of nG-entry rows: sides whose blocks all fit, samples whose blocks differ
// from sample to sample (the table fills during the search and later blocks
// are worked out at each candidate) and sides too large for it must all give
// the plain matcher's score and record, over the full window.
TEST(Interleaved360, EqualsThePlainMatcherWhateverTheBlockTableHolds) {
  std::mt19937 rng(77);
  auto randomSide = [&](int n) {
    std::vector<Mnt> m;
    for (int i = 0; i < n; ++i) {
      Block b;
      for (auto& c : b) c = static_cast<unsigned char>(rng() % 3 == 0 ? 0x80 : rng() % 40);
      m.push_back(Mnt{static_cast<int>(60 + rng() % 140), static_cast<int>(60 + rng() % 140),
                      static_cast<int>(rng() % 180), b});
    }
    return m;
  };
  struct Case {
    int nP, nG;
    bool samplesDiffer;
  };
  for (const Case& c : {Case{91, 90, false}, Case{60, 60, true}, Case{140, 140, false}, Case{40, 210, false}}) {
    const std::vector<Mnt> gm = randomSide(c.nG);
    std::vector<Mnt> pm(gm.begin(), gm.begin() + std::min(c.nP, c.nG) / 2);
    const std::vector<Mnt> extra = randomSide(c.nP - static_cast<int>(pm.size()));
    pm.insert(pm.end(), extra.begin(), extra.end());
    std::vector<Bytes> samples;
    for (int k = 0; k < 40; ++k) {
      if (c.samplesDiffer && k > 0)
        for (Mnt& mt : pm) mt.nbr[static_cast<std::size_t>(k % 8)] = static_cast<unsigned char>(rng() % 40);
      samples.push_back(Probe(Head13(), pm, 3, 3));
    }
    const Bytes probe = Concat(samples), gallery = Gallery(Head13(), gm);
    ExposedMatcher m;
    R7QMatcherData got, want;
    std::memset(&got, 0x33, sizeof got);
    std::memset(&want, 0x33, sizeof want);
    const int score = m.Interleaved360Matcher(probe.data(), gallery.data(), 180, 250, &got);
    EXPECT_GT(score, 0) << c.nP << " " << c.nG;
    EXPECT_EQ(score, r7qref::ReferenceInterleaved360(probe.data(), gallery.data(), 180, 250, {}, &want))
        << c.nP << " " << c.nG;
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << c.nP << " " << c.nG;
  }
}

}  // namespace
}  // namespace r7qmatch
