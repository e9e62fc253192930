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

#if defined(__AVX2__)
#include <immintrin.h>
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
// s = 0. The AVX2 kernels have one instruction for it (SignOfAvx2); the
// baseline works it out.
template <class I>
R7Q_FORCE_INLINE void SignOf(const I& v, const I& s, I& out) {
  const I zero = {};
  const I neg = s >> 31;
  out = ((v ^ neg) - neg) & (s != zero);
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

}  // namespace R7Q_LANES_TARGET
}  // namespace detail
}  // namespace R7Q_6_6

#endif
