// evaluation.cpp - error rates, DET curves and identification rates from
// score lists (see include/r7q/evaluation.h for every definition).
#include "r7q/evaluation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>

namespace r7q {
namespace {

// Both score lists sorted ascending, and the walk over the tried thresholds.
class SortedScores {
 public:
  // Fills the copies; an Error with a status when they cannot be used.
  Error Load(const std::vector<float>& genuine, const std::vector<float>& impostor) {
    // Both lists are checked before either is copied. The rest of the class relies on the result:
    // non-empty lists keep the rate divisions and back() valid, and finite scores give std::sort a
    // consistent order, which a NaN would break.
    if (Error e = Check(genuine, "genuine")) return e;
    if (Error e = Check(impostor, "impostor")) return e;
    gen_ = genuine;
    imp_ = impostor;
    std::sort(gen_.begin(), gen_.end());
    std::sort(imp_.begin(), imp_.end());
    return {};
  }

  std::size_t genuine() const { return gen_.size(); }
  std::size_t impostor() const { return imp_.size(); }

  // The point at threshold t.
  OperatingPoint At(double t) const {
    // Counts the scores strictly below t by binary search, so a score equal to the threshold is
    // accepted. With genuine scores 0.25, 0.5, 0.75 and t = 0.5, one score is below and FNMR is
    // 1/3.
    const auto below = [t](const std::vector<float>& v) {
      return static_cast<std::size_t>(
          std::lower_bound(v.begin(), v.end(), t, [](float s, double x) { return s < x; }) - v.begin());
    };
    return Point(t, below(gen_), imp_.size() - below(imp_));
  }

  // Calls visit(point, genuine_below, impostor_at_or_above) for every tried
  // threshold in ascending order; visit returns false to stop.
  template <class Visit>
  void Walk(Visit visit) const {
    // Each count is also the index of the next score not yet passed, which works because the lists
    // are sorted.
    std::size_t g = 0, i = 0;  // scores below the current threshold
    for (;;) {
      const bool gLeft = g < gen_.size(), iLeft = i < imp_.size();
      if (!gLeft && !iLeft) break;
      // The next threshold is the smaller of the two next scores. The exhausted list is tested
      // first so that it is not read past its end.
      const float t = !gLeft ? imp_[i] : !iLeft ? gen_[g] : std::min(gen_[g], imp_[i]);
      // The visit comes before the counters advance, so scores equal to t still count as at or
      // above it. The loops below then skip every duplicate of t in both lists, and each distinct
      // score is visited once. Genuine 2, 3 and impostor 1, 2 give (FMR, FNMR) = (1, 0) at 1,
      // (0.5, 0) at 2 and (0, 0.5) at 3, then (0, 1) at the closing point.
      if (!visit(Point(t, g, imp_.size() - i), g, imp_.size() - i)) return;
      while (g < gen_.size() && gen_[g] <= t) ++g;
      while (i < imp_.size() && imp_[i] <= t) ++i;
    }
    // Reached only when no visit stopped the walk. By then g is the whole genuine list, so this
    // point has FMR 0 and FNMR 1.
    visit(Point(Top(), g, 0), g, std::size_t{0});
  }

 private:
  static Error Check(const std::vector<float>& v, const char* what) {
    if (v.empty()) return {kEmpty, std::string("no ") + what + " scores"};
    for (std::size_t k = 0; k < v.size(); ++k)
      if (!std::isfinite(v[k]))
        return {kInvalidArgument, std::string(what) + " score " + std::to_string(k) + " is not a finite number"};
    return {};
  }

  OperatingPoint Point(double t, std::size_t genBelow, std::size_t impAtOrAbove) const {
    // The order is threshold, FMR, FNMR. Load has refused empty lists, so neither divisor is zero.
    return {t, static_cast<double>(impAtOrAbove) / static_cast<double>(imp_.size()),
            static_cast<double>(genBelow) / static_cast<double>(gen_.size())};
  }

  // The threshold above every score.
  double Top() const {
    // back() is the maximum only because the lists are sorted. The step to the next value is taken
    // in float, the type of the scores, and widened afterwards.
    const float top = std::max(gen_.back(), imp_.back());
    return static_cast<double>(std::nextafter(top, std::numeric_limits<float>::infinity()));
  }

