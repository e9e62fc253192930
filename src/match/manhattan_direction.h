// The Manhattan direction of a vector between two minutiae, in whole
// degrees, and the binning of direction differences: the rule of the
// pair-consistency stage, and its lane form (DirectionOf) for the kernels.
#ifndef R7Q_SRC_MATCH_MANHATTAN_DIRECTION_H
#define R7Q_SRC_MATCH_MANHATTAN_DIRECTION_H

#include <cstdint>

#include "match/kernels/lanes.h"

namespace R7Q_6_6 {
namespace detail {


// Quotients n / d for 0 <= n <= 46035 (= 1023 * 45) and 1 <= d <= 2046 (the
// Manhattan length of a vector of 10-bit coordinates) by multiplication with
// ceil(2^32 / d): the error of the product stays below n / 2^32, far below the
// 1 / d that separates n / d from the next integer, so the quotient is exact.
constexpr int kMaxDivisor = 2046;

struct Reciprocals {
  std::uint64_t m[kMaxDivisor + 1];
  constexpr Reciprocals() : m() {
    for (int d = 1; d <= kMaxDivisor; ++d) m[d] = ((std::uint64_t{1} << 32) + d - 1) / d;
  }
};

inline constexpr Reciprocals kReciprocals{};

// n / d truncated toward zero, for |n| <= 46035 and 1 <= d; divisors beyond
// the table divide directly.
inline int DivideSmall(int n, int d) {
  if (d > kMaxDivisor) return n / d;
  const std::uint64_t an = static_cast<std::uint64_t>(n < 0 ? -n : n);
  const int q = static_cast<int>((an * kReciprocals.m[d]) >> 32);
  return n < 0 ? -q : q;
}

// Direction of a vector in whole degrees, -180..180, from the ratio of its
// Manhattan components: 0 for a horizontal vector, either way.
inline int ManhattanDirectionDegrees(int x, int y) {
  if (y == 0) return 0;
  const int ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
  const int t = DivideSmall((ax - ay) * 45, ax + ay);
  const int d = x >= 0 ? 45 - t : t + 135;
  return y < 0 ? -d : d;
}

// Bin -20..19 of the difference of two directions: the difference is wrapped
// into -180..180, divided by 9 truncating toward zero, and 180 shares bin -20
// with -180.
constexpr int DirectionDifferenceBin(int dirA, int dirB) {
  int d = dirA - dirB;
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  const int bin = d / 9;
  return bin == 20 ? -20 : bin;
}

inline namespace R7Q_LANES_TARGET {

// Direction in whole degrees of vectors (x, y) with Manhattan lengths l, as
// ManhattanDirectionDegrees gives it, N at a time. The quotient +-(|x| - |y|) * 45 / l
// is taken in single precision and truncated: numerator and divisor are
// exact, and a quotient that is not whole lies at least 1 / l (l <= 2046) from
// the nearest whole number, far more than the rounding error, so truncation
// gives the integer quotient. A zero length (y = 0 then) divides by 1. With
// kAvx2 (inside an AVX2 kernel) the signs are applied by SignOfAvx2.
template <class I, class F, bool kAvx2 = false>
R7Q_FORCE_INLINE void DirectionOf(const I& x, const I& y, const I& ax, const I& ay, const I& l, I& dir) {
  const I one = I{} + 1;
  const I den = l > one ? l : one;
  // With t the quotient of |x| - |y|: 45 - t for x >= 0, t + 135 for x < 0,
  // then negated for y < 0 and 0 for y = 0. Truncation commutes with the
  // sign, so the quotient is taken of |y| - |x| for x >= 0 and of |x| - |y|
  // for x < 0 (x | 1 has the sign of x and is never 0), and added to 45 or
  // 135.
  const I xNeg = x >> 31;
  I num;
  if constexpr (kAvx2)
    SignOfAvx2(ay - ax, x | 1, num);
  else
    num = ((ay - ax) ^ xNeg) - xNeg;
  const F q = __builtin_convertvector(num, F) * 45.0f / __builtin_convertvector(den, F);
  const I d = __builtin_convertvector(q, I) + 45 + (xNeg & 90);
  if constexpr (kAvx2)
    SignOfAvx2(d, y, dir);
  else
    SignOf(d, y, dir);
}

}  // namespace R7Q_LANES_TARGET
}  // namespace detail
}  // namespace R7Q_6_6

#endif
