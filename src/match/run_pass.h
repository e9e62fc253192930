// The straight passes over candidate runs: each candidate scan of a probe
// sample of up to kRunPositions minutiae is one run of consecutive entries
// (the probe held twice in a row). They give the 7-sample probe's screening
// (the two-pass strided straight score against a table of every second
// gallery minutia, and the choice of the sample the matcher goes on with)
// and the whole-sample straight scores at stride 1 under AVX2. The scans are
// the generic kernel body ScanRuns (kernels/run_scan.inl, in both dispatch
// records): the strict scan lists the groups of sixteen candidates of each
// run that agree in two neighbour bytes or more, by their neighbour words
// alone, and then enters those in order; a first score above 300 is
// followed by a scan of the single-agreement pairs over the ranges the
// strict scans covered, which gives the relaxed pass without entering its
// pairs again. RunPass below is the candidate-by-candidate form they are
// tested against.
#ifndef R7Q_SRC_MATCH_RUN_PASS_H
#define R7Q_SRC_MATCH_RUN_PASS_H

#include <cstdint>

#include "match/cpu_features.h"
#include "match/straight_pass.h"

namespace R7Q_6_6 {
namespace detail {

// Samples of up to this many minutiae are scanned by the kernels below (a
// run then has at most 255 entries, which the AVX2 kernel's lane masks
// take).
constexpr int kRunPositions = kCachedPositions - 1;

// The minutia positions and neighbour words of a probe sample of up to
// kRunPositions minutiae, each held twice in a row so that every
// candidate scan is one run of consecutive entries, and kSpare entries after
// them, so that a group of sixteen entries starting inside the run stays
// inside the arrays (and the positions, written in groups of eight, too).
// xy holds x + offX in its low 16 bits and y + offY in its high 16 bits (the
// sample's reference offsets of in, so that a pair's grid coordinates are
// these less the gallery minutia's position); compared holds each word
// masked with kStandardNbrMask in every byte. LoadAvx2 (only when
// CpuHasAvx2()) fills the same entries with vector loads and stores.
struct alignas(64) RunProbe {
  static constexpr int kSpare = 16;
  static constexpr int kEntries = 2 * kCachedPositions + kSpare;
  DoubledEntries<std::uint64_t, kCachedPositions, kSpare> word;
  DoubledEntries<std::uint64_t, kCachedPositions, kSpare> compared;
  DoubledEntries<std::uint32_t, kCachedPositions, kSpare> xy;

  // For in.P <= kRunPositions. The records' PrepareRuns fills the same
  // entries.
  void Load(const StraightInputs& in);
};

// The scans of the run kernels.
enum class RunScan {
  kStrict,   // pairs with two agreeing bytes or more
  kSingles,  // over the ranges of a strict scan, the single-agreement pairs counted
  kRelaxed,  // pairs with one agreeing byte or more
};

// What a run pass keeps between its scans, per gallery minutia q of the
// table: the run entries first[q] .. end[q] - 1 its scan covers (none when
// they are equal).
struct alignas(64) RunWork {
  PairLog entered;       // cells of the entered pairs, for clearing the grid
  RelaxedExtras extras;  // the counted single-agreement pairs
  std::uint16_t first[StridedGallery::kCapacity];
  std::uint16_t end[StridedGallery::kCapacity];
};

// Fills the runs (whole candidate ranges) of work for the sample of in (P <=
// kRunPositions) and the table's minutiae.
void FillRuns(const StraightInputs& in, const StridedGallery& table, RunWork& work);

// One scan of the kind M over the runs of work, on the positions and words
// of pr, candidate by candidate (the form the record's ScanRuns is tested
// against). kStrict and kRelaxed enter their pairs into the grid (clear
// before the scan), list their cells in work.entered, give best cell, E and
// S as the straight pass of their threshold does, and end each run after
// the strong pair that ended its scan (kStrict also cuts the run there).
// kSingles adds the single-agreement pairs on the grid to work.extras
// (count, and for the packed weight W the cells of those whose agreeing
// byte is equal, weight 1); it reads the runs a strict scan left, enters
// nothing and gives all 0.
template <RunScan M, PairWeight W = PairWeight::kPacked>
StraightPassResult RunPass(const RunProbe& pr, const StridedGallery& table, Grid41& grid, RunWork& work);

// Grid41::Clear under AVX2 (only when CpuHasAvx2()), with the same result.
R7Q_TARGET_AVX2 void ClearGridAvx2(Grid41& grid);

// PrepareRuns (kernels/generic.h) written by hand for AVX2 (only when
// CpuHasAvx2()): the table for strides 1 and 2 and the probe entries eight
// at a time, the runs eight at a time.
R7Q_TARGET_AVX2 void PrepareRunsAvx2(const StraightInputs& in, int stride, StridedGallery& table, RunProbe& pr,
                                     RunWork& work);

struct KernelSet;

// The whole-sample straight scores by the run kernels of the dispatch record
// k (its prepareRuns and scanRuns; any record), for samples of in of up to
// kRunPositions minutiae (at least 2, and G at least 2), each on a clear
// grid, which is left clear. No allocation; calls may overlap when their
// grids and tables differ.
//
// StridedSampleOf: the two-pass strided straight score (strict pass, and
// for a first score above 300 the relaxed one; packed weights, the sample's
// and gallery's image sizes as reference, which in gives) against the
// table of every stride-th gallery minutia, filled first when table.count
// is below 0 and reused as it is otherwise (every call with one table must
// pass the same gallery, cap and stride).
int StridedSampleOf(const KernelSet& k, const StraightInputs& in, StridedGallery& table, Grid41& grid,
                    int stride);

// StraightSampleOf: the two-pass straight score at stride 1 (MatchStraight
// with plainWeight, else MatchStraightMMX).
int StraightSampleOf(const KernelSet& k, const StraightInputs& in, Grid41& grid, bool plainWeight);

// RelaxedSampleOf: the one-pass (relaxed) straight score at stride 1.
int RelaxedSampleOf(const KernelSet& k, const StraightInputs& in, Grid41& grid, bool plainWeight);

// The sample of a 7-sample probe (samples sampleStride bytes apart) that the
// 7-sample matcher goes on with: the first of those that fit their slot with
// the largest StridedScreeningScore at stride 2 (0 when none fits), on a
// clear grid, which is left clear; the samples of up to kRunPositions
// minutiae by StridedSampleOf with k.
int BestOfSevenScreeningsOf(const KernelSet& k, const unsigned char* probe, int sampleStride,
                            const unsigned char* gallery, short cap, Grid41& grid);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
