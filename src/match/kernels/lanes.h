// The lane layer of the kernels: N 32-bit lanes (4 in the x86-64 baseline,
// 8 under AVX2) as GCC/Clang vector types, and the few operations the
// kernels build on. A kernel's generic body (kernels/*.inl) is written once
// over these and compiled once per instruction set: in a translation unit
// compiled for AVX2 (__AVX2__ defined) the operations that have an AVX2
// instruction use it. Everything here lies in a namespace named after the
// instruction set of the translation unit (R7Q_LANES_TARGET, an inline
// namespace, so callers do not name it): an inline function compiled for
// AVX2 then never stands in for the baseline one at link time.
#ifndef R7Q_SRC_MATCH_KERNELS_LANES_H
#define R7Q_SRC_MATCH_KERNELS_LANES_H

#include <cstdint>
#include <cstring>

#include "match/cpu_features.h"
#include "match/set_bit_lanes.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__AVX2__)
#define R7Q_LANES_TARGET lanes_avx2
#else
#define R7Q_LANES_TARGET lanes_sse2
#endif

namespace R7Q_6_6 {
namespace detail {
inline namespace R7Q_LANES_TARGET {

// N 32-bit lanes worked on together: 4 (SSE2, the x86-64 baseline) or 8
// (AVX2, in kernels compiled for it). The helpers below take and give their
// vectors by reference and are always inlined, so that the 8-lane forms
// never cross a call boundary of a function compiled for the baseline.
template <int N>
struct LaneSet {
  typedef std::int32_t Int __attribute__((vector_size(4 * N)));
  typedef float Float __attribute__((vector_size(4 * N)));
};

typedef LaneSet<4>::Int Lanes;
typedef LaneSet<4>::Float FloatLanes;

// Lane-wise absolute value (one instruction where the processor has one).
template <class I>
R7Q_FORCE_INLINE void AbsOf(const I& v, I& out) {
  const I zero = {};
  out = v < zero ? -v : v;
}
template <class I>
R7Q_FORCE_INLINE void LoadLanesAt(const std::int32_t* p, I& v) {
  std::memcpy(&v, p, sizeof v);
}
template <class I>
R7Q_FORCE_INLINE void StoreLanesAt(std::int32_t* p, const I& v) {
  std::memcpy(p, &v, sizeof v);
}

inline Lanes AbsLanes(Lanes v) {
  Lanes r;
  AbsOf(v, r);
  return r;
}

// v with the sign of s, lane by lane: v where s > 0, -v where s < 0, 0 where
// s = 0: one instruction in a translation unit compiled for AVX2, worked out
// in the baseline. The hand-written AVX2 kernels (compiled for the baseline
// with R7Q_TARGET_AVX2) have SignOfAvx2 for it.
template <class I>
R7Q_FORCE_INLINE void SignOf(const I& v, const I& s, I& out) {
#if defined(__AVX2__)
  if constexpr (sizeof(I) == 32) {
    out = reinterpret_cast<I>(_mm256_sign_epi32(reinterpret_cast<__m256i>(v), reinterpret_cast<__m256i>(s)));
    return;
  } else if constexpr (sizeof(I) == 16) {
    out = reinterpret_cast<I>(_mm_sign_epi32(reinterpret_cast<__m128i>(v), reinterpret_cast<__m128i>(s)));
    return;
  }
#endif
  const I zero = {};
  const I neg = s >> 31;
  out = ((v ^ neg) - neg) & (s != zero);
}

// v * v for lanes |v| < 2^12: an integer product where the instruction set
// has a 32-bit one (SSE4.1, and so AVX2), else an exact single-precision one
// (the square is below 2^24).
template <class I>
R7Q_FORCE_INLINE void SquareOfSmall(const I& v, I& out) {
#if defined(__SSE4_1__)
  out = v * v;
#else
  typedef float F __attribute__((vector_size(sizeof(I))));
  const F f = __builtin_convertvector(v, F);
  out = __builtin_convertvector(f * f, I);
#endif
}

// Lane-wise square root of floats, correctly rounded (the same as std::sqrt
// of each lane).
template <class F>
R7Q_FORCE_INLINE void SqrtOf(const F& v, F& out) {
#if defined(__AVX__)
  if constexpr (sizeof(F) == 32) {
    out = reinterpret_cast<F>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v)));
    return;
  }
#endif
#if defined(__SSE__)
  if constexpr (sizeof(F) == 16) {
    out = reinterpret_cast<F>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
    return;
  }
#endif
  for (int l = 0; l < static_cast<int>(sizeof(F) / 4); ++l) out[l] = __builtin_sqrtf(v[l]);
}

