// Latent matching over the 40 rotations: the voting of the full-rotation
// matcher with correspondences kept on both sides, the mate-pair value taken
// from each side, and an optional record of the winning alignment.
#include <cstring>

#include "match/finger_rotation.h"
#include "match/match360.h"
#include "match/mate_pair.h"

namespace R7Q_6_6 {
namespace detail {

int LatentScore(const unsigned char* probe, const unsigned char* gallery, int a, int b,
                R7QMatcherData* data) {
  FingerRotationVoting f(probe, gallery, b);
  if (!f.Start()) return 0;
  const int nP = f.nP, nG = f.nG;
  // Per minutia of each side its best vote, mate, column and row as one
  // word, with room for the selection's groups of eight. With the peak and
  // its term, the state of the rotation scored last, read by the record
  // writer.
  constexpr int kRoom = FingerRotationVoting::kFingerLimit + 1;
  alignas(16) std::uint64_t pCorr[kRoom], gCorr[kRoom];
  PeakBlock peak{};
  long long peakTerm = 0;

  auto scoreRotation = [&](int r) {
    std::memset(pCorr, 0, sizeof(pCorr[0]) * static_cast<size_t>((nP + 7) & ~7));
    std::memset(gCorr, 0, sizeof(gCorr[0]) * static_cast<size_t>((nG + 7) & ~7));
    peak = f.Vote(r, [&](const CastVote& c, int j) {
      KeepGreaterVote(pCorr[c.i], c.v, c.placed | static_cast<std::uint64_t>(j) << 16);
      KeepGreaterVote(gCorr[j], c.v, c.placed | static_cast<std::uint64_t>(c.i) << 16);
    });
    const long long mp1 =
        MatePairValueOfWords(f.s.x, f.s.y, nP, f.gal.x, f.gal.y, nG, pCorr, peak.column, peak.row);
    const long long mp2 =
        MatePairValueOfWords(f.gal.x, f.gal.y, nG, f.s.x, f.s.y, nP, gCorr, peak.column, peak.row);
    peakTerm = 2 * peak.neighbourMax + 4 * peak.sum9 + 4 * peak.peak;
    const long long q = 100 * peakTerm / f.m;
    return SaturateToInt(10 * mp1 + 3 * mp2 + 9 * q);
  };

  auto writeRecord = [&](int r, int) {
    if (!data) return;
    // The peak cell's translation with the core offset taken out.
    data->nOffsetX = 4 * (5 * peak.column - f.ox);
    data->nOffsetY = 4 * (5 * peak.row - f.oy);
    data->nRotationDegrees = RotationIndexDegrees(r);
    data->nSampleIndex = SampleOfRotation(r);
    for (int i = 0; i < 256; ++i) data->ausMateIndex[i] = 0xFFFF;
    // A probe minutia without a vote has no mate.
    for (int i = 0; i < nP; ++i)
      data->ausMateIndex[i] = CorrespondenceVote(pCorr[i]) > 0
                                  ? static_cast<unsigned short>(CorrespondenceMate(pCorr[i]))
                                  : 0xFFFF;
    data->nPeakScore = SaturateToInt(peakTerm);
    data->nMinutiaBasis = f.m;
    for (int c = 0; c < FingerRotationVoting::kGridCells; ++c) data->anVoteGrid[c] = f.grid[c];
    data->nGridWidth = FingerRotationVoting::kGrid;
    data->nGridHeight = FingerRotationVoting::kGrid;
  };

  return SearchRotations(f.Window(a), FineBounds::kUnclamped, scoreRotation, writeRecord).bestScore >> 1;
}

}  // namespace detail
}  // namespace R7Q_6_6

namespace R7Q_6_6 {

float CR7QMatcher::LatentMatch360(const unsigned char* pProbe, const unsigned char* pGallery,
                                  short sMaxRotation, short sMaxGalleryMinutiae, R7QMatcherData* pData) {
  return static_cast<float>(detail::LatentScore(pProbe, pGallery, sMaxRotation, sMaxGalleryMinutiae, pData));
}

}  // namespace R7Q_6_6
