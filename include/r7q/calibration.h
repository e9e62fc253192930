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
// Two estimates per flavor, each from the parameters that all sets share:
// - from the two templates (the overloads taking Templates or FmrFeatures;
//   what Matcher::match reports in MatchResult::fmr): with
//   L = ln(probe_minutiae * gallery_minutiae) and M = ln(the larger of the
//   two minutia areas, see FmrFeatures),
//     z = ln(1 + score) - a * (L - L0) + c * (M - M0)
//   (a steeper count slope beyond the largest L seen; M no larger than the
//   largest seen). Minutiae packed densely (a small area for their count)
//   score higher against impostors, and the area accounts for it: with
//   sets left out of the fit, it held the observed rate within a factor of
//   2 of the target in 118 of 160 cases (flavors 2, 4, 9, 10 and 11 on 16
//   sets at 1e-2 and 1e-3), against 88 for the counts alone;
// - from the two counts only (the overloads taking ints):
//     z = ln(1 + score) - b * (L - L0)  (a steeper slope beyond the largest L seen).
// Either way, z is read through the pooled impostor survival function of z,
// log-linear between stored points and continued beyond the data by an
// exponential tail that falls slower than the data's last decade and a half
// (so that far beyond the data the estimate errs high, towards the safe
// side). Minutia counts below those seen are read as the smallest seen, which
// also errs high.
//
// What it is not: a promise for one population. On sets left out of the fit
// the observed rate at a threshold ranged from about a sixth to four times
// the estimate from the templates (a tenth to seven times from the counts)
// in those flavors: the sensor and the population still matter.
// The estimate is a pooled figure for prints like these. Palm prints
// (palm_360 with hundreds of minutiae) lie outside the data: their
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

// What the estimate from the templates reads of one template: its minutia
// count and the bounding box of the positions of its first sample's
// minutiae, in the template's quarter-scale units (the ten-bit readers of
// the packed positions: 4 pixels at 500 ppi). The area of a template is
// span_x * span_y, at least 1.
struct FmrFeatures {
  int minutiae = 0;  // usMntCount
  int span_x = 0;    // max x - min x + 1 over the minutiae; 0 without minutiae
  int span_y = 0;    // the same for y
};

// The features of a template, from its first sample (a probe's samples hold
// the same minutiae turned; the first is the one the fit read). An empty
// (moved-from) Template gives all zeros. O(minutiae); no allocation; calls
// may overlap.
R7Q_API FmrFeatures fmr_features(const Template& t) noexcept;
// The same from a template's bytes, for templates that are known to be
// whole (a Template's, or a gallery's, which checks every template it
// holds): `data` must hold a template that check_template passes. No
// allocation; calls may overlap.
R7Q_API FmrFeatures fmr_features(const unsigned char* data) noexcept;

// Estimated false match rate of a score from the two templates: as the
// counts estimate above, but from both templates' features (fmr_features),
// which holds better across sensors and extractors. The same range, odd
// inputs (score 0 or less or NaN: 1; +infinity: the smallest estimate;
// unknown flavor: 1) and monotonicity in the score. Features outside the
// data read as the nearest end where that raises the estimate: a larger
// area than seen counts as the largest seen, a smaller one is read as it is
// (a denser print, a higher estimate); spans below 1 make an area of 1.
// Non-decreasing in either count and non-increasing in the larger area
// (the estimate never falls with more minutiae in the same area). No
// allocation; calls may overlap.
R7Q_API double estimate_fmr(Flavor flavor, double score, const FmrFeatures& probe,
                            const FmrFeatures& gallery) noexcept;
R7Q_API double estimate_fmr(Flavor flavor, double score, const Template& probe, const Template& gallery) noexcept;

// The threshold for a target false match rate from the two templates: the
// smallest score s with estimate_fmr(flavor, s, probe, gallery) <=
// target_fmr; odd targets as for the counts form. No allocation; calls may
// overlap.
R7Q_API double threshold_for_fmr(Flavor flavor, double target_fmr, const FmrFeatures& probe,
                                 const FmrFeatures& gallery) noexcept;
R7Q_API double threshold_for_fmr(Flavor flavor, double target_fmr, const Template& probe,
                                 const Template& gallery) noexcept;

}  // namespace r7q

#endif  // R7Q_CALIBRATION_H
