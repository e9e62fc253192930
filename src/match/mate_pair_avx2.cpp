// The pair sum of the mate-pair stage for the finger matchers' selection
// lists, eight pairs (j, k..k+7) at a time in 256-bit registers.
#include "match/mate_pair.h"

#if R7Q_HAVE_AVX2_KERNELS

#include <immintrin.h>

#include <cstring>
#include <initializer_list>

namespace R7Q_6_6 {
namespace detail {

namespace {

// Direction of (dx, dy) given |dx|, |dy| and L = |dx| + |dy|; 0 when dy is.
R7Q_TARGET_AVX2 inline __m256i Direction8(__m256i dx, __m256i dy, __m256i adx, __m256i ady, __m256i len) {
  const __m256i t = _mm256_cvttps_epi32(
      _mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(adx, ady)), _mm256_set1_ps(45.0f)),
                    _mm256_cvtepi32_ps(len)));
  const __m256i right = _mm256_sub_epi32(_mm256_set1_epi32(45), t);
  const __m256i left = _mm256_add_epi32(_mm256_set1_epi32(135), t);
  const __m256i d = _mm256_blendv_epi8(right, left, _mm256_srai_epi32(dx, 31));
  return _mm256_sign_epi32(d, dy);  // negated when dy < 0, 0 when dy == 0
}

// A bit per word of the four at w whose four 16-bit fields all lie within
// the bounds lo..hi of their places.
R7Q_TARGET_AVX2 inline unsigned KeptOfFour(const std::uint64_t* w, __m256i lo, __m256i hi) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi16(lo, v), _mm256_cmpgt_epi16(v, hi));
  return static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(out, _mm256_setzero_si256()))));
}

}  // namespace

R7Q_TARGET_AVX2 int PairListValue32Avx2(const std::int32_t* xa, const std::int32_t* ya,
                                        const std::int32_t* xb, const std::int32_t* yb,
                                        const std::int32_t* vt, int count, int m) {
  // The tests of the four-at-a-time kernel, lane for lane: the directions
  // divide in single precision (exact for these ranges, see there), and
  // a row's lane sums stay far inside 32 bits (at most 32 pairs of at most
  // 33461 per lane for lists of 256).
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i countV = _mm256_set1_epi32(count);
  __m256i qAll = zero, pAll = zero;
  for (int j = 0; j + 1 < count; ++j) {
    const __m256i xj = _mm256_set1_epi32(xa[j]), yj = _mm256_set1_epi32(ya[j]);
    const __m256i uj = _mm256_set1_epi32(xb[j]), wj = _mm256_set1_epi32(yb[j]);
    const __m256i vj = _mm256_set1_epi32(vt[j]);
    __m256i qRow = zero, pRow = zero;
    for (int k = j + 1; k < count; k += 8) {
      const __m256i inList = _mm256_cmpgt_epi32(countV, _mm256_add_epi32(lane, _mm256_set1_epi32(k)));
      const __m256i dxA = _mm256_sub_epi32(xj, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xa + k)));
      const __m256i dyA = _mm256_sub_epi32(yj, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ya + k)));
      const __m256i dxB = _mm256_sub_epi32(uj, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb + k)));
      const __m256i dyB = _mm256_sub_epi32(wj, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yb + k)));
      const __m256i adxA = _mm256_abs_epi32(dxA), adyA = _mm256_abs_epi32(dyA);
      const __m256i adxB = _mm256_abs_epi32(dxB), adyB = _mm256_abs_epi32(dyB);
      const __m256i dA = _mm256_add_epi32(adxA, adyA), dB = _mm256_add_epi32(adxB, adyB);
      const __m256i diff = _mm256_abs_epi32(_mm256_sub_epi32(dA, dB));
      // dA >= 1, dB >= 1, and not (diff > 5 and 30 * diff > dA + dB).
      const __m256i thirty = _mm256_sub_epi32(_mm256_slli_epi32(diff, 5), _mm256_slli_epi32(diff, 1));
      const __m256i far = _mm256_and_si256(_mm256_cmpgt_epi32(diff, _mm256_set1_epi32(5)),
                                           _mm256_cmpgt_epi32(thirty, _mm256_add_epi32(dA, dB)));
      __m256i ok = _mm256_andnot_si256(
          far, _mm256_and_si256(_mm256_cmpgt_epi32(dA, zero), _mm256_cmpgt_epi32(dB, zero)));
      __m256i delta =
          _mm256_sub_epi32(Direction8(dxA, dyA, adxA, adyA, dA), Direction8(dxB, dyB, adxB, adyB, dB));
      delta = _mm256_blendv_epi8(delta, _mm256_sub_epi32(_mm256_set1_epi32(360), delta),
                                 _mm256_cmpgt_epi32(delta, _mm256_set1_epi32(180)));
      delta = _mm256_add_epi32(delta, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(-180), delta),
                                                       _mm256_set1_epi32(360)));
      const __m256i absDelta = _mm256_abs_epi32(delta);
      ok =
          _mm256_and_si256(_mm256_and_si256(ok, inList), _mm256_cmpgt_epi32(_mm256_set1_epi32(13), absDelta));
      // (15 - diff)^2 + (18 - |delta|)^2 as one multiply-add of the two
      // factors in the 16-bit halves of each lane, and (vote1 + vote2)^2 with
      // the sum (at most 136) in the low half; the kept lanes' factors fit.
      const __m256i f1 = _mm256_sub_epi32(_mm256_set1_epi32(15), diff);
      const __m256i f2 = _mm256_sub_epi32(_mm256_set1_epi32(18), absDelta);
      const __m256i pairTerms = _mm256_blend_epi16(f1, _mm256_slli_epi32(f2, 16), 0xAA);
      const __m256i votes =
          _mm256_add_epi32(vj, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vt + k)));
      const __m256i score =
          _mm256_add_epi32(_mm256_madd_epi16(pairTerms, pairTerms), _mm256_madd_epi16(votes, votes));
      qRow = _mm256_add_epi32(qRow, _mm256_and_si256(score, ok));
      pRow = _mm256_add_epi32(pRow, ok);  // minus the number of kept pairs
    }
    qAll = _mm256_add_epi64(
        qAll, _mm256_add_epi64(_mm256_unpacklo_epi32(qRow, zero), _mm256_unpackhi_epi32(qRow, zero)));
    pAll = _mm256_sub_epi32(pAll, pRow);
  }
  alignas(32) long long qs[4];
  alignas(32) std::int32_t ps[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(qs), qAll);
  _mm256_store_si256(reinterpret_cast<__m256i*>(ps), pAll);
  const long long q = qs[0] + qs[1] + qs[2] + qs[3];
  long long p = 0;
  for (int k = 0; k < 8; ++k) p += ps[k];
  return SaturateToInt(4 * q / m + 2 * p);
}

