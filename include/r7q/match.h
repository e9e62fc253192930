// r7q/match.h - comparing a probe template with a gallery template, with
// safe defaults.
#ifndef R7Q_MATCH_H
#define R7Q_MATCH_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "r7q/template.h"

namespace r7q {

// Options of a match; the defaults are what a caller means by saying
// nothing. A value outside its range is refused (kInvalidArgument, the
// reason naming the option), never quietly changed into another.
struct MatchOptions {
  // Rotation search of the 40-sample flavors (FlavorFacts::searches_rotation)
  // in degrees 0..180 around the rotation the templates state; -1: the two
  // templates' rotation uncertainties decide. When they decide and would
  // let one rotation only be tried (their stored uncertainties sum to 8
  // degrees or less, e.g. both converted with rotation_uncertainty 0), the
  // match is refused with kInvalidArgument: such a search misses
  // every print turned by more than a few degrees. Give max_rotation 0 to
  // ask for exactly that. Not read by the other flavors.
  int max_rotation = -1;
  // Gallery minutiae taking part at most: 0 means no cap; else 2..the
  // flavor's limit. Negative values and 1, which make the core score every
  // pair 0, are refused. palm_360 and hybrid have no gallery cap: any value
  // but 0 is refused for them.
  int max_gallery_minutiae = 0;
  // palm_360 only (refused for the other flavors when enabled): the region
  // of interest of the gallery, in percent of its image, 0..100 with
  // left <= right and top <= bottom, edges included.
  bool region_enabled = false;
  int region_left = 0, region_top = 0, region_right = 100, region_bottom = 100;
  // Fill MatchResult::alignment where the flavor reports one. false: the
  // match allocates nothing at all.
  bool want_alignment = true;
};

// A mated pair of the winning alignment.
struct Mate {
  int probe = 0;           // index in the probe's sample Alignment::sample_index, stored order
  int gallery = 0;         // index in the gallery template, stored order
  int probe_source = -1;   // the probe minutia's index in its input (Template::source_index; -1: unknown)
  int gallery_source = -1; // the same for the gallery minutia
};

// The alignment that latent_360 and interleaved_360 report: the winning
// rotation's translation (quarter-scale units times 4, as the core records
// it), rotation and probe sample, its grid peak, and (latent_360 only; the
// interleaved_360 matcher records none) the mated minutiae.
struct Alignment {
  int offset_x = 0;
  int offset_y = 0;
  int rotation_degrees = 0;
  int sample_index = 0;
  int peak_score = 0;
  std::vector<Mate> mates;
};

struct MatchResult {
  int status = kOk;                    // kOk, or the failure's status
  std::string reason;                  // one line when status != kOk
  float score = 0.0f;                  // the core matcher's score (0 after a failure)
  double fmr = 1.0;                    // estimated false match rate of the score for these two templates:
                                       // estimate_fmr(flavor, score, probe, gallery) of r7q/calibration.h,
                                       // in (0, 1]; 1 after a failure or for a score of 0
  std::optional<Alignment> alignment;  // when wanted, the flavor fills one and a rotation scored
  bool ok() const noexcept { return status == kOk; }
};

// A matcher: owns one core matcher (R7Q_6_6::CR7QMatcher) with the core's
// settings, and the palm block (about 500 KB: the grid and a palm match's
// working arrays), allocated by the constructor so that no match allocates;
// if it cannot be had, palm_360 matches fail with kOutOfMemory. The constructor never throws.
// Calls of match on one Matcher may overlap, except palm_360 matches, which
// share the grid: use one Matcher per thread for palm.
class R7Q_API Matcher {
 public:
  Matcher() noexcept;
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Compares a probe template with a gallery template of the same flavor.
  //   probe    a Template of kind probe
  //   gallery  a Template of kind gallery, of the probe's flavor
  //   options  see MatchOptions
  // The score is the core's MatchTemplates score for these bytes and
  // arguments, the cap 0 passed as no cap. rot360 is scored by the core's
  // rot360_mmx matcher, which gives the same score for every input and,
  // unlike the other, never writes to standard output.
  // Result: status kOk with the score (and the alignment), or
  //   kInvalidArgument  an option outside its range, or a rotation search
  //                     narrowed to one rotation (see max_rotation), or an
  //                     empty (moved-from) Template
  //   kWrongKind        the probe is a gallery or the gallery a probe
  //   kWrongFlavor      the two templates' flavors differ
  //   kOutOfMemory      the palm grid, or the alignment's mates
  //   kInternal         the core refused the templates
  // Allocates nothing unless an alignment is returned (its list of mates)
  // or the match fails (its reason), with one exception inherited from the
  // core: the hybrid matcher keeps a table of 192 KB per thread for pairs of
  // more than 2048 probe x gallery minutiae, allocated on the thread's first
  // such match and released when the thread ends. No exceptions.
  MatchResult match(const Template& probe, const Template& gallery, const MatchOptions& options = {}) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-shot match on a Matcher owned by the calling thread (made on its
// first call, released when the thread ends). Result as Matcher::match.
// Calls from different threads may overlap.
R7Q_API MatchResult match(const Template& probe, const Template& gallery, const MatchOptions& options = {}) noexcept;

}  // namespace r7q

#endif  // R7Q_MATCH_H
