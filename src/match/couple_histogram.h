// The direction-difference histogram of the pair-consistency stage (the
// couples of the selected pairs binned by the difference of their
// directions): the pads of its lists, the largest bin, and the hand-written
// AVX2 form of the histogram with the steps its tests run alone.
#ifndef R7Q_SRC_MATCH_COUPLE_HISTOGRAM_H
#define R7Q_SRC_MATCH_COUPLE_HISTOGRAM_H

#include <cstdint>
#include <cstring>

#include "match/cpu_features.h"
#include "match/kernels/couple_lanes.h"
#include "match/kernels/lanes.h"
#include "match/manhattan_direction.h"
#include "match/pair_lists.h"

#if R7Q_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace R7Q_6_6 {
namespace detail {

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

#if R7Q_HAVE_AVX2_KERNELS
// Steps of CoupleHistogramAvx2, here so that the tests can run them over
// every value they take: the slot of each difference of two directions, the
// packed direction and the center-bin test.
namespace couple_avx2 {

// Histogram slot (bin + 20) of each difference d = -360..360 of two
// directions (the list holds d, and d + 360 indexes the table), and slot
// 40, which no couple reaches, for the entries that round the list up.
constexpr int kRestSlots = 48;
constexpr int kFillerSlot = 40;
constexpr std::int32_t kFillerDifference = 361;
struct DifferenceSlots {
  std::uint8_t of[722];
  constexpr DifferenceSlots() : of() {
    for (int d = -360; d <= 360; ++d)
      of[d + 360] = static_cast<std::uint8_t>(DirectionDifferenceBin(d, 0) + 20);
    of[kFillerDifference + 360] = kFillerSlot;
  }
};
inline constexpr DifferenceSlots kDifferenceSlots{};

// -45 for the x half of a lane, 45 for the y half: 45 (|y| - |x|) as a
// multiply-add of the halves' absolute values.
constexpr std::int32_t kMinus45Plus45 = static_cast<std::int32_t>(0xFFD3002Du);

// Direction in whole degrees of the vectors v (x << 16 | y in 16-bit
// halves), as ManhattanDirectionDegrees gives it, in the low half of each lane (the
// high half 0); a the halves' absolute values and l = |x| + |y|. As in
// DirectionOf, the quotient +-(|y| - |x|) * 45 / l (negated for x < 0, the
// sign of the lane) is taken in single precision and truncated, 45 or 135
// is added by the sign of x, and the sign of y is applied to the low half
// alone, which also gives 0 for y = 0. A zero vector divides 0 by 0: its
// couple is skipped, and the conversion of the result is defined (it gives
// the integer indefinite, which the sign of y = 0 clears).
R7Q_TARGET_AVX2 inline __m256i PackedDirection(__m256i v, __m256i a, __m256i l) {
  const __m256i num = _mm256_sign_epi32(_mm256_madd_epi16(a, _mm256_set1_epi32(kMinus45Plus45)), v);
  const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(l)));
  const __m256i base = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_set1_epi32(45)),
                                                            _mm256_castsi256_ps(_mm256_set1_epi32(135)),
                                                            _mm256_castsi256_ps(v)));
  return _mm256_sign_epi16(_mm256_add_epi32(q, base), v);
}

// All ones for the differences d (in the low halves, the high halves 0)
// that lie in the center bin: d wrapped into -180..180 lies within -8..8
// when |d| - 9, read as unsigned, is at least 343 (|d| is at most 358 for
// two directions of -179..179, 360 for those of zero vectors).
R7Q_TARGET_AVX2 inline __m256i CenterBinOf(__m256i d) {
  const __m256i off = _mm256_sub_epi32(_mm256_abs_epi16(d), _mm256_set1_epi32(9));
  return _mm256_cmpeq_epi32(_mm256_max_epu32(off, _mm256_set1_epi32(343)), off);
}

}  // namespace couple_avx2
#endif

}  // namespace detail
}  // namespace R7Q_6_6

#endif

