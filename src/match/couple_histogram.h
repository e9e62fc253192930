// The direction-difference histogram of the pair-consistency stage (the
// couples of the selected pairs binned by the difference of their
// directions), in a four-lane form and an eight-lane form for AVX2.
#ifndef R7Q_SRC_MATCH_COUPLE_HISTOGRAM_H
#define R7Q_SRC_MATCH_COUPLE_HISTOGRAM_H

#include <cstdint>
#include <cstring>

#include "match/cpu_features.h"
#include "match/kernels/lanes.h"
#include "match/manhattan_direction.h"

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

// Room for the lanes past the last entry of a list of kMaxSelectable: one
// group of the widest kernel. The spare entries hold a probe position far
// outside the 10-bit range and a gallery position of 0 (SetCouplePads): a
// couple of a real entry with a spare one has a probe vector at least 6146
// long and a gallery vector at most 2046 long, so the length rule skips it,
// and the kernels need no mask for the lanes past the end of a list.
constexpr int kLanePad = 8;
constexpr std::int32_t kPadProbePosition = 4096;

inline void SetCouplePads(std::int32_t* w, std::int32_t* px, std::int32_t* py, std::int32_t* gx,
                          std::int32_t* gy, int k) {
  for (int pad = k; pad < k + kLanePad; ++pad) {
    w[pad] = gx[pad] = gy[pad] = 0;
    px[pad] = py[pad] = kPadProbePosition;
  }
}

// Histogram slot of a skipped couple, past the 40 bins.
constexpr int kSkippedSlot = 40;

// For the couples of entry 0 (its values broadcast into every lane) with the
// N entries of the arrays from b on: the histogram slot (bin + 20, or 40 for
// a couple that is skipped) and the term (weight sum)^2 + (15 - diff)^2 +
// 324. Positions are 10-bit (or the spare entries' kPadProbePosition), so
// every intermediate fits 32 bits; the arrays are read for all N lanes. The
// squares are exact single-precision products.
// Constants of CoupleGroup read from memory through a pointer the compiler
// cannot see through: it then keeps them in registers or reads them where
// they are used, instead of building them again for every row of couples.
enum CoupleConstant { kMinus180, kTwenty, kForty, k360, kCountAt40, kCoupleConstants };
template <int N>
struct CoupleConstantTable {
  alignas(32) std::int32_t lanes[kCoupleConstants][N];
  constexpr CoupleConstantTable() : lanes() {
    // kCountAt40: 1 in the high half of a 64-bit sum (bit 40).
    const std::int32_t values[kCoupleConstants] = {-180, 20, kSkippedSlot, 360, 256};
    for (int c = 0; c < kCoupleConstants; ++c)
      for (int l = 0; l < N; ++l) lanes[c][l] = values[c];
  }
};
template <int N>
inline constexpr CoupleConstantTable<N> kCoupleConstantTable{};
template <int N>
R7Q_FORCE_INLINE void CoupleConstantAt(CoupleConstant c, typename LaneSet<N>::Int& v) {
  const std::int32_t* p = &kCoupleConstantTable<N>.lanes[0][0];
  asm("" : "+r"(p));
  LoadLanesAt(p + c * N, v);
}

