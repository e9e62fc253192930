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

struct FlavorInfo {
  int probeSamples;           // 1, 7, 11 or 40
  RotationSchedule schedule;  // rotations of the probe samples
  int minutiaLimit;           // 250, or 2550 for palm
  int fixedProbeSize;         // GetProbeTemplateSize for n <= 0
  PruneMethod prune;          // pruning method of the conversion plan
  bool standardNbrCode;       // false: screened neighbour code (flavor 3)
  int indexTolerance1;        // direction codes
  int indexTolerance2;
  bool interleaved;           // neighbour area stored interleaved
  bool galleryInProbeLayout;  // flavor 10
};

constexpr int kFlavorCount = 14;

constexpr FlavorInfo kFlavors[kFlavorCount] = {
    /* 0 STRAIGHT            */ {1, kSchedule1, 250, 4480, kPruneQualityCenter, true, 3, 7, false, false},
    /* 1 STRAIGHT_MMX        */ {1, kSchedule1, 250, 4480, kPruneQualityCenter, true, 3, 7, false, false},
    /* 2 7SAMPLE             */ {7, kSchedule7, 250, 31360, kPruneQualityCenter, true, 4, 7, false, false},
    /* 3 11SAMPLE            */
    {11, kSchedule11, 250, 49280, kPruneCenterDistance, false, 3, 7, false, false},
    /* 4 360                 */ {40, kSchedule40, 250, 179200, kPruneQuality, true, 4, 7, false, false},
    /* 5 360_MMX             */ {40, kSchedule40, 250, 179200, kPruneQuality, true, 4, 7, false, false},
    /* 6 11SAMPLE_SELECT     */ {11, kSchedule11, 250, 49280, kPruneQualityCenter, true, 3, 7, false, false},
    /* 7 11SAMPLE_SEL_PAIRS  */ {11, kSchedule11, 250, 49280, kPruneQualityCenter, true, 4, 7, false, false},
    /* 8 11SAMPLE_SEL_1PASS  */ {11, kSchedule11, 250, 49280, kPruneQualityCenter, true, 3, 7, false, false},
    /* 9 LATENT_360          */ {40, kSchedule40, 250, 179200, kPruneQuality, true, 4, 7, false, false},
    /* 10 PALM_360           */ {40, kSchedule40, 2550, 1283200, kPruneQuality, true, 3, 7, false, true},
    /* 11 HYBRID             */ {1, kSchedule1, 250, 4480, kPruneQualityCenter, true, 3, 7, false, false},
    /* 12 INTERLEAVED        */ {1, kSchedule1, 250, 4480, kPruneQuality, true, 3, 3, true, false},
    /* 13 INTERLEAVED_360    */ {40, kSchedule40, 250, 179200, kPruneQuality, true, 3, 3, true, false},
};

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

static_assert(ProbeSampleCapacity(250) == 4480, "P(250)");
static_assert(ProbeSampleCapacity(2550) == 32080, "P(2550)");
static_assert(GallerySampleCapacity(250) == 3040, "G(250)");

}  // namespace detail
}  // namespace R7Q_6_6

#endif
