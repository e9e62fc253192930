// Screened 11-sample matching (screened neighbour code, mask 0xF8): a
// rotation estimate from an angle-difference histogram picks the probe
// sample, which is then matched in one pass on the translation grid.
//
// Samples of up to kScreenedCapacity minutiae run on the kernels of the
// dispatch record (screened_pass.h, kernels/screened.inl), which test the
// candidates of a scan eight at a time by their neighbour words; the scans
// below, candidate by candidate, serve larger (malformed) samples. When the
// screening keeps sample 0 (on real prints nearly always: a screening score
// of 600 takes many pairs of four agreeing bytes), the pass reuses the words
// the screening loaded.
#include <cmath>
#include <cstdint>

#include "format/sample.h"
#include "match/candidate_scan.h"
#include "match/kernels/kernel_set.h"
#include "match/nbr_compare.h"
#include "match/probe_samples.h"
#include "match/screened_pass.h"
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

// The kernels restate the table offsets, the mask and the grid's shape.
static_assert(kIndexTableA1 == 16 && kIndexTableB1 == 376 && kIndexTableA2 == 736 && kIndexTableB2 == 1096,
              "the index tables of kernels/screened.inl");
static_assert(Grid41::kSide == 41 && kStraightGridRange == 162 && kScreenedNbrMask == 0xF8,
              "the grid and the mask of kernels/screened.inl");
static_assert(sizeof(Grid41) >= Grid41::kCells * sizeof(std::uint16_t) &&
                  sizeof(Grid41) < Grid41::kCells * sizeof(std::uint16_t) + alignof(Grid41),
              "a grid is its cells");

// A probe sample of P minutiae and a gallery of G taking part, as the
// kernels read them.
ScreenedInputs MakeScreenedInputs(const unsigned char* sample, int P, const unsigned char* gallery, int G) {
  ScreenedInputs in;
  in.sample = sample;
  in.probeMnt = sample + kProbeBase;
  in.probeNbr = sample + kProbeBase + 4 * P + sample[15];
  in.P = P;
  in.galleryMnt = gallery + kGalleryBase;
  in.galleryNbr = gallery + kGalleryBase + 4 * ReadU16(gallery + 2) + gallery[15];
  in.G = G;
  return in;
}

// The words of in's sample, loaded into words unless they already are.
void EnsureScreenedWords(const ScreenedInputs& in, ScreenedWords& words) {
  if (words.sample != in.sample || words.P != in.P)
    Kernels().loadScreenedWords(in.sample, in.probeNbr, in.P, words);
}

// The screening's histogram candidate by candidate.
void ScanScreening(const ScreenedInputs& in, int step, ScreenedHistogram& h) {
  for (int& b : h.bins) b = 0;
  h.strongCount = h.strongSum = 0;
  for (int j = 0; j < in.G; j += step) {
    const int a = in.galleryMnt[4 * j + 3] & 0x7F;
    const std::uint64_t gw = LoadNbrWord(in.galleryNbr + 8 * j);
    ScanCandidates(in.sample, kIndexTableA2, kIndexTableB2, a, in.P, [&](int i) {
      const NbrAgreement ag = CompareNbrWords<kScreenedNbrMask>(LoadNbrWord(in.probeNbr + 8 * i), gw);
      if (ag.n < 4) return true;
      const int w = ScreenedPairWeight(ag.n, ag.e);
      int da = a - (in.probeMnt[4 * i + 3] & 0x7F);
      if (da < 0) da += 80;
      if (da > 80) da -= 80;
      if (da < 0 || da >= 80) da = ((da % 80) + 80) % 80;  // only angles of 80 or more get here
      h.bins[da / 2] += w;
      if (w > 5) {
        ++h.strongCount;
        h.strongSum += w;
      }
      return w <= 7;
    });
  }
}

