// Error rates, DET curves and identification rates on small score lists
// whose figures are worked out by hand in the comments (decision rule:
// accepted when score >= threshold).
#include "r7q/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using r7q::kEmpty;
using r7q::kInvalidArgument;

// Genuine .4 .7 .8 .9, impostor .1 .2 .3 .5 .75. Thresholds and (FNMR, FMR):
//   .1 (0, 5/5)  .2 (0, 4/5)  .3 (0, 3/5)  .4 (0, 2/5)  .5 (1/4, 2/5)
//   .7 (1/4, 1/5)  .75 (1/4, 1/5)  .8 (2/4, 0)  .9 (3/4, 0)  top (1, 0)
// t1 = .5 (sum .65), t2 = .7 (sum .45): t2 wins, bracket [1/5, 1/4].
const std::vector<float> kGen = {0.9f, 0.4f, 0.8f, 0.7f};
const std::vector<float> kImp = {0.3f, 0.1f, 0.75f, 0.2f, 0.5f};

TEST(Evaluation, EqualErrorRateTakesTheBracketWithTheSmallerSum) {
  auto r = r7q::equal_error_rate(kGen, kImp);
  ASSERT_TRUE(r.ok()) << r.reason();
  EXPECT_DOUBLE_EQ(r->low, 0.2);
  EXPECT_DOUBLE_EQ(r->high, 0.25);
  EXPECT_DOUBLE_EQ(r->eer, 0.225);
  EXPECT_FLOAT_EQ(static_cast<float>(r->threshold), 0.7f);
  // At t = .7: 1 of 5 impostors, 1 of 4 genuine; p = 3/9 and 3/8;
  // half = 0.98 * sqrt(2/81 + 0.234375/8) = 0.227707.
  EXPECT_NEAR(r->ci_high, 0.225 + 0.227707, 1e-6);
  EXPECT_EQ(r->ci_low, 0.0);
}

TEST(Evaluation, EqualErrorRateCases) {
  struct Case {
    const char* what;
    std::vector<float> gen, imp;
    double low, high, threshold;
  };
  const Case cases[] = {
      // Ties at 2: t=1 (0, 2/3), t=2 (1/4, 1/3), t=3 (3/4, 0): t1 = 2 wins.
      {"tied scores count as matches", {1, 2, 2, 3}, {0, 1, 2}, 0.25, 1.0 / 3, 2},
      // t=3 has FNMR = FMR = 1/2: t1 = t2 and the bracket closes.
      {"exact crossing", {2, 5}, {1, 3}, 0.5, 0.5, 3},
      // t=5: nothing wrong on either side.
      {"perfect separation", {5, 6}, {1, 2}, 0, 0, 5},
      // t=7 (0, 1) and top (1, 0): equal sums, t1 is taken.
      {"all scores equal", {7, 7}, {7, 7, 7}, 0, 1, 7},
      // Every genuine below every impostor: t=1 (0, 1), t=2 (1, 1) closes.
      {"reversed lists", {1}, {2, 3}, 1, 1, 2},
  };
  for (const auto& c : cases) {
    auto r = r7q::equal_error_rate(c.gen, c.imp);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.reason();
    EXPECT_DOUBLE_EQ(r->low, c.low) << c.what;
    EXPECT_DOUBLE_EQ(r->high, c.high) << c.what;
    EXPECT_DOUBLE_EQ(r->eer, (c.low + c.high) / 2) << c.what;
    EXPECT_DOUBLE_EQ(r->threshold, c.threshold) << c.what;
    EXPECT_LE(r->ci_low, r->eer) << c.what;
    EXPECT_GE(r->ci_high, r->eer) << c.what;
    EXPECT_GT(r->ci_high - r->ci_low, 0) << c.what << ": a zero-width interval from few pairs";
  }
}

TEST(Evaluation, FnmrAtFmrTakesTheSmallestThresholdMeetingTheTarget) {
  struct Case {
    double target, fnmr, fmr, threshold;
    bool measurable;
  };
  const Case cases[] = {
      {1.0, 0, 1, 0.1f, true},        // the lowest threshold
      {0.4, 0, 0.4, 0.4f, true},      // FMR exactly at the target counts
      {0.39, 0.25, 0.2, 0.7f, true},  // the next point below the target
      {0.2, 0.25, 0.2, 0.7f, true},   // 0.2 * 5 impostors = 1: measurable
      {0.01, 0.5, 0, 0.8f, false},    // FMR100: 5 impostors cannot show 1 %
      {0.0, 0.5, 0, 0.8f, true},      // ZeroFMR
  };
  for (const auto& c : cases) {
    auto r = r7q::fnmr_at_fmr(kGen, kImp, c.target);
    ASSERT_TRUE(r.ok()) << r.reason();
    EXPECT_DOUBLE_EQ(r->point.fnmr, c.fnmr) << c.target;
    EXPECT_DOUBLE_EQ(r->point.fmr, c.fmr) << c.target;
    EXPECT_FLOAT_EQ(static_cast<float>(r->point.threshold), static_cast<float>(c.threshold)) << c.target;
    EXPECT_EQ(r->measurable, c.measurable) << c.target;
  }
}