// Enters key into the list of eight unsigned keys at L held in ascending
// order: behind every key not above it, the keys above it one place on, the
// last one falling out (slot i takes min(L[i], max(L[i - 1], key)), with
// L[-1] = 0). A key not below the fifth stays out of the first five slots.
// Under AVX2 all eight slots are kept in order; elsewhere the first five,
// slots 5..7 left as they are.
R7Q_FORCE_INLINE void InsertSortedKey(std::uint32_t* L, std::uint32_t key) {
#if defined(__AVX2__)
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(L));
  const __m256i up = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)),
                                        _mm256_setzero_si256(), 1);
  const __m256i k = _mm256_set1_epi32(static_cast<int>(key));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(L), _mm256_min_epu32(v, _mm256_max_epu32(up, k)));
#else
  std::uint32_t prev = 0;
  for (int i = 0; i < 5; ++i) {
    const std::uint32_t cur = L[i];
    const std::uint32_t above = prev > key ? prev : key;
    L[i] = cur < above ? cur : above;
    prev = cur;
  }
#endif
}

#if R7Q_AVX2_INLINE_ASM
// Written as the instruction itself: these helpers are inlined into kernels
// compiled for AVX2 but are themselves compiled for the baseline, which has
// no builtin for it.
template <class I>
R7Q_FORCE_INLINE void SignOfAvx2(const I& v, const I& s, I& out) {
  asm("vpsignd %2, %1, %0" : "=x"(out) : "x"(v), "x"(s));
}
#else
template <class I>
R7Q_FORCE_INLINE void SignOfAvx2(const I& v, const I& s, I& out) {
  SignOf(v, s, out);
}
#endif

// Bit l set for each lane l whose sign bit is set (so for each lane of a
// comparison result that is true, all ones).
inline unsigned LaneMask(const Lanes& m) {
#if defined(__SSE__)
  return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<FloatLanes>(m)));
#else
  unsigned r = 0;
  for (int l = 0; l < 4; ++l) r |= static_cast<unsigned>(m[l] < 0) << l;
  return r;
#endif
}

// Bit l set for each lane l of v whose sign bit is set, for 4 or 8 lanes
// (one instruction each where the instruction set has it).
template <class I>
R7Q_FORCE_INLINE unsigned SignMaskOf(const I& v) {
  constexpr int n = sizeof(I) / 4;
#if defined(__AVX__)
  if constexpr (n == 8)
    return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<__m256>(v)));
#endif
#if defined(__SSE__)
  if constexpr (n == 4) return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<FloatLanes>(v)));
#endif
  unsigned r = 0;
  for (int l = 0; l < n; ++l) r |= static_cast<unsigned>(v[l] < 0) << l;
  return r;
}

// The lanes whose bits are set in mask, in lane order, for storing several
// vectors' kept lanes (StoreKeptLanes): under AVX2 with eight lanes the
// permutation that moves them to the front, found once.
template <class I>
struct KeptLaneOrder {
  R7Q_FORCE_INLINE explicit KeptLaneOrder(unsigned m) : mask(m) {
#if defined(__AVX2__)
    if constexpr (sizeof(I) == 32)
      order = reinterpret_cast<I>(
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSetBitLanes.of + m))));
#endif
  }
  unsigned mask;
  I order;
};

// The kept lanes of v stored in order from p on: under AVX2 with eight
// lanes one permutation and one store of the whole group (so the entries
// past the kept ones get values of no meaning, up to p + 8), otherwise one
// store per kept lane.
template <class I>
R7Q_FORCE_INLINE void StoreKeptLanes(std::int32_t* p, const I& v, const KeptLaneOrder<I>& kept) {
#if defined(__AVX2__)
  if constexpr (sizeof(I) == 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permutevar8x32_epi32(
                                                           reinterpret_cast<__m256i>(v),
                                                           reinterpret_cast<__m256i>(kept.order)));
    return;
  }
