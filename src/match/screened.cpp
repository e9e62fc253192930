// Screened 11-sample matching (screened neighbour code, mask 0xF8): a
// rotation estimate from an angle-difference histogram picks the probe
// sample, which is then matched in one pass on the translation grid.
#include <cmath>
#include <cstdint>

#include "match/candidate_scan.h"
#include "match/nbr_compare.h"
#include "match/probe_samples.h"
#include "match/straight_pass.h"
#include "match/vote_grid.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

// With n agreeing and e equal bytes the division truncates: n = 2, e = 0 gives 9 / 4 + 1 = 3, n =
// 4, e = 0 gives 7, and n = 3, e = 1 gives 8. The scans below compare against these values.
constexpr int ScreenedPairWeight(int n, int e) { return ((n + 1 + 3 * e) * (n + 1)) / 4 + 1; }

// The gallery's full count lowered to the cap when the cap is smaller.
inline int FullGalleryCount(const unsigned char* gallery, short cap) {
  // Uses the 16-bit stored count, unlike LowByteGalleryCount. A negative cap comes back as it is
  // and fails the callers' G < 2 test.
  const int g = ReadU16(gallery + 2);
  return cap < g ? cap : g;
}

}  // namespace
}  // namespace detail

float CR7QMatcher::Match11SampleR7QX(const unsigned char* pProbe, const unsigned char* pGallery,
                                     short /*sMaxRotation*/, short sMaxGalleryMinutiae) {
  int step = 0;
  if (m_bSelectByRotOffset) {
    step = detail::RotationStepFromOffsets(pProbe, pGallery);
  } else {
    int bin = 0;
    const float s = ScreenTemplates(pProbe, pGallery, &bin, sMaxGalleryMinutiae);
    // A histogram peak counts only from a score of 600; below that the probe is taken as
    // unrotated.
    step = s >= 600 ? bin : 0;
  }
  return MatchTemplatesXMMX(pProbe, pGallery, detail::ElevenSampleForStep(step), sMaxGalleryMinutiae);
}

// Pairs a thinned set of gallery minutiae with probe candidates, votes each pair's angle
// difference into 40 bins of two units, and returns a score for the smoothed peak, with its bin in
// *pBin. The early returns leave bin 0.
float CR7QMatcher::ScreenTemplates(const unsigned char* pProbe, const unsigned char* pGallery, int* pBin,
                                   short sMaxGalleryMinutiae) {
  using namespace detail;
  *pBin = 0;
  const int P = ReadU16(pProbe + 2);
  if (P < 2) return 0.0f;
  const int G = FullGalleryCount(pGallery, sMaxGalleryMinutiae);
  if (G < 2) return 0.0f;

  int hist[40] = {};
  int strongCount = 0, strongSum = 0;
  // Visits roughly 15 gallery minutiae: G = 100 gives step 7, so 0, 7, ..., 98. G below 8 rounds
  // to 0, which would stall the loop and divide by zero in the score, hence the floor of 1.
  int step = static_cast<int>(G / 15.0 + 0.5);
  if (step < 1) step = 1;

  const unsigned char* pm = pProbe + kProbeBase;
  const unsigned char* pn = pm + 4 * P + pProbe[15];
  const unsigned char* gm = pGallery + kGalleryBase;
  // Neighbour words follow the full stored count of minutiae, so the capped G must not be used
  // here.
  const unsigned char* gn = gm + 4 * ReadU16(pGallery + 2) + pGallery[15];
  for (int j = 0; j < G; j += step) {
    const int a = gm[4 * j + 3] & 0x7F;
    const std::uint64_t gw = LoadNbrWord(gn + 8 * j);
    ScanCandidates(pProbe, kIndexTableA2, kIndexTableB2, a, P, [&](int i) {
      const NbrAgreement ag = CompareNbrWords<kScreenedNbrMask>(LoadNbrWord(pn + 8 * i), gw);
      if (ag.n < 4) return true;
      const int w = ScreenedPairWeight(ag.n, ag.e);
      int da = a - (pm[4 * i + 3] & 0x7F);
      // Differences wrap at 80: gallery 5 against probe 75 gives -70, then 10, which votes in bin
      // 5.
      if (da < 0) da += 80;
      if (da > 80) da -= 80;
      if (da < 0 || da >= 80) da = ((da % 80) + 80) % 80;  // only angles of 80 or more get here
      hist[da / 2] += w;
      if (w > 5) {
        ++strongCount;
        strongSum += w;
      }
      // With n at least 4, only n = 4, e = 0 weighs 7 and lets the scan go on; a heavier pair ends
      // it for this gallery minutia.
      return w <= 7;
    });
  }

  // Circular smoothing, searched in the order 0, 39, 1, 2, ..., 38; only a
  // value above 1 is chosen and the first of equal values wins.
  // The histogram padded with the bin on the other side of each end.
  int ring[42];
  ring[0] = hist[39];
  for (int b = 0; b < 40; ++b) ring[b + 1] = hist[b];
  ring[41] = hist[0];
  int best = 1, chosen = -1;
  for (int o = 0; o < 40; ++o) {
    const int b = o == 0 ? 0 : o == 1 ? 39 : o - 1;
    // ring is shifted by one, so ring[b + 1] is hist[b] and the centre bin counts double.
    const int v = ring[b] + 2 * ring[b + 1] + ring[b + 2];
    if (v > best) {
      best = v;
      chosen = b;
    }
  }
  *pBin = chosen < 0 ? 0 : chosen;
  const double numerator = 100.0 * best + 350.0 * strongCount + 200.0 * strongSum;
  // Dividing G by step scales the score to the pairs the thinned scan could visit.
  const double s = numerator / std::sqrt(static_cast<double>(P) * G / step);
  return static_cast<float>(s);
}

