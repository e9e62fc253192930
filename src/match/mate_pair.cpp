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

// PairGeometry for the differences of 10-bit coordinates (each at most 1023
// in size): the two directions divide by multiplication, which is exact in
// that range. It serves the pair-by-pair form; PairListValueLanes holds the
// same tests as lane masks.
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
  return PairListValueLanes<4, false>(xa, ya, xb, yb, vt, count, m);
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
  constexpr int kRoom = kMateListCapacity + 4;
  std::int16_t xa[kRoom], ya[kRoom], xb[kRoom], yb[kRoom], vt[kRoom];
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

int MatePairValueOfPositions(const std::int16_t* xA, const std::int16_t* yA, int nA, const std::int16_t* xB,
                             const std::int16_t* yB, int nB, const std::int16_t* mate,
                             const std::int16_t* vote, const std::int16_t* column, const std::int16_t* row,
                             int pc, int pr) {
  if (nA < 1 || nB < 1) return 0;
  constexpr int kCap = 256;
  std::int32_t xa[kCap + 8], ya[kCap + 8], xb[kCap + 8], yb[kCap + 8], vt[kCap + 8];
  int count = 0;
  const int limit = std::min(nA, kCap);
  // Appends entry i and its mate to the pair lists.
  auto take = [&](int i) {
    const int mi = mate[i];
    xa[count] = xA[i];
    ya[count] = yA[i];
    xb[count] = xB[mi];
    yb[count] = yB[mi];
    vt[count] = vote[i];
    ++count;
  };
#if defined(__SSE2__)
  // Eight entries per step: vote > 0 and the cell within two columns and
  // two rows of the peak, as one bit per entry.
  const __m128i zero = _mm_setzero_si128();
  const __m128i pcv = _mm_set1_epi16(static_cast<short>(pc)), prv = _mm_set1_epi16(static_cast<short>(pr));
  const __m128i lo = _mm_set1_epi16(-3), hi = _mm_set1_epi16(3);
  unsigned char kept[kCap + 8];
  int listed = 0;
  for (int base = 0; base < limit; base += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vote + base));
    const __m128i dc = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column + base)), pcv);
    const __m128i dr = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base)), prv);
    const __m128i keep =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(v, zero),
                                    _mm_and_si128(_mm_cmpgt_epi16(dc, lo), _mm_cmpgt_epi16(hi, dc))),
                      _mm_and_si128(_mm_cmpgt_epi16(dr, lo), _mm_cmpgt_epi16(hi, dr)));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(keep, zero))) & 0xFFu;
    if (limit - base < 8) bits &= (1u << (limit - base)) - 1;
    // The kept entries' indices (base + lane, at most 255) listed without a
    // branch per entry.
    const std::uint64_t lanes = kSetBitLanes.of[bits] + 0x0101010101010101ull * static_cast<unsigned>(base);
    std::memcpy(kept + listed, &lanes, 8);
    listed += kBitCount.n[bits];
  }
  for (int c = 0; c < listed; ++c) take(kept[c]);
#else
  for (int i = 0; i < limit; ++i) {
    if (vote[i] > 0 && std::abs(column[i] - pc) <= 2 && std::abs(row[i] - pr) <= 2) take(i);
  }
#endif
  if (count < 2) return 0;  // no pair
  for (std::int32_t* a : {xa, ya, xb, yb, vt})
    std::memset(a + count, 0, 8 * sizeof(a[0]));  // read past count
  return Kernels().pairListValue32(xa, ya, xb, yb, vt, count, std::min(nA, nB));
}

int PairListValue32(const std::int32_t* xa, const std::int32_t* ya, const std::int32_t* xb,
                    const std::int32_t* yb, const std::int32_t* vt, int count, int m) {
  return PairListValue(xa, ya, xb, yb, vt, count, m);
}

int MatePairValueOfWords(const std::int16_t* xA, const std::int16_t* yA, int nA, const std::int16_t* xB,
                         const std::int16_t* yB, int nB, const std::uint64_t* corr, int pc, int pr) {
  return Kernels().matePairValueOfWords(xA, yA, nA, xB, yB, nB, corr, pc, pr);
}

int MatePairValueOfWordsBaseline(const std::int16_t* xA, const std::int16_t* yA, int nA,
                                 const std::int16_t* xB, const std::int16_t* yB, int nB,
                                 const std::uint64_t* corr, int pc, int pr) {
  if (nA < 1 || nB < 1) return 0;
  constexpr int kCap = 256;
  alignas(16) std::int16_t vote[kCap], mate[kCap], column[kCap], row[kCap];
  const int limit = std::min(nA, kCap);
#if defined(__SSE2__)
  // The words of eight entries transposed into the four arrays.
  for (int base = 0; base < limit; base += 8) {
    const __m128i* w = reinterpret_cast<const __m128i*>(corr + base);
    const __m128i a = _mm_loadu_si128(w), b = _mm_loadu_si128(w + 1), c = _mm_loadu_si128(w + 2),
                  d = _mm_loadu_si128(w + 3);
    const __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpackhi_epi16(a, b);
    const __m128i t2 = _mm_unpacklo_epi16(c, d), t3 = _mm_unpackhi_epi16(c, d);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    _mm_store_si128(reinterpret_cast<__m128i*>(vote + base), _mm_unpacklo_epi64(u0, u2));
    _mm_store_si128(reinterpret_cast<__m128i*>(mate + base), _mm_unpackhi_epi64(u0, u2));
    _mm_store_si128(reinterpret_cast<__m128i*>(column + base), _mm_unpacklo_epi64(u1, u3));
    _mm_store_si128(reinterpret_cast<__m128i*>(row + base), _mm_unpackhi_epi64(u1, u3));
  }
#else
  for (int i = 0; i < ((limit + 7) & ~7); ++i) {
    vote[i] = static_cast<std::int16_t>(corr[i]);
    mate[i] = static_cast<std::int16_t>(corr[i] >> 16);
    column[i] = static_cast<std::int16_t>(corr[i] >> 32);
    row[i] = static_cast<std::int16_t>(corr[i] >> 48);
  }
#endif
  return MatePairValueOfPositions(xA, yA, nA, xB, yB, nB, mate, vote, column, row, pc, pr);
}

}  // namespace detail
}  // namespace R7Q_6_6