#endif
  int c = 0;
  for (unsigned mask = kept.mask; mask != 0; mask &= mask - 1) p[c++] = v[__builtin_ctz(mask)];
}

// Bounds of the four 16-bit fields of a 64-bit word (lowest field first),
// and a bit per word of the eight at w whose four fields all lie within
// them: two groups of four words under AVX2, four groups of two in the
// baseline.
struct WordFieldBounds {
  std::int16_t lo[4], hi[4];
};

inline unsigned WordsWithin8(const std::uint64_t* w, const WordFieldBounds& b) {
#if defined(__AVX2__)
  std::uint64_t lo64, hi64;
  std::memcpy(&lo64, b.lo, 8);
  std::memcpy(&hi64, b.hi, 8);
  const __m256i lo = _mm256_set1_epi64x(static_cast<long long>(lo64));
  const __m256i hi = _mm256_set1_epi64x(static_cast<long long>(hi64));
  unsigned bits = 0;
  for (int g = 0; g < 2; ++g) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 4 * g));
    const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi16(lo, v), _mm256_cmpgt_epi16(v, hi));
    bits |= static_cast<unsigned>(
                _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(out, _mm256_setzero_si256()))))
            << (4 * g);
  }
  return bits;
#elif defined(__SSE2__)
  std::uint64_t lo64, hi64;
  std::memcpy(&lo64, b.lo, 8);
  std::memcpy(&hi64, b.hi, 8);
  const __m128i lo = _mm_set1_epi64x(static_cast<long long>(lo64));
  const __m128i hi = _mm_set1_epi64x(static_cast<long long>(hi64));
  unsigned bits = 0;
  for (int g = 0; g < 4; ++g) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * g));
    const __m128i out = _mm_or_si128(_mm_cmpgt_epi16(lo, v), _mm_cmpgt_epi16(v, hi));
    // A word is within when both of its 32-bit halves are clear.
    const unsigned h = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(out, _mm_setzero_si128()))));
    bits |= ((h & (h >> 1) & 1u) | ((h >> 1) & (h >> 2) & 2u)) << (2 * g);
  }
  return bits;
#else
  unsigned bits = 0;
  for (int k = 0; k < 8; ++k) {
    bool in = true;
    for (int f = 0; f < 4; ++f) {
      const std::int16_t v = static_cast<std::int16_t>(w[k] >> (16 * f));
      in = in && v >= b.lo[f] && v <= b.hi[f];
    }
    bits |= static_cast<unsigned>(in) << k;
  }
  return bits;
#endif
}

// For the eight positions p[0..7] (x in the low 16 bits, y in the high 16
// bits, as signed values), a bit per position (k: bit k) whose x - low half
// of g and y - high half of g both lie in 0..range (range below 32768).
struct PositionsWithin {
#if defined(__AVX2__)
  __m256i g, range;
  R7Q_FORCE_INLINE PositionsWithin(std::uint32_t xy, int r)
      : g(_mm256_set1_epi32(static_cast<int>(xy))), range(_mm256_set1_epi16(static_cast<short>(r))) {}
  R7Q_FORCE_INLINE unsigned Of8(const std::uint32_t* p) const {
    // Both halves in 0..range when the unsigned minimum with range leaves
    // them as they are.
    const __m256i d = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), g);
    return static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_min_epu16(d, range), d))));
  }
#elif defined(__SSE2__)
  __m128i g, bound;
  R7Q_FORCE_INLINE PositionsWithin(std::uint32_t xy, int r)
      : g(_mm_set1_epi32(static_cast<int>(xy))), bound(_mm_set1_epi16(static_cast<short>(r ^ 0x8000))) {}
  R7Q_FORCE_INLINE unsigned Of8(const std::uint32_t* p) const {
    // Unsigned halves above range, as signed ones with the sign bit flipped.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    unsigned bits = 0;
    for (int h = 0; h < 2; ++h) {
      const __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * h)), g);
      const __m128i out = _mm_cmpgt_epi16(_mm_xor_si128(d, flip), bound);
      bits |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(out, _mm_setzero_si128()))))
              << (4 * h);
    }
    return bits;
  }
