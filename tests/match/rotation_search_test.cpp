/*
 * Pins down the search for the best relative rotation of two samples, where rotations are integer
 * indices and indices 40 apart name the same sample. A window with centre r0 and half-width w
 * comes out of SearchWindow, and SearchRotations scores it in steps of two, then tries the direct
 * neighbours of the best index. The tests feed it made-up scores through callbacks and compare the
 * exact order of scoring, so skipped aliases and clamped bounds show up as missing or changed
 * entries. Text written to stdout is part of the checked behaviour.
 */
#include "match/rotation_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace R7Q_6_6::detail;

namespace {

// The expected values fit offsets in units of 2 degrees and indices in steps of 9, with the
// quotient truncated toward zero: a difference of -5 is -10 degrees, giving r0 = -1, and -95 is
// -190 degrees, giving -21. A non-negative a gives w = a / 9 capped at 20, so 179 yields 19. The
// uncertainties count only for a negative a: 10 and 10 yield w = 4, while 30 and 30 beside a = 0
// leave w at 0.
TEST(SearchWindow, Table) {
  struct Case {
    const char* what;
    int probeOffset, galleryOffset, a, probeUnc, galleryUnc;
    int r0, w;
  };
  const Case cases[] = {
      {"a = 0", 0, 0, 0, 30, 30, 0, 0},
      {"a = 9", 0, 0, 9, 0, 0, 0, 1},
      {"a = 179", 0, 0, 179, 0, 0, 0, 19},
      {"a = 180", 0, 0, 180, 0, 0, 0, 20},
      {"a above 180", 0, 0, 1000, 0, 0, 0, 20},
      {"a < 0, uncertainties 0", 0, 0, -1, 0, 0, 0, 0},
      {"a < 0, uncertainties 10", 0, 0, -1, 10, 10, 0, 4},
      {"a < 0, large uncertainties cap at 20", 0, 0, -1, 95, 95, 0, 20},
      {"dRot = -5", 3, 8, 0, 0, 0, -1, 0},
      {"dRot = 5", 8, 3, 0, 0, 0, 1, 0},
      {"dRot = -95", -95, 0, 180, 0, 0, -21, 20},
      {"dRot = 90 (180 degrees)", 45, -45, 0, 0, 0, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RotationWindow w = SearchWindow(c.probeOffset, c.galleryOffset, c.a, c.probeUnc, c.galleryUnc);
    EXPECT_EQ(w.r0, c.r0);
    EXPECT_EQ(w.w, c.w);
  }
}

// The sample is the index modulo 40, made non-negative, so -41 gives 39. Wrapping leaves -40 to 79
// untouched and moves other indices by multiples of 40, so 80 becomes 40 and -76 becomes -36. The
// degrees match 9 * r + 4.5 truncated toward zero: 39 gives 355, but -1 gives -4, not -5.
TEST(RotationIndex, SamplesAliasesAndDegrees) {
  const struct {
    int r, sample, wrapped, degrees;
  } cases[] = {
      {-40, 0, -40, -355}, {-1, 39, -1, -4},  {0, 0, 0, 4},     {39, 39, 39, 355},   {40, 0, 40, 364},
      {79, 39, 79, 715},   {-41, 39, -1, -4}, {80, 0, 40, 364}, {-76, 4, -36, -319},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    EXPECT_EQ(SampleOfRotation(c.r), c.sample);
    EXPECT_EQ(WrapRotationIndex(c.r), c.wrapped);
    EXPECT_EQ(RotationIndexDegrees(WrapRotationIndex(c.r)), c.degrees);
  }
}

// Runs a search with per-index scores (0 for indices not listed) and returns
// the order in which indices were scored.
struct SearchRun {
  std::vector<int> order;
  // Indices reported through the second callback, one for each time the best changes, so the last
  // entry must be the final winner.
  std::vector<int> bests;
  RotationSearchResult result{};
  std::string printed;
};

SearchRun Search(RotationWindow w, FineBounds policy, const std::map<int, int>& scores) {
  SearchRun run;
  // GoogleTest allows one stdout capture at a time, so this helper must not be called while
  // another capture is open.
  testing::internal::CaptureStdout();
  run.result = SearchRotations(
      w, policy,
      [&](int r) {
        run.order.push_back(r);
        auto it = scores.find(r);
        return it == scores.end() ? 0 : it->second;
      },
      [&](int r, int) { run.bests.push_back(r); });
  std::fflush(stdout);
  run.printed = testing::internal::GetCapturedStdout();
  return run;
}

TEST(SearchRotations, PassOrder) {
  struct Case {
    const char* what;
    RotationWindow w;
    std::map<int, int> scores;
    std::vector<int> order;
    int best;
  };
  // Tracing {3, 4} with 5 scoring 9: the first pass takes -1, 1, 3, 5, 7, and the second covers 4
  // to 6 but skips 5 as already scored. With w = 0 there is no second pass. Only a strictly higher
  // score replaces the best, so on a tie the index scored first stays.
  const Case cases[] = {
      {"w = 0 scores r0 only", {0, 0}, {}, {0}, 0},
      {"w = 0 at dRot = -5 scores -1", {-1, 0}, {}, {-1}, -1},
      {"w = 1: both neighbours, then the neighbours of the better", {0, 1}, {{1, 5}}, {-1, 1, 0, 2}, 1},
      {"w = 1, better on the left", {0, 1}, {{-1, 5}}, {-1, 1, -2, 0}, -1},
      {"window starting at -1", {3, 4}, {{5, 9}}, {-1, 1, 3, 5, 7, 4, 6}, 5},
      {"fine pass finds a better neighbour", {3, 4}, {{5, 9}, {6, 10}}, {-1, 1, 3, 5, 7, 4, 6}, 6},
      {"equal scores keep the first", {0, 2}, {{-2, 7}, {2, 7}}, {-2, 0, 2, -3, -1}, -2},
      {"negative scores compare signed", {0, 1}, {{-1, -5}, {1, -3}, {0, -4}, {2, -9}}, {-1, 1, 0, 2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SearchRun run = Search(c.w, FineBounds::kClampSilently, c.scores);
    EXPECT_EQ(run.order, c.order);
    EXPECT_EQ(run.result.bestRotation, c.best);
    EXPECT_EQ(run.result.scoredCount, static_cast<int>(c.order.size()));
    EXPECT_EQ(run.bests.back(), c.best);
    EXPECT_EQ(run.printed, "");
  }
}

TEST(SearchRotations, FullWindowScoresTwentyThenTheFineNeighbours) {
  const SearchRun run = Search({0, 20}, FineBounds::kClampSilently, {{8, 3}});
  std::vector<int> expected;
  // 20 names the sample of -20 and is skipped as visited.
  for (int r = -20; r < 20; r += 2) expected.push_back(r);
  expected.push_back(7);
  expected.push_back(9);
  EXPECT_EQ(run.order, expected);
  // The first index becomes the best even with a score of 0; the later zeros do not replace it,
  // and 8 does with its 3.
  EXPECT_EQ(run.bests, (std::vector<int>{-20, 8}));
}

TEST(SearchRotations, AliasesAreScoredOnce) {
  // Window -41..-1 of the first pass: -41 is wrapped to -1 (sample 39) and the
  // later -1 of the same pass is then already visited.
  const SearchRun run = Search({-21, 20}, FineBounds::kClampSilently, {});
  // Stops the test before front() is called on an empty vector, which would be undefined.
  ASSERT_FALSE(run.order.empty());
  EXPECT_EQ(run.order.front(), -1);
  EXPECT_EQ(std::count(run.order.begin(), run.order.end(), -1), 1);
  std::vector<bool> seen(40, false);
  for (int r : run.order) {
    EXPECT_GE(r, kMinRotationIndex);
    EXPECT_LE(r, kMaxRotationIndex);
    // Comparing samples rather than indices catches aliases such as -1 and 39, which differ as
    // numbers but share one slot.
    EXPECT_FALSE(seen[SampleOfRotation(r)]) << "sample of " << r << " scored twice";
    seen[SampleOfRotation(r)] = true;
  }
  // A best of -40 flags 0 and 40 too: a fine pass over 39..41 from best 40
  // would otherwise score them again.
  const SearchRun fine = Search({39, 1}, FineBounds::kClampSilently, {{40, 5}, {0, 99}});
  EXPECT_EQ(fine.order, (std::vector<int>{38, 40, 39, 41}));
}

TEST(SearchRotations, FineBoundsPolicies) {
  // First window -40..0 (r0 = -20, w = 20) with the best at -40: the fine pass
  // runs from -41 to -39.
  const std::map<int, int> scores = {{-40, 50}, {-1, 60}};
  const SearchRun printing = Search({-20, 20}, FineBounds::kClampAndPrint, {{-40, 50}});
  EXPECT_EQ(printing.printed, "start out of range low : -41\n");
  // The clamped lower end -40 was already scored in the first pass, so only -39 is left to score.
  EXPECT_EQ(printing.order.back(), -39);
  EXPECT_EQ(std::count(printing.order.begin(), printing.order.end(), -1), 0);

  const SearchRun silent = Search({-20, 20}, FineBounds::kClampSilently, {{-40, 50}});
  EXPECT_EQ(silent.printed, "");
  EXPECT_EQ(silent.order, printing.order);

  // Unclamped: -41 is scored as -1, the index of sample 39, and can win.
  const SearchRun unclamped = Search({-20, 20}, FineBounds::kUnclamped, scores);
  EXPECT_EQ(unclamped.printed, "");
  EXPECT_EQ(unclamped.order.back(), -39);
  // Taking the lead with 60 does not move the fine pass: its range stays around the first pass's
  // best, -40, and it still goes on to -39.
  EXPECT_EQ(unclamped.order[unclamped.order.size() - 2], -1);
  EXPECT_EQ(unclamped.result.bestRotation, -1);
  EXPECT_EQ(unclamped.result.bestScore, 60);

  // Upper bound: coarse 77, 79 with the best at 79; the fine pass reaches 80.
  const SearchRun high = Search({78, 1}, FineBounds::kClampAndPrint, {{79, 4}});
  EXPECT_EQ(high.printed, "end out of range hight: 80\n");
  EXPECT_EQ(high.order, (std::vector<int>{77, 79, 78}));
  const SearchRun highUnclamped = Search({78, 1}, FineBounds::kUnclamped, {{79, 4}});
  // Without clamping, 80 is wrapped to 40, whose sample 0 the first pass has not visited, so a
  // fourth index is scored.
  EXPECT_EQ(highUnclamped.order, (std::vector<int>{77, 79, 78, 40}));
}

// The flag only selects the word "start" or "end"; the value itself decides which limit applies,
// so -41 passed as an upper bound still becomes -40. The texts are compared exactly, including the
// spelling "hight" and the differing space before the colon. The limits -40 and 79 are in range
// and print nothing.
TEST(ClampFineBound, Messages) {
  const struct {
    int bound;
    bool upper;
    int clamped;
    const char* text;
  } cases[] = {
      {-41, true, -40, "end out of range low : -41\n"},
      {80, true, 79, "end out of range hight: 80\n"},
      {-45, false, -40, "start out of range low : -45\n"},
      {81, false, 79, "start out of range hight: 81\n"},
      {-40, false, -40, ""},
      {79, true, 79, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ClampFineBound(c.bound, c.upper, true), c.clamped);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    testing::internal::CaptureStdout();
    // With printing off the returned bound must be the same; only the message disappears.
    EXPECT_EQ(ClampFineBound(c.bound, c.upper, false), c.clamped);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

}  // namespace
