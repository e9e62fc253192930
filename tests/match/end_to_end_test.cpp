// End to end: synthetic impressions converted to R7Q and matched through
// MatchTemplates; same-finger pairs score clearly above different fingers,
// and the fast matchers equal the plain forms on converted templates.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "match/converted.h"
#include "reference/fixed.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6;

R7Q_6_6::CR7QConverter& Converter() {
  static std::unique_ptr<CR7QConverter> c(new CR7QConverter);
  return *c;
}

// Rotation of the probe impression per flavor, within what the flavor's
// samples cover. Flavor 3 follows its screening only above a screening score
// of 600, which turns of 27 degrees do not always reach on these fingers.
double RotationFor(int flavor) {
  switch (flavor) {
    case 2:
    case 3:
      return 18;
    case 6:
    case 7:
    case 8:
      return 27;
    default:
      return 0;
  }
}

TEST(EndToEnd, SameFingerScoresAboveDifferentFingers) {
  CR7QMatcher m;
  for (int flavor : {0, 1, 2, 3, 6, 7, 8}) {
    float minSame = 1e30f, maxDiff = -1;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      for (bool same : {true, false}) {
        const ImpressionPair p = MakeImpressionPair(Converter(), flavor, seed, same, RotationFor(flavor));
        ASSERT_FALSE(p.probe.empty());
        ASSERT_FALSE(p.gallery.empty());
        float score = -1;
        ASSERT_EQ(m.MatchTemplates(p.probe.data(), p.gallery.data(), static_cast<R7Q_FLAVOR>(flavor), score,
                                   -1, 250, nullptr, nullptr),
                  0);
        EXPECT_EQ(score, r7qref::MatchFlavor(flavor, p.probe.data(), p.gallery.data(), 250))
            << "flavor " << flavor << " seed " << seed;
        if (same)
          minSame = std::min(minSame, score);
        else
          maxDiff = std::max(maxDiff, score);
      }
    }
    std::printf("flavor %d: lowest same-finger %.1f, highest different-finger %.1f\n", flavor, minSame,
                maxDiff);
    EXPECT_GT(minSame, 1.5f * maxDiff) << "flavor " << flavor;
  }
}

}  // namespace
}  // namespace r7qmatch
