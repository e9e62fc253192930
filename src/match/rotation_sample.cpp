// Rotation-sample matching: choosing one pre-rotated sample of a 7- or
// 11-sample probe, and the straight matcher extended by a pair-consistency
// term over the pairs around the peak.
#include <cstdint>

#include "match/kernels/kernel_set.h"
#include "match/couple_histogram.h"
#include "match/pair_pass.h"
#include "match/probe_samples.h"
#include "match/run_pass.h"
#include "match/straight_pass.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {
namespace {
float PlusPairsScore(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxGalleryMinutiae,
                     Grid41& grid);
}  // namespace
}  // namespace detail

const unsigned char* CR7QMatcher::Select11SampleProbeRot(const unsigned char* pProbe,
                                                         const unsigned char* pGallery) {
  const int sample = detail::ElevenSampleForStep(detail::RotationStepFromOffsets(pProbe, pGallery));
  return pProbe + static_cast<long>(sample) * detail::ProbeSampleStride(pProbe);
}

float CR7QMatcher::Match7SampleMMX(const unsigned char* pProbe, const unsigned char* pGallery,
                                   short /*sMaxRotation*/, short sMaxGalleryMinutiae) {
  const int stride = detail::ProbeSampleStride(pProbe);
  float best = -1.0f;
  int chosen = 0;
  // MatchTemplatesMMXWithStride for each sample, on one grid that each
  // screening leaves clear for the next; the gallery minutiae are decoded
  // once, by the first screening that reaches them.
  detail::Grid41 grid;
  const detail::KernelSet& kernels = detail::Kernels();
  if (kernels.bestOfSevenScreenings) {
    kernels.clearGrid(grid);
    chosen = kernels.bestOfSevenScreenings(pProbe, stride, pGallery, sMaxGalleryMinutiae, grid);
    return detail::PlusPairsScore(pProbe + chosen * stride, pGallery, sMaxGalleryMinutiae, grid);
  }
  grid.Clear();
  detail::StridedGallery table;
  for (int s = 0; s < 7; ++s) {
    const unsigned char* sample = pProbe + s * stride;
    if (!detail::SampleFitsSlot(sample, stride)) continue;
    const float v = static_cast<float>(
        detail::StridedScreeningScore(sample, pGallery, 2, sMaxGalleryMinutiae, grid, &table));
    if (v > best) {
      best = v;
      chosen = s;
    }
  }
  // The screenings leave the grid clear.
  return detail::PlusPairsScore(pProbe + chosen * stride, pGallery, sMaxGalleryMinutiae, grid);
}

namespace detail {
namespace {

// The pair-consistency score of one probe sample (P and G at least 2) on a
// clear grid (which is left with the votes of the pass), with the kernels
// of the record ks.
float PlusPairsScoreWith(const KernelSet& ks, const unsigned char* pProbe, const unsigned char* pGallery, int P,
                         int G, Grid41& grid) {
  const StraightInputs in = MakeStraightInputs(pProbe, P, pGallery, G, pProbe + 9, pGallery + 9);

  // Best pair of each probe minutia (BestPairWord); only the first P are
  // tracked, and the selection reads them in whole groups.
  const int tracked = P < kMaxSelectable ? P : kMaxSelectable;
  std::uint32_t bestPair[kMaxSelectable + 8];
  const std::int32_t* xy;
  PairProbe pr;
  std::int32_t largeXY[kMaxSelectable + 8];
  StraightPassResult r;
  if (P <= kCachedPositions) {
    r = ks.pairPass(in, pr, grid, bestPair);
    xy = pr.xy;
  } else {
    // A sample too large for the pass's decoded arrays: the shared pass, and
    // the positions of the tracked minutiae decoded for the selection.
    const unsigned char* pm = in.probeMnt;
    const unsigned char* gm = in.galleryMnt;
    for (int i = 0; i < BestPairEntries(tracked); ++i) bestPair[i] = 0;
    ProbePositions unused;  // not read by the uncached form
    r = RunStraightPassWith<PairWeight::kPacked, false, false, true>(
        in, unused, 1, grid, nullptr, [&](int i, int j, int w, int, int) {
          if (i >= tracked) return;
          const int dx = PackedX10(pm + 4 * i) - PackedX10(gm + 4 * j) + in.offX;
          const int dy = PackedY10(pm + 4 * i) - PackedY10(gm + 4 * j) + in.offY;
          const std::uint32_t word = BestPairWord(w, j, dx, dy);
          if (word > bestPair[i]) bestPair[i] = word;
        });
    for (int i = 0; i < BestPairEntries(tracked); ++i)
      largeXY[i] = i < tracked ? PackedPosition(PackedX10(pm + 4 * i), PackedY10(pm + 4 * i)) : 0;
    xy = largeXY;
  }

  // Selected pairs: probe minutiae whose best pair lies within 2 cells of the
  // peak, in probe order.
  SelectedPairs sel;
  ks.selectNearPeak(bestPair, xy, tracked, in.offX, in.offY, r.best, sel);
  const int k = sel.k;

  // Direction-difference histogram of the couples whose probe and gallery
  // vectors have about the same Manhattan length; sums wrap as 32-bit
  // integers, so the order of the additions does not matter. The largest
  // sum, the first of equal ones, and its count; a list of fewer than two
  // entries has no couple, and every bin stays 0.
  std::int32_t tMax = 0;
  int kMax = 0;
  if (k >= 2) {
    SetCouplePads(sel.w, sel.px, sel.py, sel.gx, sel.gy, k);
    CoupleSums sums;
    const CoupleList list{sel.w, sel.px, sel.py, sel.gx, sel.gy, k};
    ks.coupleHistogram(list, sums);
    LargestBin(sums, tMax, kMax);
  }
  const int m = P < G ? P : G;
  const std::int32_t pairTerm =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(tMax) * 4u) / m + 2 * kMax;
  const PeakTerms pk = grid.Peak(r.best);
  const int gridTerm = (128 * (pk.M1 + 2 * pk.N + 2 * pk.C)) / m;
  const std::int32_t score = static_cast<std::int32_t>(
      3u * (static_cast<std::uint32_t>(gridTerm) + static_cast<std::uint32_t>(pairTerm) +
            4u * static_cast<std::uint32_t>(r.E) + 8u * static_cast<std::uint32_t>(r.S)));
  return score < 0 ? 0.0f : static_cast<float>(score);
}

float PlusPairsScore(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxGalleryMinutiae,
                     Grid41& grid) {
  const int P = ReadU16(pProbe + 2);
  if (P < 2) return 0.0f;
  const int G = LowByteGalleryCount(pGallery, sMaxGalleryMinutiae);
  if (G < 2) return 0.0f;
  return PlusPairsScoreWith(Kernels(), pProbe, pGallery, P, G, grid);
}

}  // namespace
}  // namespace detail

float CR7QMatcher::MatchTemplatesMMXPlusPairs(const unsigned char* pProbe, const unsigned char* pGallery,
                                              short sMaxGalleryMinutiae) {
  detail::Grid41 grid;
  grid.Clear();
  return detail::PlusPairsScore(pProbe, pGallery, sMaxGalleryMinutiae, grid);
}

}  // namespace R7Q_6_6
