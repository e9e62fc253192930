// The pair sum of a mate-pair selection list, N pairs at a time over the
// lane layer: the body every PairListValue kernel is built from.
#ifndef R7Q_SRC_MATCH_KERNELS_PAIR_LIST_LANES_H
#define R7Q_SRC_MATCH_KERNELS_PAIR_LIST_LANES_H

#include <climits>
#include <cstdint>
#include <cstring>

#include "match/kernels/lanes.h"
#include "match/manhattan_direction.h"

namespace R7Q_6_6 {
namespace detail {
inline namespace R7Q_LANES_TARGET {

// Clamps a 64-bit result into the int range.
R7Q_FORCE_INLINE constexpr int SaturateToInt(long long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// 4*Q / m + 2*P of a selection list with the pairs (j, k .. k + N - 1) worked
// out N at a time, the tests as lane masks (32-bit or 16-bit entries; the
// arrays are read N - 1 entries past count). Positions are 10-bit, so the
// directions divide exactly in single precision (DirectionOf). A kept pair
// has diff at most 136 (30 * diff <= dA + dB <= 4092), so its score is at
// most 121^2 + 18^2 + 136^2 = 33461 and a row's lane sums of at most 638 of
// them stay far inside 32 bits; they are widened to 64 bits per row. The
// squares are integer products with kAvx2 (one instruction there) and exact
// single-precision ones otherwise (SquareOfSmall). Always inlined, so that
// each kernel compiles it for its own instruction set.
//
// kWideVotes takes votes of 1 to 32767 (the 16-bit best votes of the
// interleaved 360 matcher reach about 16,000): (vote1 + vote2)^2 is then an
// unsigned 32-bit product (at most 65534^2 < 2^32), the pair's whole score
// at most 65534^2 + 33461 < 2^32 still, and each kept score is widened to
// 64 bits before it is summed.
template <int N, class T>
struct PairListLanes {
  typedef std::int64_t Wide __attribute__((vector_size(8 * N)));
  typedef T Narrow __attribute__((vector_size(sizeof(T) * N)));
  typedef std::uint32_t Unsigned __attribute__((vector_size(4 * N)));      // the wide-vote scores
  typedef std::uint64_t UnsignedWide __attribute__((vector_size(8 * N)));  // and their sums
};

// N list entries from p on, widened to 32-bit lanes.
template <int N, class T>
R7Q_FORCE_INLINE void LoadListLanes(const T* p, typename LaneSet<N>::Int& out) {
  typename PairListLanes<N, T>::Narrow v;
  std::memcpy(&v, p, sizeof v);
  out = __builtin_convertvector(v, typename LaneSet<N>::Int);
}

template <int N, class T, bool kWideVotes = false>
R7Q_FORCE_INLINE int PairListValueLanes(const T* xa, const T* ya, const T* xb, const T* yb, const T* vt,
                                        int count, int m) {
  typedef typename LaneSet<N>::Int I;
  typedef typename LaneSet<N>::Float F;
  typedef typename PairListLanes<N, T>::Wide Wide;
  I lane;
  for (int l = 0; l < N; ++l) lane[l] = l;
  Wide qAll = {};
  I pAll = {};  // minus the number of kept pairs
  typedef typename PairListLanes<N, T>::Unsigned U;
  typedef typename PairListLanes<N, T>::UnsignedWide UWide;
  for (int j = 0; j + 1 < count; ++j) {
    const I xj = I{} + xa[j], yj = I{} + ya[j], uj = I{} + xb[j], wj = I{} + yb[j], vj = I{} + vt[j];
    I qRow = {}, pRow = {};
    UWide qWideRow = {};
    for (int k = j + 1; k < count; k += N) {
      I lxa, lya, lxb, lyb, lvt;
      LoadListLanes<N>(xa + k, lxa);
      LoadListLanes<N>(ya + k, lya);
      LoadListLanes<N>(xb + k, lxb);
      LoadListLanes<N>(yb + k, lyb);
      LoadListLanes<N>(vt + k, lvt);
      const I dxA = xj - lxa, dyA = yj - lya, dxB = uj - lxb, dyB = wj - lyb;
      I adxA, adyA, adxB, adyB;
      AbsOf(dxA, adxA);
      AbsOf(dyA, adyA);
      AbsOf(dxB, adxB);
      AbsOf(dyB, adyB);
      const I dA = adxA + adyA, dB = adxB + adyB;
      I diff;
      AbsOf(dA - dB, diff);
      // dA >= 1, dB >= 1, and not (diff > 5 and 30 * diff > dA + dB).
      const I far = (diff > 5) & (((diff << 5) - (diff << 1)) > dA + dB);
      I dirA, dirB;
      DirectionOf<I, F>(dxA, dyA, adxA, adyA, dA, dirA);
      DirectionOf<I, F>(dxB, dyB, adxB, adyB, dB, dirB);
      I delta = dirA - dirB;
      delta = delta > 180 ? 360 - delta : delta;
      delta += (delta < -180) & 360;
      I absDelta;
      AbsOf(delta, absDelta);
      const I ok = (dA > 0) & (dB > 0) & ~far & (lane + k < count) & (absDelta < 13);
      I s1, s2;
      SquareOfSmall(15 - diff, s1);
      SquareOfSmall(18 - absDelta, s2);
      if constexpr (kWideVotes) {
        const U votes = reinterpret_cast<U>(vj + lvt);
        const U score = (reinterpret_cast<U>(s1 + s2) + votes * votes) & reinterpret_cast<U>(ok);
        qWideRow += __builtin_convertvector(score, UWide);
      } else {
        I s3;
        SquareOfSmall(vj + lvt, s3);
        const I score = s1 + s2 + s3;
        qRow += score & ok;
      }
      pRow += ok;
    }
    if constexpr (kWideVotes)
      qAll += reinterpret_cast<Wide>(qWideRow);
    else
      qAll += __builtin_convertvector(qRow, Wide);
    pAll -= pRow;
  }
  long long q = 0, p = 0;
  for (int l = 0; l < N; ++l) q += qAll[l], p += pAll[l];
  return SaturateToInt(4 * q / m + 2 * p);
}

}  // namespace R7Q_LANES_TARGET
}  // namespace detail
}  // namespace R7Q_6_6

#endif