TEST(Evaluation, ZeroFmrCountsAGenuineScoreEqualToTheLargestImpostorAsANonMatch) {
  auto r = r7q::fnmr_at_fmr({1, 2, 2, 3}, {0, 1, 2}, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_DOUBLE_EQ(r->point.fnmr, 0.75);
  EXPECT_DOUBLE_EQ(r->point.threshold, 3);
  // All equal: only the threshold above every score has FMR 0.
  auto eq = r7q::fnmr_at_fmr({7, 7}, {7, 7, 7}, 0);
  ASSERT_TRUE(eq.ok());
  EXPECT_DOUBLE_EQ(eq->point.fnmr, 1);
  EXPECT_GT(eq->point.threshold, 7);
  EXPECT_TRUE(std::isfinite(eq->point.threshold));
}

TEST(Evaluation, SummaryAgreesWithTheSingleCalls) {
  auto s = r7q::summarize_verification(kGen, kImp, {0.39, 0.0});
  ASSERT_TRUE(s.ok()) << s.reason();
  EXPECT_EQ(s->genuine, 4u);
  EXPECT_EQ(s->impostor, 5u);
  EXPECT_DOUBLE_EQ(s->eer.eer, 0.225);
  EXPECT_DOUBLE_EQ(s->fmr100.point.fnmr, 0.5);
  EXPECT_FALSE(s->fmr100.measurable);
  EXPECT_DOUBLE_EQ(s->fmr1000.point.fnmr, 0.5);
  EXPECT_DOUBLE_EQ(s->zero_fmr.point.fnmr, 0.5);
  ASSERT_EQ(s->at_fmr.size(), 2u);
  EXPECT_DOUBLE_EQ(s->at_fmr[0].target, 0.39);
  EXPECT_DOUBLE_EQ(s->at_fmr[0].point.fnmr, 0.25);
  EXPECT_DOUBLE_EQ(s->at_fmr[1].point.fnmr, 0.5);
}

TEST(Evaluation, ErrorRatesAtAThreshold) {
  const std::vector<float> gen = {1, 2, 2, 3}, imp = {0, 1, 2};
  struct Case {
    double t, fmr, fnmr;
  };
  const Case cases[] = {{2, 1.0 / 3, 0.25}, {1.5, 1.0 / 3, 0.25}, {-10, 1, 0}, {10, 0, 1}, {3, 0, 0.75}};
  for (const auto& c : cases) {
    auto r = r7q::error_rates_at(gen, imp, c.t);
    ASSERT_TRUE(r.ok());
    EXPECT_DOUBLE_EQ(r->fmr, c.fmr) << c.t;
    EXPECT_DOUBLE_EQ(r->fnmr, c.fnmr) << c.t;
  }
  EXPECT_EQ(r7q::error_rates_at(gen, imp, std::nan("")).status(), kInvalidArgument);
}

TEST(Evaluation, DetCurveListsEveryDistinctThresholdOnce) {
  auto r = r7q::det_curve({1, 2, 2, 3}, {0, 1, 2});
  ASSERT_TRUE(r.ok());
  const auto& curve = r.value();
  // Thresholds 0, 1, 2, 3 and the one above 3.
  const double fmr[] = {1, 2.0 / 3, 1.0 / 3, 0, 0};
  const double fnmr[] = {0, 0, 0.25, 0.75, 1};
  ASSERT_EQ(curve.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_DOUBLE_EQ(curve[k].fmr, fmr[k]) << k;
    EXPECT_DOUBLE_EQ(curve[k].fnmr, fnmr[k]) << k;
    if (k + 1 < 5) {
      EXPECT_LT(curve[k].threshold, curve[k + 1].threshold);
    }
  }
  EXPECT_EQ(curve[4].threshold, static_cast<double>(std::nextafter(3.0f, 4.0f)));
}

TEST(Evaluation, VerificationRefusesWhatHasNoAnswer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<float> gen, imp;
    int status;
  };
  const Case cases[] = {
      {"no genuine pairs", {}, {1, 2}, kEmpty},
      {"no impostors", {1, 2}, {}, kEmpty},
      {"both empty", {}, {}, kEmpty},
      {"a NaN genuine score", {1, nan}, {1}, kInvalidArgument},
      {"an infinite impostor score", {1}, {inf}, kInvalidArgument},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r7q::equal_error_rate(c.gen, c.imp).status(), c.status) << c.what;
    EXPECT_EQ(r7q::fnmr_at_fmr(c.gen, c.imp, 0.01).status(), c.status) << c.what;
    EXPECT_EQ(r7q::summarize_verification(c.gen, c.imp).status(), c.status) << c.what;
    EXPECT_EQ(r7q::det_curve(c.gen, c.imp).status(), c.status) << c.what;
    EXPECT_EQ(r7q::error_rates_at(c.gen, c.imp, 1).status(), c.status) << c.what;
    EXPECT_FALSE(r7q::equal_error_rate(c.gen, c.imp).reason().empty()) << c.what;
  }
  for (double t : {-0.1, 1.5, std::nan("")}) {
    EXPECT_EQ(r7q::fnmr_at_fmr(kGen, kImp, t).status(), kInvalidArgument) << t;
    EXPECT_EQ(r7q::summarize_verification(kGen, kImp, {0.01, t}).status(), kInvalidArgument) << t;
  }
}

