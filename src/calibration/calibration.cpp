// calibration.cpp - score to estimated false match rate, and back (see
// include/r7q/calibration.h). The fitted numbers are in tables.inc, written
// by tools/calibrate/fit.py.
#include "r7q/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace r7q {
namespace {

// A point of the pooled impostor survival function: z and ln(rate).
struct Knot {
  double z;
  double log_rate;
};

struct FlavorModel {
  double b;        // count slope within the data
  double b_hi;     // count slope beyond the largest count product seen
  double l0;       // the pooled mean of ln(n_probe * n_gallery)
  double l_min;    // smallest and largest ln(n_probe * n_gallery) seen
  double l_max;
  double tail;     // rate of the exponential tail beyond the last knot (per unit z)
  const Knot* knots;
  std::size_t count;
};

#include "calibration/tables.inc"

constexpr double kFloor = 1e-300;
constexpr int kMaxCount = 2550;

const FlavorModel* ModelOf(Flavor flavor) {
  const int f = static_cast<int>(flavor);
  return f >= 0 && f < kFlavorCount ? &kModels[f] : nullptr;
}

double Estimate(const FlavorModel& m, double score, int probe_minutiae, int gallery_minutiae) {
  if (!(score > 0)) return 1.0;  // also NaN
  if (std::isinf(score)) return kFloor;
  const double np = std::clamp(probe_minutiae, 1, kMaxCount);
  const double ng = std::clamp(gallery_minutiae, 1, kMaxCount);
  const double l = std::max(std::log(np * ng), m.l_min);
  const double z = std::log1p(score) - m.b * (l - m.l0) - (m.b_hi - m.b) * std::max(0.0, l - m.l_max);
  const Knot* first = m.knots;
  const Knot* last = m.knots + m.count - 1;
  double log_rate;
  if (z <= first->z) {
    log_rate = first->log_rate;
  } else if (z >= last->z) {
    log_rate = last->log_rate - m.tail * (z - last->z);
  } else {
    // The segment [k-1, k] holding z.
    const Knot* k = std::upper_bound(first, last + 1, z, [](double v, const Knot& q) { return v < q.z; });
    const Knot* j = k - 1;
    const double t = (z - j->z) / (k->z - j->z);
    log_rate = (1.0 - t) * j->log_rate + t * k->log_rate;
  }
  return std::clamp(std::exp(log_rate), kFloor, 1.0);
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

}  // namespace

double estimate_fmr(Flavor flavor, double score, int probe_minutiae, int gallery_minutiae) noexcept {
  const FlavorModel* m = ModelOf(flavor);
  return m ? Estimate(*m, score, probe_minutiae, gallery_minutiae) : 1.0;
}

double threshold_for_fmr(Flavor flavor, double target_fmr, int probe_minutiae, int gallery_minutiae) noexcept {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (!(target_fmr >= kFloor)) return kInf;  // also NaN
  if (target_fmr >= 1.0) return 0.0;
  const FlavorModel* m = ModelOf(flavor);
  if (!m) return kInf;
  // Non-negative doubles order like their bit patterns: bisect the patterns
  // between 0 (estimate 1, above the target) and +infinity (the floor, at or
  // below it) for the first score whose estimate is at or below the target.
  std::uint64_t lo = Bits(0.0), hi = Bits(kInf);
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (Estimate(*m, FromBits(mid), probe_minutiae, gallery_minutiae) <= target_fmr)
      hi = mid;
    else
      lo = mid;
  }
  return FromBits(hi);
}

}  // namespace r7q