#else
  std::uint32_t g;
  int range;
  PositionsWithin(std::uint32_t xy, int r) : g(xy), range(r) {}
  unsigned Of8(const std::uint32_t* p) const {
    unsigned bits = 0;
    for (int k = 0; k < 8; ++k) {
      const int dx = static_cast<std::int16_t>(p[k] & 0xFFFF) - static_cast<std::int16_t>(g & 0xFFFF);
      const int dy = static_cast<std::int16_t>(p[k] >> 16) - static_cast<std::int16_t>(g >> 16);
      bits |= static_cast<unsigned>(static_cast<std::uint16_t>(dx) <= range && static_cast<std::uint16_t>(dy) <= range) << k;
    }
    return bits;
  }
#endif
};
// A bit per word of the four at p (bit l for p[l]) that is equal to g in
// more than `over` of its eight bytes: one comparison of 32 bytes and one
// sum of absolute differences under AVX2, two of each in the baseline.
R7Q_FORCE_INLINE unsigned WordsAgreeingOver4(const std::uint64_t* p, std::uint64_t g, int over) {
#if defined(__AVX2__)
  const __m256i eq = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                       _mm256_set1_epi64x(static_cast<long long>(g)));
  const __m256i n = _mm256_sad_epu8(_mm256_and_si256(eq, _mm256_set1_epi8(1)), _mm256_setzero_si256());
  return static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(n, _mm256_set1_epi64x(over)))));
#elif defined(__SSE2__)
  // The sums (at most 8) lie in the low 32 bits of each 64-bit half.
  const __m128i gv = _mm_set1_epi64x(static_cast<long long>(g));
  const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128(), bound = _mm_set1_epi32(over);
  unsigned bits = 0;
  for (int h = 0; h < 2; ++h) {
    const __m128i eq = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * h)), gv);
    const __m128i n = _mm_sad_epu8(_mm_and_si128(eq, one), zero);
    const unsigned m = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(n, bound))));
    bits |= ((m & 1u) | ((m >> 1) & 2u)) << (2 * h);
  }
  return bits;
#else
  unsigned bits = 0;
  for (int l = 0; l < 4; ++l) {
    int n = 0;
    for (int b = 0; b < 8; ++b) n += ((p[l] ^ g) >> (8 * b) & 0xFF) == 0;
    bits |= static_cast<unsigned>(n > over) << l;
  }
  return bits;
#endif
}

// WordsAgreeingOver4 for the sixteen words at p (bit l for p[l]), with
// `over` at most 7. The equal bytes are summed per word as 0xFF each (255 n,
// at most 2040), the sixteen sums packed to 16-bit lanes and compared at
// once: one comparison of 32 bytes and one sum per four words under AVX2,
// two per four in the baseline, and a single mask at the end.
R7Q_FORCE_INLINE unsigned WordsAgreeingOver16(const std::uint64_t* p, std::uint64_t g, int over) {
#if defined(__AVX2__)
  const __m256i gv = _mm256_set1_epi64x(static_cast<long long>(g)), zero = _mm256_setzero_si256();
  const auto sum4 = [&](int l) {
    return _mm256_sad_epu8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + l)), gv), zero);
  };
  // Each 128-bit lane packs the words of its own half of each four:
  // low lane 0 1 4 5 8 9 12 13, high lane 2 3 6 7 10 11 14 15; the 32-bit
  // pairs are then put in order.
  const __m256i s01 = _mm256_packs_epi32(sum4(0), sum4(4)), s23 = _mm256_packs_epi32(sum4(8), sum4(12));
  const __m256i sums = _mm256_permutevar8x32_epi32(_mm256_packs_epi32(s01, s23), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  const __m256i agree = _mm256_cmpgt_epi16(sums, _mm256_set1_epi16(static_cast<short>(255 * over)));
  // Bytes 0-7 of each lane hold its eight results.
  const unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(agree, agree)));
  return (m & 0xFFu) | (m >> 8 & 0xFF00u);
