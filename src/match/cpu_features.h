// Instruction-set extensions of the running processor, looked up once. The
// library is compiled for the x86-64 baseline; a matcher stage that gains
// from wider registers keeps its baseline kernel and adds one compiled for
// AVX2 (R7Q_TARGET_AVX2), chosen at run time with CpuHasAvx2(), so that one
// binary runs on every x86-64 processor and uses what it finds. Both kernels
// of a stage give the same results; the tests compare each with the plain
// form.
#ifndef R7Q_SRC_MATCH_CPU_FEATURES_H
#define R7Q_SRC_MATCH_CPU_FEATURES_H

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define R7Q_HAVE_AVX2_KERNELS 1
// Marks a function compiled for AVX2, BMI1/2 and POPCNT. Call it only when
// CpuHasAvx2() is true.
#define R7Q_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
#else
#define R7Q_HAVE_AVX2_KERNELS 0
#define R7Q_TARGET_AVX2
#endif

// Whether an AVX2 kernel may write an instruction as inline assembly inside
// a lane helper that is always inlined into it. GCC checks the operands in
// the kernel the helper ends up in; Clang checks them against the helper's
// own (baseline) features and rejects 256-bit operands, so under Clang those
// helpers use plain vector code instead.
#if R7Q_HAVE_AVX2_KERNELS && !defined(__clang__)
#define R7Q_AVX2_INLINE_ASM 1
#else
#define R7Q_AVX2_INLINE_ASM 0
#endif

// Inlined into every caller whatever the compiler's size estimate: the
// helpers of the matching loops, whose callers keep their values in
// registers only when the helper's body is part of them.
#if defined(__GNUC__) || defined(__clang__)
#define R7Q_FORCE_INLINE __attribute__((always_inline)) inline
#else
#define R7Q_FORCE_INLINE inline
#endif

namespace R7Q_6_6 {
namespace detail {

// True when the processor and the operating system support AVX2, BMI1/2 and
// POPCNT, and the environment variable R7Q_DISABLE_AVX2 is unset or empty
// (set, it makes every stage use its baseline kernel). Looked up on the first
// call, safely from any thread; afterwards a load of one flag.
bool CpuHasAvx2();

}  // namespace detail
}  // namespace R7Q_6_6

#endif
