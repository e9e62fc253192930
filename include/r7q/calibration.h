// r7q/calibration.h - what a score means: the estimated false match rate of
// a score, and the threshold for a target false match rate.
//
// The estimate comes from a model of impostor scores (pairs of different
// fingers) fitted to sixteen sets of real prints: the eight FVC 2002 and 2004
// "B" sets, each with minutiae from two extractors (mindtct .xyt files and
// ISO 19794-2 records of another extractor), converted with the defaults
// (rotation offset 0, rotation uncertainty 180, full rotation search, the
// flavor's minutia limit) and matched with sMaxRotation -1 and no gallery
// cap: 808,960 impostor pairs per flavor, within each set and across the
// sets of one extractor. docs/calibration.md gives the method, the
// regeneration command and how well the estimate held on sets left out of
// the fit.
//
// The model, per flavor, uses only what every set shares: with
// L = ln(probe_minutiae * gallery_minutiae),
//   z = ln(1 + score) - b * (L - L0)  (a steeper slope beyond the largest L seen),
// and the pooled impostor survival function of z, read log-linearly between
// stored points and continued beyond the data by an exponential tail that
// falls slower than the data's last decade and a half (so that far beyond the
// data the estimate errs high, towards the safe side). Minutia counts below
// those seen are read as the smallest seen, which also errs high.
//
// What it is not: a promise for one population. On the sixteen sets the
// observed rate of one set at a threshold ranged from about a tenth to five
// times the pooled estimate (the extractor and the sensor matter more than
// the counts); the estimate is a pooled figure for prints like these. Palm
// prints (palm_360 with hundreds of minutiae) lie outside the data: their
// estimates are extrapolations. Scores from other settings (a narrower
// rotation window, a gallery cap, another minutia limit) are not covered.
#ifndef R7Q_CALIBRATION_H
#define R7Q_CALIBRATION_H

#include "r7q/template.h"

namespace r7q {

// Estimated false match rate of a score: the fraction of impostor pairs of
// this flavor and these minutia counts expected to score `score` or more.
// - flavor: one of the fourteen; any other value gives 1.
// - score: the matcher's score for the pair (MatchTemplates or
//   MatchResult::score). A score of 0 or less, or NaN, gives 1 (nothing is
//   known against the pair); +infinity gives the smallest estimate.
// - probe_minutiae, gallery_minutiae: the minutia counts of the two
//   templates (Template::minutia_count(), the header's usMntCount). Values
//   below 1 count as 1; values above 2550 count as 2550.
// Result: a rate in (0, 1], never below 1e-300, monotone non-increasing in
// the score for fixed flavor and counts. No allocation; no state; calls may
// overlap freely.
R7Q_API double estimate_fmr(Flavor flavor, double score, int probe_minutiae, int gallery_minutiae) noexcept;

// The threshold for a target false match rate: the smallest score s with
// estimate_fmr(flavor, s, probe_minutiae, gallery_minutiae) <= target_fmr,
// so that accepting pairs with score >= s keeps the estimated rate at or
// below the target; every score just below s estimates above the target.
// - target_fmr: a target rate; 1 or more gives 0 (every score is accepted).
//   A target of 0 or less, below the smallest estimate (1e-300), or NaN,
//   gives +infinity (no score reaches it, so nothing is accepted).
// - flavor and the counts as for estimate_fmr; an unknown flavor gives
//   +infinity for targets below 1.
// Result: a score >= 0, or +infinity. The threshold holds for the counts
// given: compute it per pair (or per probe for a fixed gallery size).
// No allocation; calls may overlap freely. It searches the scores by
// bisection, about 64 estimates; for many pairs of one probe, compare
// estimate_fmr with the target instead.
R7Q_API double threshold_for_fmr(Flavor flavor, double target_fmr, int probe_minutiae,
                                 int gallery_minutiae) noexcept;

}  // namespace r7q

#endif  // R7Q_CALIBRATION_H