R7Q_TARGET_AVX2 int MatePairValueOfWordsAvx2(const std::int16_t* xA, const std::int16_t* yA, int nA,
                                             const std::int16_t* xB, const std::int16_t* yB, int nB,
                                             const std::uint64_t* corr, int pc, int pr) {
  if (nA < 1 || nB < 1) return 0;
  constexpr int kCap = 256;
  const int limit = nA < kCap ? nA : kCap;
  // A word is kept when each of its four 16-bit fields (vote, mate, column,
  // row) lies within its bounds: vote at least 1, any mate, column and row
  // within two of the peak's.
  const __m256i lo = _mm256_set_epi16(static_cast<short>(pr - 2), static_cast<short>(pc - 2), -32768, 1,
                                      static_cast<short>(pr - 2), static_cast<short>(pc - 2), -32768, 1,
                                      static_cast<short>(pr - 2), static_cast<short>(pc - 2), -32768, 1,
                                      static_cast<short>(pr - 2), static_cast<short>(pc - 2), -32768, 1);
  const __m256i hi = _mm256_set_epi16(static_cast<short>(pr + 2), static_cast<short>(pc + 2), 32767, 32767,
                                      static_cast<short>(pr + 2), static_cast<short>(pc + 2), 32767, 32767,
                                      static_cast<short>(pr + 2), static_cast<short>(pc + 2), 32767, 32767,
                                      static_cast<short>(pr + 2), static_cast<short>(pc + 2), 32767, 32767);
  unsigned char kept[kCap + 8];
  int listed = 0;
  for (int base = 0; base < limit; base += 8) {
    unsigned bits = KeptOfFour(corr + base, lo, hi) | KeptOfFour(corr + base + 4, lo, hi) << 4;
    if (limit - base < 8) bits &= (1u << (limit - base)) - 1;
    const std::uint64_t lanes = kSetBitLanes.of[bits] + 0x0101010101010101ull * static_cast<unsigned>(base);
    std::memcpy(kept + listed, &lanes, 8);
    listed += _mm_popcnt_u32(bits);
  }
  if (listed < 2) return 0;  // no pair
  alignas(32) std::int32_t xa[kCap + 8], ya[kCap + 8], xb[kCap + 8], yb[kCap + 8], vt[kCap + 8];
  for (int c = 0; c < listed; ++c) {
    const int i = kept[c];
    const std::uint64_t w = corr[i];
    const int mi = CorrespondenceMate(w);
    xa[c] = xA[i];
    ya[c] = yA[i];
    xb[c] = xB[mi];
    yb[c] = yB[mi];
    vt[c] = CorrespondenceVote(w);
  }
  for (std::int32_t* a : {xa, ya, xb, yb, vt})
    std::memset(a + listed, 0, 8 * sizeof(a[0]));  // read past the list
  return PairListValue32Avx2(xa, ya, xb, yb, vt, listed, nA < nB ? nA : nB);
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
