// Full-rotation matching: every tried probe sample is paired with the gallery
// through its angle index tables, the pairs vote for a translation in a
// 31 x 31 grid of 5 x 5 cells, and the peak, the counts of votes and the
// mate-pair value of the peak make the rotation's score.
#include "match/match360.h"

#include <cstring>

#include "match/finger_rotation.h"
#include "match/mate_pair.h"

namespace R7Q_6_6 {
namespace detail {

int Match360Score(const unsigned char* probe, const unsigned char* gallery, int a, int b, FineBounds policy) {
  FingerRotationVoting f(probe, gallery, b);
  if (!f.Start()) return 0;
  const int nP = f.nP, nG = f.nG;
  // Per probe minutia its best vote, mate, column and row as one word, with
  // room for the selection's groups of eight.
  alignas(16) std::uint64_t corr[FingerRotationVoting::kFingerLimit + 1];

  auto scoreRotation = [&](int r) {
    std::memset(corr, 0, sizeof(corr[0]) * static_cast<size_t>((nP + 7) & ~7));
    int votes = 0, strong = 0;
    const PeakBlock peak = f.Vote(r, [&](const CastVote& c, int j) {
      KeepGreaterVote(corr[c.i], c.v, c.placed | static_cast<std::uint64_t>(j) << 16);
      ++votes;
      strong += c.v > 6;
    });
    const long long mp =
        MatePairValueOfWords(f.s.x, f.s.y, nP, f.gal.x, f.gal.y, nG, corr, peak.column, peak.row);
    const long long q = 128 * (peak.neighbourMax + 2 * (peak.sum9 + peak.peak)) / f.m;
    return SaturateToInt(3 * (q + mp + 4LL * votes + 8LL * strong));
  };

  return SearchRotations(f.Window(a), policy, scoreRotation).bestScore >> 1;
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
