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
  const detail::StraightPassResult r = detail::RunStraightPass<W>(in, pos, 0, stride, grid, NoHook{});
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

// The relaxed pass's best cell from the strict pass's grid with the
// weighted single-agreement pairs added, or -1 when only the order of the
// additions could tell. With no cell wrapped, the best cell always holds the
// largest value, so the relaxed pass ends on the cell that first reached the
// largest final value. Cells without extras keep the strict values and
// reach them in the strict order, after the strict best cell: the strict
// best cell stays the best unless a cell with extras reaches its value, and
// a single cell with extras above it becomes the best; equal values in
// cells with extras depend on when each was reached.
inline int RelaxedBestCell(Grid41& grid, int strictBest, const RelaxedExtras& extras, int weight) {
  for (int k = 0; k < extras.weighted; ++k) grid.Add(extras.cell[k], weight);
  int best = strictBest, top = grid.Value(strictBest);
  bool tied = false;
  for (int k = 0; k < extras.weighted; ++k) {
    const int c = extras.cell[k];
    if (c == best) continue;
    const int v = grid.Value(c);
    if (v > top) {
      best = c;
      top = v;
      tied = false;
    } else if (v == top) {
      tied = true;
    }
  }
  return tied ? -1 : best;
}

// Strict pass first; a first score above 300 is replaced by the relaxed
// pass, derived from the strict pass and the single-agreement pairs it
// counted (scanned again only when a cell may have wrapped, the extras did
// not fit, or the order of additions decides the best cell). With
// kLeaveClear the grid is left clear (only the entered cells are cleared),
// else as the last pass filled it. relaxed tells whether the relaxed pass
// ran.
template <PairWeight W, bool kTable, bool kLeaveClear = true>
int CountingTwoPass(const StraightInputs& in, const ProbePositions& pos, const StridedGallery* table,
                    int stride, Grid41& grid, bool& relaxed) {
  RelaxedExtras extras;
  PairLog entered;
  const auto note = [&entered](int, int, int, int row, int col) {
    if (kLeaveClear) entered.Append(row * Grid41::kSide + col);
  };
  const auto clearEntered = [&]() {
    if (entered.overflow())
      grid.Clear();
    else
      grid.ClearCells(entered.cell, entered.size);
  };
  StraightPassResult r =
      RunStraightPassCachedOrNot<W, kTable, true, true>(in, pos, table, stride, grid, &extras, note);
  PeakTerms peak = grid.Peak(r.best);
  int score = StraightScore(peak, in.P, in.G, r.E, r.S);
  relaxed = score > 300;
  if (!relaxed) {
    if (kLeaveClear) clearEntered();
    return score;
  }
  const int relaxedE = r.E + extras.count;
  int best = -1;
  if (relaxedE <= kEntriesWithoutWrap && !extras.overflow()) {
    best = extras.weighted == 0 ? r.best : RelaxedBestCell(grid, r.best, extras, kSingleEqualWeight<W>);
    if (extras.weighted != 0 && best >= 0) peak = grid.Peak(best);
  }
  if (best < 0) {
    grid.Clear();
    r = RunStraightPassOn<W, kTable>(in, pos, table, 0, stride, grid, NoHook{});
    score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
    if (kLeaveClear) grid.Clear();
    return score;
  }
  score = StraightScore(peak, in.P, in.G, relaxedE, r.S);
  if (kLeaveClear) {
    clearEntered();
    grid.ClearCells(extras.cell, extras.weighted);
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
  const auto note = [&entered](int, int, int, int row, int col) {
    entered.Append(row * Grid41::kSide + col);
  };
  const auto clear = [&]() {
    if (entered.overflow())
      grid.Clear();
    else
      grid.ClearCells(entered.cell, entered.size);
  };
  StraightPassResult r =
      RunStraightPassWith<W, kCached, false, true, true>(in, pos, &table, stride, grid, nullptr, note);
  int score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
  clear();
  relaxed = score > 300;
  if (relaxed) {
    entered.size = 0;
    r = RunStraightPassWith<W, kCached, false, false, true>(in, pos, &table, stride, grid, nullptr, note);
    score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
    clear();
  }
  return score;
}

}  // namespace

// With a table, the form is chosen by the previous sample's first score
// (samples of nearby rotations score alike): the counting form after a score
// above 300, else the scanned form. Both give the same score.
template <PairWeight W>
int TwoPassStraightScore(const StraightInputs& in, const ProbePositions& pos, int stride, Grid41& grid,
                         StridedGallery* table, bool leaveClear) {
  if (!table) {
    bool relaxed;
    return leaveClear ? CountingTwoPass<W, false>(in, pos, nullptr, stride, grid, relaxed)
                      : CountingTwoPass<W, false, false>(in, pos, nullptr, stride, grid, relaxed);
  }
  if (table->expectRelaxed || in.P > kCachedPositions)
    return CountingTwoPass<W, true>(in, pos, table, stride, grid, table->expectRelaxed);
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