// The pass candidate by candidate, on a clear grid.
ScreenedPassResult ScanPass(const ScreenedInputs& in, int offX, int offY, Grid41& grid) {
  int best = 0, bestSeen = 0, S = 0;
  for (int j = 0; j < in.G; ++j) {
    const unsigned char* gmj = in.galleryMnt + 4 * j;
    const int a = gmj[3] & 0x7F;
    const std::uint64_t gw = LoadNbrWord(in.galleryNbr + 8 * j);
    const int baseX = offX - PackedX10(gmj);
    const int baseY = offY - PackedY10(gmj);
    ScanCandidates(in.sample, kIndexTableA1, kIndexTableB1, a, in.P, [&](int i) {
      const std::uint64_t x = LoadNbrWord(in.probeNbr + 8 * i) ^ gw;
      const std::uint64_t flags = ZeroByteFlags(x & (kEachByte01 * kScreenedNbrMask));
      if ((flags & (flags - 1)) == 0) return true;  // fewer than two agreeing bytes
      const NbrAgreement ag{CountByteFlags(flags), EqualBytes(x)};
      const unsigned char* m = in.probeMnt + 4 * i;
      const int dx = PackedX10(m) + baseX;
      const int dy = PackedY10(m) + baseY;
      if (static_cast<unsigned>(dx) > kStraightGridRange || static_cast<unsigned>(dy) > kStraightGridRange)
        return true;
      const int w = ScreenedPairWeight(ag.n, ag.e);
      const int row = dy >> 2, col = dx >> 2;
      const int v = grid.Add(row, col, w);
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
  return ScreenedPassResult{best, S};
}

// ScreenTemplates, with the words of the last sample loaded kept in words.
float Screen(const unsigned char* pProbe, const unsigned char* pGallery, int* pBin, short sMaxGalleryMinutiae,
             ScreenedWords& words) {
  *pBin = 0;
  const int P = ReadU16(pProbe + 2);
  if (P < 2) return 0.0f;
  const int G = FullGalleryCount(pGallery, sMaxGalleryMinutiae);
  if (G < 2) return 0.0f;

  int step = static_cast<int>(G / 15.0 + 0.5);
  if (step < 1) step = 1;

  const ScreenedInputs in = MakeScreenedInputs(pProbe, P, pGallery, G);
  ScreenedHistogram h;
  if (P <= kScreenedCapacity) {
    EnsureScreenedWords(in, words);
    Kernels().screenedScreening(in, words, step, h);
  } else {
    ScanScreening(in, step, h);
  }
  const int* const hist = h.bins;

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
    const int v = ring[b] + 2 * ring[b + 1] + ring[b + 2];
    if (v > best) {
      best = v;
      chosen = b;
    }
  }
  *pBin = chosen < 0 ? 0 : chosen;
  const double numerator = 100.0 * best + 350.0 * h.strongCount + 200.0 * h.strongSum;
  const double s = numerator / std::sqrt(static_cast<double>(P) * G / step);
  return static_cast<float>(s);
}

// MatchTemplatesXMMX, with the words of the last sample loaded kept in words.
float MatchSample(const unsigned char* pProbe, const unsigned char* pGallery, int nSample,
                  short sMaxGalleryMinutiae, ScreenedWords& words) {
  const int index = nSample < 0 ? 0 : nSample > 10 ? 10 : nSample;
  const int stride = ProbeSampleStride(pProbe);
  const unsigned char* sample = pProbe + static_cast<long>(index) * stride;
  if (!SampleFitsSlot(sample, stride)) return 0.0f;
  const int P = ReadU16(sample + 2);
  if (P < 2) return 0.0f;
  const int G = FullGalleryCount(pGallery, sMaxGalleryMinutiae);
  if (G < 2) return 0.0f;

  const ScreenedInputs in = MakeScreenedInputs(sample, P, pGallery, G);
  const int offX = PackedX10(pGallery + 9) - PackedX10(sample + 9) + kStraightGridOffset;
  const int offY = PackedY10(pGallery + 9) - PackedY10(sample + 9) + kStraightGridOffset;
  Grid41 grid;
  Kernels().clearGrid(grid);
  ScreenedPassResult r;
  if (P <= kScreenedCapacity) {
    EnsureScreenedWords(in, words);
    r = Kernels().screenedPass(in, words, offX, offY, reinterpret_cast<std::uint16_t*>(&grid));
  } else {
    r = ScanPass(in, offX, offY, grid);
  }
  const PeakTerms pk = grid.Peak(r.best);
  const double s = ((3.0 * pk.M1 + 4.0 * pk.C + pk.M2 + 2.5 * pk.N) * 60.0 + 150.0 * r.S) /
                   std::sqrt(static_cast<double>(G) * P);
  return s < 0 ? 0.0f : static_cast<float>(s);
}

}  // namespace
}  // namespace detail

float CR7QMatcher::Match11SampleR7QX(const unsigned char* pProbe, const unsigned char* pGallery,
                                     short /*sMaxRotation*/, short sMaxGalleryMinutiae) {
  detail::ScreenedWords words;
  int step = 0;
  if (m_bSelectByRotOffset) {
    step = detail::RotationStepFromOffsets(pProbe, pGallery);
  } else {
    int bin = 0;
    const float s = detail::Screen(pProbe, pGallery, &bin, sMaxGalleryMinutiae, words);
    step = s >= 600 ? bin : 0;
  }
  return detail::MatchSample(pProbe, pGallery, detail::ElevenSampleForStep(step), sMaxGalleryMinutiae, words);
}

float CR7QMatcher::ScreenTemplates(const unsigned char* pProbe, const unsigned char* pGallery, int* pBin,
                                   short sMaxGalleryMinutiae) {
  detail::ScreenedWords words;
  return detail::Screen(pProbe, pGallery, pBin, sMaxGalleryMinutiae, words);
}

float CR7QMatcher::MatchTemplatesXMMX(const unsigned char* pProbe, const unsigned char* pGallery, int nSample,
                                      short sMaxGalleryMinutiae) {
  detail::ScreenedWords words;
  return detail::MatchSample(pProbe, pGallery, nSample, sMaxGalleryMinutiae, words);
}

}  // namespace R7Q_6_6
