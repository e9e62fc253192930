// The couples of one entry of a pair list with N others, over the lane
// layer: the body every couple-histogram kernel is built from. In the lane
// layer's per-target namespace, so that each kernel compiles it for its own
// instruction set.
#ifndef R7Q_SRC_MATCH_KERNELS_COUPLE_LANES_H
#define R7Q_SRC_MATCH_KERNELS_COUPLE_LANES_H

#include <cstdint>

#include "match/kernels/lanes.h"
#include "match/manhattan_direction.h"
#include "match/pair_lists.h"

namespace R7Q_6_6 {
namespace detail {
inline namespace R7Q_LANES_TARGET {

// For the couples of entry 0 (its values broadcast into every lane) with the
// N entries of the arrays from b on: the histogram slot (bin + 20, or 40 for
// a couple that is skipped) and the term (weight sum)^2 + (15 - diff)^2 +
// 324. Positions are 10-bit (or the spare entries' kPadProbePosition), so
// every intermediate fits 32 bits; the arrays are read for all N lanes. The
// squares are exact single-precision products.
// Constants of CoupleGroup, lane by lane, read from a table (an empty asm
// that hid the table's address from the compiler was measured to make no
// difference, bench_stages and bench_match_real, and was removed).
enum CoupleConstant { kMinus180, kTwenty, kForty, k360, kCoupleConstants };
template <int N>
struct CoupleConstantTable {
  alignas(32) std::int32_t lanes[kCoupleConstants][N];
  constexpr CoupleConstantTable() : lanes() {
    const std::int32_t values[kCoupleConstants] = {-180, 20, kSkippedSlot, 360};
    for (int c = 0; c < kCoupleConstants; ++c)
      for (int l = 0; l < N; ++l) lanes[c][l] = values[c];
  }
};
template <int N>
inline constexpr CoupleConstantTable<N> kCoupleConstantTable{};
template <int N>
R7Q_FORCE_INLINE void CoupleConstantAt(CoupleConstant c, typename LaneSet<N>::Int& v) {
  LoadLanesAt(&kCoupleConstantTable<N>.lanes[0][0] + c * N, v);
}

template <int N>
R7Q_FORCE_INLINE void CoupleGroupLanes(const typename LaneSet<N>::Int& px0, const typename LaneSet<N>::Int& py0,
                                       const typename LaneSet<N>::Int& gx0, const typename LaneSet<N>::Int& gy0,
                                       const typename LaneSet<N>::Int& w0, const std::int32_t* px,
                                       const std::int32_t* py, const std::int32_t* gx, const std::int32_t* gy,
                                       const std::int32_t* w, typename LaneSet<N>::Int& slotOut,
                                       typename LaneSet<N>::Int& termOut) {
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
  slotOut = skip ? forty : s;
  // The term of a couple that is kept is below 2^24 and so exact in single
  // precision.
  const F ws = __builtin_convertvector(w0 + laneW, F);
  const F r = __builtin_convertvector(15 - diff, F);
  termOut = __builtin_convertvector(ws * ws + r * r, I) + 324;
}

// The same with the slots and terms stored at slot and term.
template <int N>
R7Q_FORCE_INLINE void CoupleGroup(const typename LaneSet<N>::Int& px0, const typename LaneSet<N>::Int& py0,
                                  const typename LaneSet<N>::Int& gx0, const typename LaneSet<N>::Int& gy0,
                                  const typename LaneSet<N>::Int& w0, const std::int32_t* px,
                                  const std::int32_t* py, const std::int32_t* gx, const std::int32_t* gy,
                                  const std::int32_t* w, std::int32_t* slot, std::int32_t* term) {
  typename LaneSet<N>::Int s, t;
  CoupleGroupLanes<N>(px0, py0, gx0, gy0, w0, px, py, gx, gy, w, s, t);
  StoreLanesAt(slot, s);
  StoreLanesAt(term, t);
}

}  // namespace R7Q_LANES_TARGET
}  // namespace detail
}  // namespace R7Q_6_6

#endif
