// Interleaved neighbour blocks: the distance of two interleaved blocks and
// the interleaved matcher of one-sample templates (flavor 12). The bit
// permutation itself is the converter's (format/nbr_interleave.h).
#ifndef R7Q_SRC_MATCH_INTERLEAVED_H
#define R7Q_SRC_MATCH_INTERLEAVED_H

#include <cstdint>

#include "format/nbr_interleave.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace R7Q_6_6 {
namespace detail {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The per-byte terms of a distance where one or both bytes are empty:
// 0xFF - level for each byte position, packed into a word.
struct InterleavedLevels {
  std::uint64_t oneEmpty;   // 0xFF - one-empty level, per byte
  std::uint64_t bothEmpty;  // 0xFF - both-empty level, per byte
};

InterleavedLevels MakeInterleavedLevels(const unsigned char* oneEmptyLevel,
                                        const unsigned char* bothEmptyLevel);

// A block prepared for distances: its bytes with every empty byte (0x80)
// set to 0, and 0xFF in the empty positions.
struct PreparedBlock {
  std::uint64_t value;
  std::uint64_t empty;
};

inline PreparedBlock PrepareBlock(std::uint64_t x) {
  constexpr std::uint64_t k7F = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t y = x ^ kHighBits;
  const std::uint64_t zero = ~(((y & k7F) + k7F) | y | k7F);
  const std::uint64_t empty = (zero >> 7) * 0xFF;
  return {x & ~empty, empty};
}

// The byte sum of |A - B| plus that of fixedTerms, in 16-bit lanes: 256 + x
// - y lies in 1..511.
inline int InterleavedDistancePortable(std::uint64_t A, std::uint64_t B, std::uint64_t fixedTerms) {
  constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFULL;
  constexpr std::uint64_t kLane1 = 0x0001000100010001ULL;
  auto absLanes = [](std::uint64_t x, std::uint64_t y) {
    const std::uint64_t d = (x | (kLane1 << 8)) - y;
    const std::uint64_t below = ((d >> 8) & kLane1) ^ kLane1;  // 1 where x < y
    return ((d & kLanes) ^ (below * 0xFF)) + below;
  };
  const std::uint64_t lanes = absLanes(A & kLanes, B & kLanes) +
                              absLanes((A >> 8) & kLanes, (B >> 8) & kLanes) + (fixedTerms & kLanes) +
                              ((fixedTerms >> 8) & kLanes);
  return static_cast<int>((lanes * kLane1) >> 48);
}

// Distance of two interleaved blocks, 0..2040: |a[k] - b[k]| where neither
// byte is 0x80, otherwise the byte's one-empty or both-empty term. Where
// either byte is empty both operands are set to 0 and add |0 - 0|, so the
// distance is the byte sum of |A - B| plus the byte sum of the fixed terms:
// one SAD instruction takes both (SSE2); the portable form sums the bytes in
// 16-bit lanes.
inline int InterleavedDistance(const PreparedBlock& a, const PreparedBlock& b, const InterleavedLevels& lv) {
  const std::uint64_t fixedTerms = (lv.oneEmpty & (a.empty ^ b.empty)) | (lv.bothEmpty & a.empty & b.empty);
  const std::uint64_t A = a.value & ~b.empty, B = b.value & ~a.empty;
#if defined(__SSE2__)
  const __m128i sums =
      _mm_sad_epu8(_mm_set_epi64x(static_cast<long long>(fixedTerms), static_cast<long long>(A)),
                   _mm_set_epi64x(0, static_cast<long long>(B)));
  return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
#else
  return InterleavedDistancePortable(A, B, fixedTerms);
#endif
}

// Four 32-bit lanes (a GCC/Clang vector type: SSE2 registers on x86-64).
typedef std::int32_t InterleavedQuad __attribute__((vector_size(16)));
typedef std::uint32_t InterleavedUQuad __attribute__((vector_size(16)));

// The distances of gallery block a to four probe blocks (prepared values and
// empty masks at value[0..3], empty[0..3]), lane k for block k.
inline InterleavedQuad InterleavedDistanceQuad(const PreparedBlock& a, const std::uint64_t* value,
                                               const std::uint64_t* empty, const InterleavedLevels& lv) {
#if defined(__SSE2__)
  const __m128i ae = _mm_set1_epi64x(static_cast<long long>(a.empty));
  const __m128i av = _mm_set1_epi64x(static_cast<long long>(a.value));
  const __m128i one = _mm_set1_epi64x(static_cast<long long>(lv.oneEmpty));
  const __m128i both = _mm_set1_epi64x(static_cast<long long>(lv.bothEmpty));
  auto pair = [&](int k) {
    const __m128i be = _mm_loadu_si128(reinterpret_cast<const __m128i*>(empty + k));
    const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + k));
    const __m128i fixedTerms =
        _mm_or_si128(_mm_and_si128(one, _mm_xor_si128(ae, be)), _mm_and_si128(both, _mm_and_si128(ae, be)));
    return _mm_add_epi64(_mm_sad_epu8(_mm_andnot_si128(be, av), _mm_andnot_si128(ae, bv)),
                         _mm_sad_epu8(fixedTerms, _mm_setzero_si128()));
  };
  // The sums lie in 32-bit lanes 0 and 2 of each pair.
  return reinterpret_cast<InterleavedQuad>(
      _mm_shuffle_ps(_mm_castsi128_ps(pair(0)), _mm_castsi128_ps(pair(2)), _MM_SHUFFLE(2, 0, 2, 0)));
#else
  InterleavedQuad d;
  for (int k = 0; k < 4; ++k) d[k] = InterleavedDistance(a, PreparedBlock{value[k], empty[k]}, lv);
  return d;
#endif
}

inline int InterleavedDistance(std::uint64_t a, std::uint64_t b, const InterleavedLevels& lv) {
  return InterleavedDistance(PrepareBlock(a), PrepareBlock(b), lv);
}

// The interleaved matcher: probe (one sample, probe layout) against gallery
// (gallery layout), gallery cap b.
//   probe    the probe sample's bytes (count, core, index tables, records,
//            interleaved blocks)
//   gallery  the gallery sample's bytes; its low count byte, lowered to b,
//            is the number of gallery minutiae taking part
//   b        the gallery cap (below 2: score 0)
//   lv       the empty-byte terms of the distance (MakeInterleavedLevels)
// Returns the score, 0 when either side has fewer than 2 minutiae; there is
// no error code.
//
// How it runs: both sides are prepared once for both passes (the gallery
// minutiae with candidates and their runs; the probe's blocks and positions
// held twice in a row, so that no scan wraps). A pass takes its best cell's
// value as the largest sum any addition made, which is exact while no cell
// goes past 65535; a pass where one does is run again the way the rule reads
// (following the best cell after each addition), so every score is the
// plain one. Scans go four candidates per step (distances by SAD, votes and
// cells side by side, the additions without a branch). A probe of more than
// 255 minutiae (only a damaged template) takes the rule's pass directly.
// Allocates nothing (about 24 KB of stack); calls may overlap.
int InterleavedMatch(const unsigned char* probe, const unsigned char* gallery, int b,
                     const InterleavedLevels& lv);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
