// r7q/match.h - comparing a probe template with a gallery template, with
// safe defaults.
#ifndef R7Q_MATCH_H
#define R7Q_MATCH_H

#include <memory>
#include <optional>
#include <vector>

#include "r7q/template.h"

namespace r7q {

struct MatchOptions {
  int max_rotation = -1;          // degrees 0..180; -1: the templates' rotation uncertainties decide
  int max_gallery_minutiae = 0;   // 0: no cap; else 2..limit (1 and negative values are refused)
  bool region_enabled = false;    // palm_360 only: region of interest of the gallery, in percent
  int region_left = 0, region_top = 0, region_right = 100, region_bottom = 100;
  bool want_alignment = true;     // fill MatchResult::alignment where the flavor reports one
};

// A mated pair of the winning alignment.
struct Mate {
  int probe = 0;           // index in the probe template's sample 0, stored order
  int gallery = 0;         // index in the gallery template, stored order
  int probe_source = -1;   // index in the probe's input record (-1: unknown)
  int gallery_source = -1;
};

// The alignment that latent_360 and interleaved_360 report.
struct Alignment {
  int offset_x = 0;
  int offset_y = 0;
  int rotation_degrees = 0;
  int sample_index = 0;
  int peak_score = 0;
  std::vector<Mate> mates;
};

struct MatchResult {
  int status = kOk;                   // kOk, or the failure's status
  std::string reason;                 // one line when status != kOk
  float score = 0.0f;                 // the core matcher's score
  double fmr = 1.0;                   // estimated false match rate of the score (1 when unknown)
  std::optional<Alignment> alignment; // when the flavor fills one and a rotation scored
  bool ok() const noexcept { return status == kOk; }
};

// A matcher: one may serve many matches; calls may overlap except for
// palm_360 matches, which need one Matcher per thread.
class R7Q_API Matcher {
 public:
  Matcher() noexcept;
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  MatchResult match(const Template& probe, const Template& gallery, const MatchOptions& options = {}) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-shot match on a matcher owned by the calling thread.
R7Q_API MatchResult match(const Template& probe, const Template& gallery, const MatchOptions& options = {}) noexcept;

}  // namespace r7q

#endif  // R7Q_MATCH_H
