// Directions of vectors between two minutiae of one template and the binning
// of direction differences, for the pair-consistency stage.
#ifndef R7Q_SRC_MATCH_PAIR_DIRECTION_H
#define R7Q_SRC_MATCH_PAIR_DIRECTION_H

namespace R7Q_6_6 {
namespace detail {

// Direction of a vector in whole degrees, -180..180, from the ratio of its
// Manhattan components: 0 for a horizontal vector, either way.
inline int VectorDirection(int x, int y) {
  if (y == 0) return 0;
  const int ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
  const int t = (ax - ay) * 45 / (ax + ay);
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
