// The kernels built from one generic body (kernels/*.inl) per instruction
// set: namespace baseline (compiled for the x86-64 baseline, baseline.cpp)
// and namespace avx2 (compiled for AVX2, avx2.cpp; call only through the
// AVX2 dispatch record). Their contracts are those of the same names in the
// stage headers (mate_pair.h, pair_pass.h, couple_histogram.h,
// screened_pass.h, run_pass.h: ScanRuns is RunPass<scan>, with the plain
// pair weight when plainWeight, else the packed one; PrepareRuns fills the
// table as StridedGallery::Load for the stride when its count is below 0,
// pr as RunProbe::Load and work's runs as FillRuns).
#ifndef R7Q_SRC_MATCH_KERNELS_GENERIC_H
#define R7Q_SRC_MATCH_KERNELS_GENERIC_H

#include <cstdint>

#include "match/cpu_features.h"
#include "match/pair_lists.h"
#include "match/screened_pass.h"

// Whether avx2.cpp is compiled for AVX2 (the build gives it the flags, and
// defines R7Q_GENERIC_AVX2, on x86-64 with GCC or Clang).
#if R7Q_HAVE_AVX2_KERNELS && defined(R7Q_GENERIC_AVX2)
#define R7Q_HAVE_GENERIC_AVX2 1
#else
#define R7Q_HAVE_GENERIC_AVX2 0
#endif

namespace R7Q_6_6 {
namespace detail {

struct FingerGallery;
struct FingerSample;
struct VoteBatch;
enum class RunScan;
struct RunProbe;
struct StraightInputs;
struct StridedGallery;
struct RunWork;
struct StraightPassResult;
class Grid41;
struct PairProbe;

#define R7Q_GENERIC_KERNELS                                                                                 \
  int PairListValue32(const std::int32_t* xa, const std::int32_t* ya, const std::int32_t* xb,               \
                      const std::int32_t* yb, const std::int32_t* vt, int count, int m);                     \
  int MatePairValueOfWords(const std::int16_t* xA, const std::int16_t* yA, int nA, const std::int16_t* xB, \
                           const std::int16_t* yB, int nB, const std::uint64_t* corr, int pc, int pr);     \
  void SelectNearPeak(const std::uint32_t* bestPair, const std::int32_t* xy, int n, int offX, int offY,      \
                      int peak, SelectedPairs& out);                                                        \
  void CoupleHistogram(const CoupleList& list, CoupleSums& sums);                                         \
  void FingerVoteGroups(const FingerGallery& gal, const FingerSample& s, VoteBatch& b, int groups);      \
  StraightPassResult ScanRuns(const RunProbe& pr, const StridedGallery& table, Grid41& grid, RunWork& work, \
                              RunScan scan, bool plainWeight);                                              \
  void PrepareRuns(const StraightInputs& in, int stride, StridedGallery& table, RunProbe& pr, RunWork& work);  \
  void LoadScreenedWords(const unsigned char* sample, const unsigned char* nbr, int P, ScreenedWords& out);  \
  void ScreenedScreening(const ScreenedInputs& in, const ScreenedWords& words, int step,                  \
                         ScreenedHistogram& h);                                                           \
  ScreenedPassResult ScreenedPass(const ScreenedInputs& in, const ScreenedWords& words, int offX, int offY, \
                                  std::uint16_t* grid);                                                       \
  bool PairGeometryRow(const std::int32_t* xs, const std::int32_t* ys, const std::int32_t* dirs, int count, \
                       int xi, int yi, int di, std::int32_t* dist, std::int32_t* fromI, std::int32_t* fromJ); \
  void FillNeighbourLists(const std::int32_t* xs, const std::int32_t* ys, const std::int32_t* dirs, int n,    \
                          const unsigned char* listOf, const unsigned char* posOf, int sectors,             \
                          std::uint32_t* lists, std::int32_t* rowScratch);                          \
  StraightPassResult PairPass(const StraightInputs& in, PairProbe& pr, Grid41& grid, std::uint32_t* bestPair);

namespace baseline {
R7Q_GENERIC_KERNELS
}  // namespace baseline
namespace avx2 {
R7Q_GENERIC_KERNELS
}  // namespace avx2

#undef R7Q_GENERIC_KERNELS

}  // namespace detail
}  // namespace R7Q_6_6

#endif
