// Straight matching of one probe sample at a fixed rotation, in its two pair
// weights, and the strided form that screens the samples of a 7-sample probe.
#include "match/straight_pass.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace {

using detail::PairWeight;

struct NoHook {
  void operator()(int, int, int, int, int) const {}
};

// The straight matcher on a clear grid: strict and relaxed pass when
// twoPass (the grid is then left clear again), else one relaxed pass.
template <PairWeight W>
int MatchStraightForm(const unsigned char* probe, const unsigned char* gallery, bool twoPass, short cap,
                      bool imageReference, int stride, detail::Grid41& grid) {
  const int P = detail::ReadU16(probe + 2);
  if (P < 2) return 0;
  const int G = detail::LowByteGalleryCount(gallery, cap);
  if (G < 2) return 0;
  const int refOffset = imageReference ? 6 : 9;  // xyImageWidthHeight or xyCorePosition
  const detail::StraightInputs in =
      detail::MakeStraightInputs(probe, P, gallery, G, probe + refOffset, gallery + refOffset);
  detail::ProbePositions pos;
  if (P <= detail::kCachedPositions) pos.Load(in.probeMnt, in.probeNbr, P);
  if (twoPass) return detail::TwoPassStraightScore<W>(in, pos, stride, grid);
  const detail::StraightPassResult r =
      detail::RunStraightPass<W>(in, pos, 0, stride, grid, nullptr, NoHook{});
  return detail::StraightScore(grid.Peak(r.best), P, G, r.E, r.S);
}

template <PairWeight W>
int MatchStraightForm(const unsigned char* probe, const unsigned char* gallery, bool twoPass, short cap,
                      bool imageReference, int stride) {
  detail::Grid41 grid;
  grid.Clear();
  return MatchStraightForm<W>(probe, gallery, twoPass, cap, imageReference, stride, grid);
}

}  // namespace

namespace detail {

// Strict pass first; a first score above 300 is replaced by the relaxed pass,
// replayed from the pairs the strict pass noted (scanned again only if they
// did not fit the log). Both passes touch only cells in the log, so clearing
// those cells clears the grid.
template <PairWeight W>
int TwoPassStraightScore(const StraightInputs& in, const ProbePositions& pos, int stride, Grid41& grid) {
  PairLog log;
  StraightPassResult r = RunStraightPass<W>(in, pos, 1, stride, grid, &log, NoHook{});
  int score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
  if (log.overflow()) {
    grid.Clear();
    if (score > 300) {
      r = RunStraightPass<W>(in, pos, 0, stride, grid, nullptr, NoHook{});
      score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
      grid.Clear();
    }
    return score;
  }
  grid.ClearCells(log.cell, log.size);
  if (score > 300) {
    r = ReplayPass(log, grid);
    score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
    grid.ClearCells(log.cell, log.size);
  }
  return score;
}

template int TwoPassStraightScore<PairWeight::kPlain>(const StraightInputs&, const ProbePositions&, int,
                                                      Grid41&);
template int TwoPassStraightScore<PairWeight::kPacked>(const StraightInputs&, const ProbePositions&, int,
                                                       Grid41&);

int StridedScreeningScore(const unsigned char* sample, const unsigned char* gallery, int stride, short cap,
                          Grid41& grid) {
  return MatchStraightForm<PairWeight::kPacked>(sample, gallery, true, cap, true, stride < 1 ? 1 : stride,
                                                grid);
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