#elif defined(__SSE2__)
  const __m128i gv = _mm_set1_epi64x(static_cast<long long>(g)), zero = _mm_setzero_si128();
  const auto sum2 = [&](int l) {
    return _mm_sad_epu8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + l)), gv), zero);
  };
  const __m128i bound = _mm_set1_epi16(static_cast<short>(255 * over));
  const __m128i s0 = _mm_packs_epi32(_mm_packs_epi32(sum2(0), sum2(2)), _mm_packs_epi32(sum2(4), sum2(6)));
  const __m128i s1 = _mm_packs_epi32(_mm_packs_epi32(sum2(8), sum2(10)), _mm_packs_epi32(sum2(12), sum2(14)));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(s0, bound), _mm_cmpgt_epi16(s1, bound))));
#else
  return WordsAgreeingOver4(p, g, over) | WordsAgreeingOver4(p + 4, g, over) << 4 |
         WordsAgreeingOver4(p + 8, g, over) << 8 | WordsAgreeingOver4(p + 12, g, over) << 12;
#endif
}

// Agreement counts a + 16 e (a bytes equal under `mask`, e bytes equal,
// e <= a <= 8) of `block` against each of the eight 8-byte blocks at q, as
// bytes at out, and a bit per block whose count is not 0. The per-byte
// compare flags of each block are summed by one sum-of-absolute-differences
// per 64-bit lane: the eight blocks in two 32-byte steps under AVX2, four
// 16-byte steps in the baseline.
R7Q_FORCE_INLINE unsigned AgreementCountsOfEight(std::uint64_t block, const unsigned char* q, unsigned char mask,
                                                 unsigned char* out) {
#if defined(__AVX2__)
  const __m256i block4 = _mm256_set1_epi64x(static_cast<long long>(block));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i m = _mm256_set1_epi8(static_cast<char>(mask));
  const __m256i sixteen = _mm256_set1_epi8(0x10);
  __m256i c[2];
  for (int k = 0; k < 2; ++k) {
    const __m256i x = _mm256_xor_si256(block4, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 * k)));
    // Per byte 0x01 when it agrees and 0x11 when it is exact (an exact byte
    // also agrees): 0x10 from the exact flag, minus the agree flag (-1).
    const __m256i agree = _mm256_cmpeq_epi8(_mm256_and_si256(x, m), zero);
    const __m256i exact = _mm256_cmpeq_epi8(x, zero);
    c[k] = _mm256_sad_epu8(_mm256_sub_epi8(_mm256_and_si256(exact, sixteen), agree), zero);
  }
  // 32-bit words: blocks 0, 1, 4, 5 in the low half, 2, 3, 6, 7 in the high
  // (the packing works within 128-bit halves); the 64-bit quarters are put
  // back in block order.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(c[0], c[1]), 0xD8);
  const __m128i C = _mm_packus_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
  const __m128i bytes = _mm_packus_epi16(C, C);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) & 0xFFu;
#elif defined(__SSE2__)
  const __m128i pair = _mm_set1_epi64x(static_cast<long long>(block));
  const __m128i zero = _mm_setzero_si128();
  const __m128i m = _mm_set1_epi8(static_cast<char>(mask));
  const __m128i sixteen = _mm_set1_epi8(0x10);
  __m128i c[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_xor_si128(pair, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k)));
    const __m128i agree = _mm_cmpeq_epi8(_mm_and_si128(x, m), zero);
    const __m128i exact = _mm_cmpeq_epi8(x, zero);
    c[k] = _mm_sad_epu8(_mm_sub_epi8(_mm_and_si128(exact, sixteen), agree), zero);
  }
  // Each sum sits in the low 16 bits of a 64-bit lane; packs of 32-bit and
  // 16-bit lanes bring the eight sums together as bytes.
  const __m128i C = _mm_packs_epi32(_mm_packs_epi32(c[0], c[1]), _mm_packs_epi32(c[2], c[3]));
  const __m128i bytes = _mm_packus_epi16(C, C);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) & 0xFFu;
#else
  unsigned bits = 0;
  for (int k = 0; k < 8; ++k) {
    int a = 0, e = 0;
    for (int b = 0; b < 8; ++b) {
      const unsigned x = (static_cast<unsigned>(block >> (8 * b)) ^ q[8 * k + b]) & 0xFFu;
      a += (x & mask) == 0;
      e += x == 0;
    }
    out[k] = static_cast<unsigned char>(a + 16 * e);
    bits |= static_cast<unsigned>(a != 0) << k;
  }
  return bits;
