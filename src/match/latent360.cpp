// Latent matching over the 40 rotations: the voting of the full-rotation
// matcher with correspondences kept on both sides, the mate-pair value taken
// from each side, and an optional record of the winning alignment.
#include <algorithm>
#include <cstring>

#include "format/sample.h"
#include "match/match360.h"
#include "match/mate_pair.h"
#include "match/rot_common.h"

namespace R7Q_6_6 {
namespace detail {

namespace {

constexpr int kFingerLimit = 255;
constexpr int kGrid = 31;
constexpr int kGridCells = kGrid * kGrid;
constexpr int kSpan = 154;

}  // namespace

int LatentScore(const unsigned char* probe, const unsigned char* gallery, int a, int b,
                R7QMatcherData* data) {
  const SampleView p0(probe, true);
  const SampleView g(gallery, false);
  const int nP = std::min(p0.count(), kFingerLimit);
  const int nG = std::min({g.count(), kFingerLimit, b});
  if (nP < 2 || nG < 2) return 0;
  const int n0 = p0.count(), e0 = p0.padding();
  const int stride = ProbeSampleSize(n0, e0);
  const int pcx = PackedX10(p0.core()), pcy = PackedY10(p0.core());
  const int gcx = PackedX10(g.core()), gcy = PackedY10(g.core());
  const int ox = gcx - pcx + 64, oy = gcy - pcy + 64;
  const int m = std::min(nP, nG);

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

  // State of the rotation scored last, read by the record writer. Grid
  // cells outside `touched` are zero between rotations.
  FingerSample s;
  int grid[kGridCells] = {};
  int touched[kGridCells + 1];  // one spare: each vote writes a slot before counting it
  int touchedCount = 0;
  // Per minutia of each side, with room for the selection's groups of eight.
  constexpr int kRoom = kFingerLimit + 1;
  alignas(16) std::int16_t pVote[kRoom], pMate[kRoom], pColumn[kRoom], pRow[kRoom];
  alignas(16) std::int16_t gVote[kRoom], gMate[kRoom], gColumn[kRoom], gRow[kRoom];
  PeakBlock peak{};
  long long peakTerm = 0;

  auto scoreRotation = [&](int r) {
    const unsigned char* sample = probe + static_cast<long>(SampleOfRotation(r)) * stride;
    s.Load(LocateProbeParts(sample, nP, stride, n0, e0), nP);
    for (int t = 0; t < touchedCount; ++t) grid[touched[t]] = 0;
    touchedCount = 0;
    const size_t pUsed = sizeof(pVote[0]) * static_cast<size_t>((nP + 7) & ~7);
    const size_t gUsed = sizeof(gVote[0]) * static_cast<size_t>((nG + 7) & ~7);
    std::memset(pVote, 0, pUsed);
    std::memset(pMate, 0xFF, pUsed);
    std::memset(pColumn, 0, pUsed);
    std::memset(pRow, 0, pUsed);
    std::memset(gVote, 0, gUsed);
    std::memset(gMate, 0xFF, gUsed);
    std::memset(gColumn, 0, gUsed);
    std::memset(gRow, 0, gUsed);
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
        const bool probeBetter = v > pVote[i];
        pVote[i] = probeBetter ? static_cast<std::int16_t>(v) : pVote[i];
        pMate[i] = probeBetter ? static_cast<std::int16_t>(j) : pMate[i];
        pColumn[i] = probeBetter ? static_cast<std::int16_t>(col) : pColumn[i];
        pRow[i] = probeBetter ? static_cast<std::int16_t>(rw) : pRow[i];
        const bool galleryBetter = v > gVote[j];
        gVote[j] = galleryBetter ? static_cast<std::int16_t>(v) : gVote[j];
        gMate[j] = galleryBetter ? static_cast<std::int16_t>(i) : gMate[j];
        gColumn[j] = galleryBetter ? static_cast<std::int16_t>(col) : gColumn[j];
        gRow[j] = galleryBetter ? static_cast<std::int16_t>(rw) : gRow[j];
        return v <= 6;
      });
    }
    peak = AnalysePeak(grid, kGrid, peakCell);
    const long long mp1 = MatePairValueOfPositions(s.x, s.y, nP, gx, gy, nG, pMate, pVote, pColumn, pRow,
                                                   peak.column, peak.row);
    const long long mp2 = MatePairValueOfPositions(gx, gy, nG, s.x, s.y, nP, gMate, gVote, gColumn, gRow,
                                                   peak.column, peak.row);
    peakTerm = 2 * peak.neighbourMax + 4 * peak.sum9 + 4 * peak.peak;
    const long long q = 100 * peakTerm / m;
    return SaturateToInt(10 * mp1 + 3 * mp2 + 9 * q);
  };

  auto writeRecord = [&](int r, int) {
    if (!data) return;
    data->nOffsetX = 4 * (5 * peak.column - gcx + pcx - 64);
    data->nOffsetY = 4 * (5 * peak.row - gcy + pcy - 64);
    data->nRotationDegrees = RotationIndexDegrees(r);
    data->nSampleIndex = SampleOfRotation(r);
    for (int i = 0; i < 256; ++i) data->ausMateIndex[i] = 0xFFFF;
    for (int i = 0; i < nP; ++i) data->ausMateIndex[i] = static_cast<unsigned short>(pMate[i]);
    data->nPeakScore = SaturateToInt(peakTerm);
    data->nMinutiaBasis = m;
    for (int c = 0; c < kGridCells; ++c) data->anVoteGrid[c] = grid[c];
    data->nGridWidth = kGrid;
    data->nGridHeight = kGrid;
  };

  const RotationWindow window =
      SearchWindow(p0.rotOffset(), g.rotOffset(), a, p0.rotUncertainty(), g.rotUncertainty());
  return SearchRotations(window, FineBounds::kUnclamped, scoreRotation, writeRecord).bestScore >> 1;
}

}  // namespace detail
}  // namespace R7Q_6_6

namespace R7Q_6_6 {

float CR7QMatcher::LatentMatch360(const unsigned char* pProbe, const unsigned char* pGallery,
                                  short sMaxRotation, short sMaxGalleryMinutiae, R7QMatcherData* pData) {
  return static_cast<float>(detail::LatentScore(pProbe, pGallery, sMaxRotation, sMaxGalleryMinutiae, pData));
}

}  // namespace R7Q_6_6
