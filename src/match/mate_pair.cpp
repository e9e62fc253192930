#include "match/mate_pair.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "format/sample.h"
#include "match/pair_direction.h"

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
// that range. The vector form below has its own copy of these tests; this one
// serves the pair-by-pair form.
inline bool PairGeometry10(int dxA, int dyA, int dxB, int dyB, int& diff, int& absDelta) {
  const int dA = std::abs(dxA) + std::abs(dyA);
  const int dB = std::abs(dxB) + std::abs(dyB);
  if (dA < 1 || dB < 1) return false;
  diff = std::abs(dA - dB);
  if (diff > 5 && 30 * diff > dA + dB) return false;
  const int delta = DirectionDifference(VectorDirection(dxA, dyA), VectorDirection(dxB, dyB));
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

#if defined(__SSE2__)
// Four list entries from k on as 32-bit lanes.
inline __m128i LoadFour(const std::int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i LoadFour(const std::int16_t* p) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}
#endif

// The same value for votes of 1 to 68 (neighbour votes with the peak
// point), the arrays having room for 4 entries past count: the list in 32-bit
// entries for the finger matchers (no widening in the inner loop), in 16-bit
// entries for the long lists of the general stage (half the working storage).
template <class T>
int PairListValue(const T* xa, const T* ya, const T* xb, const T* yb, const T* vt, int count, int m) {
#if !defined(__SSE2__)
  return PairListValueScalar(xa, ya, xb, yb, vt, count, m);
#else
  long long q = 0;
  long long p = 0;
  // Four pairs (j, k..k+3) per step with the tests as lane masks. The
  // directions divide in single precision: with numerators of at most
  // 45 * 1023 in size and divisors of at most 2046, a quotient that is not
  // whole lies at least 1/2046 from the next whole number, far more than
  // the rounding error, so truncating the rounded quotient gives the integer
  // quotient.
  const __m128i zero = _mm_setzero_si128();
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  const __m128 f45 = _mm_set1_ps(45.0f);
  auto abs32 = [](__m128i v) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
  };
  // Direction of (dx, dy) given |dx|, |dy| and L = |dx| + |dy|.
  auto direction = [&](__m128i dx, __m128i dy, __m128i adx, __m128i ady, __m128i len) {
    const __m128i t = _mm_cvttps_epi32(
        _mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(adx, ady)), f45), _mm_cvtepi32_ps(len)));
    const __m128i right = _mm_sub_epi32(_mm_set1_epi32(45), t);
    const __m128i left = _mm_add_epi32(_mm_set1_epi32(135), t);
    const __m128i xNeg = _mm_srai_epi32(dx, 31);
    __m128i d = _mm_xor_si128(right, _mm_and_si128(_mm_xor_si128(right, left), xNeg));
    const __m128i yNeg = _mm_srai_epi32(dy, 31);
    d = _mm_sub_epi32(_mm_xor_si128(d, yNeg), yNeg);
    return _mm_andnot_si128(_mm_cmpeq_epi32(dy, zero), d);
  };
  __m128i qAll = zero, pAll = zero;
  for (int j = 0; j + 1 < count; ++j) {
    const __m128i xj = _mm_set1_epi32(xa[j]), yj = _mm_set1_epi32(ya[j]);
    const __m128i uj = _mm_set1_epi32(xb[j]), wj = _mm_set1_epi32(yb[j]);
    const __m128i vj = _mm_set1_epi32(vt[j]);
    __m128i qRow = zero, pRow = zero;
    // A kept pair has diff at most 136 (30 * diff <= dA + dB <= 4092), so
    // its score is at most 121^2 + 18^2 + 136^2 = 33461, and a lane adds at
    // most 638 of them: the lanes stay far inside 32 bits.
    for (int k = j + 1; k < count; k += 4) {
      const __m128i inList = _mm_cmplt_epi32(_mm_add_epi32(lane, _mm_set1_epi32(k)), _mm_set1_epi32(count));
      const __m128i dxA = _mm_sub_epi32(xj, LoadFour(xa + k));
      const __m128i dyA = _mm_sub_epi32(yj, LoadFour(ya + k));
      const __m128i dxB = _mm_sub_epi32(uj, LoadFour(xb + k));
      const __m128i dyB = _mm_sub_epi32(wj, LoadFour(yb + k));
      const __m128i adxA = abs32(dxA), adyA = abs32(dyA), adxB = abs32(dxB), adyB = abs32(dyB);
      const __m128i dA = _mm_add_epi32(adxA, adyA), dB = _mm_add_epi32(adxB, adyB);
      const __m128i diff = abs32(_mm_sub_epi32(dA, dB));
      // dA >= 1, dB >= 1, and not (diff > 5 and 30 * diff > dA + dB).
      const __m128i thirty = _mm_sub_epi32(_mm_slli_epi32(diff, 5), _mm_slli_epi32(diff, 1));
      const __m128i far = _mm_and_si128(_mm_cmpgt_epi32(diff, _mm_set1_epi32(5)),
                                        _mm_cmpgt_epi32(thirty, _mm_add_epi32(dA, dB)));
      __m128i ok = _mm_andnot_si128(far, _mm_and_si128(_mm_cmpgt_epi32(dA, zero), _mm_cmpgt_epi32(dB, zero)));
      __m128i delta = _mm_sub_epi32(direction(dxA, dyA, adxA, adyA, dA), direction(dxB, dyB, adxB, adyB, dB));
      const __m128i over = _mm_cmpgt_epi32(delta, _mm_set1_epi32(180));
      delta = _mm_xor_si128(
          delta, _mm_and_si128(_mm_xor_si128(delta, _mm_sub_epi32(_mm_set1_epi32(360), delta)), over));
      delta = _mm_add_epi32(delta,
                            _mm_and_si128(_mm_cmplt_epi32(delta, _mm_set1_epi32(-180)), _mm_set1_epi32(360)));
      const __m128i absDelta = abs32(delta);
      ok = _mm_and_si128(_mm_and_si128(ok, inList), _mm_cmplt_epi32(absDelta, _mm_set1_epi32(13)));
      // (15 - diff)^2 + (18 - |delta|)^2 and (vote1 + vote2)^2 by multiply-
      // adds of 16-bit lanes; the kept lanes' factors fit 16 bits (diff at
      // most 136, |delta| at most 12, votes at most 68 each).
      const __m128i f1 = _mm_packs_epi32(_mm_sub_epi32(_mm_set1_epi32(15), diff), zero);
      const __m128i f2 = _mm_packs_epi32(_mm_sub_epi32(_mm_set1_epi32(18), absDelta), zero);
      const __m128i pairTerms = _mm_unpacklo_epi16(f1, f2);
      const __m128i votes = _mm_add_epi32(vj, LoadFour(vt + k));
      const __m128i voteTerm = _mm_unpacklo_epi16(_mm_packs_epi32(votes, zero), zero);
      const __m128i score =
          _mm_add_epi32(_mm_madd_epi16(pairTerms, pairTerms), _mm_madd_epi16(voteTerm, voteTerm));
      qRow = _mm_add_epi32(qRow, _mm_and_si128(score, ok));
      pRow = _mm_add_epi32(pRow, ok);  // minus the number of kept pairs
    }
    // A row's lane sums are not negative: they widen into the two 64-bit
    // lanes of qAll by interleaving with zero. The pair counts of all rows
    // stay far inside 32 bits (at most 2550 * 2549 / 2 in all).
    qAll = _mm_add_epi64(qAll, _mm_add_epi64(_mm_unpacklo_epi32(qRow, zero), _mm_unpackhi_epi32(qRow, zero)));
    pAll = _mm_sub_epi32(pAll, pRow);
  }
  alignas(16) long long qs[2];
  alignas(16) std::int32_t ps[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(qs), qAll);
  _mm_store_si128(reinterpret_cast<__m128i*>(ps), pAll);
  q = qs[0] + qs[1];
  p = static_cast<long long>(ps[0]) + ps[1] + ps[2] + ps[3];
  return SaturateToInt(4 * q / m + 2 * p);
#endif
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
#if R7Q_HAVE_AVX2_KERNELS
  if (CpuHasAvx2()) return PairListValue32Avx2(xa, ya, xb, yb, vt, count, std::min(nA, nB));
#endif
  return PairListValue(xa, ya, xb, yb, vt, count, std::min(nA, nB));
}

int PairListValue32(const std::int32_t* xa, const std::int32_t* ya, const std::int32_t* xb,
                    const std::int32_t* yb, const std::int32_t* vt, int count, int m) {
  return PairListValue(xa, ya, xb, yb, vt, count, m);
}

int MatePairValueOfWords(const std::int16_t* xA, const std::int16_t* yA, int nA, const std::int16_t* xB,
                         const std::int16_t* yB, int nB, const std::uint64_t* corr, int pc, int pr) {
#if R7Q_HAVE_AVX2_KERNELS
  if (CpuHasAvx2()) return MatePairValueOfWordsAvx2(xA, yA, nA, xB, yB, nB, corr, pc, pr);
#endif
  return MatePairValueOfWordsBaseline(xA, yA, nA, xB, yB, nB, corr, pc, pr);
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
