// Pieces shared by the 40-sample matchers: locating a probe sample's parts,
// and the peak analysis around the best cell of a square vote grid.
#ifndef R7Q_SRC_MATCH_ROT_COMMON_H
#define R7Q_SRC_MATCH_ROT_COMMON_H

#include <cstdint>

#include "format/sample.h"
#include "match/mate_pair.h"

namespace R7Q_6_6 {
namespace detail {

// Minutia records and neighbour blocks of the sample at `sample`, in the
// probe layout, for the first nUse minutiae (nUse at most the count of
// sample 0). The sample's own count and padding place its neighbour blocks;
// when they would put the blocks of nUse minutiae, and the block after them
// (read alongside the last one), beyond the sample's slot of `stride` bytes
// (a damaged header), the count n0 and padding e0 of sample 0 place them
// instead, so every read stays inside the slot.
struct SampleParts {
  const unsigned char* records;
  const unsigned char* neighbours;
};

inline SampleParts LocateProbeParts(const unsigned char* sample, int nUse, int stride, int n0, int e0) {
  int n = ReadU16(sample + 2);
  int e = sample[15];
  if (kProbeBase + 4 * n + e + 8 * (nUse + 1) > stride) {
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

// Visits, in scan order, the candidates of entry g of the index tables at
// `tables` (first table at offset 16, last at 376) among n minutiae whose
// neighbour block votes with `block`: visit(i, vote) for each, until it
// returns false. The scan runs from the first entry upward, wrapping from
// n - 1 to 0, up to the last entry and never over more than n minutiae; a
// first entry of 0xFFFF or naming no minutia (>= n) gives none, and a last
// entry >= n is never reached, so the scan covers n minutiae. The votes of
// up to 64 candidates are computed first, without branching on them, and
// the voting ones are then visited from a bit mask.
template <class Block, class Visit>
inline void ForEachVote(const unsigned char* tables, int g, int n, const unsigned char* nbrs, Block block,
                        Visit&& visit) {
  const unsigned first = ReadU16(tables + kIndexTableA1 + 2 * g);
  if (first == kNoCandidate || first >= static_cast<unsigned>(n)) return;
  const unsigned last = ReadU16(tables + kIndexTableB1 + 2 * g);
  const int span = static_cast<int>(last) - static_cast<int>(first);
  const int count = last >= static_cast<unsigned>(n) ? n : span >= 0 ? span + 1 : span + n + 1;
  for (int base = 0; base < count; base += 64) {
    const int chunk = count - base < 64 ? count - base : 64;
    unsigned char votes[64];
    std::uint64_t voting = 0;
    int i = static_cast<int>(first) + base;
    if (i >= n) i -= n;
    const int start = i;
    int t = 0;
#if defined(__SSE2__)
    // Two neighbouring blocks per step while the scan does not wrap between
    // them; the block after the last minutia (the trailing block) is always
    // there to be read.
    const __m128i pair = _mm_unpacklo_epi64(block, block);
    while (t + 1 < chunk && i + 1 < n) {
      const __m128i v = NeighbourVotePair(pair, nbrs + 8 * i);
      const int v0 = _mm_cvtsi128_si32(v) & 0xFFFF, v1 = _mm_extract_epi16(v, 4);
      votes[t] = static_cast<unsigned char>(v0);
      votes[t + 1] = static_cast<unsigned char>(v1);
      voting |= (static_cast<std::uint64_t>(v0 != 0) | (static_cast<std::uint64_t>(v1 != 0) << 1)) << t;
      t += 2;
      i += 2;
      if (i >= n) i -= n;
    }
#endif
    for (; t < chunk; ++t) {
      const int v = NeighbourVoteAt(block, nbrs + 8 * i);
      votes[t] = static_cast<unsigned char>(v);
      voting |= static_cast<std::uint64_t>(v != 0) << t;
      i = i + 1 == n ? 0 : i + 1;
    }
    while (voting != 0) {
      const int t = __builtin_ctzll(voting);
      voting &= voting - 1;
      int at = start + t;
      if (at >= n) at -= n;
      if (!visit(at, static_cast<int>(votes[t]))) return;
    }
  }
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
