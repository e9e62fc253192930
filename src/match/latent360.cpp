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

  FingerGallery gal;
  gal.Load(g, nG, ox, oy);
  const FingerGatherFn gather = ChooseFingerGather();

  // State of the rotation scored last, read by the record writer. Grid
  // cells outside `touched` are zero between rotations.
  FingerSample s;
  VoteBatch batch;
  int grid[kGridCells] = {};
  int touched[kGridCells + 1];  // one spare: each vote writes a slot before counting it
  int touchedCount = 0;
  // Per minutia of each side its best vote, mate, column and row as one
  // word, with room for the selection's groups of eight.
  constexpr int kRoom = kFingerLimit + 1;
  alignas(16) std::uint64_t pCorr[kRoom], gCorr[kRoom];
  PeakBlock peak{};
  long long peakTerm = 0;

  auto scoreRotation = [&](int r) {
    const unsigned char* sample = probe + static_cast<long>(SampleOfRotation(r)) * stride;
    s.Load(LocateProbeParts(sample, nP, stride, n0, e0), nP);
    for (int t = 0; t < touchedCount; ++t) grid[touched[t]] = 0;
    touchedCount = 0;
    std::memset(pCorr, 0, sizeof(pCorr[0]) * static_cast<size_t>((nP + 7) & ~7));
    std::memset(gCorr, 0, sizeof(gCorr[0]) * static_cast<size_t>((nG + 7) & ~7));
    int peakCell = 0, peakValue = 0;
    int ended = -1;  // the gallery minutia whose scan a strong vote ended
    CollectFingerVotes(gather, sample, gal, nG, s, batch, [&](VoteBatch& b) {
      b.ForEach([&](int slot, int j, int v, int cell) {
        if (j == ended) return;
        const CastVote c =
            CastFingerVote(slot, v, cell, nP, grid, touched, touchedCount, peakCell, peakValue);
        KeepGreaterVote(pCorr[c.i], c.v, c.placed | static_cast<std::uint64_t>(j) << 16);
        KeepGreaterVote(gCorr[j], c.v, c.placed | static_cast<std::uint64_t>(c.i) << 16);
        ended = c.v > 6 ? j : ended;
      });
    });
    peak = AnalysePeak(grid, kGrid, peakCell);
    const long long mp1 = MatePairValueOfWords(s.x, s.y, nP, gal.x, gal.y, nG, pCorr, peak.column, peak.row);
    const long long mp2 = MatePairValueOfWords(gal.x, gal.y, nG, s.x, s.y, nP, gCorr, peak.column, peak.row);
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
    // A probe minutia without a vote has no mate.
    for (int i = 0; i < nP; ++i)
      data->ausMateIndex[i] = CorrespondenceVote(pCorr[i]) > 0
                                  ? static_cast<unsigned short>(CorrespondenceMate(pCorr[i]))
                                  : 0xFFFF;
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
