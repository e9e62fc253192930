// Rotation-sample matching: choosing one pre-rotated sample of a 7- or
// 11-sample probe, and the straight matcher extended by a pair-consistency
// term over the pairs around the peak.
#include <cstdint>

#include "match/cpu_features.h"
#include "match/pair_direction.h"
#include "match/pair_pass.h"
#include "match/probe_samples.h"
#include "match/sample_screen.h"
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
  if (detail::CpuHasAvx2())
    detail::ClearGridAvx2(grid);
  else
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

constexpr int kMaxSelectable = 2550;

// The pair-consistency score of one probe sample on a clear grid (which is
// left with the votes of the pass).
float PlusPairsScore(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxGalleryMinutiae,
                     Grid41& grid) {
  const int P = ReadU16(pProbe + 2);
  if (P < 2) return 0.0f;
  const int G = LowByteGalleryCount(pGallery, sMaxGalleryMinutiae);
  if (G < 2) return 0.0f;
  const StraightInputs in = MakeStraightInputs(pProbe, P, pGallery, G, pProbe + 9, pGallery + 9);

  // Best pair of each probe minutia (BestPairWord); only the entries of the
  // first P are cleared and read.
  const int tracked = P < kMaxSelectable ? P : kMaxSelectable;
  std::uint32_t bestPair[kMaxSelectable];
  for (int i = 0; i < tracked; ++i) bestPair[i] = 0;

  const unsigned char* pm = in.probeMnt;
  const unsigned char* gm = in.galleryMnt;
  const bool cached = P <= kCachedPositions;
  PairProbe pr;
  StraightPassResult r;
  if (cached) {
    r = CpuHasAvx2() ? PairPassAvx2(in, pr, grid, bestPair) : PairPass(in, pr, grid, bestPair);
  } else {
    ProbePositions unused;  // not read for a sample of this size
    r = RunStraightPass<PairWeight::kPacked>(in, unused, 1, 1, grid, [&](int i, int j, int w, int, int) {
      if (i >= tracked || static_cast<std::uint32_t>(w) <= bestPair[i] >> 24) return;
      const int dx = PackedX10(pm + 4 * i) - PackedX10(gm + 4 * j) + in.offX;
      const int dy = PackedY10(pm + 4 * i) - PackedY10(gm + 4 * j) + in.offY;
      bestPair[i] = BestPairWord(w, dx, dy);
    });
  }
  const int row0 = r.best / Grid41::kSide, col0 = r.best % Grid41::kSide;

  // Selected pairs: probe minutiae whose best pair lies within 2 cells of the
  // peak, in probe order, held as one array per value so that the couple
  // loop below runs over plain arrays. The gallery position of a pair comes
  // back from its grid coordinates: dx = px - gx + offX. The kept minutiae
  // of four are found at once (a best-pair word is below 2^31, so it reads
  // as a signed lane) and then written in order.
  alignas(16) std::int32_t selW[kMaxSelectable + kLanePad], selPx[kMaxSelectable + kLanePad],
      selPy[kMaxSelectable + kLanePad], selGx[kMaxSelectable + kLanePad], selGy[kMaxSelectable + kLanePad];
  int k = 0;
  auto append = [&](int i) {
    const std::uint32_t b = bestPair[i];
    const int px = cached ? pr.x[i] : PackedX10(pm + 4 * i), py = cached ? pr.y[i] : PackedY10(pm + 4 * i);
    selW[k] = static_cast<int>(b >> 24);
    selPx[k] = px;
    selPy[k] = py;
    selGx[k] = px + in.offX - static_cast<int>(b & 0xFF);
    selGy[k] = py + in.offY - static_cast<int>((b >> 8) & 0xFF);
    ++k;
  };
  int i = 0;
  {
    // A lane is dropped when one of these is negative: weight - 1 (no pair),
    // column - (col0 - 2), (col0 + 2) - column, and the same for rows.
    const Lanes zero = {}, colLow = zero + (col0 - 2), rowLow = zero + (row0 - 2), four = zero + 4;
    for (; i + 4 <= tracked; i += 4) {
      Lanes b;
      LoadLanesAt(reinterpret_cast<const std::int32_t*>(bestPair + i), b);
      const Lanes dc = ((b & 0xFF) >> 2) - colLow, dr = ((b >> 8 & 0xFF) >> 2) - rowLow;
      const Lanes drop = ((b >> 24) - 1) | dc | (four - dc) | dr | (four - dr);
      for (unsigned mask = ~LaneMask(drop) & 15u; mask != 0; mask &= mask - 1)
        append(i + __builtin_ctz(mask));
    }
  }
  for (; i < tracked; ++i) {
    const std::uint32_t b = bestPair[i];
    if (b >> 24 != 0 && static_cast<unsigned>(static_cast<int>((b & 0xFF) >> 2) - col0 + 2) <= 4u &&
        static_cast<unsigned>(static_cast<int>((b >> 8 & 0xFF) >> 2) - row0 + 2) <= 4u)
      append(i);
  }

  // Direction-difference histogram of the couples whose probe and gallery
  // vectors have about the same Manhattan length; sums wrap as 32-bit
  // integers, so the order of the additions does not matter. The largest
  // sum, the first of equal ones, and its count; a list of fewer than two
  // entries has no couple, and every bin stays 0.
  std::int32_t tMax = 0;
  int kMax = 0;
  if (k >= 2) {
    SetCouplePads(selW, selPx, selPy, selGx, selGy, k);
    CoupleSums sums;
    const CoupleList list{selW, selPx, selPy, selGx, selGy, k};
    if (CpuHasAvx2())
      CoupleHistogramAvx2(list, sums);
    else
      CoupleHistogram(list, sums);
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

}  // namespace
}  // namespace detail

float CR7QMatcher::MatchTemplatesMMXPlusPairs(const unsigned char* pProbe, const unsigned char* pGallery,
                                              short sMaxGalleryMinutiae) {
  detail::Grid41 grid;
  grid.Clear();
  return detail::PlusPairsScore(pProbe, pGallery, sMaxGalleryMinutiae, grid);
}

}  // namespace R7Q_6_6