#endif
}

// Eight 16-bit positions (x[k] + ox[k], y[k] + oy[k]), the origin the same
// in all eight lanes of ox and of oy, on a grid of 5 x 5
// cells spanning 0..154 on both axes: a bit per position on the grid, and
// the cells (row * 31 + column) at out (those of the other positions have
// no meaning). t / 5 is (t * 13108) >> 16, exact for t = 0..154.
R7Q_FORCE_INLINE unsigned OnGridOfEight(const std::int16_t* x, const std::int16_t* y, const std::int16_t* ox,
                                        const std::int16_t* oy, std::int16_t* out) {
#if defined(__SSE2__)
#if defined(__AVX2__)
  // One broadcast of the first lane each: a load fewer of eight lanes.
  const __m128i ox8 = _mm_set1_epi16(ox[0]), oy8 = _mm_set1_epi16(oy[0]);
#else
  const __m128i ox8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ox));
  const __m128i oy8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oy));
#endif
  const __m128i tx = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)), ox8);
  const __m128i ty = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), oy8);
  // 0..154 on both axes: nothing is left when 154 is taken from either as an
  // unsigned saturating subtraction (a negative value is large unsigned).
  const __m128i span = _mm_set1_epi16(154);
  const __m128i on =
      _mm_cmpeq_epi16(_mm_or_si128(_mm_subs_epu16(tx, span), _mm_subs_epu16(ty, span)), _mm_setzero_si128());
  const __m128i fifth = _mm_set1_epi16(13108);
  const __m128i cell = _mm_add_epi16(_mm_mullo_epi16(_mm_mulhi_epu16(ty, fifth), _mm_set1_epi16(31)),
                                     _mm_mulhi_epu16(tx, fifth));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), cell);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(on, _mm_setzero_si128()))) & 0xFFu;
#else
  unsigned bits = 0;
  for (int k = 0; k < 8; ++k) {
    const int tx = x[k] + ox[k], ty = y[k] + oy[k];
    const bool on = tx >= 0 && tx <= 154 && ty >= 0 && ty <= 154;
    out[k] = static_cast<std::int16_t>(on ? (ty / 5) * 31 + tx / 5 : 0);
    bits |= static_cast<unsigned>(on) << k;
  }
  return bits;
#endif
}

// base + l for each lane l whose bit is set in bits (at most eight), in lane
// order, as 16-bit entries from p on; eight entries are written (those past
// the set bits have no meaning).
R7Q_FORCE_INLINE void StoreSetLanes16(std::uint16_t* p, int base, unsigned bits) {
#if defined(__SSE2__)
  const __m128i lanes =
      _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(kSetBitLanes.of[bits])), _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_add_epi16(lanes, _mm_set1_epi16(static_cast<short>(base))));
#else
  const std::uint64_t lanes = kSetBitLanes.of[bits];
  for (int k = 0; k < 8; ++k) p[k] = static_cast<std::uint16_t>(base + ((lanes >> (8 * k)) & 0xFF));
#endif
}

