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
// by a relaxed pass (n > 0), which is also the only pass when !twoPass. The
// strict pass notes the relaxed pass's pairs, so that pass is a replay.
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
  detail::ProbePositions pos;
  if (P <= detail::kCachedPositions) pos.Load(in.probeMnt, P);
  detail::Grid41 grid;
  if (!twoPass) {
    const detail::StraightPassResult r =
        detail::RunStraightPass<W>(in, pos, 0, stride, grid, nullptr, NoHook{});
    return detail::StraightScore(grid.Peak(r.best), P, G, r.E, r.S);
  }
  detail::PairLog log;
  detail::StraightPassResult r = detail::RunStraightPass<W>(in, pos, 1, stride, grid, &log, NoHook{});
  const int first = detail::StraightScore(grid.Peak(r.best), P, G, r.E, r.S);
  if (first <= 300) return first;
  r = log.overflow() ? detail::RunStraightPass<W>(in, pos, 0, stride, grid, nullptr, NoHook{})
                     : detail::ReplayPass(log, grid);
  return detail::StraightScore(grid.Peak(r.best), P, G, r.E, r.S);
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
