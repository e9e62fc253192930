// The couples of one entry of a pair list with N others, over the lane
// layer, the bodies the couple-histogram kernels are built from: on the
// entries as they are (CoupleGroupLanes: slot and term of each couple) and
// on packed entries (PackedCoupleGroup: center-bin test, difference and
// term, with half the operations for positions and terms). In the lane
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
// Constants of CoupleGroupLanes, lane by lane, read from a table (an empty asm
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

// The couple histogram on packed entries: each position as x << 16 | y
// (so that one subtraction gives both components of a vector and one
// multiply-add its Manhattan length) and each weight as w + (15 << 16) (so
// that the weight sum and 15 - diff share a lane and one multiply-add gives
// both squares). Positions are 10-bit or the spare entries'
// kPadProbePosition, so every half fits 16 bits.
constexpr std::int32_t kPackedWeightLane = 15 << 16;
constexpr std::int32_t kPackedPadPosition = kPadProbePosition << 16 | kPadProbePosition;

// Histogram slot (bin + 20) of each difference d = -360..360 of two
// directions, at d + 360.
struct DifferenceSlotTable {
  std::uint8_t of[721];
  constexpr DifferenceSlotTable() : of() {
    for (int d = -360; d <= 360; ++d) of[d + 360] = static_cast<std::uint8_t>(DirectionDifferenceBin(d, 0) + 20);
  }
};
inline constexpr DifferenceSlotTable kDifferenceSlotTable{};

// Direction in whole degrees of the packed vectors v, as
// ManhattanDirectionDegrees gives it, in the low half of each lane (the
// high half 0); a holds the halves' absolute values and l = |x| + |y|. As
// in DirectionOf: the quotient +-(|y| - |x|) * 45 / l (one multiply-add of
// the halves by -45 and 45, negated for x < 0, the sign of the lane) in
// single precision, truncated, 45 or 135 added by the sign of x, and the
// sign of y applied to the low half alone (which gives 0 for y = 0; the
// sum is 0..180, so the high half stays 0).
template <int N>
R7Q_FORCE_INLINE void PackedDirectionOf(const typename LaneSet<N>::Int& v, const typename LaneSet<N>::Int& a,
                                        const typename LaneSet<N>::Int& l, typename LaneSet<N>::Int& dir) {
  typedef typename LaneSet<N>::Int I;
  typedef typename LaneSet<N>::Float F;
  const I zero = {};
  I m, num;
  MulAddHalves(a, zero + static_cast<std::int32_t>(0xFFD3002Du), m);  // -45 for x, 45 for y
  SignOf(m, v, num);
  const I one = zero + 1;
  const I den = l > one ? l : one;
  const I q = __builtin_convertvector(__builtin_convertvector(num, F) / __builtin_convertvector(den, F), I);
  SignOfHalves(q + 45 + ((v >> 31) & 90), v, dir);
}

// N couples of the packed entry (p0, g0, w0), in every lane, with the N
// packed entries at p, g, w: the difference d of their directions (in the
// low halves, the high halves 0), the term less its constant 324, and
// which are kept in the center bin and which are dropped from the list of
// the others (skipped or in the center bin), all ones or 0.
template <int N>
R7Q_FORCE_INLINE void PackedCoupleGroup(const typename LaneSet<N>::Int& p0, const typename LaneSet<N>::Int& g0,
                                        const typename LaneSet<N>::Int& w0, const std::int32_t* p,
                                        const std::int32_t* g, const std::int32_t* w,
                                        typename LaneSet<N>::Int& d, typename LaneSet<N>::Int& term,
                                        typename LaneSet<N>::Int& center, typename LaneSet<N>::Int& dropped) {
  typedef typename LaneSet<N>::Int I;
  typedef std::uint32_t U __attribute__((vector_size(4 * N)));
  const I zero = {};
  I lanesP, lanesG, lanesW;
  LoadLanesAt(p, lanesP);
  LoadLanesAt(g, lanesG);
  LoadLanesAt(w, lanesW);
  I vp, vg, ap, ag, lp, lg;
  SubHalves(p0, lanesP, vp);
  SubHalves(g0, lanesG, vg);
  AbsOfHalves(vp, ap);
  AbsOfHalves(vg, ag);
  MulAddHalves(ap, zero + 0x00010001, lp);
  MulAddHalves(ag, zero + 0x00010001, lg);
  I dirP, dirG;
  PackedDirectionOf<N>(vp, ap, lp, dirP);
  PackedDirectionOf<N>(vg, ag, lg, dirG);
  SubHalves(dirP, dirG, d);
  // d wrapped into -180..180 lies within -8..8 when |d| - 9, read as
  // unsigned, is at least 343 (|d| is at most 358 for two directions of
  // -179..179, 360 for those of zero vectors).
  I ad;
  AbsOfHalves(d, ad);
  const I inCenter = reinterpret_cast<U>(ad - 9) >= 343u;
  // Skipped: a zero length, or diff > 5 with 30 diff > lp + lg (one test
  // against the larger of lp + lg and 179, since 30 diff is a multiple of
  // 30).
  I diff;
  AbsOf(lp - lg, diff);
  const I sum = lp + lg, bound = zero + 179;
  const I shorter = lp < lg ? lp : lg;
  I diff30;
  MulAddHalves(diff, zero + 30, diff30);
  const I skip = (shorter == zero) | (diff30 > (sum > bound ? sum : bound));
  // (w0 + w) + (15 - diff) << 16, squared half by half and summed.
  const I pair = w0 + lanesW - (diff << 16);
  MulAddHalves(pair, pair, term);
  center = inCenter & ~skip;
  dropped = inCenter | skip;
}

}  // namespace R7Q_LANES_TARGET
}  // namespace detail
}  // namespace R7Q_6_6

#endif