// The 16-bit halves of 32-bit lanes: lane by lane lo(a) lo(b) + hi(a) hi(b)
// as signed products (one multiply-add instruction under SSE2 and AVX2),
// and the absolute value and the sign-of of each half (one instruction
// each under AVX2; worked out in the baseline).
template <class I>
R7Q_FORCE_INLINE void MulAddHalves(const I& a, const I& b, I& out) {
#if defined(__AVX2__)
  if constexpr (sizeof(I) == 32) {
    out = reinterpret_cast<I>(_mm256_madd_epi16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
    return;
  }
#endif
#if defined(__SSE2__)
  if constexpr (sizeof(I) == 16) {
    out = reinterpret_cast<I>(_mm_madd_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
    return;
  }
#endif
  // The low halves sign-extended (shifted as unsigned lanes), the products
  // of 16-bit values exact in 32 bits; their sum as the instruction wraps it.
  typedef std::uint32_t U __attribute__((vector_size(sizeof(I))));
  const I alo = reinterpret_cast<I>(reinterpret_cast<U>(a) << 16) >> 16;
  const I blo = reinterpret_cast<I>(reinterpret_cast<U>(b) << 16) >> 16;
  out = reinterpret_cast<I>(reinterpret_cast<U>(alo * blo) + reinterpret_cast<U>((a >> 16) * (b >> 16)));
}
template <int N>
struct HalfLaneSet {
  typedef std::int16_t Int __attribute__((vector_size(4 * N)));
};
template <class I>
R7Q_FORCE_INLINE void AbsOfHalves(const I& v, I& out) {
  typedef typename HalfLaneSet<sizeof(I) / 4>::Int H;
  const H h = reinterpret_cast<H>(v), zero = {};
  out = reinterpret_cast<I>(h < zero ? -h : h);
}
template <class I>
R7Q_FORCE_INLINE void SignOfHalves(const I& v, const I& s, I& out) {
#if defined(__AVX2__)
  if constexpr (sizeof(I) == 32) {
    out = reinterpret_cast<I>(_mm256_sign_epi16(reinterpret_cast<__m256i>(v), reinterpret_cast<__m256i>(s)));
    return;
  } else if constexpr (sizeof(I) == 16) {
    out = reinterpret_cast<I>(_mm_sign_epi16(reinterpret_cast<__m128i>(v), reinterpret_cast<__m128i>(s)));
    return;
  }
#endif
  typedef typename HalfLaneSet<sizeof(I) / 4>::Int H;
  const H hv = reinterpret_cast<H>(v), hs = reinterpret_cast<H>(s), zero = {};
  const H neg = hs >> 15;
  out = reinterpret_cast<I>(((hv ^ neg) - neg) & (hs != zero));
}
// a - b in each 16-bit half (no borrow from the low half into the high).
template <class I>
R7Q_FORCE_INLINE void SubHalves(const I& a, const I& b, I& out) {
  typedef typename HalfLaneSet<sizeof(I) / 4>::Int H;
  out = reinterpret_cast<I>(reinterpret_cast<H>(a) - reinterpret_cast<H>(b));
}


// A bit per word of the four at p (bit l for p[l]) whose bytes under mask
// (the same mask in every byte of the 64-bit word) are equal to g's in more
// than `over` of its eight bytes: the words need not be masked first. One
// comparison of 32 bytes and one sum of absolute differences under AVX2,
// two of each in the baseline.
R7Q_FORCE_INLINE unsigned WordsAgreeingUnderMaskOver4(const std::uint64_t* p, std::uint64_t g, std::uint64_t mask,
                                                      int over) {
#if defined(__AVX2__)
  const __m256i x = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                     _mm256_set1_epi64x(static_cast<long long>(g)));
  const __m256i agree = _mm256_cmpeq_epi8(_mm256_and_si256(x, _mm256_set1_epi64x(static_cast<long long>(mask))),
                                          _mm256_setzero_si256());
  const __m256i n = _mm256_sad_epu8(_mm256_and_si256(agree, _mm256_set1_epi8(1)), _mm256_setzero_si256());
  return static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(n, _mm256_set1_epi64x(over)))));
#elif defined(__SSE2__)
  const __m128i gv = _mm_set1_epi64x(static_cast<long long>(g));
  const __m128i m = _mm_set1_epi64x(static_cast<long long>(mask));
  const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128(), bound = _mm_set1_epi32(over);
  unsigned bits = 0;
  for (int h = 0; h < 2; ++h) {
    const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * h)), gv);
    const __m128i n = _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(x, m), zero), one), zero);
    // The sums (at most 8) lie in the low 32 bits of each 64-bit half.
    const unsigned b = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(n, bound))));
    bits |= ((b & 1u) | ((b >> 1) & 2u)) << (2 * h);
  }
  return bits;
#else
  unsigned bits = 0;
  for (int l = 0; l < 4; ++l) {
    int n = 0;
    for (int b = 0; b < 8; ++b) n += (((p[l] ^ g) & mask) >> (8 * b) & 0xFF) == 0;
    bits |= static_cast<unsigned>(n > over) << l;
  }
  return bits;
#endif
}

}  // namespace R7Q_LANES_TARGET
}  // namespace detail
}  // namespace R7Q_6_6

#endif
