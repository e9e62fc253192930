// Directions of vectors between two minutiae of one template and the binning
// of direction differences, for the pair-consistency stage.
#ifndef R7Q_SRC_MATCH_PAIR_DIRECTION_H
#define R7Q_SRC_MATCH_PAIR_DIRECTION_H

#include <cstdint>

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
inline int VectorDirection(int x, int y) {
  if (y == 0) return 0;
  const int ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
  const int t = DivideSmall((ax - ay) * 45, ax + ay);
  const int d = x >= 0 ? 45 - t : t + 135;
  return y < 0 ? -d : d;
}

// Bin -20..19 of the difference of two directions: the difference is wrapped
// into -180..180, divided by 9 truncating toward zero, and 180 shares bin -20
// with -180.
inline int DirectionDifferenceBin(int dirA, int dirB) {
  int d = dirA - dirB;
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  const int bin = d / 9;
  return bin == 20 ? -20 : bin;
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
