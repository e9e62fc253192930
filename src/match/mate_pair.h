// Stages shared by the rotation-searching matchers once they have voted for a
// translation: the neighbour vote, the Manhattan direction, the pair score of
// two correspondences and the mate-pair value of a peak.
#ifndef R7Q_SRC_MATCH_MATE_PAIR_H
#define R7Q_SRC_MATCH_MATE_PAIR_H

#include <climits>
#include <cstdint>
#include <cstring>

#include "match/cpu_features.h"
#include "match/nbr_compare.h"
#include "match/couple_histogram.h"
#include "match/kernels/pair_list_lanes.h"
#include "match/set_bit_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace R7Q_6_6 {
namespace detail {

// Capacity of the selection list of the mate-pair stage (the largest template).
constexpr int kMateListCapacity = 2550;

// Vote of a agreeing bytes of which e are exact; 0 means no vote. The one
// statement of the neighbour vote: the table kVoteOfCount is built from it and
// the two-lane form NeighbourVotePair is tested equal to it.
constexpr int NeighbourVoteFromCounts(int a, int e) { return a == 0 ? 0 : (((1 + a + 3 * e) * a) >> 2) + 1; }

// Number of set bits of each byte value.
struct BitCountTable {
  unsigned char n[256];
  constexpr BitCountTable() : n() {
    for (int v = 0; v < 256; ++v)
      n[v] = static_cast<unsigned char>((v & 1) + ((v >> 1) & 1) + ((v >> 2) & 1) + ((v >> 3) & 1) +
                                        ((v >> 4) & 1) + ((v >> 5) & 1) + ((v >> 6) & 1) + ((v >> 7) & 1));
  }
};
inline constexpr BitCountTable kBitCount{};

// Neighbour vote of two 8-byte blocks taken as 64-bit words: a byte agrees
// when it is equal under the mask 0x9F and is exact when it is equal. 0 means
// no byte agrees (no vote); votes run from 1 to 67.
inline int NeighbourVote(std::uint64_t p, std::uint64_t q) {
  const NbrAgreement c = CompareNbrWords<kStandardNbrMask>(p, q);
  return NeighbourVoteFromCounts(c.n, c.e);
}

#if defined(__SSE2__)
// The same vote with the block q read from memory straight into a vector
// register, p already in the low half of one: the eight bytes are compared
// with zero at once and the counts taken from the resulting bit masks.
inline int NeighbourVoteAt(__m128i p, const unsigned char* q) {
  const __m128i x = _mm_xor_si128(p, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
  const __m128i zero = _mm_setzero_si128();
  const int exact = _mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)) & 0xFF;
  const int agree =
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0x9F))), zero)) &
      0xFF;
  return NeighbourVoteFromCounts(kBitCount.n[agree], kBitCount.n[exact]);
}
// Votes of the block in both halves of p against the two blocks at q and
// q + 8, as 16-bit values in lanes 0 and 4: the agreeing and exact bytes are
// counted by summing the per-byte compare results of each half.
inline __m128i NeighbourVotePair(__m128i p, const unsigned char* q) {
  const __m128i x = _mm_xor_si128(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const __m128i e = _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(x, zero), one), zero);
  const __m128i a = _mm_sad_epu8(
      _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0x9F))), zero), one),
      zero);
  // ((1 + a + 3e) * a) >> 2, plus 1 when a > 0.
  const __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_set1_epi16(1), a), _mm_add_epi16(e, _mm_add_epi16(e, e)));
  return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(s, a), 2), _mm_min_epi16(a, _mm_set1_epi16(1)));
}
inline __m128i LoadBlock(std::uint64_t p) { return _mm_cvtsi64_si128(static_cast<long long>(p)); }
#else
inline int NeighbourVoteAt(std::uint64_t p, const unsigned char* q) {
  return NeighbourVote(p, LoadNbrWord(q));
}
inline std::uint64_t LoadBlock(std::uint64_t p) { return p; }
#endif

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

// The working lists of MatePairValue (about 30 KB): the form above keeps
// them on the stack, the one below in storage of the caller's (the palm
// matcher's block), with the same result. Calls with distinct scratch may
// overlap.
struct MateListScratch {
  static constexpr int kRoom = kMateListCapacity + 4;
  std::int16_t xa[kRoom], ya[kRoom], xb[kRoom], yb[kRoom], vt[kRoom];
  std::int16_t kept[kMateListCapacity];
};
int MatePairValue(const unsigned char* recA, int nA, const unsigned char* recB, int nB,
                  const std::int16_t* mate, const std::int16_t* vote, const std::int16_t* column,
                  const std::int16_t* row, int pc, int pr, MateListScratch& scratch);

// PairListValue32 (a field of the dispatch record, kernels/kernel_set.h):
// 4*Q / min-count m + 2*P over every two entries of a selection list of at
// most 256 entries (10-bit positions on both sides and votes of 1 to 68 per
// entry, as 32-bit values), the arrays having room for 8 entries past count
// (read, never counted); the value of the pair-by-pair form. Its body is
// PairListValueLanes (kernels/pair_list_lanes.h), compiled per instruction
// set (kernels/mate_pair.inl).

// One correspondence as one word, so a matcher replaces it with a single
// select: vote in bits 0..15, mate in 16..31, column in 32..47, row in 48..63.
inline std::uint64_t PackCorrespondence(int vote, int mate, int column, int row) {
  return static_cast<std::uint16_t>(vote) |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(mate)) << 16 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(column)) << 32 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(row)) << 48;
}
inline int CorrespondenceVote(std::uint64_t c) { return static_cast<std::int16_t>(c); }
inline int CorrespondenceMate(std::uint64_t c) { return static_cast<std::int16_t>(c >> 16); }

// The mate-pair value of MatePairValue from positions decoded beforehand and
// the correspondences as packed words, for the matchers whose sides have at
// most 255 minutiae: xA, yA indexed by side A's minutiae, xB, yB by side B's.
// Every word with a positive vote must have its mate in 0..nB-1 (the
// matchers set the two together); corr holds nA entries rounded up to a
// multiple of 8. A vote field of 0 or below (as a signed 16-bit value)
// means no correspondence; any positive vote up to 32767 is summed exactly
// (the finger matchers' votes reach 68, the interleaved 360 matcher's about
// 16,000). Positions are 10-bit. Allocates nothing; calls may overlap. The
// dispatch record's kernel (kernels/mate_pair.inl).
int MatePairValueOfWords(const std::int16_t* xA, const std::int16_t* yA, int nA, const std::int16_t* xB,
                         const std::int16_t* yB, int nB, const std::uint64_t* corr, int pc, int pr);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