  std::vector<float> gen_, imp_;
};

Error CheckTarget(double max_fmr) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too.
  if (!(max_fmr >= 0 && max_fmr <= 1))
    return {kInvalidArgument, "max_fmr " + std::to_string(max_fmr) + " is outside 0..1"};
  return {};
}

// Finds the two neighbouring points where FNMR crosses FMR, takes the one with the smaller error
// sum and reports the middle of its two rates. If the rates are equal at some point, t1 and t2 are
// both that point and low equals high.
EqualErrorRate Eer(const SortedScores& s) {
  OperatingPoint t1, t2;
  std::size_t t1Gen = 0, t1Imp = 0, t2Gen = 0, t2Imp = 0;
  s.Walk([&](const OperatingPoint& p, std::size_t genBelow, std::size_t impAbove) {
    // FNMR - FMR never falls along the walk: t1 is the last point with
    // FNMR <= FMR, t2 the first with FNMR >= FMR.
    if (p.fnmr <= p.fmr) {
      t1 = p;
      t1Gen = genBelow;
      t1Imp = impAbove;
    }
    if (p.fnmr >= p.fmr) {
      t2 = p;
      t2Gen = genBelow;
      t2Imp = impAbove;
      return false;
    }
    return true;
  });
  // The walk starts at FMR = 1, FNMR = 0 and ends at FMR = 0, FNMR = 1, so
  // both points exist.
  EqualErrorRate e;
  std::size_t xGen = 0, xImp = 0;
  // A tie goes to t1. For genuine 2, 3 and impostor 1, 2, t1 is (FMR 0.5, FNMR 0) at 2 and t2 is
  // (0, 0.5) at 3; the sums tie, so low is 0, high 0.5, the threshold 2 and the EER 0.25.
  if (t1.fnmr + t1.fmr <= t2.fnmr + t2.fmr) {
    e.low = t1.fnmr;
    e.high = t1.fmr;
    e.threshold = t1.threshold;
    xGen = t1Gen;
    xImp = t1Imp;
  } else {
    // At t2 FNMR is the larger rate, so the roles are swapped against the branch above and low <=
    // high holds in both.
    e.low = t2.fmr;
    e.high = t2.fnmr;
    e.threshold = t2.threshold;
    xGen = t2Gen;
    xImp = t2Imp;
  }
  e.eer = (e.low + e.high) / 2;
  // Variance of a proportion after adding two errors and four trials, which keeps it above zero
  // when no error was seen: x = 0, n = 96 gives p = 0.02 and 0.02 * 0.98 / 100 = 0.000196.
  const auto adjusted = [](std::size_t x, std::size_t n) {
    const double p = (static_cast<double>(x) + 2) / (static_cast<double>(n) + 4);
    return p * (1 - p) / (static_cast<double>(n) + 4);
  };
  // The EER is the mean of two rates, so its standard error is half the root of their summed
  // variances; 1.96 is the normal factor for 95% coverage.
  const double half =
      1.96 / 2 * std::sqrt(adjusted(xImp, s.impostor()) + adjusted(xGen, s.genuine()));
  e.ci_low = std::max(0.0, e.eer - half);
  e.ci_high = std::min(1.0, e.eer + half);
  return e;
}

// Each visit overwrites the point, and the walk stops at the first FMR within the target. FMR
// never rises along the walk while FNMR never falls, so this is the lowest FNMR that meets the
// target. The closing point has FMR 0, so a target in 0..1 is always met.
FnmrAtFmr AtFmr(const SortedScores& s, double max_fmr) {
  FnmrAtFmr r;
  r.target = max_fmr;
  s.Walk([&](const OperatingPoint& p, std::size_t, std::size_t) {
    r.point = p;
    return !(p.fmr <= max_fmr);
  });
  // A non-zero target needs at least one expected impostor error to be resolved: 0.001 with 500
  // impostor scores gives 0.5 and is not measurable, with 2000 it gives 2 and is.
  r.measurable = max_fmr == 0 || max_fmr * static_cast<double>(s.impostor()) >= 1;
  return r;
}

// The public functions are noexcept, so an exception leaving f would end the program; here it
// becomes an error status instead.
template <class T, class F>
Result<T> Guarded(F f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return Error{kOutOfMemory, "out of memory"};
  } catch (...) {
    return Error{kInternal, "unexpected failure"};
  }
}

}  // namespace

