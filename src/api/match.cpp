// Matcher::match: argument checks, the core matcher, the estimated false
// match rate, the alignment record.
#include <climits>
#include <cstring>
#include <new>

#include "format/flavors.h"
#include "format/sample.h"
#include "match/palm360.h"
#include "match/rotation_search.h"
#include "r7q.h"
#include "r7q/calibration.h"
#include "r7q/match.h"

namespace r7q {
namespace {

namespace core = R7Q_6_6::detail;
using R7Q_6_6::_tagR7QRegionOfInterest;
using R7Q_6_6::R7QMatcherData;

// Largest max_rotation in degrees that match() accepts; -1, meaning the window comes from the
// templates, is let through beside 0..180.
constexpr int kMaxRotation = 180;
constexpr int kMinCap = 2;
constexpr int kMates = 256;  // entries of the alignment record's mate list
// An entry with this value marks a probe minutia without a mate, and match() skips it.
constexpr unsigned short kNoMate = 0xFFFF;

// The core matcher, with its palm grid made up front and the rotation
// matcher that prints nothing in reach.
class LayerMatcher : public R7Q_6_6::CR7QMatcher {
 public:
  // The grid is made only if the base class left it null. If that yields null, hasPalmGrid() lets
  // match() report it before a palm match starts.
  LayerMatcher() {
    if (m_pPalmAccumulator == nullptr) m_pPalmAccumulator = core::PalmGridAllocator();
  }
  bool hasPalmGrid() const { return m_pPalmAccumulator != nullptr; }
  // This path returns the score alone and has no status to give back, so in match() the status
  // stays 0 after it.
  float rot360(const unsigned char* probe, const unsigned char* gallery, short maxRotation, short cap) {
    return Match360MMX(probe, gallery, maxRotation, cap);
  }
};

// Sets a failed result to score 0 and rate 1.0, so it cannot be read as a match. Copying the text
// may throw, and match() is noexcept, so the reason is dropped rather than letting the exception
// end the program. The alignment is not touched here; a caller that has filled it must reset it.
void Fail(MatchResult* r, int status, const char* reason) {
  r->status = status;
  r->score = 0.0f;
  r->fmr = 1.0;
  try {
    r->reason = reason;
  } catch (...) {
    r->reason.clear();
  }
}

bool Percent(int v) { return v >= 0 && v <= 100; }

}  // namespace

struct Matcher::Impl {
  LayerMatcher core;
};

// A failed construction leaves impl_ null instead of throwing; match() then answers kOutOfMemory.
Matcher::Matcher() noexcept {
  try {
    impl_.reset(new Impl);
  } catch (...) {
    impl_.reset();
  }
}

// Defined here, after Impl, because deleting through impl_ needs the complete type.
Matcher::~Matcher() = default;

// Checks run from the templates to the options to the matcher's own memory, and the first failure
// is returned. The empty check must come first, since later steps read header bytes through
// data(). Success never writes the status: it stays as MatchResult initializes it.
MatchResult Matcher::match(const Template& probe, const Template& gallery, const MatchOptions& o) noexcept {
  MatchResult r;
  char reason[160];
  const int f = static_cast<int>(probe.flavor());
  if (probe.size() == 0 || gallery.size() == 0) {
    Fail(&r, kInvalidArgument, "an empty (moved-from) template");
    return r;
  }
  if (probe.kind() != Kind::probe) {
    Fail(&r, kWrongKind, "the probe is a gallery template");
    return r;
  }
  if (gallery.kind() != Kind::gallery) {
    Fail(&r, kWrongKind, "the gallery is a probe template");
    return r;
  }
  // From here on the probe's flavor stands for both templates: f selects the table row, the facts
  // and the core matcher.
  if (gallery.flavor() != probe.flavor()) {
    std::snprintf(reason, sizeof reason, "the probe is of flavor %d (%s), the gallery of flavor %d (%s)", f,
                  flavor_name(probe.flavor()), static_cast<int>(gallery.flavor()), flavor_name(gallery.flavor()));
    Fail(&r, kWrongFlavor, reason);
    return r;
  }
  const FlavorFacts& facts = flavor_facts(probe.flavor());
  // The table's call row: palm takes no cap (only -1), hybrid passes it
  // unread, and a region of interest reaches palm's matcher only.
  const core::FlavorInfo& row = core::Flavor(f);
  const bool palm = row.matcher == core::kMatchPalm360;
  const bool noCap = row.galleryCap != core::kCapApplies;
  if (o.max_rotation < -1 || o.max_rotation > kMaxRotation) {
    std::snprintf(reason, sizeof reason, "MatchOptions::max_rotation %d is neither -1 (from the templates) nor 0..180",
                  o.max_rotation);
    Fail(&r, kInvalidArgument, reason);
    return r;
  }
  if (noCap && o.max_gallery_minutiae != 0) {
    std::snprintf(reason, sizeof reason, "MatchOptions::max_gallery_minutiae %d: flavor %s has no gallery cap (use 0)",
                  o.max_gallery_minutiae, facts.name);
    Fail(&r, kInvalidArgument, reason);
    return r;
  }
  // With 0 the cap is off, 1 is refused, and 2 up to the flavor's minutia limit is passed on.
  if (o.max_gallery_minutiae != 0 && (o.max_gallery_minutiae < kMinCap || o.max_gallery_minutiae > facts.minutia_limit)) {
    std::snprintf(reason, sizeof reason,
                  "MatchOptions::max_gallery_minutiae %d is neither 0 (no cap) nor %d..%d (below 2 every pair scores 0)",
                  o.max_gallery_minutiae, kMinCap, facts.minutia_limit);
    Fail(&r, kInvalidArgument, reason);
    return r;
  }
  if (o.region_enabled) {
    if (!row.takesRegion) {
      Fail(&r, kInvalidArgument, "MatchOptions::region_enabled: a region of interest is for palm_360 only");
      return r;
    }
    // Equal edges pass, so 20, 20, 20, 20 is accepted, while left 60 with right 40 is refused. The
    // 0..100 range also lets each value fit the unsigned char it is cast to below.
    if (!Percent(o.region_left) || !Percent(o.region_top) || !Percent(o.region_right) || !Percent(o.region_bottom) ||
        o.region_left > o.region_right || o.region_top > o.region_bottom) {
      std::snprintf(reason, sizeof reason,
                    "MatchOptions::region_* %d, %d, %d, %d (left, top, right, bottom): percentages 0..100 with "
                    "left <= right and top <= bottom",
                    o.region_left, o.region_top, o.region_right, o.region_bottom);
      Fail(&r, kInvalidArgument, reason);
      return r;
    }
  }
  const unsigned char* p = probe.data();
  const unsigned char* g = gallery.data();
  // Needed only when the window is to come from the templates; an explicit 0 skips this check and
  // is accepted. Byte 5 is read as signed, so 0xF6 counts as -10. Byte 4 is half the uncertainty:
  // a stored 5 is reported as 10 degrees.
  if (facts.searches_rotation && o.max_rotation < 0) {
    const core::RotationWindow w = core::SearchWindow(static_cast<signed char>(p[5]), static_cast<signed char>(g[5]),
                                                      -1, p[4], g[4]);
    if (w.w == 0) {
      std::snprintf(reason, sizeof reason,
                    "the templates' rotation uncertainties (%d and %d degrees) let one rotation only be tried; "
                    "set MatchOptions::max_rotation (0 for exactly that)",
                    2 * p[4], 2 * g[4]);
      Fail(&r, kInvalidArgument, reason);
      return r;
    }
  }
  if (!impl_) {
    Fail(&r, kOutOfMemory, "out of memory for the matcher");
    return r;
  }
  // Only palm needs the grid, so the other flavors still match when it could not be made.
  if (palm && !impl_->core.hasPalmGrid()) {
    Fail(&r, kOutOfMemory, "out of memory for the palm grid");
    return r;
  }

  const short rotation = static_cast<short>(o.max_rotation);
  // No cap is expressed as SHRT_MAX (32767), a cap of 150 goes through as 150, and a flavor that
  // demands a negative cap gets -1. Flavors without a cap can only arrive here with the option at
  // 0.
  const short cap = row.galleryCap == core::kCapMustBeNegative ? short{-1}
                    : o.max_gallery_minutiae == 0                 ? short{SHRT_MAX}
                                                                  : static_cast<short>(o.max_gallery_minutiae);
  // Built for each flavor but handed over only where the row takes a region. Palm without a region
  // thus gets a record whose first byte is 0, not a null pointer.
  _tagR7QRegionOfInterest region{static_cast<unsigned char>(o.region_enabled ? 1 : 0),
                                 static_cast<unsigned char>(o.region_left), static_cast<unsigned char>(o.region_top),
                                 static_cast<unsigned char>(o.region_right),
                                 static_cast<unsigned char>(o.region_bottom)};
  // Asking for an alignment from a flavor that fills none is no error: the core gets a null
  // pointer and the result has no alignment.
  const bool align = o.want_alignment && facts.fills_alignment;
  R7QMatcherData data;
  if (align) {
    std::memset(&data, 0, sizeof data);
    // Zero is a valid sample index, so the cleared record alone could not show that nothing was
    // scored.
    data.nSampleIndex = -1;  // still -1 after the call: no rotation was scored
  }
  float score = 0.0f;
  int status = 0;
  if (probe.flavor() == Flavor::rot360) {
    score = impl_->core.rot360(p, g, rotation, cap);
  } else {
    status = impl_->core.MatchTemplates(p, g, static_cast<R7Q_6_6::R7Q_FLAVOR>(f), score, rotation, cap,
                                        row.takesRegion ? &region : nullptr, align ? &data : nullptr);
  }
  // The core's code survives only as text in the reason; the caller sees kInternal.
  if (status != 0) {
    std::snprintf(reason, sizeof reason, "the core matcher refused the templates: %s", status_text(status));
    Fail(&r, kInternal, reason);
    return r;
  }
  if (score < 0.0f) {  // the palm grid could not be allocated
    Fail(&r, kOutOfMemory, "out of memory for the palm grid");
    return r;
  }
  r.score = score;
  // The estimate uses the score with both templates' minutia counts and extents. A score of 0
  // gives a rate of 1.0, and the match still counts as successful.
  r.fmr = estimate_fmr(probe.flavor(), score, probe, gallery);
  if (align && data.nSampleIndex >= 0) {
    try {
      Alignment a;
      a.offset_x = data.nOffsetX;
      a.offset_y = data.nOffsetY;
      a.rotation_degrees = data.nRotationDegrees;
      a.sample_index = data.nSampleIndex;
      a.peak_score = data.nPeakScore;
      // The mate list has 256 entries, so for a probe of 300 minutiae only the first 256 can
      // appear among the mates.
      const int n = probe.minutia_count() < kMates ? probe.minutia_count() : kMates;
      for (int i = 0; i < n; ++i) {
        const unsigned short m = data.ausMateIndex[i];
        if (m == kNoMate || m >= gallery.minutia_count()) continue;
        // The probe's source index depends on which rotated sample won, while the gallery is
        // looked up in sample 0. Either one is -1 if its template carries no source indices.
        a.mates.push_back(Mate{i, m, probe.source_index(a.sample_index, i), gallery.source_index(0, m)});
      }
      r.alignment = std::move(a);
    } catch (...) {
      // Score and rate were already set, so Fail takes them back; the alignment needs its own
      // reset.
      Fail(&r, kOutOfMemory, "out of memory for the alignment");
      r.alignment.reset();
    }
  }
  return r;
}

// Each thread builds one matcher on its first call and keeps it until the thread ends, so the
// setup, palm grid included, is not repeated per match.
MatchResult match(const Template& probe, const Template& gallery, const MatchOptions& options) noexcept {
  try {
    thread_local Matcher matcher;
    return matcher.match(probe, gallery, options);
  } catch (...) {
    MatchResult r;
    r.status = kOutOfMemory;
    return r;
  }
}

}  // namespace r7q
