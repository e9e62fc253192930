// calibration.cpp - score to estimated false match rate, and back (see
// include/r7q/calibration.h). The fitted numbers are in tables.inc, written
// by tools/calibrate/fit.py.
#include "r7q/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "format/sample.h"

namespace r7q {
namespace {

// A point of the pooled impostor survival function: z and ln(rate).
struct Knot {
  double z;
  double log_rate;
};

// z = ln(1 + score) - b (L - L0) - (b_hi - b) max(0, L - L_max).
struct CountsModel {
  double b;        // count slope within the data
  double b_hi;     // count slope beyond the largest count product seen
  double l0;       // the pooled mean of L = ln(n_probe * n_gallery)
  double l_min;    // smallest and largest L seen
  double l_max;
  double tail;     // rate of the exponential tail beyond the last knot (per unit z)
  const Knot* knots;
  std::size_t count;
};

// z = ln(1 + score) - a (L - L0) + c (M - M0) - (b_hi - a) max(0, L - L_max),
// M = ln(the larger minutia area of the two), clamped above at M_max.
struct AreaModel {
  double a;        // count slope
  double c;        // area slope
  double b_hi;     // count slope beyond the largest count product seen
  double l0;       // pooled means of L and M
  double m0;
  double l_min;    // smallest and largest L seen
  double l_max;
  double m_max;    // largest M seen
  double tail;
  const Knot* knots;
  std::size_t count;
};

#include "calibration/tables.inc"

constexpr double kFloor = 1e-300;
constexpr int kMaxCount = 2550;

bool Known(Flavor flavor) {
  const int f = static_cast<int>(flavor);
  return f >= 0 && f < kFlavorCount;
}

// The survival function at z, clamped to [kFloor, 1].
double Survival(const Knot* knots, std::size_t count, double tail, double z) {
  const Knot* first = knots;
  const Knot* last = knots + count - 1;
  double log_rate;
  if (z <= first->z) {
    log_rate = first->log_rate;
  } else if (z >= last->z) {
    log_rate = last->log_rate - tail * (z - last->z);
  } else {
    // The segment [k-1, k] holding z.
    const Knot* k = std::upper_bound(first, last + 1, z, [](double v, const Knot& q) { return v < q.z; });
    const Knot* j = k - 1;
    const double t = (z - j->z) / (k->z - j->z);
    log_rate = (1.0 - t) * j->log_rate + t * k->log_rate;
  }
  return std::clamp(std::exp(log_rate), kFloor, 1.0);
}

double LogCounts(int probe_minutiae, int gallery_minutiae, double l_min) {
  const double np = std::clamp(probe_minutiae, 1, kMaxCount);
  const double ng = std::clamp(gallery_minutiae, 1, kMaxCount);
  return std::max(std::log(np * ng), l_min);
}

double Area(const FmrFeatures& f) {
  return std::max(1.0, static_cast<double>(std::max(f.span_x, 0)) * static_cast<double>(std::max(f.span_y, 0)));
}

// The two estimates. Scores of 0 or less (or NaN) estimate 1, +infinity the floor.
double EstimateCounts(const CountsModel& m, double score, int probe_minutiae, int gallery_minutiae) {
  if (!(score > 0)) return 1.0;
  if (std::isinf(score)) return kFloor;
  const double l = LogCounts(probe_minutiae, gallery_minutiae, m.l_min);
  const double z = std::log1p(score) - m.b * (l - m.l0) - (m.b_hi - m.b) * std::max(0.0, l - m.l_max);
  return Survival(m.knots, m.count, m.tail, z);
}

double EstimateArea(const AreaModel& m, double score, const FmrFeatures& p, const FmrFeatures& g) {
  if (!(score > 0)) return 1.0;
  if (std::isinf(score)) return kFloor;
  const double l = LogCounts(p.minutiae, g.minutiae, m.l_min);
  const double area = std::min(std::log(std::max(Area(p), Area(g))), m.m_max);
  const double z = std::log1p(score) - m.a * (l - m.l0) + m.c * (area - m.m0) -
                   (m.b_hi - m.a) * std::max(0.0, l - m.l_max);
  return Survival(m.knots, m.count, m.tail, z);
}

std::uint64_t Bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

double FromBits(std::uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// The smallest score whose estimate is at or below the target.
template <typename Estimate>
double Threshold(double target_fmr, bool known, const Estimate& estimate) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (!(target_fmr >= kFloor)) return kInf;  // also NaN
  if (target_fmr >= 1.0) return 0.0;
  if (!known) return kInf;
  // Non-negative doubles order like their bit patterns: bisect the patterns
  // between 0 (estimate 1, above the target) and +infinity (the floor, at or
  // below it) for the first score whose estimate is at or below the target.
  std::uint64_t lo = Bits(0.0), hi = Bits(kInf);
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (estimate(FromBits(mid)) <= target_fmr)
      hi = mid;
    else
      lo = mid;
  }
  return FromBits(hi);
}

}  // namespace