template <int N>
R7Q_FORCE_INLINE void CoupleGroup(const typename LaneSet<N>::Int& px0, const typename LaneSet<N>::Int& py0,
                                  const typename LaneSet<N>::Int& gx0, const typename LaneSet<N>::Int& gy0,
                                  const typename LaneSet<N>::Int& w0, const std::int32_t* px,
                                  const std::int32_t* py, const std::int32_t* gx, const std::int32_t* gy,
                                  const std::int32_t* w, std::int32_t* slot, std::int32_t* term) {
  typedef typename LaneSet<N>::Int I;
  typedef typename LaneSet<N>::Float F;
  const I zero = {};
  I lanePx, lanePy, laneGx, laneGy, laneW;
  LoadLanesAt(px, lanePx);
  LoadLanesAt(py, lanePy);
  LoadLanesAt(gx, laneGx);
  LoadLanesAt(gy, laneGy);
  LoadLanesAt(w, laneW);
  const I vx = px0 - lanePx, vy = py0 - lanePy;
  I avx, avy;
  AbsOf(vx, avx);
  AbsOf(vy, avy);
  const I lp = avx + avy;
  const I ux = gx0 - laneGx, uy = gy0 - laneGy;
  I aux, auy;
  AbsOf(ux, aux);
  AbsOf(uy, auy);
  const I lg = aux + auy;
  I diff;
  AbsOf(lp - lg, diff);
  // A zero length, or diff > 5 with 30 diff > lp + lg: as 30 diff is a
  // multiple of 30, diff > 5 is 30 diff > 179, and the two tests are one
  // against the larger bound.
  const I shorter = lp < lg ? lp : lg;
  const I sum = lp + lg, bound = zero + 179;
  const I skip = (shorter == zero) | (diff * 30 > (sum > bound ? sum : bound));
  I dirP, dirG;
  DirectionOf<I, F>(vx, vy, avx, avy, lp, dirP);
  DirectionOf<I, F>(ux, uy, aux, auy, lg, dirG);
  I d = dirP - dirG;
  // Into -180..179: a difference of 180 shares its bin with -180, so both
  // ends are wrapped the same way.
  I minus180, twenty, forty, full;
  CoupleConstantAt<N>(kMinus180, minus180);
  CoupleConstantAt<N>(kTwenty, twenty);
  CoupleConstantAt<N>(kForty, forty);
  CoupleConstantAt<N>(k360, full);
  d -= (d > 179) & full;
  d += (d < minus180) & full;
  // d / 9 truncated, as d times the single-precision 1 / 9 truncated: that
  // factor lies above 1 / 9 by less than 2^-27, so for |d| <= 180 a
  // multiple of 9 gives at least its whole quotient (which is
  // representable, so rounding keeps it) and any other d stays more than
  // 1 / 9 - 180 * 2^-27 below the next whole number.
  const I s = __builtin_convertvector(__builtin_convertvector(d, F) * (1.0f / 9.0f), I) + twenty;
  StoreLanesAt(slot, skip ? forty : s);
  // The term of a couple that is kept is below 2^24 and so exact in single
  // precision.
  const F ws = __builtin_convertvector(w0 + laneW, F);
  const F r = __builtin_convertvector(15 - diff, F);
  StoreLanesAt(term, __builtin_convertvector(ws * ws + r * r, I) + 324);
}

// CoupleGroup over the n entries of the arrays, four lanes at a time; the
// arrays are read up to 3 entries past n (the caller's arrays have kLanePad
// spare entries) and slot and term written as far, with values of no meaning
// past n.
inline void CoupleBins(std::int32_t px0, std::int32_t py0, std::int32_t gx0, std::int32_t gy0,
                       std::int32_t w0, const std::int32_t* px, const std::int32_t* py,
                       const std::int32_t* gx, const std::int32_t* gy, const std::int32_t* w, int n,
                       std::int32_t* slot, std::int32_t* term) {
  const Lanes zero = {};
  const Lanes vpx0 = zero + px0, vpy0 = zero + py0, vgx0 = zero + gx0, vgy0 = zero + gy0, vw0 = zero + w0;
  for (int b = 0; b < n; b += 4)
    CoupleGroup<4>(vpx0, vpy0, vgx0, vgy0, vw0, px + b, py + b, gx + b, gy + b, w + b, slot + b, term + b);
}

// The selected pairs of the pair-consistency stage, one array per value,
// each with the kLanePad spare entries of SetCouplePads past the k in use.
// Weights are pair weights (0..66), so that a kept couple's term stays
// below 2^15; positions are 10-bit.
struct CoupleList {
  const std::int32_t* w;
  const std::int32_t* px;
  const std::int32_t* py;
  const std::int32_t* gx;
  const std::int32_t* gy;
  int k;
};

// Term sums (modulo 2^32) and couple counts of the 40 direction bins over
// every couple a < b of the list.
struct CoupleSums {
  std::uint32_t T[40];
  std::int32_t K[40];
};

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

// The histogram with four-lane groups (baseline) and with eight-lane groups
// (AVX2; call only when CpuHasAvx2()). Both give the same sums. The AVX2
// kernel packs each position into one lane (16 bits each way), sums the
// couples of the center bin in vector lanes and lists the other kept
// couples for a histogram added after the rows; the last couples of two
// rows share a group.
void CoupleHistogram(const CoupleList& list, CoupleSums& sums);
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