Result<EqualErrorRate> equal_error_rate(const std::vector<float>& genuine,
                                        const std::vector<float>& impostor) noexcept {
  return Guarded<EqualErrorRate>([&]() -> Result<EqualErrorRate> {
    SortedScores s;
    if (Error e = s.Load(genuine, impostor)) return e;
    return Eer(s);
  });
}

Result<FnmrAtFmr> fnmr_at_fmr(const std::vector<float>& genuine, const std::vector<float>& impostor,
                              double max_fmr) noexcept {
  return Guarded<FnmrAtFmr>([&]() -> Result<FnmrAtFmr> {
    if (Error e = CheckTarget(max_fmr)) return e;
    SortedScores s;
    if (Error e = s.Load(genuine, impostor)) return e;
    return AtFmr(s, max_fmr);
  });
}

Result<OperatingPoint> error_rates_at(const std::vector<float>& genuine, const std::vector<float>& impostor,
                                      double threshold) noexcept {
  return Guarded<OperatingPoint>([&]() -> Result<OperatingPoint> {
    // A NaN would compare false with every score and pass for a threshold below all of them.
    // Infinite thresholds are accepted and give the two ends of the curve.
    if (std::isnan(threshold)) return Error{kInvalidArgument, "the threshold is NaN"};
    SortedScores s;
    if (Error e = s.Load(genuine, impostor)) return e;
    return s.At(threshold);
  });
}

Result<VerificationSummary> summarize_verification(const std::vector<float>& genuine,
                                                   const std::vector<float>& impostor,
                                                   const std::vector<double>& max_fmrs) noexcept {
  return Guarded<VerificationSummary>([&]() -> Result<VerificationSummary> {
    // Targets are checked before the lists are copied and sorted; the one sorted copy then serves
    // every rate below.
    for (double t : max_fmrs)
      if (Error e = CheckTarget(t)) return e;
    SortedScores s;
    if (Error e = s.Load(genuine, impostor)) return e;
    VerificationSummary v;
    v.genuine = s.genuine();
    v.impostor = s.impostor();
    v.eer = Eer(s);
    v.fmr100 = AtFmr(s, 0.01);
    v.fmr1000 = AtFmr(s, 0.001);
    v.zero_fmr = AtFmr(s, 0);
    for (double t : max_fmrs) v.at_fmr.push_back(AtFmr(s, t));
    return v;
  });
}

Result<std::vector<OperatingPoint>> det_curve(const std::vector<float>& genuine,
                                              const std::vector<float>& impostor) noexcept {
  return Guarded<std::vector<OperatingPoint>>([&]() -> Result<std::vector<OperatingPoint>> {
    SortedScores s;
    if (Error e = s.Load(genuine, impostor)) return e;
    std::vector<OperatingPoint> curve;
    s.Walk([&](const OperatingPoint& p, std::size_t, std::size_t) {
      curve.push_back(p);
      // Never stops the walk, so the curve has one point per distinct score of both lists plus the
      // closing one.
      return true;
    });
    return curve;
  });
}

