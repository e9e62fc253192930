// Every dispatch record this processor can run: the baseline one, and the
// AVX2 one where the processor has AVX2 (and R7Q_DISABLE_AVX2 is not set).
// Kernel tests run each kernel of each record.
#ifndef R7Q_TESTS_MATCH_KERNEL_SETS_H
#define R7Q_TESTS_MATCH_KERNEL_SETS_H

#include <vector>

#include "match/kernels/kernel_set.h"

inline std::vector<const R7Q_6_6::detail::KernelSet*> EveryKernelSet() {
  std::vector<const R7Q_6_6::detail::KernelSet*> sets = {&R7Q_6_6::detail::BaselineKernels()};
  if (const R7Q_6_6::detail::KernelSet* avx2 = R7Q_6_6::detail::Avx2Kernels()) sets.push_back(avx2);
  return sets;
}

#endif
