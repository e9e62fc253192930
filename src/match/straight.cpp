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

// Strict pass (n > 1) first when twoPass; a first score above 300 is replaced
// by a relaxed pass (n > 0), which is also the only pass when !twoPass.
template <PairWeight W>
int MatchStraightForm(const unsigned char* probe, const unsigned char* gallery, bool twoPass, short cap,
                      bool imageReference, int stride) {
  const int P = detail::ReadU16(probe + 2);
  if (P < 2) return 0;
  const int G = detail::LowByteGalleryCount(gallery, cap);
  if (G < 2) return 0;
  const int refOffset = imageReference ? 6 : 9;  // xyImageWidthHeight or xyCorePosition
  const detail::StraightInputs in =
      detail::MakeStraightInputs(probe, P, gallery, G, probe + refOffset, gallery + refOffset);
  detail::Grid41 grid;
  int t = twoPass ? 1 : 0;
  for (;;) {
    const detail::StraightPassResult r = detail::RunStraightPass<W>(in, t, stride, grid, NoHook{});
    const int score = detail::StraightScore(grid.Peak(r.best), P, G, r.E, r.S);
    if (twoPass && t == 1 && score > 300) {
      t = 0;
      continue;
    }
    return score;
  }
}

}  // namespace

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
