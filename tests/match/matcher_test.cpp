// The matcher object (settings, copies) and the dispatcher's status codes.
#include <gtest/gtest.h>

#include <random>

#include "match/exposed_matcher.h"
#include "support/fixtures.h"
#include "match/palm_grid.h"

namespace r7qmatch {
using namespace r7qtest;  // the fixture builder
namespace {

using namespace R7Q_6_6;

TEST(Matcher, ConstructorSetsEveryDefault) {
  ExposedMatcher m;
  EXPECT_FALSE(m.m_bSelectByRotOffset);
  EXPECT_EQ(m.m_pPalmAccumulator, nullptr);
  EXPECT_EQ(m.m_nQualityWeightBothFlagged, 0);
  EXPECT_EQ(m.m_nQualityWeightOneFlagged, 5);
  EXPECT_EQ(m.m_nQualityWeightNoneFlagged, 5);
  EXPECT_EQ(m.m_nQualityMutualFactor, 4);
  EXPECT_EQ(m.m_nGridWeight, 3);
  EXPECT_EQ(m.m_nMatePairWeight, 1);
  EXPECT_EQ(m.m_nPairDistTolerance, 10);
  EXPECT_EQ(m.m_nPairAngleTolerance, 10);
  EXPECT_EQ(m.m_nPairDistWeight, 7);
  EXPECT_EQ(m.m_nPairAngleWeight, 9);
  EXPECT_EQ(m.m_nPairWeightDivisor, 20);
  EXPECT_EQ(m.m_nConcurrencyVoteWeight, 1);
  EXPECT_EQ(m.m_nConcurrencyPeakRadius, 100);
  EXPECT_EQ(m.m_nConcurrencyMateRadius, 100);
  for (int b = 0; b < 8; ++b) {
    EXPECT_EQ(m.m_abNbrOneEmptyLevel[b], 0xF0);
    EXPECT_EQ(m.m_abNbrBothEmptyLevel[b], 0xF8);
  }
  EXPECT_EQ(m.m_nNbrDistanceCeiling, 400);
  EXPECT_TRUE(m.m_bInterleaveOnTheFly);
  EXPECT_EQ(m.m_nNbrVoteWeight, 192);
  EXPECT_EQ(m.m_nNbrDistanceWeight, 768);
}

// A copy takes the settings but never the palm grid, so each block is freed
// once (the sanitizers would report a double release otherwise).
TEST(Matcher, CopiesStartWithoutPalmGrid) {
  ExposedMatcher a;
  a.m_bSelectByRotOffset = true;
  a.m_nQualityMutualFactor = 9;
  a.m_pPalmAccumulator = detail::AllocatePalmGrid();
  ASSERT_NE(a.m_pPalmAccumulator, nullptr);

  ExposedMatcher copy(a);
  EXPECT_TRUE(copy.m_bSelectByRotOffset);
  EXPECT_EQ(copy.m_nQualityMutualFactor, 9);
  EXPECT_EQ(copy.m_pPalmAccumulator, nullptr);

  ExposedMatcher assigned;
  assigned.m_pPalmAccumulator = detail::AllocatePalmGrid();
  void* const own = assigned.m_pPalmAccumulator;
  assigned = a;
  EXPECT_TRUE(assigned.m_bSelectByRotOffset);
  EXPECT_EQ(assigned.m_pPalmAccumulator, own);  // keeps its own block
  const ExposedMatcher& self = assigned;        // self-assignment, without the compiler's warning
  assigned = self;
  EXPECT_EQ(assigned.m_pPalmAccumulator, own);
}

// Two samples of the same finger that match with a positive score, so that a
// status test can tell a cleared score from an untouched one.
struct Pair {
  Bytes probe, gallery;
};

Pair MatchingPair(int flavor) {
  std::mt19937 rng(7);
  const Finger f = MakeFinger(rng, 30);
  return {ProbeOf(flavor, f), GalleryOf(flavor, f)};
}

TEST(Dispatcher, StatusCodesInOrderAndScoreCleared) {
  const Pair p = MatchingPair(1);
  Bytes galleryAsProbe = p.gallery;
  Bytes probeAsGallery = p.probe;
  Bytes palmProbeAsGallery = p.probe;
  palmProbeAsGallery[0] |= 0x02;
  struct Case {
    const char* what;
    const Bytes* probe;
    const Bytes* gallery;
    int flavor;
    short cap;
    int status;
  } cases[] = {
      {"gallery as probe", &galleryAsProbe, &p.gallery, 1, 250, -205},
      {"gallery as probe beats bad flavor", &galleryAsProbe, &p.gallery, 99, 250, -205},
      {"probe as gallery", &p.probe, &probeAsGallery, 1, 250, -206},
      {"probe as gallery beats bad flavor", &p.probe, &probeAsGallery, -3, 250, -206},
      {"flavor 14", &p.probe, &p.gallery, 14, 250, -1},
      {"flavor 99", &p.probe, &p.gallery, 99, 250, -1},
      {"flavor -1", &p.probe, &p.gallery, -1, 250, -1},
      {"palm with cap 0", &p.probe, &p.gallery, 10, 0, -207},
      {"palm with cap 40", &p.probe, &p.gallery, 10, 40, -207},
  };
  CR7QMatcher m;
  for (const Case& c : cases) {
    float score = 123.0f;
    EXPECT_EQ(m.MatchTemplates(c.probe->data(), c.gallery->data(), static_cast<R7Q_FLAVOR>(c.flavor), score,
                               0, c.cap, nullptr, nullptr),
              c.status)
        << c.what;
    EXPECT_EQ(score, 0.0f) << c.what;
  }
  // A probe in the gallery position passes when its bit 1 is also set.
  float score = 0;
  EXPECT_EQ(m.MatchTemplates(p.probe.data(), palmProbeAsGallery.data(), R7Q_FLAVOR_STRAIGHT, score, 0, 250,
                             nullptr, nullptr),
            0);
  // A probe with only bit 1 set passes the probe check.
  Bytes bit1Probe = p.probe;
  bit1Probe[0] = static_cast<unsigned char>((bit1Probe[0] & ~0x08) | 0x02);
  EXPECT_EQ(m.MatchTemplates(bit1Probe.data(), p.gallery.data(), R7Q_FLAVOR_STRAIGHT, score, 0, 250, nullptr,
                             nullptr),
            0);
}

// Every fixed-rotation flavor returns status 0 and the matcher's own score.
TEST(Dispatcher, RoutesFixedRotationFlavors) {
  ExposedMatcher m;
  for (int flavor : {0, 1, 2, 3, 6, 7, 8}) {
    const Pair p = MatchingPair(flavor);
    const unsigned char* pr = p.probe.data();
    const unsigned char* g = p.gallery.data();
    float expected = 0;
    switch (flavor) {
      case 0:
        expected = m.MatchStraight(pr, g, 0, true, 250);
        break;
      case 1:
        expected = m.MatchStraightMMX(pr, g, 0, true, 250);
        break;
      case 2:
        expected = m.Match7SampleMMX(pr, g, 0, 250);
        break;
      case 3:
        expected = m.Match11SampleR7QX(pr, g, 0, 250);
        break;
      case 6:
        expected = m.MatchStraightMMX(m.Select11SampleProbeRot(pr, g), g, 0, true, 250);
        break;
      case 7:
        expected = m.MatchTemplatesMMXPlusPairs(m.Select11SampleProbeRot(pr, g), g, 250);
        break;
      case 8:
        expected = m.MatchStraightMMX(m.Select11SampleProbeRot(pr, g), g, 0, false, 250);
        break;
    }
    float score = -5;
    EXPECT_EQ(m.MatchTemplates(pr, g, static_cast<R7Q_FLAVOR>(flavor), score, 0, 250, nullptr, nullptr), 0);
    EXPECT_GT(expected, 0.0f) << flavor;
    EXPECT_EQ(score, expected) << flavor;
  }
}

// A negative gallery cap scores 0 with every fixed-rotation flavor.
TEST(Dispatcher, NegativeGalleryCapScoresZero) {
  CR7QMatcher m;
  for (int flavor : {0, 1, 2, 3, 6, 7, 8}) {
    const Pair p = MatchingPair(flavor);
    float score = -5;
    EXPECT_EQ(m.MatchTemplates(p.probe.data(), p.gallery.data(), static_cast<R7Q_FLAVOR>(flavor), score, 0,
                               -1, nullptr, nullptr),
              0);
    EXPECT_EQ(score, 0.0f) << flavor;
  }
}

}  // namespace
}  // namespace r7qmatch
