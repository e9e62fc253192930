// Per-flavor facts in one table: every size function, the conversion plan,
// the dispatcher and the dump read their flavor's row from here.
#ifndef R7Q_SRC_FORMAT_FLAVORS_H
#define R7Q_SRC_FORMAT_FLAVORS_H

#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {

// Minutia pruning methods (the converter's MNT_PRUNE_METHODS values).
enum PruneMethod : int {
  kPruneCenterDistance = 0,
  kPruneQuality = 1,
  kPruneQualityCenter = 2,
  kPruneUniform = 3
};

enum RotationSchedule : int { kSchedule1 = 0, kSchedule7 = 1, kSchedule11 = 2, kSchedule40 = 3 };

// The protected matcher MatchTemplates calls for a flavor.
enum MatcherEntry : int {
  kMatchStraight = 0,              // MatchStraight
  kMatchStraightMMX = 1,           // MatchStraightMMX
  kMatch7SampleMMX = 2,            // Match7SampleMMX
  kMatch11SampleR7QX = 3,          // Match11SampleR7QX
  kMatch360 = 4,                   // Match360
  kMatch360MMX = 5,                // Match360MMX
  kMatchTemplatesMMXPlusPairs = 6, // MatchTemplatesMMXPlusPairs
  kLatentMatch360 = 7,             // LatentMatch360
  kMatchPalm360 = 8,               // MatchPalm360
  kHybridMatchTemplates = 9,       // HybridMatchTemplates(probe, gallery, 0, 30, 1, cap)
  kInterleavedMatcher = 10,        // InterleavedMatcher
  kInterleaved360Matcher = 11,     // Interleaved360Matcher
  kMatcherEntryCount = 12
};

// Which probe bytes the matcher receives: the whole probe template, or the
// sample Select11SampleProbeRot picks from the two rotation offsets.
enum ProbeArgument : int { kWholeProbe = 0, kSelectedSample = 1 };

// The bTwoPass argument of the straight matchers; the other matchers take none.
enum PassArgument : int { kNoPassArgument = 0, kTwoPass = 1, kOnePass = 2 };

// What sMaxGalleryMinutiae means for a flavor: a cap on the gallery minutiae
// taken into account, passed but not read (hybrid), or not a cap at all and
// refused with -207 unless negative (palm).
enum GalleryCapRule : int { kCapApplies = 0, kCapIgnored = 1, kCapMustBeNegative = 2 };

// Minutia limits of finger and palm templates.
constexpr int kFingerMinutiaLimit = 250;
constexpr int kPalmMinutiaLimit = 2550;

struct FlavorInfo {
  int probeSamples;           // 1, 7, 11 or 40
  RotationSchedule schedule;  // rotations of the probe samples
  int minutiaLimit;           // kFingerMinutiaLimit, or kPalmMinutiaLimit for palm
  int fixedProbeSize;         // GetProbeTemplateSize for n <= 0
  PruneMethod prune;          // pruning method of the conversion plan
  bool standardNbrCode;       // false: screened neighbour code (flavor 3)
  int indexTolerance1;        // direction codes
  int indexTolerance2;
  bool interleaved;           // neighbour area stored interleaved
  bool galleryInProbeLayout;  // flavor 10
  // The dispatcher's call: the matcher, its probe argument, its bTwoPass
  // argument, the gallery-cap rule, and whether the region of interest and
  // the matcher data are passed on (null otherwise).
  MatcherEntry matcher;
  ProbeArgument probeArgument;
  PassArgument pass;
  GalleryCapRule galleryCap;
  bool takesRegion;
  bool takesData;
};

constexpr int kFlavorCount = 14;

