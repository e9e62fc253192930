// r7q/evaluation.h - accuracy figures from comparison scores: equal error
// rate, false non-match rates at chosen false match rates, DET curves, and
// rank-k identification rates.
//
// Every function here works on scores the caller already has (from this
// library or any other matcher whose larger score means "more alike"). None
// of them matches anything, keeps state or starts threads; all of them may
// run at the same time from several threads. Each copies and sorts the
// scores it is given (memory: about twice the input); allocation failure
// comes back as kOutOfMemory. No result ever holds a NaN: cases without an
// answer are failures with a status.
//
// Decision rule and ties (as in the Fingerprint Verification Competitions):
// a comparison is accepted at threshold t when its score is >= t, so at a
// threshold t
//   FMR(t)  = (impostor scores >= t) / (impostor scores)
//   FNMR(t) = (genuine scores  <  t) / (genuine scores)
// A score equal to the threshold is a match on both sides. The thresholds
// tried are every distinct score of either list and one value above them
// all (the next float above the largest score), so that FMR = 0, FNMR = 1
// is always one of the operating points and FMR = 1, FNMR = 0 another.
#ifndef R7Q_EVALUATION_H
#define R7Q_EVALUATION_H

#include <cstddef>
#include <string>
#include <vector>

#include "r7q/status.h"