FmrFeatures fmr_features(const Template& t) noexcept {
  if (t.size() < static_cast<std::size_t>(R7Q_6_6::detail::kHeaderSize)) return FmrFeatures{};
  return fmr_features(t.data());
}

FmrFeatures fmr_features(const unsigned char* p) noexcept {
  FmrFeatures f;
  if (p == nullptr) return f;
  const R7Q_6_6::detail::SampleView v(p, (p[0] & 0x08) != 0);
  f.minutiae = v.count();
  if (f.minutiae <= 0) return f;
  int min_x = v.x(0), max_x = min_x, min_y = v.y(0), max_y = min_y;
  for (int i = 1; i < f.minutiae; ++i) {
    min_x = std::min(min_x, v.x(i));
    max_x = std::max(max_x, v.x(i));
    min_y = std::min(min_y, v.y(i));
    max_y = std::max(max_y, v.y(i));
  }
  f.span_x = max_x - min_x + 1;
  f.span_y = max_y - min_y + 1;
  return f;
}

double estimate_fmr(Flavor flavor, double score, int probe_minutiae, int gallery_minutiae) noexcept {
  return Known(flavor) ? EstimateCounts(kCountsModels[static_cast<int>(flavor)], score, probe_minutiae,
                                        gallery_minutiae)
                       : 1.0;
}

double estimate_fmr(Flavor flavor, double score, const FmrFeatures& probe, const FmrFeatures& gallery) noexcept {
  return Known(flavor) ? EstimateArea(kAreaModels[static_cast<int>(flavor)], score, probe, gallery) : 1.0;
}

double estimate_fmr(Flavor flavor, double score, const Template& probe, const Template& gallery) noexcept {
  return estimate_fmr(flavor, score, fmr_features(probe), fmr_features(gallery));
}

double threshold_for_fmr(Flavor flavor, double target_fmr, int probe_minutiae, int gallery_minutiae) noexcept {
  const bool known = Known(flavor);
  return Threshold(target_fmr, known, [&](double s) {
    return EstimateCounts(kCountsModels[static_cast<int>(flavor)], s, probe_minutiae, gallery_minutiae);
  });
}

double threshold_for_fmr(Flavor flavor, double target_fmr, const FmrFeatures& probe,
                         const FmrFeatures& gallery) noexcept {
  const bool known = Known(flavor);
  return Threshold(target_fmr, known,
                   [&](double s) { return EstimateArea(kAreaModels[static_cast<int>(flavor)], s, probe, gallery); });
}

double threshold_for_fmr(Flavor flavor, double target_fmr, const Template& probe, const Template& gallery) noexcept {
  return threshold_for_fmr(flavor, target_fmr, fmr_features(probe), fmr_features(gallery));
}

}  // namespace r7q
