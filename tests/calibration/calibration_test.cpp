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

#include "minutiae_import.h"
#include "r7q.h"
#include "r7q/calibration.h"

namespace {

using r7q::estimate_fmr;
using r7q::Flavor;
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

TEST(Calibration, EstimateIsARateNonIncreasingInTheScore) {
  const auto scores = ScoreGrid();
  for (int f = 0; f < r7q::kFlavorCount; ++f)
    for (int np : kCounts)
      for (int ng : {1, 40, 2550}) {
        double previous = 1.0;
        for (double s : scores) {
          const double e = estimate_fmr(F(f), s, np, ng);
          ASSERT_GT(e, 0.0) << "flavor " << f << " score " << s;
          ASSERT_LE(e, previous) << "flavor " << f << " score " << s << " counts " << np << "/" << ng;
          previous = e;
        }
        // Every flavor reaches small rates within its score range.
        EXPECT_LT(previous, 1e-9) << "flavor " << f << " counts " << np << "/" << ng;
      }
}

TEST(Calibration, ThresholdIsTheSmallestScoreMeetingTheTarget) {
  const double targets[] = {0.5, 1e-1, 1e-2, 1e-3, 1e-4, 1e-6, 1e-12, 1e-100};
  for (int f = 0; f < r7q::kFlavorCount; ++f)
    for (int np : kCounts)
      for (int ng : {1, 45, 2550})
        for (double t : targets) {
          const double s = threshold_for_fmr(F(f), t, np, ng);
          ASSERT_TRUE(std::isfinite(s)) << "flavor " << f << " target " << t;
          ASSERT_GT(s, 0.0);
          EXPECT_LE(estimate_fmr(F(f), s, np, ng), t) << "flavor " << f << " target " << t;
          EXPECT_GT(estimate_fmr(F(f), std::nextafter(s, 0.0), np, ng), t) << "flavor " << f << " target " << t;
        }
}

TEST(Calibration, StricterTargetsNeedHigherScores) {
  for (int f = 0; f < r7q::kFlavorCount; ++f) {
    const double t2 = threshold_for_fmr(F(f), 1e-2, 45, 45);
    const double t3 = threshold_for_fmr(F(f), 1e-3, 45, 45);
    const double t4 = threshold_for_fmr(F(f), 1e-4, 45, 45);
    EXPECT_LT(t2, t3) << "flavor " << f;
    EXPECT_LT(t3, t4) << "flavor " << f;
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
  for (const auto& c : estimates) EXPECT_EQ(estimate_fmr(F(c.flavor), c.score, 40, 40), c.expected) << c.what;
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
  for (const auto& c : thresholds) EXPECT_EQ(threshold_for_fmr(F(c.flavor), c.score, 40, 40), c.expected) << c.what;
  // The smallest estimate is reachable at a finite score.
  for (int f = 0; f < r7q::kFlavorCount; ++f) EXPECT_TRUE(std::isfinite(threshold_for_fmr(F(f), 1e-300, 40, 40)));
}

// --- real prints -----------------------------------------------------------

struct Print {
  int extractor, set, finger;
  std::vector<unsigned char> t9w;
  int width, height;
};

// The 1280 impressions (eight .xyt sets at their image sizes and
// resolutions, eight ISO sets), empty when the data is absent.
std::vector<Print> LoadPrints() {
  struct SetInfo {
    const char* name;
    int width, height, ppi;
  };
  const SetInfo sets[8] = {{"FVC2002_DB1_B", 388, 374, 500}, {"FVC2002_DB2_B", 296, 560, 569},
                           {"FVC2002_DB3_B", 300, 300, 500}, {"FVC2002_DB4_B", 288, 384, 500},
                           {"FVC2004_DB1_B", 640, 480, 500}, {"FVC2004_DB2_B", 328, 364, 512},
                           {"FVC2004_DB3_B", 300, 480, 512}, {"FVC2004_DB4_B", 288, 384, 500}};
  const char* env = std::getenv("R7Q_DATA_DIR");
  const std::string root = std::string(env && *env ? env : R7Q_SHARED_DATA_DIR) + "/fingerprints/";
  std::vector<Print> out;
  for (int e = 0; e < 2; ++e)
    for (int s = 0; s < 8; ++s)
      for (int finger = 101; finger <= 110; ++finger)
        for (int k = 1; k <= 8; ++k) {
          const std::string name = std::to_string(finger) + "_" + std::to_string(k);
          r7q_tool::ImportOptions o;
          std::string path;
          if (e == 0) {
            path = root + sets[s].name + "/" + name + ".xyt";
            o.format = r7q_tool::MinutiaeFormat::kXyt;
            o.xytWidth = sets[s].width;
            o.xytHeight = sets[s].height;
            o.xytPpi = sets[s].ppi;
          } else {
            path = root + "iso19794-2_openafis/" + sets[s].name + "/" + name + ".iso";
          }
          std::ifstream in(path, std::ios::binary);
          if (!in) return {};
          const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          const auto rec = r7q_tool::ImportMinutiae(b.data(), b.size(), o);
          out.push_back({e, s, finger, r7q_tool::WriteT9W(rec.print), rec.print.width, rec.print.height});
        }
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

    // Every impostor pair of one extractor, each direction: count those whose
    // estimate is at or below each target (the pairs at or above the
    // threshold); every 97th pair also checks the threshold itself.
    const double targets[2] = {1e-2, 1e-3};
    std::atomic<long long> impostors{0}, hits2{0}, hits3{0}, mismatches{0};
    next = 0;
    auto match = [&]() {
      R7Q_6_6::CR7QMatcher matcher;
      long long imp = 0, h2 = 0, h3 = 0, bad = 0;
      for (int i; (i = next.fetch_add(1)) < n;) {
        const int np = probes[i][2] | probes[i][3] << 8;
        for (int j = 0; j < n; ++j) {
          const Print& a = prints[i];
          const Print& b = prints[j];
          if (a.extractor != b.extractor || (a.set == b.set && a.finger == b.finger)) continue;
          float score = 0;
          if (matcher.MatchTemplates(probes[i].data(), galleries[j].data(), flavor, score, -1, 2550, nullptr, nullptr) != 0) ++bad;
          const int ng = galleries[j][2] | galleries[j][3] << 8;
          const double e = estimate_fmr(F(f), score, np, ng);
          ++imp;
          h2 += e <= targets[0];
          h3 += e <= targets[1];
          if (imp % 97 == 0)
            for (double t : targets) bad += (score >= threshold_for_fmr(F(f), t, np, ng)) != (e <= t);
        }
      }
      impostors += imp;
      hits2 += h2;
      hits3 += h3;
      mismatches += bad;
    };
    pool.clear();
    for (int t = 0; t < Threads(); ++t) pool.emplace_back(match);
    for (auto& t : pool) t.join();
    ASSERT_EQ(mismatches.load(), 0) << "flavor " << f;
    ASSERT_EQ(impostors.load(), 808960);
    const double r2 = static_cast<double>(hits2) / impostors / targets[0];
    const double r3 = static_cast<double>(hits3) / impostors / targets[1];
    std::printf("flavor %2d: pooled FMR / target at the thresholds: 1e-2 %.3f, 1e-3 %.3f\n", f, r2, r3);
    // Within a factor of 2 is the promise; the tables were fitted to these
    // very pairs, so the pooled rates sit much closer, and a looser bound
    // would let a fault in reading the tables pass.
    EXPECT_GT(r2, 0.8) << "flavor " << f;
    EXPECT_LT(r2, 1.25) << "flavor " << f;
    EXPECT_GT(r3, 0.8) << "flavor " << f;
    EXPECT_LT(r3, 1.25) << "flavor " << f;
  }
}

}  // namespace
