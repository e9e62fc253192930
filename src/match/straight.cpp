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
                      bool imageReference, int stride, detail::Grid41& grid,
                      detail::StridedGallery* table = nullptr, bool leaveClear = true) {
  const int P = detail::ReadU16(probe + 2);
  if (P < 2) return 0;
  const int G = detail::LowByteGalleryCount(gallery, cap);
  if (G < 2) return 0;
  const int refOffset = imageReference ? 6 : 9;  // xyImageWidthHeight or xyCorePosition
  const detail::StraightInputs in =
      detail::MakeStraightInputs(probe, P, gallery, G, probe + refOffset, gallery + refOffset);
  detail::ProbePositions pos;
  if (P <= detail::kCachedPositions) pos.Load(in.probeMnt, in.probeNbr, P);
  if (table) {
    // Filled here, past the checks above, so that it reads only what a pass reads.
    if (table->count < 0) table->Load(in.galleryMnt, in.galleryNbr, G, stride);
    if (twoPass) return detail::TwoPassStraightScore<W>(in, pos, stride, grid, table);
  }
  if (twoPass) return detail::TwoPassStraightScore<W>(in, pos, stride, grid, nullptr, leaveClear);
  const detail::StraightPassResult r =
      detail::RunStraightPass<W>(in, pos, 0, stride, grid, nullptr, NoHook{});
  return detail::StraightScore(grid.Peak(r.best), P, G, r.E, r.S);
}

template <PairWeight W>
int MatchStraightForm(const unsigned char* probe, const unsigned char* gallery, bool twoPass, short cap,
                      bool imageReference, int stride) {
  detail::Grid41 grid;
  grid.Clear();
  // The grid ends with this call: the two-pass form need not clear it again.
  return MatchStraightForm<W>(probe, gallery, twoPass, cap, imageReference, stride, grid, nullptr, false);
}

}  // namespace

namespace detail {

namespace {

// Strict pass first; a first score above 300 is replaced by the relaxed pass,
// replayed from the pairs the strict pass noted (scanned again only if they
// did not fit the log). Both passes touch only cells in the log, so clearing
// those cells clears the grid; with kLeaveClear false the grid is left as the
// last pass filled it. relaxed tells whether the relaxed pass ran.
template <PairWeight W, bool kTable, bool kLeaveClear = true>
int LoggedTwoPass(const StraightInputs& in, const ProbePositions& pos, const StridedGallery* table,
                  int stride, Grid41& grid, bool& relaxed) {
  PairLog log;
  StraightPassResult r = RunStraightPassOn<W, kTable>(in, pos, table, 1, stride, grid, &log, NoHook{});
  int score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
  relaxed = score > 300;
  if (log.overflow()) {
    grid.Clear();
    if (score > 300) {
      r = RunStraightPassOn<W, kTable>(in, pos, table, 0, stride, grid, nullptr, NoHook{});
      score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
      if (kLeaveClear) grid.Clear();
    }
    return score;
  }
  if (kLeaveClear || score > 300) grid.ClearCells(log.cell, log.size);
  if (score > 300) {
    r = ReplayPass(log, grid, r.S);
    score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
    if (kLeaveClear) grid.ClearCells(log.cell, log.size);
  }
  return score;
}

// The same two passes, each scanned: the strict pass passes over blocks with
// fewer than two agreeing bytes before any other work, and the relaxed pass
// is scanned only for a first score above 300. Each pass lists the cells it
// enters, so that clearing them clears the grid. Cheaper than the logged form
// when the first score stays at or below 300.
template <PairWeight W, bool kCached>
int ScannedTwoPass(const StraightInputs& in, const ProbePositions& pos, const StridedGallery& table,
                   int stride, Grid41& grid, bool& relaxed) {
  PairLog entered;
  const auto note = [&entered](int, int, int w, int row, int col) {
    entered.Append(row * Grid41::kSide + col, w);
  };
  const auto clear = [&]() {
    if (entered.overflow())
      grid.Clear();
    else
      grid.ClearCells(entered.cell, entered.size);
  };
  StraightPassResult r =
      RunStraightPassWith<W, kCached, false, true, true>(in, pos, &table, 1, stride, grid, nullptr, note);
  int score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
  clear();
  relaxed = score > 300;
  if (relaxed) {
    entered.size = 0;
    r = RunStraightPassWith<W, kCached, false, false, true>(in, pos, &table, 0, stride, grid, nullptr, note);
    score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
    clear();
  }
  return score;
}

}  // namespace

// With a table, the form is chosen by the previous sample's first score
// (samples of nearby rotations score alike): the logged form after a score
// above 300, else the scanned form. Both give the same score.
template <PairWeight W>
int TwoPassStraightScore(const StraightInputs& in, const ProbePositions& pos, int stride, Grid41& grid,
                         StridedGallery* table, bool leaveClear) {
  if (!table) {
    bool relaxed;
    return leaveClear ? LoggedTwoPass<W, false>(in, pos, nullptr, stride, grid, relaxed)
                      : LoggedTwoPass<W, false, false>(in, pos, nullptr, stride, grid, relaxed);
  }
  if (table->expectRelaxed || in.P > kCachedPositions)
    return LoggedTwoPass<W, true>(in, pos, table, stride, grid, table->expectRelaxed);
  return ScannedTwoPass<W, true>(in, pos, *table, stride, grid, table->expectRelaxed);
}

template int TwoPassStraightScore<PairWeight::kPlain>(const StraightInputs&, const ProbePositions&, int,
                                                      Grid41&, StridedGallery*, bool);
template int TwoPassStraightScore<PairWeight::kPacked>(const StraightInputs&, const ProbePositions&, int,
                                                       Grid41&, StridedGallery*, bool);

int StridedScreeningScore(const unsigned char* sample, const unsigned char* gallery, int stride, short cap,
                          Grid41& grid, StridedGallery* table) {
  return MatchStraightForm<PairWeight::kPacked>(sample, gallery, true, cap, true, stride < 1 ? 1 : stride,
                                                grid, table);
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
