// Straight matching of one probe sample at a fixed rotation, in its two pair
// weights, and the strided form that screens the samples of a 7-sample probe.
#include "match/kernels/kernel_set.h"
#include "match/run_pass.h"
#include "match/straight_pass.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace {

using detail::PairWeight;

// The straight matcher on a clear grid: strict and relaxed pass when
// twoPass (the grid is then left clear again), else one relaxed pass.
template <PairWeight W>
int MatchStraightForm(const unsigned char* probe, const unsigned char* gallery, bool twoPass, short cap,
                      bool imageReference, int stride, detail::Grid41& grid, bool leaveClear = true) {
  const int P = detail::ReadU16(probe + 2);
  if (P < 2) return 0;
  const int G = detail::LowByteGalleryCount(gallery, cap);
  if (G < 2) return 0;
  const int refOffset = imageReference ? 6 : 9;  // xyImageWidthHeight or xyCorePosition
  const detail::StraightInputs in =
      detail::MakeStraightInputs(probe, P, gallery, G, probe + refOffset, gallery + refOffset);
  // A sample that the run kernels take runs on them (run_pass.h, with the
  // dispatch record's kernels): the same passes, each run's candidates
  // tested sixteen at a time by their neighbour words. On real prints a
  // quarter of the candidates agree in one byte and a few percent in two,
  // in no pattern, which the candidate-by-candidate pass below pays for in
  // branches.
  const detail::KernelSet& kernels = detail::Kernels();
  if (stride == 1 && P <= detail::kRunPositions)
    return twoPass ? kernels.straightSample(in, grid, W == PairWeight::kPlain)
                   : kernels.relaxedSample(in, grid, W == PairWeight::kPlain);
  detail::ProbePositions pos;
  if (P <= detail::kCachedPositions) pos.Load(in.probeMnt, in.probeNbr, P);
  if (twoPass) return detail::TwoPassStraightScore<W>(in, pos, stride, grid, leaveClear);
  const detail::StraightPassResult r =
      detail::RunStraightPass<W>(in, pos, 0, stride, grid, detail::NoPairHook{});
  return detail::StraightScore(grid.Peak(r.best), P, G, r.E, r.S);
}

template <PairWeight W>
int MatchStraightForm(const unsigned char* probe, const unsigned char* gallery, bool twoPass, short cap,
                      bool imageReference, int stride) {
  detail::Grid41 grid;
  // With the record's stores: a plain clear compiles to a string store,
  // which takes longer to start than the vector stores take.
  detail::Kernels().clearGrid(grid);
  // The grid ends with this call: the two-pass form need not clear it again.
  return MatchStraightForm<W>(probe, gallery, twoPass, cap, imageReference, stride, grid, false);
}

}  // namespace

namespace detail {

namespace {

// Strict pass first; a first score above 300 is replaced by the relaxed
// pass, derived from the strict pass and the single-agreement pairs it
// counted (scanned again only when a cell may have wrapped, the extras did
// not fit, or the order of additions decides the best cell). With
// kLeaveClear the grid is left clear (only the entered cells are cleared),
// else as the last pass filled it.
template <PairWeight W, bool kLeaveClear>
int CountingTwoPass(const StraightInputs& in, const ProbePositions& pos, int stride, Grid41& grid) {
  RelaxedExtras extras;
  PairLog entered;
  const auto note = [&entered](int, int, int, int row, int col) {
    if (kLeaveClear) entered.Append(row * Grid41::kSide + col);
  };
  StraightPassResult r = RunStraightPassCachedOrNot<W, true, true>(in, pos, stride, grid, &extras, note);
  PeakTerms peak = grid.Peak(r.best);
  int score = StraightScore(peak, in.P, in.G, r.E, r.S);
  if (score <= 300) {
    if (kLeaveClear) ClearEntered(grid, entered);
    return score;
  }
  const int best = RelaxedBestFromExtras(grid, r, extras, kSingleEqualWeight<W>);
  if (best < 0) {
    grid.Clear();
    r = RunStraightPass<W>(in, pos, 0, stride, grid, detail::NoPairHook{});
    score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
    if (kLeaveClear) grid.Clear();
    return score;
  }
  if (extras.weighted != 0) peak = grid.Peak(best);
  score = StraightScore(peak, in.P, in.G, r.E + extras.count, r.S);
  if (kLeaveClear) {
    ClearEntered(grid, entered);
    grid.ClearCells(extras.cell, extras.weighted);
  }
  return score;
}

}  // namespace

template <PairWeight W>
int TwoPassStraightScore(const StraightInputs& in, const ProbePositions& pos, int stride, Grid41& grid,
                         bool leaveClear) {
  return leaveClear ? CountingTwoPass<W, true>(in, pos, stride, grid)
                    : CountingTwoPass<W, false>(in, pos, stride, grid);
}

template int TwoPassStraightScore<PairWeight::kPlain>(const StraightInputs&, const ProbePositions&, int,
                                                      Grid41&, bool);
template int TwoPassStraightScore<PairWeight::kPacked>(const StraightInputs&, const ProbePositions&, int,
                                                       Grid41&, bool);

int StridedScreeningScore(const unsigned char* sample, const unsigned char* gallery, int stride, short cap,
                          Grid41& grid, StridedGallery* table) {
  if (stride < 1) stride = 1;
  const int P = ReadU16(sample + 2);
  if (table && P <= kRunPositions) {
    if (P < 2) return 0;
    const int G = LowByteGalleryCount(gallery, cap);
    if (G < 2) return 0;
    const StraightInputs in = MakeStraightInputs(sample, P, gallery, G, sample + 6, gallery + 6);
    // Filled by the kernels, past the checks above, so that it reads only
    // what a pass reads.
    return Kernels().stridedSample(in, *table, grid, stride);
  }
  return MatchStraightForm<PairWeight::kPacked>(sample, gallery, true, cap, true, stride, grid);
}

}  // namespace detail

float CR7QMatcher::MatchStraight(const unsigned char* pProbe, const unsigned char* pGallery,
                                 short /*sMaxRotation*/, bool bTwoPass, short sMaxGalleryMinutiae) {
  return static_cast<float>(
      MatchStraightForm<PairWeight::kPlain>(pProbe, pGallery, bTwoPass, sMaxGalleryMinutiae, false, 1));
}

float CR7QMatcher::MatchStraightMMX(const unsigned char* pProbe, const unsigned char* pGallery,
                                    short /*sMaxRotation*/, bool bTwoPass, short sMaxGalleryMinutiae) {
  return static_cast<float>(
      MatchStraightForm<PairWeight::kPacked>(pProbe, pGallery, bTwoPass, sMaxGalleryMinutiae, false, 1));
}

float CR7QMatcher::MatchTemplatesMMXWithStride(const unsigned char* pProbe, const unsigned char* pGallery,
                                               int nStride, short sMaxGalleryMinutiae) {
  return static_cast<float>(MatchStraightForm<PairWeight::kPacked>(
      pProbe, pGallery, true, sMaxGalleryMinutiae, true, nStride < 1 ? 1 : nStride));
}

}  // namespace R7Q_6_6
