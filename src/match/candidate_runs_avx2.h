// The candidate runs of eight gallery minutiae at once, for the AVX2
// kernels whose probe arrays hold every minutia twice in a row (so that a
// run, wrapping or not, is one range of entries). Include only where
// R7Q_HAVE_AVX2_KERNELS is set, and call only from R7Q_TARGET_AVX2 code.
#ifndef R7Q_SRC_MATCH_CANDIDATE_RUNS_AVX2_H
#define R7Q_SRC_MATCH_CANDIDATE_RUNS_AVX2_H

#include <immintrin.h>

#include "format/sample.h"
#include "match/cpu_features.h"

namespace R7Q_6_6 {
namespace detail {

// For the direction codes a of eight gallery minutiae (each below 128, so
// that the two bytes past an entry still lie in its table), both index
// entries gathered from the probe sample, and each run's entries first ..
// end - 1 of the doubled arrays: last + 1, plus P when the scan wraps; first
// + P when last is not below P (the scan then ends after P minutiae); first,
// no run, when first is not below P (which 0xFFFF, no candidate, is too).
// P is broadcast in every lane.
R7Q_TARGET_AVX2 inline void CandidateRunsAvx2(const unsigned char* probe, __m256i a, __m256i P,
                                              __m256i& first, __m256i& end) {
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), one = _mm256_set1_epi32(1);
  first = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(probe + kIndexTableA1), a, 2),
                           low16);
  const __m256i last = _mm256_and_si256(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(probe + kIndexTableB1), a, 2), low16);
  end = _mm256_add_epi32(_mm256_add_epi32(last, one), _mm256_and_si256(_mm256_cmpgt_epi32(first, last), P));
  end = _mm256_blendv_epi8(_mm256_add_epi32(first, P), end, _mm256_cmpgt_epi32(P, last));
  end = _mm256_blendv_epi8(first, end, _mm256_cmpgt_epi32(P, first));
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
