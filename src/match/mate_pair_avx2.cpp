// The AVX2 kernels of the mate-pair stage for the finger matchers: the
// selection of the correspondences around the peak four words at a time, and
// the pair sum of the selection list eight pairs (j, k..k+7) at a time.
#include "match/mate_pair.h"

#if R7Q_HAVE_AVX2_KERNELS

#include <immintrin.h>

#include <cstring>
#include <initializer_list>

namespace R7Q_6_6 {
namespace detail {

namespace {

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
  return PairListValueLanes<8, true>(xa, ya, xb, yb, vt, count, m);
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
