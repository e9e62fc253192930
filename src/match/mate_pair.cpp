#include "match/mate_pair.h"

#include <algorithm>
#include <cstdlib>

#include "format/sample.h"

namespace R7Q_6_6 {
namespace detail {

namespace {

// Distance and direction tests shared by the pair score; returns false for an
// inconsistent pair, else the distance difference and the absolute direction
// difference.
inline bool PairGeometry(int dxA, int dyA, int dxB, int dyB, int& diff, int& absDelta) {
  const int dA = std::abs(dxA) + std::abs(dyA);
  const int dB = std::abs(dxB) + std::abs(dyB);
  if (dA < 1 || dB < 1) return false;
  diff = std::abs(dA - dB);
  if (diff > 5 && 30 * diff > dA + dB) return false;
  const int delta = DirectionDifference(ManhattanDirection(dxA, dyA), ManhattanDirection(dxB, dyB));
  absDelta = delta < 0 ? -delta : delta;
  return absDelta <= 12;
}

}  // namespace

int PairMatchScore(int xA1, int yA1, int xA2, int yA2, int xB1, int yB1, int xB2, int yB2, int vote1,
                   int vote2, int& nPairs) {
  int diff = 0, absDelta = 0;
  if (!PairGeometry(xA1 - xA2, yA1 - yA2, xB1 - xB2, yB1 - yB2, diff, absDelta)) return 0;
  ++nPairs;
  const long long votes = static_cast<long long>(vote1) + vote2;
  return SaturateToInt((15LL - diff) * (15LL - diff) + (18LL - absDelta) * (18LL - absDelta) + votes * votes);
}

int MatePairValue(const unsigned char* recA, int nA, const unsigned char* recB, int nB,
                  const std::int16_t* mate, const std::int16_t* vote, const std::int16_t* column,
                  const std::int16_t* row, int pc, int pr) {
  if (nA < 1 || nB < 1) return 0;
  // Selection: the correspondences that voted in the 5 x 5 cells around the
  // peak, with their coordinates on both sides gathered once.
  std::int16_t xa[kMateListCapacity], ya[kMateListCapacity], xb[kMateListCapacity], yb[kMateListCapacity];
  std::int16_t vt[kMateListCapacity];
  // The test reads all four arrays for every entry and keeps the index
  // without a branch; only the kept entries are then decoded.
  std::int16_t kept[kMateListCapacity];
  int count = 0;
  const int limit = std::min(nA, kMateListCapacity);
  for (int i = 0; i < limit; ++i) {
    const bool keep = (vote[i] > 0) & (std::abs(column[i] - pc) <= 2) & (std::abs(row[i] - pr) <= 2) &
                      (static_cast<unsigned>(mate[i]) < static_cast<unsigned>(nB));
    kept[count] = static_cast<std::int16_t>(i);
    count += keep;
  }
  for (int c = 0; c < count; ++c) {
    const int i = kept[c];
    const unsigned char* a = recA + 4 * i;
    const unsigned char* b = recB + 4 * mate[i];
    xa[c] = static_cast<std::int16_t>(PackedX10(a));
    ya[c] = static_cast<std::int16_t>(PackedY10(a));
    xb[c] = static_cast<std::int16_t>(PackedX10(b));
    yb[c] = static_cast<std::int16_t>(PackedY10(b));
    vt[c] = vote[i];
  }
  long long q = 0;
  long long p = 0;
  for (int j = 0; j < count; ++j) {
    for (int k = j + 1; k < count; ++k) {
      int diff = 0, absDelta = 0;
      if (!PairGeometry(xa[j] - xa[k], ya[j] - ya[k], xb[j] - xb[k], yb[j] - yb[k], diff, absDelta)) continue;
      ++p;
      const int votes = vt[j] + vt[k];
      q += (15 - diff) * (15 - diff) + (18 - absDelta) * (18 - absDelta) +
           static_cast<long long>(votes) * votes;
    }
  }
  return SaturateToInt(4 * q / std::min(nA, nB) + 2 * p);
}

}  // namespace detail
}  // namespace R7Q_6_6
