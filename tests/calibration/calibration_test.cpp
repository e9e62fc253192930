// The score -> false match rate estimate and its inverse: the shape every
// flavor's estimate must have (range, monotonicity, inverse, odd inputs),
// and on the real prints the rates it promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.h"
#include "r7q.h"
#include "r7q/calibration.h"
#include "support/real_prints.h"

namespace {

using r7q::estimate_fmr;
using r7q::Flavor;
using r7q::FmrFeatures;
using r7q::Kind;
using r7q::threshold_for_fmr;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const int kCounts[] = {0, 1, 2, 6, 20, 45, 90, 137, 250, 1000, 2550};

Flavor F(int f) { return static_cast<Flavor>(f); }

// Scores from 0 to 1e13 (flavor 13's scores run into the millions), a few per octave.
std::vector<double> ScoreGrid() {
  std::vector<double> s = {0.0, 1e-9, 0.5, 1.0};
  for (double v = 1.0; v < 1e13; v *= 1.19) s.push_back(v);
  return s;
}

// The two forms of the estimate and its inverse: from the counts, and from
// the templates' features (here a probe of n minutiae over span x span and a
// gallery of the given features).
struct Form {
  const char* name;
  bool features;
};
const Form kForms[] = {{"counts", false}, {"features", true}};
const FmrFeatures kGallery[] = {{1, 1, 1}, {40, 50, 70}, {2550, 1023, 1023}};

FmrFeatures Probe(int n) { return {n, 12 + n / 2, 20 + n / 2}; }

double Estimate(const Form& form, int f, double score, int np, const FmrFeatures& g) {
  return form.features ? estimate_fmr(F(f), score, Probe(np), g) : estimate_fmr(F(f), score, np, g.minutiae);
}

double Threshold(const Form& form, int f, double target, int np, const FmrFeatures& g) {
  return form.features ? threshold_for_fmr(F(f), target, Probe(np), g) : threshold_for_fmr(F(f), target, np, g.minutiae);
}

TEST(Calibration, EstimateIsARateNonIncreasingInTheScore) {
  const auto scores = ScoreGrid();
  for (const Form& form : kForms)
    for (int f = 0; f < r7q::kFlavorCount; ++f)
      for (int np : kCounts)
        for (const FmrFeatures& g : kGallery) {
          double previous = 1.0;
          for (double s : scores) {
            const double e = Estimate(form, f, s, np, g);
            ASSERT_GT(e, 0.0) << form.name << " flavor " << f << " score " << s;
            ASSERT_LE(e, previous) << form.name << " flavor " << f << " score " << s << " counts " << np << "/"
                                   << g.minutiae;
            previous = e;
          }
          // Every flavor reaches small rates within its score range.
          EXPECT_LT(previous, 1e-9) << form.name << " flavor " << f << " counts " << np << "/" << g.minutiae;
        }
}

TEST(Calibration, ThresholdIsTheSmallestScoreMeetingTheTarget) {
  const double targets[] = {0.5, 1e-1, 1e-2, 1e-3, 1e-4, 1e-6, 1e-12, 1e-100};
  for (const Form& form : kForms)
    for (int f = 0; f < r7q::kFlavorCount; ++f)
      for (int np : kCounts)
        for (const FmrFeatures& g : kGallery)
          for (double t : targets) {
            const double s = Threshold(form, f, t, np, g);
            ASSERT_TRUE(std::isfinite(s)) << form.name << " flavor " << f << " target " << t;
            ASSERT_GT(s, 0.0);
            EXPECT_LE(Estimate(form, f, s, np, g), t) << form.name << " flavor " << f << " target " << t;
            EXPECT_GT(Estimate(form, f, std::nextafter(s, 0.0), np, g), t)
                << form.name << " flavor " << f << " target " << t;
          }
}

TEST(Calibration, StricterTargetsNeedHigherScores) {
  for (const Form& form : kForms)
    for (int f = 0; f < r7q::kFlavorCount; ++f) {
      const double t2 = Threshold(form, f, 1e-2, 45, kGallery[1]);
      const double t3 = Threshold(form, f, 1e-3, 45, kGallery[1]);
      const double t4 = Threshold(form, f, 1e-4, 45, kGallery[1]);
      EXPECT_LT(t2, t3) << form.name << " flavor " << f;
      EXPECT_LT(t3, t4) << form.name << " flavor " << f;
    }
}

TEST(Calibration, MoreMinutiaeNeverLowerTheEstimate) {
  // Impostors of larger templates find more chance agreement, so the same
  // score means more at small counts; counts outside 1..2550 read as the
  // nearest end.
  for (int f = 0; f < r7q::kFlavorCount; ++f)
    for (double t : {1e-2, 1e-3}) {
      const double s = threshold_for_fmr(F(f), t, 45, 45);
      EXPECT_LE(estimate_fmr(F(f), s, 20, 20), estimate_fmr(F(f), s, 45, 45));
      EXPECT_LE(estimate_fmr(F(f), s, 45, 45), estimate_fmr(F(f), s, 90, 90));
      EXPECT_LE(estimate_fmr(F(f), s, 90, 90), estimate_fmr(F(f), s, 2550, 2550));
      EXPECT_EQ(estimate_fmr(F(f), s, -5, 40), estimate_fmr(F(f), s, 1, 40));
      EXPECT_EQ(estimate_fmr(F(f), s, 40, 100000), estimate_fmr(F(f), s, 40, 2550));
    }
}

TEST(Calibration, DenserMinutiaeNeverLowerTheEstimate) {
  // The same minutiae packed into a smaller area: more chance agreement, so
  // never a lower estimate; areas beyond the largest seen earn nothing more,
  // spans of 0 (no minutiae) count as an area of 1.
  for (int f = 0; f < r7q::kFlavorCount; ++f)
    for (double t : {1e-2, 1e-3}) {
      const FmrFeatures mid{45, 55, 80};
      const double s = threshold_for_fmr(F(f), t, mid, mid);
      auto at = [&](FmrFeatures p, FmrFeatures g) { return estimate_fmr(F(f), s, p, g); };
      SCOPED_TRACE(f);
      EXPECT_LE(at(mid, mid), at({45, 30, 40}, {45, 30, 40}));
      EXPECT_LE(at({45, 100, 120}, {45, 100, 120}), at(mid, mid));
      EXPECT_LE(at({90, 55, 80}, mid), at({90, 30, 40}, {45, 30, 40}));
      EXPECT_LE(at(mid, mid), at({90, 55, 80}, mid));  // more minutiae in the same area
      EXPECT_LE(at({45, 30, 40}, {45, 30, 40}), at({45, 1, 1}, {45, 1, 1}));
      EXPECT_EQ(at({45, 0, 80}, {45, 0, 3}), at({45, 1, 1}, {45, 1, 1}));
      EXPECT_EQ(at({45, -7, 80}, {45, 1, 1}), at({45, 1, 1}, {45, 1, 1}));
      EXPECT_EQ(at({45, 4000, 4000}, mid), at({45, 100000, 100000}, mid));
    }
}

TEST(Calibration, OddInputs) {
  struct Case {
    const char* what;
    int flavor;
    double score;
    double expected;
  };
  const Case estimates[] = {
      {"NaN score", 4, kNaN, 1.0},
      {"negative score", 4, -3.0, 1.0},
      {"zero score", 4, 0.0, 1.0},
      {"infinite score", 4, kInf, 1e-300},
      {"unknown flavor 14", 14, 5000.0, 1.0},
      {"unknown flavor -1", -1, 5000.0, 1.0},
  };
  const FmrFeatures g{40, 50, 70};
  for (const auto& c : estimates) {
    EXPECT_EQ(estimate_fmr(F(c.flavor), c.score, 40, 40), c.expected) << c.what;
    EXPECT_EQ(estimate_fmr(F(c.flavor), c.score, g, g), c.expected) << c.what << " (features)";
  }
  const Case thresholds[] = {
      {"NaN target", 4, kNaN, kInf},
      {"zero target", 4, 0.0, kInf},
      {"negative target", 4, -0.1, kInf},
      {"target below the smallest estimate", 4, 1e-301, kInf},
      {"target 1 accepts every score", 4, 1.0, 0.0},
      {"target above 1", 4, 7.0, 0.0},
      {"infinite target", 4, kInf, 0.0},
      {"unknown flavor", 14, 1e-3, kInf},
  };
  for (const auto& c : thresholds) {
    EXPECT_EQ(threshold_for_fmr(F(c.flavor), c.score, 40, 40), c.expected) << c.what;
    EXPECT_EQ(threshold_for_fmr(F(c.flavor), c.score, g, g), c.expected) << c.what << " (features)";
  }
  // The smallest estimate is reachable at a finite score.
  for (int f = 0; f < r7q::kFlavorCount; ++f) {
    EXPECT_TRUE(std::isfinite(threshold_for_fmr(F(f), 1e-300, 40, 40)));
    EXPECT_TRUE(std::isfinite(threshold_for_fmr(F(f), 1e-300, g, g)));
  }
}

// The features of converted templates: the count, and the bounding box of
// the input positions on the quarter scale (the converter keeps the
// positions of sample 0, which the probe shares with the gallery).
TEST(Calibration, FeaturesOfATemplate) {
  r7q::Converter conv;
  for (std::uint64_t seed : {3u, 8u, 21u}) {
    const std::vector<unsigned char> t9w = r7qapi::FingerT9W(seed, 1);
    for (Flavor f : {Flavor::straight, Flavor::rot360, Flavor::palm_360, Flavor::interleaved_360})
      for (Kind kind : {Kind::gallery, Kind::probe}) {
        SCOPED_TRACE(static_cast<int>(f));
        auto t = r7qapi::Convert(conv, t9w, f, kind);
        ASSERT_TRUE(t.ok()) << t.reason();
        const r7q::Template& tpl = t.value();
        int min_x = 1 << 20, max_x = -1, min_y = 1 << 20, max_y = -1;
        for (int src : tpl.source_indices()) {
          const unsigned char* rec = t9w.data() + 20 + 108 * src;
          const int x = (rec[0] | rec[1] << 8) >> 2, y = (rec[2] | rec[3] << 8) >> 2;
          min_x = std::min(min_x, x);
          max_x = std::max(max_x, x);
          min_y = std::min(min_y, y);
          max_y = std::max(max_y, y);
        }
        const FmrFeatures got = r7q::fmr_features(tpl);
        ASSERT_GT(tpl.minutia_count(), 10);
        EXPECT_EQ(got.minutiae, tpl.minutia_count());
        EXPECT_EQ(got.span_x, max_x - min_x + 1);
        EXPECT_EQ(got.span_y, max_y - min_y + 1);
      }
  }
  // Template overloads read the same features; an empty template has none.
  auto p = r7qapi::Convert(conv, r7qapi::FingerT9W(5, 1), Flavor::rot360, Kind::probe);
  auto g = r7qapi::Convert(conv, r7qapi::FingerT9W(6, 2), Flavor::rot360, Kind::gallery);
  ASSERT_TRUE(p.ok() && g.ok());
  const FmrFeatures fp = r7q::fmr_features(p.value()), fg = r7q::fmr_features(g.value());
  for (double s : {10.0, 2000.0, 9000.0}) {
    EXPECT_EQ(estimate_fmr(Flavor::rot360, s, p.value(), g.value()), estimate_fmr(Flavor::rot360, s, fp, fg));
    EXPECT_EQ(threshold_for_fmr(Flavor::rot360, 1e-3, p.value(), g.value()),
              threshold_for_fmr(Flavor::rot360, 1e-3, fp, fg));
  }
  r7q::Template moved = std::move(p).value();
  r7q::Template taken = std::move(moved);
  const FmrFeatures none = r7q::fmr_features(moved);  // NOLINT: moved-from on purpose
  EXPECT_EQ(none.minutiae, 0);
  EXPECT_EQ(none.span_x, 0);
  EXPECT_EQ(none.span_y, 0);
}

// --- real prints -----------------------------------------------------------

struct Print {
  int extractor, set, finger;
  std::vector<unsigned char> t9w;
  int width, height;
};

// The 1280 impressions (eight .xyt sets at their image sizes and
// resolutions, eight ISO sets, read through tests/support/real_prints.h),
// empty when the data is absent.
std::vector<Print> LoadPrints() {
  std::vector<Print> out;
  const std::vector<r7qtest::RealSet> sets = r7qtest::LoadRealSets();
  for (size_t index = 0; index < sets.size(); ++index)
    for (const r7qtest::RealPrint& p : sets[index].prints)
      out.push_back({static_cast<int>(index / 8), static_cast<int>(index % 8), p.finger, p.t9w, p.width, p.height});
  return out;
}

int Threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

TEST(CalibrationRealData, PooledRatesAtTheThresholdsMeetTheTargets) {
  const auto prints = LoadPrints();
  if (prints.empty()) GTEST_SKIP() << "fingerprint data absent (set R7Q_DATA_DIR)";
  ASSERT_EQ(prints.size(), 1280u);
  using R7Q_6_6::CR7QConverter;
  const int n = static_cast<int>(prints.size());
  for (int f : {0, 2, 4, 12}) {
    const auto flavor = static_cast<R7Q_6_6::R7Q_FLAVOR>(f);
    const int limit = CR7QConverter::GetMinutiaLimitForFlavor(flavor);
    std::vector<std::vector<unsigned char>> probes(n), galleries(n);
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    auto convert = [&]() {
      CR7QConverter conv;
      for (int i; (i = next.fetch_add(1)) < n;) {
        const Print& p = prints[i];
        for (bool probe : {true, false}) {
          auto& out = probe ? probes[i] : galleries[i];
          out.resize(probe ? CR7QConverter::GetProbeTemplateSize(flavor, 0)
                           : CR7QConverter::GetGalleryTemplateSize(flavor, 0));
          int size = 0;
          if (conv.TemplateFromT9W(p.t9w.data(), out.data(), &size, flavor, probe, static_cast<unsigned short>(limit),
                                   0, 180, p.width, p.height) != 0)
            failures.fetch_add(1);
          out.resize(static_cast<size_t>(size));
        }
      }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < Threads(); ++t) pool.emplace_back(convert);
    for (auto& t : pool) t.join();
    ASSERT_EQ(failures.load(), 0);

    // The features of each template, as an application has them.
    std::vector<FmrFeatures> fp(n), fg(n);
    for (int i = 0; i < n; ++i) {
      auto p = r7q::Template::validate(probes[i]);
      auto g = r7q::Template::validate(galleries[i]);
      ASSERT_TRUE(p.ok() && g.ok());
      fp[i] = r7q::fmr_features(p.value());
      fg[i] = r7q::fmr_features(g.value());
    }

    // Every impostor pair of one extractor, each direction: count, pooled and
    // per set, those whose estimate (from the counts, and from the features)
    // is at or below each target (the pairs at or above the threshold);
    // every 97th pair also checks the thresholds themselves.
    const double targets[2] = {1e-2, 1e-3};
    constexpr int kSets = 16;
    std::atomic<long long> impostors{0}, mismatches{0};
    std::atomic<long long> hits[2][2] = {};           // [form][target]
    std::atomic<long long> set_pairs[kSets] = {};
    std::atomic<long long> set_hits[2][2][kSets] = {};  // [form][target][set]
    next = 0;
    auto match = [&]() {
      R7Q_6_6::CR7QMatcher matcher;
      long long imp = 0, bad = 0, h[2][2] = {}, sp[kSets] = {}, sh[2][2][kSets] = {};
      for (int i; (i = next.fetch_add(1)) < n;) {
        const int np = fp[i].minutiae;
        for (int j = 0; j < n; ++j) {
          const Print& a = prints[i];
          const Print& b = prints[j];
          if (a.extractor != b.extractor || (a.set == b.set && a.finger == b.finger)) continue;
          float score = 0;
          if (matcher.MatchTemplates(probes[i].data(), galleries[j].data(), flavor, score, -1, 2550, nullptr, nullptr) != 0) ++bad;
          const int ng = fg[j].minutiae;
          const double e[2] = {estimate_fmr(F(f), score, np, ng), estimate_fmr(F(f), score, fp[i], fg[j])};
          ++imp;
          const int s1 = 8 * a.extractor + a.set, s2 = 8 * b.extractor + b.set;
          ++sp[s1];
          if (s2 != s1) ++sp[s2];
          for (int form = 0; form < 2; ++form)
            for (int k = 0; k < 2; ++k)
              if (e[form] <= targets[k]) {
                ++h[form][k];
                ++sh[form][k][s1];
                if (s2 != s1) ++sh[form][k][s2];
              }
          if (imp % 97 == 0)
            for (double t : targets) {
              bad += (score >= threshold_for_fmr(F(f), t, np, ng)) != (e[0] <= t);
              bad += (score >= threshold_for_fmr(F(f), t, fp[i], fg[j])) != (e[1] <= t);
            }
        }
      }
      impostors += imp;
      mismatches += bad;
      for (int s = 0; s < kSets; ++s) set_pairs[s] += sp[s];
      for (int form = 0; form < 2; ++form)
        for (int k = 0; k < 2; ++k) {
          hits[form][k] += h[form][k];
          for (int s = 0; s < kSets; ++s) set_hits[form][k][s] += sh[form][k][s];
        }
    };
    pool.clear();
    for (int t = 0; t < Threads(); ++t) pool.emplace_back(match);
    for (auto& t : pool) t.join();
    ASSERT_EQ(mismatches.load(), 0) << "flavor " << f;
    ASSERT_EQ(impostors.load(), 808960);
    double spread[2] = {};  // per form: the largest |ln(set rate / target)| over sets and targets
    for (int form = 0; form < 2; ++form) {
      const char* name = form == 0 ? "counts" : "features";
      const double r2 = static_cast<double>(hits[form][0]) / impostors / targets[0];
      const double r3 = static_cast<double>(hits[form][1]) / impostors / targets[1];
      std::printf("flavor %2d, %-8s: pooled FMR / target at the thresholds: 1e-2 %.3f, 1e-3 %.3f; per set at 1e-2:", f,
                  name, r2, r3);
      // Within a factor of 2 is the promise; the tables were fitted to these
      // very pairs, so the pooled rates sit much closer, and a looser bound
      // would let a fault in reading the tables pass.
      EXPECT_GT(r2, 0.8) << name << " flavor " << f;
      EXPECT_LT(r2, 1.25) << name << " flavor " << f;
      EXPECT_GT(r3, 0.8) << name << " flavor " << f;
      EXPECT_LT(r3, 1.25) << name << " flavor " << f;
      for (int s = 0; s < kSets; ++s)
        for (int k = 0; k < 2; ++k) {
          const double r = static_cast<double>(set_hits[form][k][s]) / set_pairs[s] / targets[k];
          if (k == 0) std::printf(" %.2f", r);
          spread[form] = std::max(spread[form], std::fabs(std::log(std::max(r, 1e-3))));
        }
      std::printf("\n");
    }
    // The features' point: the sets agree better than by the counts alone.
    EXPECT_LT(spread[1], spread[0]) << "flavor " << f;
  }
}

}  // namespace
