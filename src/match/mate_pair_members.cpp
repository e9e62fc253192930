// Public and protected members of the matcher built on the mate-pair stage.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "format/sample.h"
#include "match/mate_pair.h"
#include "r7q.h"

namespace R7Q_6_6 {

namespace {

// ManhattanDirection of a difference vector of two ints, which may need 33
// bits; the same value wherever the 32-bit form's arithmetic fits.
int ManhattanDirection64(long long dx, long long dy) {
  if (dy == 0) return 0;
  const long long adx = dx < 0 ? -dx : dx;
  const long long ady = dy < 0 ? -dy : dy;
  const long long t = ((adx - ady) * 45) / (adx + ady);
  const long long d = dx >= 0 ? 45 - t : 135 + t;
  return static_cast<int>(dy < 0 ? -d : d);
}

}  // namespace

int CR7QMatcher::Latent360NbrMatch(const unsigned int* pProbeNbrs, const unsigned int* pGalleryNbrs,
                                   int* pnVote) {
  unsigned char p[8], q[8];
  std::memcpy(p, pProbeNbrs, 8);
  std::memcpy(q, pGalleryNbrs, 8);
  const int vote = detail::NeighbourVote(detail::ReadU64(p), detail::ReadU64(q));
  if (vote == 0) return 0;
  *pnVote = vote;
  return 1;
}

int CR7QMatcher::MatePairMatching(const _tagR7QXMinutiae* pA, int nA, const _tagR7QXMinutiae* pB, int nB,
                                  const short* psMate, const short* psVote, const short* psColumn,
                                  const short* psRow, int nPeakColumn, int nPeakRow,
                                  const short* /*psUnused*/) {
  return detail::MatePairValue(reinterpret_cast<const unsigned char*>(pA), nA,
                               reinterpret_cast<const unsigned char*>(pB), nB, psMate, psVote, psColumn,
                               psRow, nPeakColumn, nPeakRow);
}

int CR7QMatcher::PairMatchMultiplier(int xA1, int yA1, int xA2, int yA2, int xB1, int yB1, int xB2, int yB2,
                                     int nVote1, int nVote2, int& nPairs) {
  // Any int coordinates: differences and distances are taken in 64 bits.
  const long long dxA = static_cast<long long>(xA1) - xA2, dyA = static_cast<long long>(yA1) - yA2;
  const long long dxB = static_cast<long long>(xB1) - xB2, dyB = static_cast<long long>(yB1) - yB2;
  const long long dA = std::llabs(dxA) + std::llabs(dyA);
  const long long dB = std::llabs(dxB) + std::llabs(dyB);
  if (dA < 1 || dB < 1) return 0;
  const long long diffAll = std::llabs(dA - dB);
  if (diffAll > m_nPairDistTolerance) return 0;
  const int diff = static_cast<int>(diffAll);
  const int delta =
      detail::DirectionDifference(ManhattanDirection64(dxA, dyA), ManhattanDirection64(dxB, dyB));
  const int absDelta = delta < 0 ? -delta : delta;
  if (absDelta > m_nPairAngleTolerance) return 0;
  // Fixed by the first call that gets here, for the whole process; the
  // initialisation of a function-local static runs exactly once.
  struct Subtractors {
    int angle;
    int distance;
  };
  static const Subtractors subtractors{m_nPairAngleTolerance, m_nPairDistTolerance};
  const long long d = subtractors.distance, a = subtractors.angle;
  const long long num =
      m_nPairDistWeight * (d - diff) * (d - diff) + m_nPairAngleWeight * (a - absDelta) * (a - absDelta);
  long long den = m_nPairWeightDivisor == 0 ? 0 : (d * d + a * a) / m_nPairWeightDivisor;
  if (den < 1) den = 1;
  long long q = num / den;
  if (q < 1) q = 1;
  ++nPairs;
  const long long votes = static_cast<long long>(nVote1) + nVote2;
  // q >= 1, so a vote sum beyond 46340 in size saturates (its square alone
  // exceeds the int range; the product could exceed 64 bits).
  if (votes > 46340 || votes < -46340) return INT_MAX;
  return detail::SaturateToInt(q * votes * votes);
}

}  // namespace R7Q_6_6
