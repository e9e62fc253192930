// Full-rotation matching: every tried probe sample is paired with the gallery
// through its angle index tables, the pairs vote for a translation in a
// 31 x 31 grid of 5 x 5 cells, and the peak, the counts of votes and the
// mate-pair value of the peak make the rotation's score.
#include "match/match360.h"

#include <algorithm>
#include <cstring>

#include "format/sample.h"
#include "match/mate_pair.h"
#include "match/rot_common.h"

namespace R7Q_6_6 {
namespace detail {

namespace {

constexpr int kFingerLimit = 255;
constexpr int kGrid = 31;
constexpr int kGridCells = kGrid * kGrid;
constexpr int kSpan = 154;  // translations 0..154 lie on the grid

}  // namespace

int Match360Score(const unsigned char* probe, const unsigned char* gallery, int a, int b, FineBounds policy) {
  const SampleView p0(probe, true);
  const SampleView g(gallery, false);
  const int nP = std::min(p0.count(), kFingerLimit);
  if (nP < 2) return 0;
  const int nG = std::min({g.count(), kFingerLimit, b});
  if (nG < 2) return 0;
  const int n0 = p0.count(), e0 = p0.padding();
  const int stride = ProbeSampleSize(n0, e0);
  const int ox = PackedX10(g.core()) - PackedX10(p0.core()) + 64;
  const int oy = PackedY10(g.core()) - PackedY10(p0.core()) + 64;
  const int m = std::min(nP, nG);

  // Gallery side, gathered once: positions, translation origin, angle and
  // block.
  std::int16_t gx[kFingerLimit + 1], gy[kFingerLimit + 1];
  int bx[kFingerLimit], by[kFingerLimit], gAngle[kFingerLimit];
  std::uint64_t gBlock[kFingerLimit];
  for (int j = 0; j < nG; ++j) {
    gx[j] = static_cast<std::int16_t>(g.x(j));
    gy[j] = static_cast<std::int16_t>(g.y(j));
    bx[j] = ox - gx[j];
    by[j] = oy - gy[j];
    gAngle[j] = g.angleByte(j) & 0x7F;
    gBlock[j] = ReadU64(g.neighbours(j));
  }

  FingerSample s;
  int grid[kGridCells] = {};    // cells outside `touched` are zero between rotations
  int touched[kGridCells + 1];  // one spare: each vote writes a slot before counting it
  int touchedCount = 0;
  // Per probe minutia, with room for the selection's groups of eight.
  constexpr int kRoom = kFingerLimit + 1;
  alignas(16) std::int16_t bestVote[kRoom], mate[kRoom], column[kRoom], row[kRoom];

  auto scoreRotation = [&](int r) {
    const unsigned char* sample = probe + static_cast<long>(SampleOfRotation(r)) * stride;
    s.Load(LocateProbeParts(sample, nP, stride, n0, e0), nP);
    for (int t = 0; t < touchedCount; ++t) grid[touched[t]] = 0;
    touchedCount = 0;
    const size_t used = sizeof(bestVote[0]) * static_cast<size_t>((nP + 7) & ~7);
    for (std::int16_t* a : {bestVote, mate, column, row}) std::memset(a, 0, used);
    int votes = 0, strong = 0;
    int peakCell = 0, peakValue = 0;
    for (int j = 0; j < nG; ++j) {
      const int ox = bx[j], oy = by[j];
      ForEachFingerVote(sample, gAngle[j], s, gBlock[j], [&](int slot, int v) {
        const int tx = s.x[slot] + ox;
        const int ty = s.y[slot] + oy;
        if (static_cast<unsigned>(tx) > kSpan || static_cast<unsigned>(ty) > kSpan) return true;
        const int i = slot >= nP ? slot - nP : slot;
        const int col = tx / 5, rw = ty / 5;
        const int cell = rw * kGrid + col;
        v += cell == peakCell;
        // Updates written as selects: which way they go is data-dependent.
        touched[touchedCount] = cell;
        touchedCount += grid[cell] == 0;
        const int value = grid[cell] + v;
        grid[cell] = value;
        const bool peakMoves = value >= peakValue;
        peakValue = peakMoves ? value : peakValue;
        peakCell = peakMoves ? cell : peakCell;
        const bool better = v > bestVote[i];
        bestVote[i] = better ? static_cast<std::int16_t>(v) : bestVote[i];
        mate[i] = better ? static_cast<std::int16_t>(j) : mate[i];
        column[i] = better ? static_cast<std::int16_t>(col) : column[i];
        row[i] = better ? static_cast<std::int16_t>(rw) : row[i];
        ++votes;
        if (v > 6) {
          ++strong;
          return false;
        }
        return true;
      });
    }
    const PeakBlock peak = AnalysePeak(grid, kGrid, peakCell);
    const long long mp = MatePairValueOfPositions(s.x, s.y, nP, gx, gy, nG, mate, bestVote, column, row,
                                                  peak.column, peak.row);
    const long long q = 128 * (peak.neighbourMax + 2 * (peak.sum9 + peak.peak)) / m;
    return SaturateToInt(3 * (q + mp + 4LL * votes + 8LL * strong));
  };

  const RotationWindow window =
      SearchWindow(p0.rotOffset(), g.rotOffset(), a, p0.rotUncertainty(), g.rotUncertainty());
  return SearchRotations(window, policy, scoreRotation).bestScore >> 1;
}

}  // namespace detail
}  // namespace R7Q_6_6

namespace R7Q_6_6 {

float CR7QMatcher::Match360(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                            short sMaxGalleryMinutiae) {
  return static_cast<float>(detail::Match360Score(pProbe, pGallery, sMaxRotation, sMaxGalleryMinutiae,
                                                  detail::FineBounds::kClampAndPrint));
}

float CR7QMatcher::Match360MMX(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                               short sMaxGalleryMinutiae) {
  return static_cast<float>(detail::Match360Score(pProbe, pGallery, sMaxRotation, sMaxGalleryMinutiae,
                                                  detail::FineBounds::kClampSilently));
}

}  // namespace R7Q_6_6
