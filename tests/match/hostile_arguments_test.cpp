// Matcher members called with argument values far outside what templates
// produce: the results stay defined and follow the documented rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "r7q.h"

namespace {

using R7Q_6_6::CR7QMatcher;

class PairMatcher : public CR7QMatcher {
 public:
  using CR7QMatcher::PairMatchMultiplier;
};

TEST(PairMatchMultiplier, CoordinatesAndVotesOfAnyIntStayExact) {
  // In a fresh process with the default tolerances (subtractors 10 and 10).
  EXPECT_EXIT(
      {
        PairMatcher m;
        int pairs = 0;
        // Side A spans 4e9 (beyond int), side B 294967296, which a 32-bit
        // difference would take for the same length: the pair is inconsistent.
        bool ok = m.PairMatchMultiplier(2000000000, 0, -2000000000, 0, 294967296, 0, 0, 0, 1, 1, pairs) == 0;
        ok = ok && m.PairMatchMultiplier(0, INT_MIN, 0, INT_MAX, 0, 0, 0, -1, 1, 1, pairs) == 0 && pairs == 0;
        // Two equally long pairs of 4e9, 5 apart: q = (7 * 25 + 9 * 100) / 10.
        ok = ok &&
             m.PairMatchMultiplier(2000000000, 0, -2000000000, 0, 2000000000, 0, -1999999995, 0, 1, 1,
                                   pairs) == 107 * 4 &&
             pairs == 1;
        // diff 3, delta 0 (q = 124) with vote sums whose squares leave the
        // int range, or even 64 bits: saturated; a small sum stays exact.
        ok = ok && m.PairMatchMultiplier(0, 0, 50, 0, 0, 0, 53, 0, INT_MAX, INT_MAX, pairs) == INT_MAX;
        ok = ok && m.PairMatchMultiplier(0, 0, 50, 0, 0, 0, 53, 0, INT_MIN, INT_MIN, pairs) == INT_MAX;
        ok = ok && m.PairMatchMultiplier(0, 0, 50, 0, 0, 0, 53, 0, 46340, 1, pairs) == INT_MAX;
        ok = ok && m.PairMatchMultiplier(0, 0, 50, 0, 0, 0, 53, 0, 4000, 160, pairs) == 124 * 4160 * 4160;
        ok = ok && m.PairMatchMultiplier(0, 0, 50, 0, 0, 0, 53, 0, INT_MAX, INT_MIN, pairs) == 124 &&
             pairs == 6;
        std::fflush(stdout);
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
