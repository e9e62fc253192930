/*
 * Answers whether AVX2 kernels may run, caching one probe in which the environment override comes
 * before the processor check.
 */
#include "match/cpu_features.h"

#include <cstdlib>

namespace R7Q_6_6 {
namespace detail {

namespace {

bool DetectAvx2() {
  const char* off = std::getenv("R7Q_DISABLE_AVX2");
  // Any non-empty value disables AVX2, even "0".
  if (off && *off) return false;
#if R7Q_HAVE_AVX2_KERNELS
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

}  // namespace

bool CpuHasAvx2() {
  static const bool has = DetectAvx2();
  return has;
}

}  // namespace detail
}  // namespace R7Q_6_6
