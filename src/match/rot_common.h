// Pieces shared by the 40-sample matchers: locating a probe sample's parts,
// and the peak analysis around the best cell of a square vote grid.
#ifndef R7Q_SRC_MATCH_ROT_COMMON_H
#define R7Q_SRC_MATCH_ROT_COMMON_H

#include "format/sample.h"

namespace R7Q_6_6 {
namespace detail {

// Minutia records and neighbour blocks of the sample at `sample`, in the
// probe layout, for the first nUse minutiae (nUse at most the count of
// sample 0). The sample's own count and padding place its neighbour blocks;
// when they would put the blocks of nUse minutiae beyond the sample's slot
// of `stride` bytes (a damaged header), the count n0 and padding e0 of
// sample 0 place them instead, so every read stays inside the slot.
struct SampleParts {
  const unsigned char* records;
  const unsigned char* neighbours;
};

inline SampleParts LocateProbeParts(const unsigned char* sample, int nUse, int stride, int n0, int e0) {
  int n = ReadU16(sample + 2);
  int e = sample[15];
  if (kProbeBase + 4 * n + e + 8 * nUse > stride) {
    n = n0;
    e = e0;
  }
  return SampleParts{sample + kProbeBase, sample + kProbeBase + 4 * n + e};
}

// Values of the 3 x 3 block of cells around the peak cell of a dim x dim
// grid: the peak K, the sum of the block (K included) and the largest value
// of the block other than the peak (0 when none is positive).
struct PeakBlock {
  int row, column;
  long long peak, sum9, neighbourMax;
};

template <class Cell>
inline PeakBlock AnalysePeak(const Cell* grid, int dim, int peakCell) {
  PeakBlock b{peakCell / dim, peakCell % dim, static_cast<long long>(grid[peakCell]), 0, 0};
  for (int r = b.row - 1; r <= b.row + 1; ++r) {
    if (r < 0 || r >= dim) continue;
    for (int c = b.column - 1; c <= b.column + 1; ++c) {
      if (c < 0 || c >= dim) continue;
      const long long v = grid[r * dim + c];
      b.sum9 += v;
      if ((r != b.row || c != b.column) && v > b.neighbourMax) b.neighbourMax = v;
    }
  }
  return b;
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
