// The candidate scan of one index-table entry with the neighbour vote of
// each candidate: the scan range (candidate_scan.h) and the vote
// (mate_pair.h) put together for the 40-sample matchers.
#ifndef R7Q_SRC_MATCH_VOTE_SCAN_H
#define R7Q_SRC_MATCH_VOTE_SCAN_H

#include <cstdint>

#include "format/sample.h"
#include "match/candidate_scan.h"
#include "match/mate_pair.h"

namespace R7Q_6_6 {
namespace detail {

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
  const CandidateRun run = CandidateRunAt(tables, kIndexTableA1, kIndexTableB1, g, n);
  if (run.length == 0) return;
  const int first = run.first, count = run.length;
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
