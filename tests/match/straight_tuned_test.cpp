// The careful plain reading of the straight matchers (reference/
// straight_tuned.h), the benchmark's second yardstick, against the library:
// score for score on random samples (wrapping and broken index tables,
// crowded grids, caps), on converted synthetic impressions of the four
// straight flavors, and on the real impressions (skipped without them).
#include "reference/straight_tuned.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "match/converted.h"
#include "match/exposed_matcher.h"
#include "support/fixtures.h"
#include "reference/fixed.h"
#include "support/real_prints.h"

namespace r7qmatch {
namespace {

TEST(StraightTuned, RandomSamplesEqualLibrary) {
  std::mt19937 rng(4711);
  ExposedMatcher m;
  int secondPasses = 0;
  for (int P : {1, 2, 3, 9, 17, 40, 120, 255, 300}) {
    for (int round = 0; round < 10; ++round) {
      const int G = 1 + static_cast<int>(rng() % 255);
      const r7qtest::PassTemplates t = r7qtest::RandomPassTemplates(rng, P, G, 9);
      for (short cap : {short{250}, short{5}, short{1}, short{-3}}) {
        for (bool twoPass : {true, false}) {
          SCOPED_TRACE(::testing::Message() << "P " << P << " G " << G << " round " << round << " cap " << cap
                                            << " two-pass " << twoPass);
          const unsigned char* p = t.probe.data();
          const unsigned char* g = t.gallery.data();
          const int plain = r7qref::StraightTuned(p, g, twoPass, cap, false);
          const int packed = r7qref::StraightTuned(p, g, twoPass, cap, true);
          EXPECT_EQ(plain, r7qref::Straight(p, g, twoPass, cap, false));
          EXPECT_EQ(static_cast<float>(plain), m.MatchStraight(p, g, 0, twoPass, cap));
          EXPECT_EQ(static_cast<float>(packed), m.MatchStraightMMX(p, g, 0, twoPass, cap));
          if (twoPass && r7qref::Straight(p, g, false, cap, true) != packed) ++secondPasses;
        }
      }
    }
  }
  // Some first passes are followed by the second one (their score above
  // 300 is replaced).
  EXPECT_GT(secondPasses, 0);
}

// Converted impressions of one finger and of two: the flavor's whole
// dispatch (the 11-sample choice of flavors 6 and 8 included).
TEST(StraightTuned, ConvertedImpressionsEqualLibrary) {
  R7Q_6_6::CR7QConverter conv;
  R7Q_6_6::CR7QMatcher m;
  for (int f : {0, 1, 6, 8}) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      for (bool same : {true, false}) {
        const ImpressionPair pair = MakeImpressionPair(conv, f, seed, same, f >= 6 ? 25.0 : 4.0);
        ASSERT_FALSE(pair.probe.empty() || pair.gallery.empty());
        float score = -1;
        m.MatchTemplates(pair.probe.data(), pair.gallery.data(), static_cast<R7Q_6_6::R7Q_FLAVOR>(f), score, 180,
                         250, nullptr, nullptr);
        EXPECT_EQ(score, r7qref::StraightFlavorTuned(f, pair.probe.data(), pair.gallery.data(), 250))
            << "flavor " << f << " seed " << seed << " same " << same;
      }
    }
  }
}

TEST(StraightTuned, RealImpressionsEqualLibrary) {
  const r7qtest::RealSet set = r7qtest::LoadRealSet(0, 3);
  if (set.prints.empty()) GTEST_SKIP() << "real impressions absent under " << r7qtest::RealDataDir();
  R7Q_6_6::CR7QConverter conv;
  R7Q_6_6::CR7QMatcher m;
  for (int f : {0, 1, 6, 8}) {
    std::vector<std::vector<unsigned char>> probes, galleries;
    for (const r7qtest::RealPrint& p : set.prints) {
      probes.push_back(ConvertT9W(conv, p.t9w, f, true, 0, 0, p.width, p.height));
      galleries.push_back(ConvertT9W(conv, p.t9w, f, false, 0, 0, p.width, p.height));
      ASSERT_FALSE(probes.back().empty() || galleries.back().empty());
    }
    int above = 0;
    for (std::size_t i = 0; i < probes.size(); ++i)
      for (std::size_t j = 0; j < galleries.size(); ++j) {
        float score = -1;
        m.MatchTemplates(probes[i].data(), galleries[j].data(), static_cast<R7Q_6_6::R7Q_FLAVOR>(f), score, 180, 250,
                         nullptr, nullptr);
        const float tuned = r7qref::StraightFlavorTuned(f, probes[i].data(), galleries[j].data(), 250);
        ASSERT_EQ(score, tuned) << "flavor " << f << " probe " << i << " gallery " << j;
        above += tuned > 300;
      }
    // Same-finger pairs score high: the second pass is reached.
    EXPECT_GT(above, 0) << "flavor " << f;
  }
}

}  // namespace
}  // namespace r7qmatch
