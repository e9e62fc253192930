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

// A record entry is a plain function pointer, which cannot hold a non-static member function, so
// the call to Clear() is wrapped.
void ClearGridBaseline(Grid41& grid) { grid.Clear(); }

// The whole-sample straight scores (run_pass.h) with each record's run
// kernels; defined after the records.
int StraightSampleBaseline(const StraightInputs& in, Grid41& grid, bool plainWeight);
int RelaxedSampleBaseline(const StraightInputs& in, Grid41& grid, bool plainWeight);
int StridedSampleBaseline(const StraightInputs& in, StridedGallery& table, Grid41& grid, int stride);
int BestOfSevenBaseline(const unsigned char* probe, int sampleStride, const unsigned char* gallery, short cap,
                        Grid41& grid);
// The definitions of these four and the kAvx2 record that names them sit under the same
// R7Q_HAVE_GENERIC_AVX2 condition and must stay together.
int StraightSampleAvx2Record(const StraightInputs& in, Grid41& grid, bool plainWeight);
int RelaxedSampleAvx2Record(const StraightInputs& in, Grid41& grid, bool plainWeight);
int StridedSampleAvx2Record(const StraightInputs& in, StridedGallery& table, Grid41& grid, int stride);
int BestOfSevenAvx2Record(const unsigned char* probe, int sampleStride, const unsigned char* gallery, short cap,
                          Grid41& grid);

// The entries are matched to KernelSet's fields by position alone. straightSample and
// relaxedSample have the same signature, so swapping them would still compile and run the wrong
// score. A new field needs its entry at the same place in both records.
constexpr KernelSet kBaseline = {
    "baseline",
    GatherFingerVotes,
    baseline::MatePairValueOfWords,
    baseline::PairListValue32,
    baseline::PairPass,  // the generic body: flavors 2 and 7 match 6 % and 20 % faster than with the earlier baseline pass
    baseline::SelectNearPeak,
    baseline::CoupleHistogram,
    StraightSampleBaseline,
    RelaxedSampleBaseline,
    StridedSampleBaseline,
    BestOfSevenBaseline,
    ClearGridBaseline,
    baseline::ScanRuns,
    baseline::PrepareRuns,
    baseline::LoadScreenedWords,
    baseline::ScreenedScreening,
    baseline::ScreenedPass,
    baseline::PairGeometryRow,
    baseline::FillNeighbourLists,
};

#if R7Q_HAVE_GENERIC_AVX2
// Building this record only takes addresses and runs no AVX2 instruction, so it may exist on a
// processor without AVX2. Calling through it is what needs the check in Avx2Kernels().
constexpr KernelSet kAvx2 = {
    "avx2",
    GatherFingerVotesAvx2,  // the generic body for AVX2 (the hand-written one measured no faster)
    avx2::MatePairValueOfWords,
    avx2::PairListValue32,
    PairPassAvx2,  // hand-written: flavors 2 and 7 match 9 % and 25 % faster than with avx2::PairPass (bench_match_real)
    avx2::SelectNearPeak,
    CoupleHistogramAvx2,  // hand-written: 1.1 to 2.6 times as fast as avx2::CoupleHistogram (bench_stages)
    StraightSampleAvx2Record,
    RelaxedSampleAvx2Record,
    StridedSampleAvx2Record,
    BestOfSevenAvx2Record,
    ClearGridAvx2,
    avx2::ScanRuns,
    PrepareRunsAvx2,  // hand-written: 55 ns against 63 for avx2::PrepareRuns (bench_stages)
    avx2::LoadScreenedWords,
    avx2::ScreenedScreening,
    avx2::ScreenedPass,
    avx2::PairGeometryRow,
    avx2::FillNeighbourLists,
};
#endif

// Each wrapper passes its own record, not Kernels(), so a baseline score is worked out with
// baseline kernels even where AVX2 was chosen. Record and wrappers refer to each other, hence the
// declarations ahead of the records.
int StraightSampleBaseline(const StraightInputs& in, Grid41& grid, bool plainWeight) {
  return StraightSampleOf(kBaseline, in, grid, plainWeight);
}
int RelaxedSampleBaseline(const StraightInputs& in, Grid41& grid, bool plainWeight) {
  return RelaxedSampleOf(kBaseline, in, grid, plainWeight);
}
// The table is the caller's and is passed on by reference, so what the kernels fill in remains
// there after the return.
int StridedSampleBaseline(const StraightInputs& in, StridedGallery& table, Grid41& grid, int stride) {
  return StridedSampleOf(kBaseline, in, table, grid, stride);
}
int BestOfSevenBaseline(const unsigned char* probe, int sampleStride, const unsigned char* gallery, short cap,
                        Grid41& grid) {
  return BestOfSevenScreeningsOf(kBaseline, probe, sampleStride, gallery, cap, grid);
}

#if R7Q_HAVE_GENERIC_AVX2
int StraightSampleAvx2Record(const StraightInputs& in, Grid41& grid, bool plainWeight) {
  return StraightSampleOf(kAvx2, in, grid, plainWeight);
}
int RelaxedSampleAvx2Record(const StraightInputs& in, Grid41& grid, bool plainWeight) {
  return RelaxedSampleOf(kAvx2, in, grid, plainWeight);
}
int StridedSampleAvx2Record(const StraightInputs& in, StridedGallery& table, Grid41& grid, int stride) {
  return StridedSampleOf(kAvx2, in, table, grid, stride);
}
int BestOfSevenAvx2Record(const unsigned char* probe, int sampleStride, const unsigned char* gallery, short cap,
                          Grid41& grid) {
  return BestOfSevenScreeningsOf(kAvx2, probe, sampleStride, gallery, cap, grid);
}
#endif

}  // namespace

const KernelSet& BaselineKernels() { return kBaseline; }

const KernelSet* Avx2Kernels() {
#if R7Q_HAVE_GENERIC_AVX2
  // Asked at run time, since a build with the AVX2 kernels can still run on a processor that lacks
  // them.
  if (CpuHasAvx2()) return &kAvx2;
#endif
  return nullptr;
}

const KernelSet& Kernels() {
  // Initialized once, even when several threads make the first call together, so a later change in
  // CpuHasAvx2()'s answer does not switch records. Both operands are static objects, so the
  // reference binds to the record itself without a copy.
  static const KernelSet& chosen = Avx2Kernels() ? *Avx2Kernels() : kBaseline;
  return chosen;
}

}  // namespace detail
}  // namespace R7Q_6_6
