#include "match/cpu_features.h"
#include "match/kernels/kernel_set.h"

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

namespace {

namespace d = R7Q_6_6::detail;

// The dispatch record is chosen once, follows the processor and the
// environment, and the AVX2 record has every kernel.
TEST(KernelSet, ChosenOnceAndComplete) {
  const d::KernelSet& chosen = d::Kernels();
  EXPECT_EQ(&chosen, &d::Kernels());
  const d::KernelSet* avx2 = d::Avx2Kernels();
  EXPECT_EQ(avx2 != nullptr, d::CpuHasAvx2() && R7Q_HAVE_AVX2_KERNELS);
  EXPECT_EQ(&chosen, avx2 ? avx2 : &d::BaselineKernels());
  const d::KernelSet& base = d::BaselineKernels();
  EXPECT_STREQ(base.name, "baseline");
  EXPECT_TRUE(base.fingerGather && base.matePairValueOfWords && base.pairListValue32 && base.pairPass &&
              base.selectNearPeak && base.coupleHistogram && base.clearGrid);
  // Both records run the straight matchers' whole samples on their run kernels.
  for (const d::KernelSet* k : {&base, avx2}) {
    if (!k) continue;
    EXPECT_TRUE(k->straightSample && k->relaxedSample && k->stridedSample && k->bestOfSevenScreenings &&
                k->scanRuns && k->prepareRuns)
        << k->name;
  }
  if (avx2) {
    EXPECT_STREQ(avx2->name, "avx2");
    EXPECT_TRUE(avx2->fingerGather && avx2->matePairValueOfWords && avx2->pairListValue32 &&
                avx2->pairPass && avx2->selectNearPeak && avx2->coupleHistogram && avx2->straightSample && avx2->relaxedSample && avx2->stridedSample &&
                avx2->bestOfSevenScreenings && avx2->clearGrid);
  }
}

}  // namespace
