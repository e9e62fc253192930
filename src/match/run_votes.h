// The neighbour votes of a candidate scan over blocks held twice in a row:
// ForEachVote's candidates, votes and order (vote_scan.h) for a matcher
// that keeps the scanned side's blocks in a copy of its own, so that a scan
// that wraps reads one run and no step checks for the wrap.
#ifndef R7Q_SRC_MATCH_RUN_VOTES_H
#define R7Q_SRC_MATCH_RUN_VOTES_H

#include <cstdint>
#include <cstring>

#include "format/sample.h"
#include "match/candidate_scan.h"
#include "match/mate_pair.h"
#include "match/nbr_compare.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace R7Q_6_6 {
namespace detail {

// Blocks past the two copies of a side that a scan reads and never counts.
constexpr int kRunSlack = 8;

// The vote of a pair of blocks from one code: the number of agreeing bytes
// plus 16 times the number of equal ones (equal bytes agree too, so the code
// is at most 8 * 17), which one byte sum of the compare masks gives.
struct VoteOfCodeTable {
  unsigned char v[256];
  constexpr VoteOfCodeTable() : v() {
    for (int c = 0; c < 256; ++c) {
      const int agree = c & 15, equal = c >> 4;
      v[c] = static_cast<unsigned char>(agree <= 8 && equal <= agree ? NeighbourVoteFromCounts(agree, equal) : 0);
    }
  }
};
inline constexpr VoteOfCodeTable kVoteOfCode{};

// Holds the n blocks at `nbrs` twice in a row in `run` (room for 2 * n +
// kRunSlack blocks), and kRunSlack zero blocks after them.
inline void DoubleBlocks(const unsigned char* nbrs, int n, std::uint64_t* run) {
  for (int i = 0; i < n; ++i) run[i] = run[n + i] = ReadU64(nbrs + 8 * i);
  for (int k = 0; k < kRunSlack; ++k) run[2 * n + k] = 0;
}

// The candidates of entry g of the index tables at `tables` among n minutiae
// (the scan range of CandidateRunAt) whose neighbour block votes with
// `block`, as ForEachVote visits them: visit(i, vote) in scan order until it
// returns false. `run` holds the n blocks twice in a row (DoubleBlocks), so
// a scan that wraps reads one run; the votes of up to 64 candidates are
// worked out first, two per step, and the voting ones visited from a mask.
template <class Visit>
inline void ForEachRunVote(const unsigned char* tables, int g, int n, const std::uint64_t* run,
                           std::uint64_t block, Visit&& visit) {
  const CandidateRun scan = CandidateRunAt(tables, kIndexTableA1, kIndexTableB1, g, n);
  const int first = scan.first, count = scan.length;
#if defined(__SSE2__)
  const __m128i pair = _mm_set1_epi64x(static_cast<long long>(block));
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1), sixteen = _mm_set1_epi8(16);
  const __m128i compared = _mm_set1_epi8(static_cast<char>(kStandardNbrMask));
#endif
  for (int base = 0; base < count; base += 64) {
    const int chunk = count - base < 64 ? count - base : 64;
    const std::uint64_t* at = run + first + base;
    unsigned char votes[64];
    std::uint64_t voting = 0;
#if defined(__SSE2__)
    // Four candidates per round, two per step: most scans have about that
    // many, so the number of rounds is small and easy to predict. A round
    // reads up to 3 blocks past the chunk, whose bits are cleared below.
    for (int t4 = 0; t4 < chunk; t4 += 4) {
      for (int t = t4; t < t4 + 4; t += 2) {
        const __m128i x = _mm_xor_si128(pair, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + t)));
        const __m128i code = _mm_sad_epu8(
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(x, zero), sixteen),
                         _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(x, compared), zero), one)),
            zero);
        const unsigned c0 = static_cast<unsigned>(_mm_cvtsi128_si32(code)),
                       c1 = static_cast<unsigned>(_mm_extract_epi16(code, 4));
        // The two votes as one 16-bit store (two byte stores read back as one
        // word stall the load); a pair votes when a byte agrees.
        const std::uint16_t both =
            static_cast<std::uint16_t>(kVoteOfCode.v[c0] | (static_cast<unsigned>(kVoteOfCode.v[c1]) << 8));
        std::memcpy(votes + t, &both, sizeof both);
        voting |= (static_cast<std::uint64_t>((c0 & 15) != 0) | (static_cast<std::uint64_t>((c1 & 15) != 0) << 1))
                  << t;
      }
    }
    if (chunk < 64) voting &= (std::uint64_t{1} << chunk) - 1;
#else
    for (int t = 0; t < chunk; ++t) {
      const int v = NeighbourVote(block, at[t]);
      votes[t] = static_cast<unsigned char>(v);
      voting |= static_cast<std::uint64_t>(v != 0) << t;
    }
#endif
    while (voting != 0) {
      const int t = __builtin_ctzll(voting);
      voting &= voting - 1;
      int i = first + base + t;
      if (i >= n) i -= n;
      if (!visit(i, static_cast<int>(votes[t]))) return;
    }
  }
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
