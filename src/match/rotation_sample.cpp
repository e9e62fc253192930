// Rotation-sample matching: choosing one pre-rotated sample of a 7- or
// 11-sample probe, and the straight matcher extended by a pair-consistency
// term over the pairs around the peak.
#include <cstdint>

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
  // screening leaves clear for the next.
  detail::Grid41 grid;
  grid.Clear();
  for (int s = 0; s < 7; ++s) {
    const unsigned char* sample = pProbe + s * stride;
    if (!detail::SampleFitsSlot(sample, stride)) continue;
    const float v =
        static_cast<float>(detail::StridedScreeningScore(sample, pGallery, 2, sMaxGalleryMinutiae, grid));
    if (v > best) {
      best = v;
      chosen = s;
    }
  }
  return MatchTemplatesMMXPlusPairs(pProbe + chosen * stride, pGallery, sMaxGalleryMinutiae);
}

namespace detail {
namespace {

inline int Abs(int v) { return v < 0 ? -v : v; }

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
  if (P <= kCachedPositions) pos.Load(in.probeMnt, P);
  Grid41 grid;
  grid.Clear();
  const StraightPassResult r = RunStraightPass<PairWeight::kPacked>(
      in, pos, 1, 1, grid, nullptr, [&](int i, int j, int w, int row, int col) {
        if (i < tracked && w > bestPair[i].weight)
          bestPair[i] = BestPair{static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(j),
                                 static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row)};
      });
  const int row0 = r.best / Grid41::kSide, col0 = r.best % Grid41::kSide;

  // Selected pairs: probe minutiae whose best pair lies within 2 cells of the
  // peak, in probe order.
  struct Selected {
    int weight, px, py, gx, gy;
  };
  Selected list[kMaxSelectable];
  int k = 0;
  const unsigned char* pm = in.probeMnt;
  const unsigned char* gm = in.galleryMnt;
  for (int i = 0; i < tracked; ++i) {
    const BestPair& b = bestPair[i];
    if (b.weight == 0 || Abs(b.col - col0) > 2 || Abs(b.row - row0) > 2) continue;
    list[k++] = Selected{b.weight, PackedX10(pm + 4 * i), PackedY10(pm + 4 * i),
                         PackedX10(gm + 4 * b.gallery), PackedY10(gm + 4 * b.gallery)};
  }

  // Direction-difference histogram of the couples whose probe and gallery
  // vectors have about the same Manhattan length; bins -20..19 of 9 degrees
  // at index bin + 20. Sums wrap as 32-bit integers.
  std::uint32_t T[40] = {};
  int K[40] = {};
  for (int a = 0; a < k; ++a) {
    for (int b = a + 1; b < k; ++b) {
      const int vx = list[a].px - list[b].px, vy = list[a].py - list[b].py;
      const int lp = Abs(vx) + Abs(vy);
      if (lp == 0) continue;
      const int ux = list[a].gx - list[b].gx, uy = list[a].gy - list[b].gy;
      const int lg = Abs(ux) + Abs(uy);
      if (lg == 0) continue;
      const int diff = Abs(lp - lg);
      if (diff > 5 && 30 * diff > lp + lg) continue;
      const int bin = DirectionDifferenceBin(VectorDirection(vx, vy), VectorDirection(ux, uy));
      const int ws = list[a].weight + list[b].weight;
      T[bin + 20] += static_cast<std::uint32_t>(ws * ws + (15 - diff) * (15 - diff) + 324);
      K[bin + 20] += 1;
    }
  }

  const int m = P < G ? P : G;
  std::int32_t tMax = -1;
  int kMax = K[0];
  for (int bin = 0; bin < 40; ++bin) {
    const std::int32_t v = static_cast<std::int32_t>(T[bin]);
    if (v > tMax) {
      tMax = v;
      kMax = K[bin];
    }
  }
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
