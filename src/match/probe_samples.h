// Samples of multi-sample probe templates (7 or 11 samples laid back to
// back) and the choice of an 11-sample probe sample from a rotation step.
#ifndef R7Q_SRC_MATCH_PROBE_SAMPLES_H
#define R7Q_SRC_MATCH_PROBE_SAMPLES_H

#include "format/sample.h"

namespace R7Q_6_6 {
namespace detail {

// Size Z of every sample of a multi-sample probe, from the header of sample
// 0: sample s starts at s * Z.
inline int ProbeSampleStride(const unsigned char* probe) {
  return ProbeSampleSize(ReadU16(probe + 2), probe[15]);
}

// True when the sample at s * Z, as its own header describes it, lies inside
// its slot of Z bytes. The samples of a converted probe all have the size of
// sample 0; a sample whose header claims more is not read.
inline bool SampleFitsSlot(const unsigned char* sample, int stride) {
  return ProbeSampleSize(ReadU16(sample + 2), sample[15]) <= stride;
}

// The sample of an 11-sample probe that stands for rotation step k of the
// 40-step circle (0..39, 9 degrees each). Steps 0..5 are samples 0..5 and
// steps 35..39 samples 6..10. Steps 6..34 (+54 to +306 degrees) have no
// sample of their own; the nearest existing rotation is taken: +45 degrees
// (sample 5) for steps 6..20 and -45 degrees (sample 6) for steps 21..34.
constexpr int ElevenSampleForStep(int k) {
  return k <= 5 ? (k < 0 ? 0 : k) : k <= 20 ? 5 : k <= 34 ? 6 : k <= 39 ? k - 29 : 0;
}

// The rotation step (0..39) from the difference of the two templates'
// cRotOffset fields (signed bytes in units of 2 degrees): D = 2 * (probe -
// gallery), rounded to whole 9-degree steps by moving 4.5 degrees towards
// zero, clamped to -5..39, and negative steps taken modulo 40.
inline int RotationStepFromOffsets(const unsigned char* probe, const unsigned char* gallery) {
  const int d = 2 * (static_cast<signed char>(probe[5]) - static_cast<signed char>(gallery[5]));
  double x = d / 9.0;
  if (d > 0)
    x -= 0.5;
  else
    x += 0.5;
  int k = static_cast<int>(x);
  if (k < -5) k = -5;
  if (k > 39) k = 39;
  if (k < 0) k += 40;
  return k;
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