TEST(Evaluation, NormalDeviate) {
  EXPECT_NEAR(r7q::normal_deviate(0.5), 0, 1e-12);
  EXPECT_NEAR(r7q::normal_deviate(0.975), 1.9599639845400536, 1e-9);
  EXPECT_NEAR(r7q::normal_deviate(0.001), -3.090232306167813, 1e-9);
  EXPECT_NEAR(r7q::normal_deviate(1e-6), -4.753424308822899, 1e-9);
  EXPECT_NEAR(r7q::normal_deviate(1 - 1e-6), 4.753424308822899, 1e-8);
  EXPECT_NEAR(r7q::normal_deviate(0), -7.941345326170995, 1e-8);
  EXPECT_NEAR(r7q::normal_deviate(1), 7.941345326170995, 1e-6);
  EXPECT_EQ(r7q::normal_deviate(std::nan("")), 0);
}

// Gallery subjects A A B C; NaN cells were not compared.
//   p0 (A): A 9, B 9 (tie), C 1     -> rank 2
//   p1 (B): A 3, B 8, C 2           -> rank 1
//   p2 (D): D is not enrolled       -> without mate
//   p3 (C): its only C cell is NaN  -> without mate
//   p4 (C): A 6, B 7, C 5           -> rank 3
TEST(Evaluation, IdentificationRanksBySubjectWithTiesAgainstTheProbe) {
  const float n = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> m = {5, 9, 9, 1, 3, n, 8, 2, 4, 4, 4, 4, 4, 4, 4, n, 6, n, 7, 5};
  const std::vector<std::string> probes = {"A", "B", "D", "C", "C"}, gallery = {"A", "A", "B", "C"};
  auto r = r7q::identification_rates(m, 5, 4, probes, gallery, 4);
  ASSERT_TRUE(r.ok()) << r.reason();
  EXPECT_EQ(r->searches, 3u);
  EXPECT_EQ(r->without_mate, 2u);
  ASSERT_EQ(r->rate.size(), 4u);
  EXPECT_DOUBLE_EQ(r->rate[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(r->rate[1], 2.0 / 3);
  EXPECT_DOUBLE_EQ(r->rate[2], 1);
  EXPECT_DOUBLE_EQ(r->rate[3], 1);
}

TEST(Evaluation, IdentificationRefusesWhatHasNoAnswer) {
  const float n = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::string> two = {"A", "B"};
  EXPECT_EQ(r7q::identification_rates({1, 2, 3, 4}, 2, 2, two, two, 0).status(), kInvalidArgument);
  EXPECT_EQ(r7q::identification_rates({1, 2, 3}, 2, 2, two, two, 1).status(), kInvalidArgument);
  EXPECT_EQ(r7q::identification_rates({1, 2, 3, 4}, 2, 2, {"A"}, two, 1).status(), kInvalidArgument);
  EXPECT_EQ(r7q::identification_rates({1, std::numeric_limits<float>::infinity(), 3, 4}, 2, 2, two, two, 1)
                .status(),
            kInvalidArgument);
  // Every mate cell left out: no search to count.
  EXPECT_EQ(r7q::identification_rates({n, 2, 3, n}, 2, 2, two, two, 1).status(), kEmpty);
  EXPECT_EQ(r7q::identification_rates({}, 0, 0, {}, {}, 1).status(), kEmpty);
  // Probes and gallery of one subject: every probe ranks first.
  auto one = r7q::identification_rates({1, 1}, 2, 1, {"A", "A"}, {"A"}, 2);
  ASSERT_TRUE(one.ok());
  EXPECT_DOUBLE_EQ(one->rate[0], 1);
}

}  // namespace
