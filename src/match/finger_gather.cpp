// The gathering of voting candidates for the 40-sample finger matchers: a
// baseline kernel and one that compares the neighbour blocks of a group of
// eight candidates in two 32-byte steps, chosen once per match.
#include <cstdint>

#include "match/kernels/kernel_set.h"
#include "match/finger_votes.h"

#if defined(R7Q_HAVE_AVX2_FINGER_GATHER)
#include <immintrin.h>
#endif

namespace R7Q_6_6 {
namespace detail {

namespace {

// The groups of eight slots of the scans of gallery minutiae j0, j0 + 1, ...
// into b (owner, first slot and lanes within the scan of each), until all nG
// are laid out or the batch is full; returns the number of groups and sets
// `next` to the first gallery minutia not laid out. A scan over n minutiae
// runs from its first entry on, wrapping past n - 1, up to its last entry:
// none when the first entry names no minutia (0xFFFF included), all n when
// the last names none. Laying the groups out first leaves the kernels one
// plain loop over groups.
inline int LayOutScans(const unsigned char* tables, const FingerGallery& gal, int j0, int nG, int n,
                       VoteBatch& b, int& next) {
  int groups = 0;
  int j = j0;
  for (; j < nG && groups <= VoteBatch::kGroups; ++j) {
    const CandidateRun run = CandidateRunAt(tables, kIndexTableA1, kIndexTableB1, gal.angle[j], n);
    if (run.length == 0) continue;
    const int first = run.first, length = run.length;
    const unsigned char lastLanes = static_cast<unsigned char>(0xFFu >> (-length & 7));
    int t = 0;
    do {
#if defined(__GNUC__)
      // Most scans make one group: the empty asm keeps the compiler from
      // turning this loop into calls of memset and vector code for long runs.
      __asm__("" : "+r"(t));
#endif
      b.owner[groups] = static_cast<unsigned char>(j);
      b.slot[groups] = static_cast<std::int16_t>(first + t);
      t += 8;
      b.lanes[groups] = t < length ? 0xFF : lastLanes;
      ++groups;
    } while (t < length);
  }
  next = j;
  return groups;
}

}  // namespace

int GatherFingerVotes(const unsigned char* tables, const FingerGallery& gal, int j0, int nG,
                      const FingerSample& s, VoteBatch& b) {
  int next = nG;
  const int groups = LayOutScans(tables, gal, j0, nG, s.n, b, next);
  int count = 0;
  for (int g = 0; g < groups; ++g) {
    const int j = b.owner[g], slot = b.slot[g];
    const unsigned voting = NeighbourCountGroup(gal.block[j], s.blocks + 8 * slot, b.agreement + 8 * g);
#if defined(__SSE2__)
    const unsigned on = OnGridGroup8(s, slot, gal.bx8[j], gal.by8[j], b.cell + 8 * g);
#else
    const unsigned on = OnGridGroup(s, slot, gal.bx[j], gal.by[j], b.cell + 8 * g);
#endif
    count = b.List(g, voting & on & b.lanes[g], count);
  }
  b.groups = groups;
  b.count = count;
  return next;
}

#if defined(R7Q_HAVE_AVX2_FINGER_GATHER)

namespace {

// NeighbourCountGroup with the block in all four quarters of block4: the
// eight blocks at q compared in two 32-byte steps, the eight agreement sums
// brought into order (the packing works within 128-bit halves; the 64-bit
// quarters are then put back in block order).
R7Q_TARGET_AVX2 inline unsigned NeighbourCountGroupAvx2(__m256i block4, const unsigned char* q,
                                                        unsigned char* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i mask = _mm256_set1_epi8(static_cast<char>(kStandardNbrMask));
  const __m256i sixteen = _mm256_set1_epi8(0x10);
  __m256i c[2];
  for (int k = 0; k < 2; ++k) {
    const __m256i x =
        _mm256_xor_si256(block4, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 * k)));
    // Per byte 0x01 when it agrees and 0x11 when it is exact.
    const __m256i agree = _mm256_cmpeq_epi8(_mm256_and_si256(x, mask), zero);
    const __m256i exact = _mm256_cmpeq_epi8(x, zero);
    c[k] = _mm256_sad_epu8(_mm256_sub_epi8(_mm256_and_si256(exact, sixteen), agree), zero);
  }
  // 32-bit words: blocks 0, 1, 4, 5 in the low half, 2, 3, 6, 7 in the high.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(c[0], c[1]), 0xD8);
  const __m128i C = _mm_packus_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
  const __m128i bytes = _mm_packus_epi16(C, C);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) & 0xFFu;
}

}  // namespace

R7Q_TARGET_AVX2 int GatherFingerVotesAvx2(const unsigned char* tables, const FingerGallery& gal, int j0,
                                          int nG, const FingerSample& s, VoteBatch& b) {
  int next = nG;
  const int groups = LayOutScans(tables, gal, j0, nG, s.n, b, next);
  int count = 0;
  for (int g = 0; g < groups; ++g) {
    const int j = b.owner[g], slot = b.slot[g];
    const unsigned voting = NeighbourCountGroupAvx2(_mm256_set1_epi64x(static_cast<long long>(gal.block[j])),
                                                    s.blocks + 8 * slot, b.agreement + 8 * g);
    const unsigned on = OnGridGroup8(s, slot, _mm_set1_epi16(static_cast<short>(gal.bx[j])),
                                     _mm_set1_epi16(static_cast<short>(gal.by[j])), b.cell + 8 * g);
    count = b.List(g, voting & on & b.lanes[g], count);
  }
  b.groups = groups;
  b.count = count;
  return next;
}

#endif

FingerGatherFn ChooseFingerGather() { return Kernels().fingerGather; }

}  // namespace detail
}  // namespace R7Q_6_6
