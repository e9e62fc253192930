#include "match/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The flag is looked up once per process, so only the consistency of the
// answer with the environment can be checked here; the kernels themselves
// are compared with the plain forms in their own tests, and CI runs the
// match tests a second time with R7Q_DISABLE_AVX2 set.
TEST(CpuFeatures, DisabledByTheEnvironmentAndStable) {
  const char* off = std::getenv("R7Q_DISABLE_AVX2");
  const bool first = R7Q_6_6::detail::CpuHasAvx2();
  if (off && *off) {
    EXPECT_FALSE(first);
  }
#if !R7Q_HAVE_AVX2_KERNELS
  EXPECT_FALSE(first);
#endif
  EXPECT_EQ(first, R7Q_6_6::detail::CpuHasAvx2());
}

}  // namespace
