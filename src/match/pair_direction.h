// Directions of vectors between two minutiae of one template and the binning
// of direction differences, for the pair-consistency stage.
#ifndef R7Q_SRC_MATCH_PAIR_DIRECTION_H
#define R7Q_SRC_MATCH_PAIR_DIRECTION_H

#include <cstdint>
#include <cstring>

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

// Four 32-bit lanes, worked on together (plain SSE2 on x86-64).
typedef std::int32_t Lanes __attribute__((vector_size(16)));
typedef float FloatLanes __attribute__((vector_size(16)));

inline Lanes AbsLanes(Lanes v) {
  const Lanes s = v >> 31;
  return (v ^ s) - s;
}
inline Lanes LoadLanes(const std::int32_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreLanes(std::int32_t* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// Direction in whole degrees of vectors (x, y) with Manhattan lengths l, as
// VectorDirection gives it, four at a time. The quotient (|x| - |y|) * 45 / l
// is taken in single precision and truncated: numerator and divisor are
// exact, and a quotient that is not whole lies at least 1 / l (l <= 2046) from
// the nearest whole number, far more than the rounding error, so truncation
// gives the integer quotient. A zero length (y = 0 then) divides by 1.
inline Lanes DirectionLanes(Lanes x, Lanes y, Lanes ax, Lanes ay, Lanes l) {
  const Lanes zero = {0, 0, 0, 0};
  const Lanes den = l - (l == zero);  // a true comparison is -1
  const FloatLanes q =
      __builtin_convertvector(ax - ay, FloatLanes) * 45.0f / __builtin_convertvector(den, FloatLanes);
  const Lanes t = __builtin_convertvector(q, Lanes);
  // 45 - t for x >= 0, t + 135 for x < 0; then negated for y < 0, 0 for y = 0.
  const Lanes xNeg = x >> 31, yNeg = y >> 31;
  const Lanes d = 45 + (xNeg & 90) + ((t ^ ~xNeg) - ~xNeg);
  return ((d ^ yNeg) - yNeg) & (y != zero);
}

// Room for the lanes past the last entry of a list of kMaxSelectable.
constexpr int kLanePad = 4;

// For the couples of entry 0 (given by its values) with the n entries of the
// arrays: the histogram slot (bin + 20, or 40 for a couple that is skipped)
// and the term (weight sum)^2 + (15 - diff)^2 + 324. Positions are 10-bit, so
// every intermediate fits 32 bits. The arrays are read and written in groups
// of four, up to 3 entries past n (the caller's arrays have kLanePad spare,
// initialised entries).
inline void CoupleBins(std::int32_t px0, std::int32_t py0, std::int32_t gx0, std::int32_t gy0,
                       std::int32_t w0, const std::int32_t* px, const std::int32_t* py,
                       const std::int32_t* gx, const std::int32_t* gy, const std::int32_t* w, int n,
                       std::int32_t* slot, std::int32_t* term) {
  const Lanes zero = {0, 0, 0, 0};
  const Lanes vpx0 = zero + px0, vpy0 = zero + py0, vgx0 = zero + gx0, vgy0 = zero + gy0, vw0 = zero + w0;
  for (int b = 0; b < n; b += 4) {
    const Lanes vx = vpx0 - LoadLanes(px + b), vy = vpy0 - LoadLanes(py + b);
    const Lanes avx = AbsLanes(vx), avy = AbsLanes(vy);
    const Lanes lp = avx + avy;
    const Lanes ux = vgx0 - LoadLanes(gx + b), uy = vgy0 - LoadLanes(gy + b);
    const Lanes aux = AbsLanes(ux), auy = AbsLanes(uy);
    const Lanes lg = aux + auy;
    const Lanes diff = AbsLanes(lp - lg);
    const Lanes skip = (lp == zero) | (lg == zero) | ((diff > 5) & (diff * 30 > lp + lg));
    Lanes d = DirectionLanes(vx, vy, avx, avy, lp) - DirectionLanes(ux, uy, aux, auy, lg);
    // Into -180..179: a difference of 180 shares its bin with -180, so both
    // ends are wrapped the same way.
    d -= (d > 179) & 360;
    d += (d < -180) & 360;
    // d / 9 truncated, as d times the single-precision 1 / 9 truncated: that
    // factor lies above 1 / 9 by less than 2^-27, so for |d| <= 180 a
    // multiple of 9 gives at least its whole quotient (which is
    // representable, so rounding keeps it) and any other d stays more than
    // 1 / 9 - 180 * 2^-27 below the next whole number.
    const Lanes s =
        __builtin_convertvector(__builtin_convertvector(d, FloatLanes) * (1.0f / 9.0f), Lanes) + 20;
    StoreLanes(slot + b, s ^ ((s ^ 40) & skip));
    // The term is below 2^24 and so exact in single precision.
    const FloatLanes ws = __builtin_convertvector(vw0 + LoadLanes(w + b), FloatLanes);
    const FloatLanes r = __builtin_convertvector(15 - diff, FloatLanes);
    StoreLanes(term + b, __builtin_convertvector(ws * ws + r * r, Lanes) + 324);
  }
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
