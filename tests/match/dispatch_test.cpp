// The dispatcher's table typed out from the description: for each flavor the
// call MatchTemplates makes, compared on converted same-finger and
// different-finger pairs (with the rotation range and the gallery cap
// varied) with the protected matcher called directly.
#include <gtest/gtest.h>

#include <functional>

#include "match/converted.h"
#include "r7q.h"

namespace {

using namespace R7Q_6_6;

class Direct : public CR7QMatcher {
 public:
  // The call of the description's dispatch table for flavor f.
  float Call(int f, const unsigned char* p, const unsigned char* g, short rot, short cap) {
    switch (f) {
      case 0: return MatchStraight(p, g, rot, true, cap);
      case 1: return MatchStraightMMX(p, g, rot, true, cap);
      case 2: return Match7SampleMMX(p, g, rot, cap);
      case 3: return Match11SampleR7QX(p, g, rot, cap);
      case 4: return Match360(p, g, rot, cap);
      case 5: return Match360MMX(p, g, rot, cap);
      case 6: return MatchStraightMMX(Select11SampleProbeRot(p, g), g, rot, true, cap);
      case 7: return MatchTemplatesMMXPlusPairs(Select11SampleProbeRot(p, g), g, cap);
      case 8: return MatchStraightMMX(Select11SampleProbeRot(p, g), g, rot, false, cap);
      case 9: return LatentMatch360(p, g, rot, cap, nullptr);
      case 10: return MatchPalm360(p, g, rot, nullptr, nullptr);
      case 11: return static_cast<float>(HybridMatchTemplates(p, g, 0, 30, 1, cap));
      case 12: return static_cast<float>(InterleavedMatcher(p, g, rot, cap));
      case 13: return static_cast<float>(Interleaved360Matcher(p, g, rot, cap, nullptr));
    }
    return -12345.0f;
  }
};

TEST(Dispatch, EachFlavorRunsTheDescribedCall) {
  CR7QConverter conv;
  Direct direct;
  CR7QMatcher matcher;
  for (int f = 0; f < 14; ++f) {
    int nonZero = 0;
    for (std::uint64_t seed : {3u, 4u}) {
      for (bool same : {true, false}) {
        const r7qmatch::ImpressionPair pair = r7qmatch::MakeImpressionPair(conv, f, seed, same, 9.0, 40);
        ASSERT_FALSE(pair.probe.empty());
        ASSERT_FALSE(pair.gallery.empty());
        for (short rot : {short{180}, short{-1}, short{20}}) {
          for (short cap : {short{250}, short{25}}) {
            const short c = f == 10 ? short{-1} : cap;
            float score = -1;
            ASSERT_EQ(matcher.MatchTemplates(pair.probe.data(), pair.gallery.data(),
                                             static_cast<R7Q_FLAVOR>(f), score, rot, c, nullptr, nullptr),
                      0);
            const float expected = direct.Call(f, pair.probe.data(), pair.gallery.data(), rot, c);
            EXPECT_EQ(score, expected) << "flavor " << f << " seed " << seed << " same " << same << " rot "
                                       << rot << " cap " << c;
            nonZero += score != 0;
          }
        }
      }
    }
    // Zero scores everywhere would not tell two calls apart.
    EXPECT_GT(nonZero, 0) << "flavor " << f;
  }
}

}  // namespace