namespace {

// The deviate of a lower-tail probability p in 1e-15 .. 0.5.
double LowerDeviate(double p) {
  // Rational approximation (relative error below 1.2e-9), then one Newton
  // step on the distribution function written with erfc.
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01,  -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  double x;
  // The tail branch needs p > 0 for a finite logarithm, which the clamp in normal_deviate
  // provides.
  if (p < 0.02425) {
    const double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else {
    // The central branch is odd in q, so p = 0.5 gives exactly 0.
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  // e is the error of x measured as a probability, and u is e divided by the normal density at x,
  // the plain Newton step. The divisor in the return adds the curvature term, as in Halley's
  // method.
  const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  const double u = e * std::sqrt(2 * 3.14159265358979323846) * std::exp(x * x / 2);
  return x - u / (1 + x * u / 2);
}

}  // namespace

double normal_deviate(double p) noexcept {
  if (std::isnan(p)) return 0;
  // The upper half by symmetry, so that both tails keep their precision.
  if (p > 0.5) return -LowerDeviate(std::max(1 - p, 1e-15));
  // The clamp turns 0 and negative values into 1e-15, so the result stays finite.
  return LowerDeviate(std::max(p, 1e-15));
}

Result<IdentificationRates> identification_rates(const std::vector<float>& scores, std::size_t probes,
                                                 std::size_t gallery_size,
                                                 const std::vector<std::string>& probe_subjects,
                                                 const std::vector<std::string>& gallery_subjects,
                                                 std::size_t max_rank) noexcept {
  return Guarded<IdentificationRates>([&]() -> Result<IdentificationRates> {
    if (max_rank == 0) return Error{kInvalidArgument, "max_rank is 0"};
    if (probe_subjects.size() != probes || gallery_subjects.size() != gallery_size)
      return Error{kInvalidArgument, "the subject lists do not match the matrix size"};
    // Dividing instead of multiplying means an overflowing product is caught here, so probes *
    // gallery_size below cannot wrap.
    if (gallery_size != 0 && probes > scores.size() / gallery_size)
      return Error{kInvalidArgument, "the matrix is smaller than probes x gallery_size"};
    if (scores.size() != probes * gallery_size)
      return Error{kInvalidArgument, "the matrix holds " + std::to_string(scores.size()) +
                                         " scores, not probes x gallery_size"};
    // Only infinities are refused; a NaN is allowed and marks a pair that was not compared.
    for (std::size_t k = 0; k < scores.size(); ++k)
      if (std::isinf(scores[k]))
        return Error{kInvalidArgument, "score " + std::to_string(k) + " is infinite"};
    // Subjects as small numbers; -1 for a probe subject with no gallery entry.
    std::unordered_map<std::string, int> index;
    std::vector<int> gallerySubject(gallery_size);
    // emplace keeps an existing entry, so a repeated subject gets its first number again: A, B, A
    // becomes 0, 1, 0.
    for (std::size_t g = 0; g < gallery_size; ++g)
      gallerySubject[g] = index.emplace(gallery_subjects[g], static_cast<int>(index.size())).first->second;
    const std::size_t subjects = index.size();
    std::vector<std::size_t> hits(max_rank, 0);
    IdentificationRates r;
    // Not cleared between probes: best[s] is meaningful only while compared[s] is set for the
    // current probe.
    std::vector<float> best(subjects);
    std::vector<unsigned char> compared(subjects);
    for (std::size_t p = 0; p < probes; ++p) {
      const auto it = index.find(probe_subjects[p]);
      std::fill(compared.begin(), compared.end(), 0);
      const float* row = scores.data() + p * gallery_size;
      for (std::size_t g = 0; g < gallery_size; ++g) {
        if (std::isnan(row[g])) continue;
        const int s = gallerySubject[g];
        // A subject with several gallery entries is represented by its highest score.
        if (!compared[s] || row[g] > best[s]) best[s] = row[g];
        compared[s] = 1;
      }
      // Such probes are left out of the searches, so they do not lower the rates.
      if (it == index.end() || !compared[it->second]) {
        ++r.without_mate;
        continue;
      }
      const int own = it->second;
      // Ranks subjects, not gallery entries, and a tie counts against the probe: an own best of
      // 0.8 against 0.9, 0.8 and 0.3 gives rank 3.
      std::size_t rank = 1;
      for (std::size_t s = 0; s < subjects; ++s)
        if (static_cast<int>(s) != own && compared[s] && best[s] >= best[own]) ++rank;
      ++r.searches;
      // Makes the hits cumulative: rank 2 with max_rank 4 raises hits[1] to hits[3]. A rank beyond
      // max_rank raises none but still counts as a search.
      for (std::size_t k = rank; k <= max_rank; ++k) ++hits[k - 1];
    }
    // Also keeps the division below from being 0 / 0.
    if (r.searches == 0)
      return Error{kEmpty, "no probe has a compared gallery entry of its own subject"};
    for (std::size_t k = 0; k < max_rank; ++k)
      r.rate.push_back(static_cast<double>(hits[k]) / static_cast<double>(r.searches));
    return r;
  });
}

}  // namespace r7q
