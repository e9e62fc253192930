// Stages shared by the rotation-searching matchers once they have voted for a
// translation: the neighbour vote, the Manhattan direction, the pair score of
// two correspondences and the mate-pair value of a peak.
#ifndef R7Q_SRC_MATCH_MATE_PAIR_H
#define R7Q_SRC_MATCH_MATE_PAIR_H

#include <climits>
#include <cstdint>

namespace R7Q_6_6 {
namespace detail {

// Capacity of the selection list of the mate-pair stage (the largest template).
constexpr int kMateListCapacity = 2550;

// Clamps a 64-bit result into the int range.
inline int SaturateToInt(long long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// High bit of every byte of x that is zero, other bits clear.
inline std::uint64_t ZeroBytes(std::uint64_t x) {
  constexpr std::uint64_t k7F = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((x & k7F) + k7F) | x | k7F);
}

// Vote of a agreeing bytes of which e are exact; 0 means no vote.
inline int NeighbourVoteFromCounts(int a, int e) { return a == 0 ? 0 : (((1 + a + 3 * e) * a) >> 2) + 1; }

// Neighbour vote of two 8-byte blocks taken as 64-bit words: a byte agrees
// when it is equal under the mask 0x9F and is exact when it is equal. 0 means
// no byte agrees (no vote); votes run from 1 to 67.
inline int NeighbourVote(std::uint64_t p, std::uint64_t q) {
  const std::uint64_t x = p ^ q;
  const int a = __builtin_popcountll(ZeroBytes(x & 0x9F9F9F9F9F9F9F9FULL));
  const int e = __builtin_popcountll(ZeroBytes(x));
  return NeighbourVoteFromCounts(a, e);
}

// Integer approximation of the direction of (dx, dy) in degrees, -180..180:
// exact on the axes and diagonals, linear in |dx| / (|dx| + |dy|) between.
// (dx, 0) gives 0 for either sign of dx. Requires (dx, dy) != (0, 0).
inline int ManhattanDirection(int dx, int dy) {
  if (dy == 0) return 0;
  const int adx = dx < 0 ? -dx : dx;
  const int ady = dy < 0 ? -dy : dy;
  const int t = ((adx - ady) * 45) / (adx + ady);
  const int d = dx >= 0 ? 45 - t : 135 + t;
  return dy < 0 ? -d : d;
}

// Difference of two Manhattan directions brought towards -180..180 the way
// the pair tests compare them.
inline int DirectionDifference(int thetaA, int thetaB) {
  int d = thetaA - thetaB;
  if (d > 180) d = 360 - d;
  if (d < -180) d += 360;
  return d;
}

// Geometric consistency of two correspondences A1->B1 and A2->B2 with votes
// vote1 and vote2: 0 when inconsistent, else the pair's score, and nPairs is
// incremented.
int PairMatchScore(int xA1, int yA1, int xA2, int yA2, int xB1, int yB1, int xB2, int yB2, int vote1,
                   int vote2, int& nPairs);

// Mate-pair value of the correspondences of side A (records recA, count nA)
// into side B (records recB, count nB) that voted within two cells of the
// peak cell (pc, pr): 4*Q / min(nA, nB) + 2*P over all pairs of kept
// correspondences, computed in 64 bits and saturated to the int range.
// Entries whose mate names no minutia of B (outside 0..nB-1) are not kept,
// at most the first 2550 minutiae of A are examined, and nA or nB below 1
// gives 0.
int MatePairValue(const unsigned char* recA, int nA, const unsigned char* recB, int nB,
                  const std::int16_t* mate, const std::int16_t* vote, const std::int16_t* column,
                  const std::int16_t* row, int pc, int pr);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
