// The direction-difference histogram of the pair-consistency stage (the
// couples of the selected pairs binned by the difference of their
// directions): the pads of its lists, the largest bin, and the hand-written
// AVX2 form of the histogram.
#ifndef R7Q_SRC_MATCH_COUPLE_HISTOGRAM_H
#define R7Q_SRC_MATCH_COUPLE_HISTOGRAM_H

#include <cstdint>
#include <cstring>

#include "match/cpu_features.h"
#include "match/kernels/couple_lanes.h"
#include "match/kernels/lanes.h"
#include "match/manhattan_direction.h"
#include "match/pair_lists.h"

namespace R7Q_6_6 {
namespace detail {

inline Lanes DirectionLanes(Lanes x, Lanes y, Lanes ax, Lanes ay, Lanes l) {
  Lanes d;
  DirectionOf<Lanes, FloatLanes>(x, y, ax, ay, l, d);
  return d;
}

// The eight-lane direction of the AVX2 kernels, for vectors of 10-bit
// coordinate differences (call only when CpuHasAvx2()).
R7Q_TARGET_AVX2 void DirectionLanesAvx2(const std::int32_t* x, const std::int32_t* y, std::int32_t* dir);

inline void SetCouplePads(std::int32_t* w, std::int32_t* px, std::int32_t* py, std::int32_t* gx,
                          std::int32_t* gy, int k) {
  for (int pad = k; pad < k + kLanePad; ++pad) {
    w[pad] = gx[pad] = gy[pad] = 0;
    px[pad] = py[pad] = kPadProbePosition;
  }
}

// The largest sum read as a signed value, searched from -1 upwards in bin
// order, and its count: the first bin of the largest sum when that sum is
// above -1, else -1 and a count of 0. The largest sum four bins at a time,
// then the first bin holding it.
inline void LargestBin(const CoupleSums& sums, std::int32_t& tMax, int& kMax) {
  const std::int32_t* t = reinterpret_cast<const std::int32_t*>(sums.T);
  Lanes top;
  LoadLanesAt(t, top);
  for (int bin = 4; bin < 40; bin += 4) {
    Lanes v;
    LoadLanesAt(t + bin, v);
    top = v > top ? v : top;
  }
  std::int32_t largest = top[0];
  for (int l = 1; l < 4; ++l) largest = top[l] > largest ? top[l] : largest;
  tMax = -1;
  kMax = 0;
  if (largest <= -1) return;
  const Lanes wanted = Lanes{} + largest;
  for (int bin = 0;; bin += 4) {
    Lanes v;
    LoadLanesAt(t + bin, v);
    const unsigned at = LaneMask(v == wanted);
    if (at != 0) {
      tMax = largest;
      kMax = sums.K[bin + __builtin_ctz(at)];
      return;
    }
  }
}

// The histogram: the generic body (kernels/pair_stage.inl; baseline:: and
// avx2:: in kernels/generic.h), called through the dispatch record's
// coupleHistogram. CoupleHistogramAvx2 is the hand-written AVX2 form (call
// only when CpuHasAvx2()), with the same sums: it packs each position into
// one lane (16 bits each way), sums the couples of the center bin in vector
// lanes and lists the other kept couples for a histogram added after the
// rows; the last couples of two rows share a group.
R7Q_TARGET_AVX2 void CoupleHistogramAvx2(const CoupleList& list, CoupleSums& sums);

// Two steps of the AVX2 histogram, eight lanes at a time, for the tests:
// the direction of vectors of 10-bit coordinate differences in their packed
// form, and, for differences d = -360..360 of two directions, whether the
// couple lies in the center bin (all ones or 0) and the slot the listed
// couples are added to (call only when CpuHasAvx2()).
R7Q_TARGET_AVX2 void PackedDirectionLanesAvx2(const std::int32_t* x, const std::int32_t* y,
                                              std::int32_t* dir);
R7Q_TARGET_AVX2 void DifferenceSlotLanesAvx2(const std::int32_t* d, std::int32_t* center, std::int32_t* slot);

}  // namespace detail
}  // namespace R7Q_6_6

#endif

