// Eight minutiae at once for the AVX2 kernels whose probe arrays hold every
// minutia twice in a row (so that a run, wrapping or not, is one range of
// entries): the positions of eight minutia records, and the candidate runs
// of eight gallery minutiae. Include only where R7Q_HAVE_AVX2_KERNELS is set,
// and call only from R7Q_TARGET_AVX2 code.
#ifndef R7Q_SRC_MATCH_CANDIDATE_RUNS_AVX2_H
#define R7Q_SRC_MATCH_CANDIDATE_RUNS_AVX2_H

#include <immintrin.h>

#include "format/sample.h"
#include "match/cpu_features.h"

namespace R7Q_6_6 {
namespace detail {

// The positions of eight minutia records r (four bytes each, as loaded) as x
// | y << 16 in 32-bit lanes, as PackedX10 and PackedY10 decode them. Per
// minutia the 16-bit halves byte 0 | byte 2 << 8 and byte 1 | byte 2 << 8:
// x = 4 * byte 0 + bits 2, 3 of byte 2 (the half's bits 10, 11), y = 4 *
// byte 1 + bits 6, 7 of byte 2 (bits 14, 15), the high bits shifted down by
// the high half of a product with 2^6 and 2^2.
R7Q_TARGET_AVX2 R7Q_FORCE_INLINE __m256i PositionWordsAvx2(__m256i r) {
  const __m256i halves =
      _mm256_shuffle_epi8(r, _mm256_setr_epi8(0, 2, 1, 2, 4, 6, 5, 6, 8, 10, 9, 10, 12, 14, 13, 14, 0, 2, 1,
                                              2, 4, 6, 5, 6, 8, 10, 9, 10, 12, 14, 13, 14));
  const __m256i high =
      _mm256_and_si256(_mm256_mulhi_epu16(halves, _mm256_set1_epi32(1 << 6 | 1 << 18)), _mm256_set1_epi16(3));
  const __m256i low = _mm256_and_si256(_mm256_slli_epi16(halves, 2), _mm256_set1_epi16(0x3FC));
  return _mm256_or_si256(low, high);
}

// The entries of the index table t for the eight direction codes.
R7Q_TARGET_AVX2 R7Q_FORCE_INLINE __m256i IndexEntriesAt(const unsigned char* t, const int* code) {
  return _mm256_setr_epi32(ReadU16(t + 2 * code[0]), ReadU16(t + 2 * code[1]), ReadU16(t + 2 * code[2]),
                           ReadU16(t + 2 * code[3]), ReadU16(t + 2 * code[4]), ReadU16(t + 2 * code[5]),
                           ReadU16(t + 2 * code[6]), ReadU16(t + 2 * code[7]));
}

// For the direction codes a of eight gallery minutiae (each below 128, so
// that the entries read lie in their tables), both index entries read from
// the probe sample, and each run's entries first .. end - 1 of the doubled
// arrays: last + 1, plus P when the scan wraps; first + P when last is not
// below P (the scan then ends after P minutiae); first, no run, when first
// is not below P (which 0xFFFF, no candidate, is too). P is broadcast in
// every lane. The entries are read one by one and inserted: on the AMD Zen
// 3 this was measured on, sixteen loads cost less than two eight-lane
// gathers.
R7Q_TARGET_AVX2 inline void CandidateRunsAvx2(const unsigned char* probe, __m256i a, __m256i P,
                                              __m256i& first, __m256i& end) {
  alignas(32) int code[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(code), a);
  const unsigned char* const A = probe + kIndexTableA1;
  const unsigned char* const B = probe + kIndexTableB1;
  first = IndexEntriesAt(A, code);
  const __m256i last = IndexEntriesAt(B, code);
  const __m256i one = _mm256_set1_epi32(1);
  end = _mm256_add_epi32(_mm256_add_epi32(last, one), _mm256_and_si256(_mm256_cmpgt_epi32(first, last), P));
  end = _mm256_blendv_epi8(_mm256_add_epi32(first, P), end, _mm256_cmpgt_epi32(P, last));
  end = _mm256_blendv_epi8(first, end, _mm256_cmpgt_epi32(P, first));
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
