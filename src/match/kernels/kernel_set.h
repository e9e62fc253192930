// The one dispatch record of the matching kernels: for each kernel that has
// an AVX2 form, the form this processor runs, chosen once at first use
// (Kernels()). Matchers call through the record and never ask for the
// processor's features themselves. Tests run every kernel of both records
// (BaselineKernels(), and Avx2Kernels() where the processor has AVX2).
#ifndef R7Q_SRC_MATCH_KERNELS_KERNEL_SET_H
#define R7Q_SRC_MATCH_KERNELS_KERNEL_SET_H

#include <cstdint>

#include "match/cpu_features.h"

namespace R7Q_6_6 {
namespace detail {

// The stages' types the kernels take (rot_common.h, straight_pass.h,
// vote_grid.h): the record sits below the stages, which call through it.
struct FingerGallery;
struct FingerSample;
struct VoteBatch;
class Grid41;
struct StraightInputs;
struct StridedGallery;
enum class RunScan;
struct RunProbe;
struct RunWork;
struct StraightPassResult;
struct PairProbe;
struct SelectedPairs;
struct CoupleList;
struct CoupleSums;
struct ScreenedWords;
struct ScreenedInputs;
struct ScreenedHistogram;
struct ScreenedPassResult;

struct KernelSet {
  const char* name;  // "baseline" or "avx2"

  // The gathering of one rotation's finger votes (GatherFingerVotes).
  int (*fingerGather)(const unsigned char* tables, const FingerGallery& gal, int j0, int nG, const FingerSample& s,
                      VoteBatch& b);
  // MatePairValueOfWords' selection and sum.
  int (*matePairValueOfWords)(const std::int16_t* xA, const std::int16_t* yA, int nA, const std::int16_t* xB,
                              const std::int16_t* yB, int nB, const std::uint64_t* corr, int pc, int pr);
  // PairListValue32.
  int (*pairListValue32)(const std::int32_t* xa, const std::int32_t* ya, const std::int32_t* xb,
                         const std::int32_t* yb, const std::int32_t* vt, int count, int m);
  // The pair-consistency stage: the accumulation pass (PairPass), the
  // selection near the peak (SelectNearPeak) and the couple histogram
  // (pair_pass.h, couple_histogram.h).
  StraightPassResult (*pairPass)(const StraightInputs& in, PairProbe& pr, Grid41& grid, std::uint32_t* bestPair);
  void (*selectNearPeak)(const std::uint32_t* bestPair, const std::int32_t* xy, int n, int offX, int offY,
                         int peak, SelectedPairs& out);
  void (*coupleHistogram)(const CoupleList& list, CoupleSums& sums);

  // The straight matchers' whole-sample scores for samples of up to
  // kRunPositions minutiae (StraightSampleOf, RelaxedSampleOf,
  // StridedSampleOf, BestOfSevenScreeningsOf of run_pass.h with this
  // record's run kernels).
  int (*straightSample)(const StraightInputs& in, Grid41& grid, bool plainWeight);
  int (*relaxedSample)(const StraightInputs& in, Grid41& grid, bool plainWeight);
  int (*stridedSample)(const StraightInputs& in, StridedGallery& table, Grid41& grid, int stride);
  int (*bestOfSevenScreenings)(const unsigned char* probe, int sampleStride, const unsigned char* gallery,
                               short cap, Grid41& grid);
  void (*clearGrid)(Grid41& grid);
  // One scan of the run kernels, as RunPass<scan> (run_pass.h), in the
  // plain pair weight when plainWeight, else the packed one (the generic
  // body of kernels/run_scan.inl).
  StraightPassResult (*scanRuns)(const RunProbe& pr, const StridedGallery& table, Grid41& grid, RunWork& work,
                                 RunScan scan, bool plainWeight);
  // The gallery table (filled when its count is below 0, for the stride),
  // the probe entries and the runs of a run pass (PrepareRuns).
  void (*prepareRuns)(const StraightInputs& in, int stride, StridedGallery& table, RunProbe& pr, RunWork& work);

  // The screened 11-sample matcher's kernels (screened_pass.h): the doubled
  // masked words of a sample, the screening's histogram and the pass.
  void (*loadScreenedWords)(const unsigned char* sample, const unsigned char* nbr, int P, ScreenedWords& out);
  void (*screenedScreening)(const ScreenedInputs& in, const ScreenedWords& words, int step, ScreenedHistogram& h);
  ScreenedPassResult (*screenedPass)(const ScreenedInputs& in, const ScreenedWords& words, int offX, int offY,
                                     std::uint16_t* grid);

  // The conversion's neighbour selection: distance and bearings of one row
  // of minutia pairs (PairGeometryRow, convert/neighbours.h).
  bool (*pairGeometryRow)(const std::int32_t* xs, const std::int32_t* ys, const std::int32_t* dirs, int count,
                          int xi, int yi, int di, std::int32_t* dist, std::int32_t* fromI, std::int32_t* fromJ);
  // The candidate lists of every minutia (FillNeighbourLists, convert/neighbours.h).
  void (*fillNeighbourLists)(const std::int32_t* xs, const std::int32_t* ys, const std::int32_t* dirs, int n,
                             const unsigned char* listOf, const unsigned char* posOf, int sectors,
                             std::uint32_t* lists, std::int32_t* rowScratch);
};

// The record this processor runs: the AVX2 one where the processor has AVX2
// and R7Q_DISABLE_AVX2 is not set, else the baseline one.
const KernelSet& Kernels();
const KernelSet& BaselineKernels();
// Null where the library is built without the AVX2 kernels or the processor
// lacks AVX2 (or R7Q_DISABLE_AVX2 is set).
const KernelSet* Avx2Kernels();

}  // namespace detail
}  // namespace R7Q_6_6

#endif
