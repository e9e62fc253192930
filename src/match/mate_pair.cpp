#include "match/mate_pair.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "format/sample.h"
#include "match/kernels/kernel_set.h"
#include "match/couple_histogram.h"

namespace R7Q_6_6 {
namespace detail {

namespace {

// The distance and direction tests of a pair, for the differences of 10-bit
// coordinates (each at most 1023 in size): false for an inconsistent pair,
// else the distance difference and the absolute direction difference. The
// two directions divide by multiplication, which is exact in that range. It
// serves the pair-by-pair form; PairListValueLanes holds the same tests as
// lane masks.
inline bool PairGeometry10(int dxA, int dyA, int dxB, int dyB, int& diff, int& absDelta) {
  const int dA = std::abs(dxA) + std::abs(dyA);
  const int dB = std::abs(dxB) + std::abs(dyB);
  if (dA < 1 || dB < 1) return false;
  diff = std::abs(dA - dB);
  if (diff > 5 && 30 * diff > dA + dB) return false;
  const int delta = DirectionDifference(ManhattanDirectionDegrees(dxA, dyA), ManhattanDirectionDegrees(dxB, dyB));
  absDelta = delta < 0 ? -delta : delta;
  return absDelta <= 12;
}

// 4*Q / m + 2*P over every two entries of a selection list of 10-bit
// positions of both sides and the votes gathered per entry, pair by pair.
template <class T>
int PairListValueScalar(const T* xa, const T* ya, const T* xb, const T* yb, const T* vt, int count, int m) {
  long long q = 0;
  long long p = 0;
  for (int j = 0; j < count; ++j) {
    const int xj = xa[j], yj = ya[j], uj = xb[j], wj = yb[j], vj = vt[j];
    for (int k = j + 1; k < count; ++k) {
      int diff = 0, absDelta = 0;
      if (!PairGeometry10(xj - xa[k], yj - ya[k], uj - xb[k], wj - yb[k], diff, absDelta)) continue;
      ++p;
      const long long votes = static_cast<long long>(vj) + vt[k];
      q += (15 - diff) * (15 - diff) + (18 - absDelta) * (18 - absDelta) + votes * votes;
    }
  }
  return SaturateToInt(4 * q / m + 2 * p);
}

// The same value for votes of 1 to 68 (neighbour votes with the peak
// point), the arrays having room for 4 entries past count: the list in 32-bit
// entries for the finger matchers (no widening in the inner loop), in 16-bit
// entries for the long lists of the general stage (half the working storage).
template <class T>
int PairListValue(const T* xa, const T* ya, const T* xb, const T* yb, const T* vt, int count, int m) {
  return PairListValueLanes<4>(xa, ya, xb, yb, vt, count, m);
}

}  // namespace

int MatePairValue(const unsigned char* recA, int nA, const unsigned char* recB, int nB,
                  const std::int16_t* mate, const std::int16_t* vote, const std::int16_t* column,
                  const std::int16_t* row, int pc, int pr) {
  MateListScratch scratch;
  return MatePairValue(recA, nA, recB, nB, mate, vote, column, row, pc, pr, scratch);
}

int MatePairValue(const unsigned char* recA, int nA, const unsigned char* recB, int nB,
                  const std::int16_t* mate, const std::int16_t* vote, const std::int16_t* column,
                  const std::int16_t* row, int pc, int pr, MateListScratch& scratch) {
  if (nA < 1 || nB < 1) return 0;
  // Selection: the correspondences that voted in the 5 x 5 cells around the
  // peak, with their coordinates on both sides gathered once.
  std::int16_t* const xa = scratch.xa;
  std::int16_t* const ya = scratch.ya;
  std::int16_t* const xb = scratch.xb;
  std::int16_t* const yb = scratch.yb;
  std::int16_t* const vt = scratch.vt;
  // The test reads all four arrays for every entry and keeps the index
  // without a branch; only the kept entries are then decoded.
  std::int16_t* const kept = scratch.kept;
  int count = 0;
  const int limit = std::min(nA, kMateListCapacity);
  for (int i = 0; i < limit; ++i) {
    const bool keep = (vote[i] > 0) & (std::abs(column[i] - pc) <= 2) & (std::abs(row[i] - pr) <= 2) &
                      (static_cast<unsigned>(mate[i]) < static_cast<unsigned>(nB));
    kept[count] = static_cast<std::int16_t>(i);
    count += keep;
  }
  bool smallVotes = true;
  for (int c = 0; c < count; ++c) {
    const int i = kept[c];
    const unsigned char* a = recA + 4 * i;
    const unsigned char* b = recB + 4 * mate[i];
    xa[c] = static_cast<std::int16_t>(PackedX10(a));
    ya[c] = static_cast<std::int16_t>(PackedY10(a));
    xb[c] = static_cast<std::int16_t>(PackedX10(b));
    yb[c] = static_cast<std::int16_t>(PackedY10(b));
    vt[c] = vote[i];
    smallVotes &= vote[i] <= 68;
  }
  // The four-at-a-time form holds (vote1 + vote2)^2 in 16-bit factors.
  for (std::int16_t* a : {xa, ya, xb, yb, vt})
    std::memset(a + count, 0, 4 * sizeof(a[0]));  // read past count
  return smallVotes ? PairListValue(xa, ya, xb, yb, vt, count, std::min(nA, nB))
                    : PairListValueScalar(xa, ya, xb, yb, vt, count, std::min(nA, nB));
}

int MatePairValueOfWords(const std::int16_t* xA, const std::int16_t* yA, int nA, const std::int16_t* xB,
                         const std::int16_t* yB, int nB, const std::uint64_t* corr, int pc, int pr) {
  return Kernels().matePairValueOfWords(xA, yA, nA, xB, yB, nB, corr, pc, pr);
}

}  // namespace detail
}  // namespace R7Q_6_6