float CR7QMatcher::MatchTemplatesXMMX(const unsigned char* pProbe, const unsigned char* pGallery, int nSample,
                                      short sMaxGalleryMinutiae) {
  using namespace detail;
  // Out-of-range sample numbers are clamped to 0..10, so the offset stays within the eleven slots.
  const int index = nSample < 0 ? 0 : nSample > 10 ? 10 : nSample;
  const int stride = ProbeSampleStride(pProbe);
  const unsigned char* sample = pProbe + static_cast<long>(index) * stride;
  if (!SampleFitsSlot(sample, stride)) return 0.0f;
  const int P = ReadU16(sample + 2);
  if (P < 2) return 0.0f;
  const int G = FullGalleryCount(pGallery, sMaxGalleryMinutiae);
  if (G < 2) return 0.0f;

  const StraightInputs in = MakeStraightInputs(sample, P, pGallery, G, sample + 9, pGallery + 9);
  Grid41 grid;
  grid.Clear();
  int best = 0, bestSeen = 0, S = 0;
  for (int j = 0; j < G; ++j) {
    const unsigned char* gmj = in.galleryMnt + 4 * j;
    const int a = gmj[3] & 0x7F;
    const std::uint64_t gw = LoadNbrWord(in.galleryNbr + 8 * j);
    // The gallery part of the displacement is fixed per j; adding a probe position gives the grid
    // coordinate, where 84 (cell 21) means no shift between the aligned minutiae.
    const int baseX = in.offX - PackedX10(gmj);
    const int baseY = in.offY - PackedY10(gmj);
    ScanCandidates(sample, kIndexTableA1, kIndexTableB1, a, P, [&](int i) {
      const std::uint64_t x = LoadNbrWord(in.probeNbr + 8 * i) ^ gw;
      const std::uint64_t flags = ZeroByteFlags(x & (kEachByte01 * kScreenedNbrMask));
      // Clearing the lowest flag leaves zero when at most one byte agrees, which skips the
      // costlier count.
      if ((flags & (flags - 1)) == 0) return true;  // fewer than two agreeing bytes
      const NbrAgreement ag{CountByteFlags(flags), EqualBytes(x)};
      const unsigned char* m = in.probeMnt + 4 * i;
      const int dx = PackedX10(m) + baseX;
      const int dy = PackedY10(m) + baseY;
      // A negative coordinate turns into a huge unsigned value, so one comparison rejects both
      // sides; 162 >> 2 = 40 is the last cell.
      if (static_cast<unsigned>(dx) > kStraightGridRange || static_cast<unsigned>(dy) > kStraightGridRange)
        return true;
      const int w = ScreenedPairWeight(ag.n, ag.e);
      const int row = dy >> 2, col = dx >> 2;
      const int v = grid.Add(row, col, w);
      // Strictly greater, so the first cell to reach a value keeps the lead on ties.
      if (v > bestSeen) {
        bestSeen = v;
        best = row * Grid41::kSide + col;
      }
      if (w > 7) {
        ++S;
        return false;
      }
      return true;
    });
  }
  const PeakTerms pk = grid.Peak(best);
  // P and G are both at least 2 here, so the root is never zero.
  const double s = ((3.0 * pk.M1 + 4.0 * pk.C + pk.M2 + 2.5 * pk.N) * 60.0 + 150.0 * S) /
                   std::sqrt(static_cast<double>(G) * P);
  return s < 0 ? 0.0f : static_cast<float>(s);
}

}  // namespace R7Q_6_6