// clang-format off
constexpr FlavorInfo kFlavors[kFlavorCount] = {
    /* 0 STRAIGHT            */ {1, kSchedule1, kFingerMinutiaLimit, 4480, kPruneQualityCenter, true, 3, 7, false, false,
                                 kMatchStraight, kWholeProbe, kTwoPass, kCapApplies, false, false},
    /* 1 STRAIGHT_MMX        */ {1, kSchedule1, kFingerMinutiaLimit, 4480, kPruneQualityCenter, true, 3, 7, false, false,
                                 kMatchStraightMMX, kWholeProbe, kTwoPass, kCapApplies, false, false},
    /* 2 7SAMPLE             */ {7, kSchedule7, kFingerMinutiaLimit, 31360, kPruneQualityCenter, true, 4, 7, false, false,
                                 kMatch7SampleMMX, kWholeProbe, kNoPassArgument, kCapApplies, false, false},
    /* 3 11SAMPLE            */ {11, kSchedule11, kFingerMinutiaLimit, 49280, kPruneCenterDistance, false, 3, 7, false, false,
                                 kMatch11SampleR7QX, kWholeProbe, kNoPassArgument, kCapApplies, false, false},
    /* 4 360                 */ {40, kSchedule40, kFingerMinutiaLimit, 179200, kPruneQuality, true, 4, 7, false, false,
                                 kMatch360, kWholeProbe, kNoPassArgument, kCapApplies, false, false},
    /* 5 360_MMX             */ {40, kSchedule40, kFingerMinutiaLimit, 179200, kPruneQuality, true, 4, 7, false, false,
                                 kMatch360MMX, kWholeProbe, kNoPassArgument, kCapApplies, false, false},
    /* 6 11SAMPLE_SELECT     */ {11, kSchedule11, kFingerMinutiaLimit, 49280, kPruneQualityCenter, true, 3, 7, false, false,
                                 kMatchStraightMMX, kSelectedSample, kTwoPass, kCapApplies, false, false},
    /* 7 11SAMPLE_SEL_PAIRS  */ {11, kSchedule11, kFingerMinutiaLimit, 49280, kPruneQualityCenter, true, 4, 7, false, false,
                                 kMatchTemplatesMMXPlusPairs, kSelectedSample, kNoPassArgument, kCapApplies, false, false},
    /* 8 11SAMPLE_SEL_1PASS  */ {11, kSchedule11, kFingerMinutiaLimit, 49280, kPruneQualityCenter, true, 3, 7, false, false,
                                 kMatchStraightMMX, kSelectedSample, kOnePass, kCapApplies, false, false},
    /* 9 LATENT_360          */ {40, kSchedule40, kFingerMinutiaLimit, 179200, kPruneQuality, true, 4, 7, false, false,
                                 kLatentMatch360, kWholeProbe, kNoPassArgument, kCapApplies, false, true},
    /* 10 PALM_360           */ {40, kSchedule40, kPalmMinutiaLimit, 1283200, kPruneQuality, true, 3, 7, false, true,
                                 kMatchPalm360, kWholeProbe, kNoPassArgument, kCapMustBeNegative, true, true},
    /* 11 HYBRID             */ {1, kSchedule1, kFingerMinutiaLimit, 4480, kPruneQualityCenter, true, 3, 7, false, false,
                                 kHybridMatchTemplates, kWholeProbe, kNoPassArgument, kCapIgnored, false, false},
    /* 12 INTERLEAVED        */ {1, kSchedule1, kFingerMinutiaLimit, 4480, kPruneQuality, true, 3, 3, true, false,
                                 kInterleavedMatcher, kWholeProbe, kNoPassArgument, kCapApplies, false, false},
    /* 13 INTERLEAVED_360    */ {40, kSchedule40, kFingerMinutiaLimit, 179200, kPruneQuality, true, 3, 3, true, false,
                                 kInterleaved360Matcher, kWholeProbe, kNoPassArgument, kCapApplies, false, true},
};
// clang-format on

constexpr bool IsMatchingFlavor(int f) { return f >= 0 && f < kFlavorCount; }
inline const FlavorInfo& Flavor(int f) { return kFlavors[f]; }

// Rotation in degrees of probe sample s under a schedule.
constexpr int SampleRotationDegrees(RotationSchedule schedule, int s) {
  return schedule == kSchedule7    ? 9 * s - 27
         : schedule == kSchedule11 ? (s <= 5 ? 9 * s : 9 * s + 261)
         : schedule == kSchedule40 ? 9 * s
                                   : 0;
}

// Capacity of one sample of n >= 1 minutiae.
constexpr int ProbeSampleCapacity(int n) { return ((12 * n + 1479) & ~15) + 16; }
constexpr int GallerySampleCapacity(int n) { return ((12 * n + 39) & ~15) + 16; }

static_assert(ProbeSampleCapacity(kFingerMinutiaLimit) == 4480, "P(250)");
static_assert(ProbeSampleCapacity(kPalmMinutiaLimit) == 32080, "P(2550)");
static_assert(GallerySampleCapacity(kFingerMinutiaLimit) == 3040, "G(250)");

// The fixed probe size of every row is its samples at the row's limit.
constexpr bool FixedProbeSizesFollowTheLimits() {
  for (const FlavorInfo& f : kFlavors)
    if (f.fixedProbeSize != f.probeSamples * ProbeSampleCapacity(f.minutiaLimit)) return false;
  return true;
}
static_assert(FixedProbeSizesFollowTheLimits(), "fixedProbeSize = probeSamples * P(minutiaLimit)");

}  // namespace detail
}  // namespace R7Q_6_6

#endif