namespace r7q {

// One threshold and its two error rates (fractions in 0..1).
struct OperatingPoint {
  double threshold = 0;
  double fmr = 0;
  double fnmr = 0;
};

// The equal error rate the FVC way. With the thresholds tried in ascending
// order,
//   t1 = the largest threshold with FNMR(t1) <= FMR(t1),
//   t2 = the smallest threshold with FNMR(t2) >= FMR(t2),
// the bracket [low, high] is [FNMR(t1), FMR(t1)] when
// FNMR(t1) + FMR(t1) <= FNMR(t2) + FMR(t2), else [FMR(t2), FNMR(t2)], and
// eer = (low + high) / 2. When a threshold has FNMR = FMR exactly the
// bracket closes to that point. `threshold` is the chosen t1 or t2.
//
// ci_low, ci_high: an approximate 95 % confidence interval of eer. It takes
// the impostor and genuine errors at `threshold` as two independent
// binomial counts (x_m of n_m, x_n of n_n), each with the Agresti-Coull
// adjustment p = (x + 2) / (n + 4), so that a rate of 0 still gets a width:
//   half = 1.96 / 2 * sqrt(p_m (1 - p_m) / (n_m + 4) + p_n (1 - p_n) / (n_n + 4))
//   [ci_low, ci_high] = [eer - half, eer + half] clamped to 0..1.
// It leaves out that the threshold itself is estimated and that pairs
// sharing an impression are correlated (every all-pairs protocol has them),
// so the true uncertainty is wider: read it as a lower bound of the width.
struct EqualErrorRate {
  double eer = 0;
  double low = 0;
  double high = 0;
  double threshold = 0;
  double ci_low = 0;
  double ci_high = 0;
};

// The lowest FNMR at which FMR <= max_fmr: the operating point at the
// smallest tried threshold with FMR(t) <= max_fmr (FNMR grows with t).
// FMR100 is max_fmr = 0.01, FMR1000 0.001, ZeroFMR 0 (the smallest
// threshold above every impostor score, so a genuine score equal to the
// largest impostor score is a non-match there).
//   target     max_fmr as asked
//   point      the chosen threshold with its FMR and FNMR (point.fnmr is
//              the figure)
//   measurable false when 0 < max_fmr < 1 / (impostor count): the impostors
//              cannot resolve such a rate and the figure is then that of
//              ZeroFMR
struct FnmrAtFmr {
  double target = 0;
  OperatingPoint point;
  bool measurable = true;
};

// Everything a verification table shows, from one sort of the scores.
//   at_fmr  one entry per asked max_fmr, in the order asked
struct VerificationSummary {
  std::size_t genuine = 0;
  std::size_t impostor = 0;
  EqualErrorRate eer;
  FnmrAtFmr fmr100;
  FnmrAtFmr fmr1000;
  FnmrAtFmr zero_fmr;
  std::vector<FnmrAtFmr> at_fmr;
};

// Status codes of every verification function below:
//   kOk               the result is filled
//   kEmpty            no genuine scores, or no impostor scores (the reason
//                     says which): no error rate of that side exists
//   kInvalidArgument  a score is NaN or infinite (the reason names the list
//                     and the index), or a max_fmr is outside 0..1 or NaN
//   kOutOfMemory      the copies could not be allocated

// The equal error rate of the two score lists.
R7Q_API Result<EqualErrorRate> equal_error_rate(const std::vector<float>& genuine,
                                                const std::vector<float>& impostor) noexcept;

// The lowest FNMR with FMR <= max_fmr (see FnmrAtFmr).
R7Q_API Result<FnmrAtFmr> fnmr_at_fmr(const std::vector<float>& genuine, const std::vector<float>& impostor,
                                      double max_fmr) noexcept;

// FMR and FNMR at one given threshold (any finite value; a NaN threshold is
// kInvalidArgument).
R7Q_API Result<OperatingPoint> error_rates_at(const std::vector<float>& genuine,
                                              const std::vector<float>& impostor, double threshold) noexcept;

// EER, FMR100, FMR1000, ZeroFMR and the FNMR at each of `max_fmrs`.
R7Q_API Result<VerificationSummary> summarize_verification(const std::vector<float>& genuine,
                                                           const std::vector<float>& impostor,
                                                           const std::vector<double>& max_fmrs = {}) noexcept;

// The DET curve: every tried threshold in ascending order with its FMR and
// FNMR (so FMR falls and FNMR rises along the list; the first point has
// FMR = 1, FNMR = 0, the last FMR = 0, FNMR = 1). At most one point per
// distinct score plus one.
R7Q_API Result<std::vector<OperatingPoint>> det_curve(const std::vector<float>& genuine,
                                                      const std::vector<float>& impostor) noexcept;

// The standard normal deviate of a probability (the inverse of the normal
// distribution function), the axis scale of a DET plot. p is clamped to
// 1e-15 .. 1 - 1e-15 first, so 0 and 1 give about -7.94 and 7.94 and a NaN
// gives 0. Accurate to about 1e-9. No allocation.
R7Q_API double normal_deviate(double p) noexcept;

// Closed-set identification rates from a score matrix.
//   scores            probes x gallery_size scores, row by row (the row of
//                     probe i starts at i * gallery_size); a NaN cell means
//                     "not compared" (for example a probe against its own
//                     impression) and is left out; infinite cells are refused
//   probe_subjects    the subject of each probe (probes entries)
//   gallery_subjects  the subject of each gallery entry (gallery_size)
//   max_rank          the largest k wanted, >= 1
// A subject's score for a probe is its best compared gallery entry (a
// subject enrolled several times counts once). The rank of a probe is
// 1 + the number of other subjects whose score is >= the score of the
// probe's own subject: a tie with another subject counts against the probe,
// the same "equal is a match" rule as above. A probe whose subject has no
// compared gallery entry has no rank and is counted in without_mate only.
//   rate[k - 1]   the fraction of ranked probes with rank <= k, k = 1..max_rank
//   searches      the number of ranked probes
// Status: kOk; kInvalidArgument when the sizes disagree, max_rank is 0 or a
// cell is infinite; kEmpty when no probe has a compared mate (the rates
// would divide by zero); kOutOfMemory.
struct IdentificationRates {
  std::vector<double> rate;
  std::size_t searches = 0;
  std::size_t without_mate = 0;
};
R7Q_API Result<IdentificationRates> identification_rates(const std::vector<float>& scores, std::size_t probes,
                                                         std::size_t gallery_size,
                                                         const std::vector<std::string>& probe_subjects,
                                                         const std::vector<std::string>& gallery_subjects,
                                                         std::size_t max_rank) noexcept;

}  // namespace r7q

#endif  // R7Q_EVALUATION_H
