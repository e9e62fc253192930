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

  FingerGallery gal;
  gal.Load(g, nG, ox, oy);
  const FingerGatherFn gather = ChooseFingerGather();

  FingerSample s;
  VoteBatch batch;
  // Cells outside `touched` are zero between rotations.
  int grid[kGridCells] = {};
  int touched[kGridCells + 1];  // one spare: each vote writes a slot before counting it
  int touchedCount = 0;
  constexpr int kRoom = kFingerLimit + 1;
  // Per probe minutia its best vote, mate, column and row as one word, with
  // room for the selection's groups of eight.
  alignas(16) std::uint64_t corr[kRoom];

  auto scoreRotation = [&](int r) {
    const unsigned char* sample = probe + static_cast<long>(SampleOfRotation(r)) * stride;
    s.Load(LocateProbeParts(sample, nP, stride, n0, e0), nP);
    for (int t = 0; t < touchedCount; ++t) grid[touched[t]] = 0;
    touchedCount = 0;
    std::memset(corr, 0, sizeof(corr[0]) * static_cast<size_t>((nP + 7) & ~7));
    int votes = 0, strong = 0;
    int peakCell = 0, peakValue = 0;
    int ended = -1;  // the gallery minutia whose scan a strong vote ended
    CollectFingerVotes(gather, sample, gal, nG, s, batch, [&](VoteBatch& b) {
      b.ForEach([&](int slot, int j, int v, int cell) {
        if (j == ended) return;
        const CastVote c =
            CastFingerVote(slot, v, cell, nP, grid, touched, touchedCount, peakCell, peakValue);
        KeepGreaterVote(corr[c.i], c.v, c.placed | static_cast<std::uint64_t>(j) << 16);
        ++votes;
        const bool isStrong = c.v > 6;
        strong += isStrong;
        ended = isStrong ? j : ended;
      });
    });
    const PeakBlock peak = AnalysePeak(grid, kGrid, peakCell);
    const long long mp = MatePairValueOfWords(s.x, s.y, nP, gal.x, gal.y, nG, corr, peak.column, peak.row);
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
