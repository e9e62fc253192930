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
#include "match/set_bit_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace R7Q_6_6 {
namespace detail {

// Capacity of the selection list of the mate-pair stage (the largest template).
constexpr int kMateListCapacity = 2550;

// Clamps a 64-bit result into the int range.
inline int SaturateToInt(long long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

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

// The same value from positions decoded beforehand, for the matchers whose
// sides have at most 255 minutiae: xA, yA indexed by side A's minutiae, xB,
// yB by side B's. Every entry with a positive vote must have its mate in
// 0..nB-1 (the matchers set the two together), and the four arrays must hold
// nA entries rounded up to a multiple of 8 (the selection reads groups of
// eight; entries from nA on are not kept whatever they hold).
int MatePairValueOfPositions(const std::int16_t* xA, const std::int16_t* yA, int nA, const std::int16_t* xB,
                             const std::int16_t* yB, int nB, const std::int16_t* mate,
                             const std::int16_t* vote, const std::int16_t* column, const std::int16_t* row,
                             int pc, int pr);

// 4*Q / min-count m + 2*P over every two entries of a selection list of at
// most 256 entries (10-bit positions on both sides and votes of 1 to 68 per
// entry, as 32-bit values), the arrays having room for 8 entries past count
// (read, never counted): the kernel four pairs at a time, and one eight
// pairs at a time for AVX2 (call only when CpuHasAvx2()). Both give the
// value of the pair-by-pair form.
int PairListValue32(const std::int32_t* xa, const std::int32_t* ya, const std::int32_t* xb,
                    const std::int32_t* yb, const std::int32_t* vt, int count, int m);
#if R7Q_HAVE_AVX2_KERNELS
R7Q_TARGET_AVX2 int PairListValue32Avx2(const std::int32_t* xa, const std::int32_t* ya,
                                        const std::int32_t* xb, const std::int32_t* yb,
                                        const std::int32_t* vt, int count, int m);
#endif

// 4*Q / m + 2*P of a selection list with the pairs (j, k .. k + N - 1) worked
// out N at a time, the tests as lane masks (32-bit or 16-bit entries; the
// arrays are read N - 1 entries past count). Positions are 10-bit, so the
// directions divide exactly in single precision (DirectionOf). A kept pair
// has diff at most 136 (30 * diff <= dA + dB <= 4092), so its score is at
// most 121^2 + 18^2 + 136^2 = 33461 and a row's lane sums of at most 638 of
// them stay far inside 32 bits; they are widened to 64 bits per row. The
// squares are integer products with kAvx2 (one instruction there) and exact
// single-precision ones otherwise (every square is below 2^24). Always
// inlined, so that the AVX2 kernel compiles it for AVX2.
template <int N, class T>
struct PairListLanes {
  typedef std::int64_t Wide __attribute__((vector_size(8 * N)));
  typedef T Narrow __attribute__((vector_size(sizeof(T) * N)));
};

// N list entries from p on, widened to 32-bit lanes.
template <int N, class T>
R7Q_FORCE_INLINE void LoadListLanes(const T* p, typename LaneSet<N>::Int& out) {
  typename PairListLanes<N, T>::Narrow v;
  std::memcpy(&v, p, sizeof v);
  out = __builtin_convertvector(v, typename LaneSet<N>::Int);
}

// v * v, as an integer product (kInt) or an exact single-precision one (v^2
// below 2^24).
template <int N, bool kInt>
R7Q_FORCE_INLINE void SquareOf(const typename LaneSet<N>::Int& v, typename LaneSet<N>::Int& out) {
  if constexpr (kInt) {
    out = v * v;
  } else {
    const typename LaneSet<N>::Float f = __builtin_convertvector(v, typename LaneSet<N>::Float);
    out = __builtin_convertvector(f * f, typename LaneSet<N>::Int);
  }
}

template <int N, bool kAvx2, class T>
R7Q_FORCE_INLINE int PairListValueLanes(const T* xa, const T* ya, const T* xb, const T* yb, const T* vt,
                                        int count, int m) {
  typedef typename LaneSet<N>::Int I;
  typedef typename LaneSet<N>::Float F;
  typedef typename PairListLanes<N, T>::Wide Wide;
  I lane;
  for (int l = 0; l < N; ++l) lane[l] = l;
  Wide qAll = {};
  I pAll = {};  // minus the number of kept pairs
  for (int j = 0; j + 1 < count; ++j) {
    const I xj = I{} + xa[j], yj = I{} + ya[j], uj = I{} + xb[j], wj = I{} + yb[j], vj = I{} + vt[j];
    I qRow = {}, pRow = {};
    for (int k = j + 1; k < count; k += N) {
      I lxa, lya, lxb, lyb, lvt;
      LoadListLanes<N>(xa + k, lxa);
      LoadListLanes<N>(ya + k, lya);
      LoadListLanes<N>(xb + k, lxb);
      LoadListLanes<N>(yb + k, lyb);
      LoadListLanes<N>(vt + k, lvt);
      const I dxA = xj - lxa, dyA = yj - lya, dxB = uj - lxb, dyB = wj - lyb;
      I adxA, adyA, adxB, adyB;
      AbsOf(dxA, adxA);
      AbsOf(dyA, adyA);
      AbsOf(dxB, adxB);
      AbsOf(dyB, adyB);
      const I dA = adxA + adyA, dB = adxB + adyB;
      I diff;
      AbsOf(dA - dB, diff);
      // dA >= 1, dB >= 1, and not (diff > 5 and 30 * diff > dA + dB).
      const I far = (diff > 5) & (((diff << 5) - (diff << 1)) > dA + dB);
      I dirA, dirB;
      DirectionOf<I, F, kAvx2>(dxA, dyA, adxA, adyA, dA, dirA);
      DirectionOf<I, F, kAvx2>(dxB, dyB, adxB, adyB, dB, dirB);
      I delta = dirA - dirB;
      delta = delta > 180 ? 360 - delta : delta;
      delta += (delta < -180) & 360;
      I absDelta;
      AbsOf(delta, absDelta);
      const I ok = (dA > 0) & (dB > 0) & ~far & (lane + k < count) & (absDelta < 13);
      I s1, s2, s3;
      SquareOf<N, kAvx2>(15 - diff, s1);
      SquareOf<N, kAvx2>(18 - absDelta, s2);
      SquareOf<N, kAvx2>(vj + lvt, s3);
      const I score = s1 + s2 + s3;
      qRow += score & ok;
      pRow += ok;
    }
    qAll += __builtin_convertvector(qRow, Wide);
    pAll -= pRow;
  }
  long long q = 0, p = 0;
  for (int l = 0; l < N; ++l) q += qAll[l], p += pAll[l];
  return SaturateToInt(4 * q / m + 2 * p);
}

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

// MatePairValueOfPositions with the correspondences as packed words; corr
// holds nA entries rounded up to a multiple of 8.
int MatePairValueOfWords(const std::int16_t* xA, const std::int16_t* yA, int nA, const std::int16_t* xB,
                         const std::int16_t* yB, int nB, const std::uint64_t* corr, int pc, int pr);
// The two selections it chooses from: the words transposed into arrays
// (baseline), or selected four words at a time from their fields (AVX2;
// call only when CpuHasAvx2()).
int MatePairValueOfWordsBaseline(const std::int16_t* xA, const std::int16_t* yA, int nA,
                                 const std::int16_t* xB, const std::int16_t* yB, int nB,
                                 const std::uint64_t* corr, int pc, int pr);
#if R7Q_HAVE_AVX2_KERNELS
R7Q_TARGET_AVX2 int MatePairValueOfWordsAvx2(const std::int16_t* xA, const std::int16_t* yA, int nA,
                                             const std::int16_t* xB, const std::int16_t* yB, int nB,
                                             const std::uint64_t* corr, int pc, int pr);
#endif

}  // namespace detail
}  // namespace R7Q_6_6

#endif
