// The baseline and AVX2 dispatch records, and the choice between them.
#include "match/kernels/kernel_set.h"

#include "match/cpu_features.h"
#include "match/kernels/generic.h"
#include "match/couple_histogram.h"
#include "match/mate_pair.h"
#include "match/pair_pass.h"
#include "match/finger_votes.h"
#include "match/run_pass.h"
#include "match/straight_pass.h"
#include "match/vote_grid.h"

namespace R7Q_6_6 {
namespace detail {

namespace {

void ClearGridBaseline(Grid41& grid) { grid.Clear(); }

constexpr KernelSet kBaseline = {
    "baseline",
    GatherFingerVotes,
    baseline::MatePairValueOfWords,
    baseline::PairListValue32,
    PairPass,
    baseline::SelectNearPeak,
    baseline::CoupleHistogram,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    ClearGridBaseline,
    baseline::ScanRuns,
    baseline::LoadScreenedWords,
    baseline::ScreenedScreening,
    baseline::ScreenedPass,
};

#if R7Q_HAVE_GENERIC_AVX2 && defined(R7Q_HAVE_AVX2_FINGER_GATHER)
constexpr KernelSet kAvx2 = {
    "avx2",
    GatherFingerVotesAvx2,
    avx2::MatePairValueOfWords,
    avx2::PairListValue32,
    PairPassAvx2,
    avx2::SelectNearPeak,
    CoupleHistogramAvx2,  // hand-written: twice as fast as avx2::CoupleHistogram (bench_stages)
    StraightSampleAvx2,
    RelaxedSampleAvx2,
    StridedSampleAvx2,
    BestOfSevenScreeningsAvx2,
    ClearGridAvx2,
    avx2::ScanRuns,
    avx2::LoadScreenedWords,
    avx2::ScreenedScreening,
    avx2::ScreenedPass,
};
#endif

}  // namespace

const KernelSet& BaselineKernels() { return kBaseline; }

const KernelSet* Avx2Kernels() {
#if R7Q_HAVE_GENERIC_AVX2 && defined(R7Q_HAVE_AVX2_FINGER_GATHER)
  if (CpuHasAvx2()) return &kAvx2;
#endif
  return nullptr;
}

const KernelSet& Kernels() {
  static const KernelSet& chosen = Avx2Kernels() ? *Avx2Kernels() : kBaseline;
  return chosen;
}

}  // namespace detail
}  // namespace R7Q_6_6
