// Fixed-point cosine and sine of whole degrees, scaled by 65536, for the
// seed-and-align matchers: a rotation by an integer angle costs two table
// reads and integer multiplications only.
#ifndef R7Q_SRC_MATCH_FIXED_TRIG_H
#define R7Q_SRC_MATCH_FIXED_TRIG_H

#include <cstdint>

namespace R7Q_6_6 {
namespace detail {

// Entry d (0..360) is cos(d * pi / 180), respectively sin(d * pi / 180),
// evaluated in double precision, multiplied by 65536 and truncated toward
// zero. Entry 360 equals entry 0.
extern const std::int32_t kCosTable[361];
extern const std::int32_t kSinTable[361];

// Any integer angle in degrees, reduced modulo 360 into 0..359.
inline int ReduceDegrees(int d) {
  const int r = d % 360;
  return r < 0 ? r + 360 : r;
}
inline std::int32_t FixedCos(int d) { return kCosTable[ReduceDegrees(d)]; }
inline std::int32_t FixedSin(int d) { return kSinTable[ReduceDegrees(d)]; }

// Rotation of a direction-code difference r (0..79, steps of 4.5 degrees) in
// whole degrees, r * 4.5 rounded half up.
constexpr int DirectionCodeDegrees(int r) { return (r * 360 + 40) / 80; }

}  // namespace detail
}  // namespace R7Q_6_6

#endif
