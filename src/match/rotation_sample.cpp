// Rotation-sample matching: choosing one pre-rotated sample of a 7- or
// 11-sample probe, and the straight matcher extended by a pair-consistency
// term over the pairs around the peak.
#include <cstdint>

#include "match/cpu_features.h"
#include "match/pair_direction.h"
#include "match/probe_samples.h"
#include "match/straight_pass.h"
#include "r7q.h"

namespace R7Q_6_6 {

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
  return MatchTemplatesMMXPlusPairs(pProbe + chosen * stride, pGallery, sMaxGalleryMinutiae);
}

namespace detail {
namespace {

constexpr int kMaxSelectable = 2550;

struct BestPair {
  std::uint8_t weight;  // 0: none
  std::uint8_t gallery;
  std::uint8_t col;
  std::uint8_t row;
};

}  // namespace
}  // namespace detail

float CR7QMatcher::MatchTemplatesMMXPlusPairs(const unsigned char* pProbe, const unsigned char* pGallery,
                                              short sMaxGalleryMinutiae) {
  using namespace detail;
  const int P = ReadU16(pProbe + 2);
  if (P < 2) return 0.0f;
  const int G = LowByteGalleryCount(pGallery, sMaxGalleryMinutiae);
  if (G < 2) return 0.0f;
  const StraightInputs in = MakeStraightInputs(pProbe, P, pGallery, G, pProbe + 9, pGallery + 9);

  // Best pair of each probe minutia; only the entries of the first P are
  // cleared and read. Weights are at most 66 and gallery indices below 256.
  const int tracked = P < kMaxSelectable ? P : kMaxSelectable;
  BestPair bestPair[kMaxSelectable];
  for (int i = 0; i < tracked; ++i) bestPair[i] = BestPair{0, 0, 0, 0};

  ProbePositions pos;
  if (P <= kCachedPositions) pos.Load(in.probeMnt, in.probeNbr, P);
  Grid41 grid;
  grid.Clear();
  const StraightPassResult r =
      RunStraightPass<PairWeight::kPacked>(in, pos, 1, 1, grid, [&](int i, int j, int w, int row, int col) {
        if (i < tracked && w > bestPair[i].weight)
          bestPair[i] = BestPair{static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(j),
                                 static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row)};
      });
  const int row0 = r.best / Grid41::kSide, col0 = r.best % Grid41::kSide;

  // Selected pairs: probe minutiae whose best pair lies within 2 cells of the
  // peak, in probe order, held as one array per value so that the couple
  // loop below runs over plain arrays.
  alignas(16) std::int32_t selW[kMaxSelectable + kLanePad], selPx[kMaxSelectable + kLanePad],
      selPy[kMaxSelectable + kLanePad], selGx[kMaxSelectable + kLanePad], selGy[kMaxSelectable + kLanePad];
  int k = 0;
  const unsigned char* pm = in.probeMnt;
  const unsigned char* gm = in.galleryMnt;
  for (int i = 0; i < tracked; ++i) {
    const BestPair& b = bestPair[i];
    if (b.weight == 0 || static_cast<unsigned>(b.col - col0 + 2) > 4u ||
        static_cast<unsigned>(b.row - row0 + 2) > 4u)
      continue;
    selW[k] = b.weight;
    selPx[k] = PackedX10(pm + 4 * i);
    selPy[k] = PackedY10(pm + 4 * i);
    selGx[k] = PackedX10(gm + 4 * b.gallery);
    selGy[k] = PackedY10(gm + 4 * b.gallery);
    ++k;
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
    tMax = -1;
    for (int bin = 0; bin < 40; ++bin) {
      const std::int32_t v = static_cast<std::int32_t>(sums.T[bin]);
      if (v > tMax) {
        tMax = v;
        kMax = sums.K[bin];
      }
    }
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

}  // namespace R7Q_6_6
