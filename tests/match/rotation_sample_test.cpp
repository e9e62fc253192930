// Rotation-sample matching: the choice of an 11-sample probe sample from the
// rotation offsets, the seven-sample screening, and the pair-consistency
// stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "match/cpu_features.h"
#include "match/kernel_sets.h"
#include "match/kernels/generic.h"
#include "match/exposed_matcher.h"
#include "support/fixtures.h"
#include "match/couple_histogram.h"
#include "match/probe_samples.h"
#include "reference/fixed.h"

namespace r7qmatch {
using namespace r7qtest;  // the fixture builder
namespace {

using namespace R7Q_6_6::detail;

// D = 2 * (probe - gallery) degrees.
TEST(Select11Sample, SampleForRotationDifference) {
  std::mt19937 rng(5);
  const Finger f = MakeFinger(rng, 12);
  struct Row {
    int probeOffset, galleryOffset;  // units of 2 degrees
    int sample;
  } rows[] = {
      {0, 0, 0},   {6, 0, 0},   {0, 6, 0},   {7, 0, 1},      {11, 0, 1},    {12, 0, 2},
      {15, 0, 2},  {25, 0, 5},  {29, 0, 5},  {0, 7, 10},     {-11, 0, 10},  {-14, 0, 9},
      {-15, 0, 9}, {-25, 0, 6}, {-30, 0, 6}, {-128, 127, 6}, {127, -33, 6}, {127, -53, 10},
      {30, 0, 5},  {93, 0, 5},  {97, 0, 6},  {127, -32, 6},  {-60, 5, 6},   {100, -60, 6},
  };
  ExposedMatcher m;
  for (const Row& r : rows) {
    const Bytes probe = ProbeOf(6, f, r.probeOffset);
    Header gh = FingerHeader(6, r.galleryOffset);
    const Bytes gallery = Gallery(gh, Encode(f, false, false));
    const int Z = ProbeSampleStride(probe.data());
    const unsigned char* chosen = m.Select11SampleProbeRot(probe.data(), gallery.data());
    EXPECT_EQ(chosen - probe.data(), static_cast<long>(r.sample) * Z)
        << "probe " << r.probeOffset << " gallery " << r.galleryOffset;
  }
}

TEST(Select11Sample, EveryStepMapsInsideTheProbe) {
  const int expected[40] = {0, 1, 2, 3, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                            5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10};
  for (int k = 0; k < 40; ++k) EXPECT_EQ(ElevenSampleForStep(k), expected[k]) << k;
  // The widest differences are clamped to steps -5 and 39 before the mapping:
  // D = +510 degrees (x = 56.67 - 0.5) is step 39, sample 10; D = -510 is
  // step -5 + 40 = 35, sample 6.
  Bytes high(11 * ProbeSampleSize(0, 0), 0), low(11 * ProbeSampleSize(0, 0), 0);  // empty 11-sample probes
  high[5] = 127;
  low[5] = 0x80;  // -128
  EXPECT_EQ(RotationStepFromOffsets(high.data(), low.data()), 39);
  EXPECT_EQ(RotationStepFromOffsets(low.data(), high.data()), 35);
  ExposedMatcher m;
  EXPECT_EQ(m.Select11SampleProbeRot(high.data(), low.data()) - high.data(), 10 * ProbeSampleSize(0, 0));
  EXPECT_EQ(m.Select11SampleProbeRot(low.data(), high.data()) - low.data(), 6 * ProbeSampleSize(0, 0));
}

TEST(PairDirection, DirectionsAndBins) {
  struct Dir {
    int x, y, deg;
  } dirs[] = {{5, 0, 0},    {-5, 0, 0},     {0, 5, 90}, {0, -5, -90}, {5, 5, 45},
              {-5, 5, 135}, {-5, -5, -135}, {3, 1, 23}, {-3, 1, 157}, {-1, -3, -113}};
  for (const Dir& d : dirs) EXPECT_EQ(ManhattanDirectionDegrees(d.x, d.y), d.deg) << d.x << "," << d.y;
  struct Bin {
    int a, b, bin;
  } bins[] = {{170, -170, -2}, {-170, 170, 2}, {180, 0, -20}, {0, 180, -20}, {8, 0, 0},
              {-8, 0, 0},      {9, 0, 1},      {-9, 0, -1},   {179, 0, 19}};
  for (const Bin& b : bins) EXPECT_EQ(DirectionDifferenceBin(b.a, b.b), b.bin) << b.a << "-" << b.b;
}

Lanes DirectionLanes(Lanes x, Lanes y) {
  Lanes d;
  DirectionOf<Lanes, FloatLanes>(x, y, AbsLanes(x), AbsLanes(y), AbsLanes(x) + AbsLanes(y), d);
  return d;
}

#if R7Q_HAVE_AVX2_KERNELS
// The eight-lane direction as an AVX2 kernel builds it (signs by
// SignOfAvx2), for eight vectors.
R7Q_TARGET_AVX2 void DirectionLanesAvx2(const std::int32_t* x, const std::int32_t* y, std::int32_t* dir) {
  typedef LaneSet<8>::Int I;
  I vx, vy, ax, ay, d;
  LoadLanesAt(x, vx);
  LoadLanesAt(y, vy);
  AbsOf(vx, ax);
  AbsOf(vy, ay);
  DirectionOf<I, LaneSet<8>::Float, true>(vx, vy, ax, ay, ax + ay, d);
  StoreLanesAt(dir, d);
}

// CoupleHistogramAvx2's steps over eight values: the direction of vectors
// of 10-bit coordinate differences in their packed form, and for
// differences d = -360..360 of two directions whether the couple lies in
// the center bin (all ones or 0) and the slot a listed couple is added to.
R7Q_TARGET_AVX2 void PackedDirectionLanesAvx2(const std::int32_t* x, const std::int32_t* y, std::int32_t* dir) {
  const __m256i v = _mm256_or_si256(_mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)), 16),
                                    _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)),
                                                     _mm256_set1_epi32(0xFFFF)));
  const __m256i a = _mm256_abs_epi16(v);
  const __m256i d = couple_avx2::PackedDirection(v, a, _mm256_madd_epi16(a, _mm256_set1_epi32(0x00010001)));
  // The low halves, signed.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dir), _mm256_srai_epi32(_mm256_slli_epi32(d, 16), 16));
}

R7Q_TARGET_AVX2 void DifferenceSlotLanesAvx2(const std::int32_t* d, std::int32_t* center, std::int32_t* slot) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(center),
                      couple_avx2::CenterBinOf(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF))));
  for (int l = 0; l < 8; ++l) slot[l] = couple_avx2::kDifferenceSlots.of[d[l] + 360];
}
#endif

// The four-lane direction and the eight-lane one of the AVX2 kernels (where
// the processor has AVX2) equal the plain one for every vector of 10-bit
// coordinate differences.
TEST(PairDirection, LanesEqualPlainForEveryVector) {
  int mismatches = 0;
  for (int y = -1023; y <= 1023; ++y) {
    for (int x0 = -1024; x0 <= 1023; x0 += 8) {
      std::int32_t xs[8], ys[8], wide[8] = {};
      for (int l = 0; l < 8; ++l) xs[l] = x0 + l, ys[l] = y;
      const Lanes vy = {y, y, y, y};
      const Lanes lo = {xs[0], xs[1], xs[2], xs[3]}, hi = {xs[4], xs[5], xs[6], xs[7]};
      const Lanes dlo = DirectionLanes(lo, vy), dhi = DirectionLanes(hi, vy);
      const bool avx2 = R7Q_HAVE_AVX2_KERNELS && CpuHasAvx2();
#if R7Q_HAVE_AVX2_KERNELS
      if (avx2) DirectionLanesAvx2(xs, ys, wide);
#endif
      for (int l = 0; l < 8; ++l) {
        if (xs[l] < -1023) continue;
        const int plain = r7qref::Direction(xs[l], y), four = l < 4 ? dlo[l] : dhi[l - 4];
        if (four != plain && ++mismatches < 10)
          ADD_FAILURE() << "(" << xs[l] << "," << y << "): " << four << " vs " << plain;
        if (avx2 && wide[l] != plain && ++mismatches < 10)
          ADD_FAILURE() << "AVX2 (" << xs[l] << "," << y << "): " << wide[l] << " vs " << plain;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The two steps of the AVX2 histogram against the plain forms: the direction
// of every vector of 10-bit coordinate differences from the packed
// positions, and for every difference of two directions the center-bin test
// and the slot of a listed couple.
TEST(PairDirection, PackedStepsEqualPlainForEveryValue) {
#if !R7Q_HAVE_AVX2_KERNELS
  GTEST_SKIP() << "built without the AVX2 kernels";
#else
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  int mismatches = 0;
  for (int y = -1023; y <= 1023; ++y) {
    for (int x0 = -1023; x0 <= 1023; x0 += 8) {
      std::int32_t xs[8], ys[8], dir[8];
      for (int l = 0; l < 8; ++l) xs[l] = std::min(x0 + l, 1023), ys[l] = y;
      PackedDirectionLanesAvx2(xs, ys, dir);
      for (int l = 0; l < 8; ++l)
        if (dir[l] != r7qref::Direction(xs[l], y) && ++mismatches < 10)
          ADD_FAILURE() << "(" << xs[l] << "," << y << "): " << dir[l] << " vs " << r7qref::Direction(xs[l], y);
    }
  }
  EXPECT_EQ(mismatches, 0);
  for (int d0 = -360; d0 <= 360; d0 += 8) {
    std::int32_t d[8], center[8], slot[8];
    for (int l = 0; l < 8; ++l) d[l] = std::min(d0 + l, 360);
    DifferenceSlotLanesAvx2(d, center, slot);
    for (int l = 0; l < 8; ++l) {
      int w = d[l];
      if (w > 180) w -= 360;
      if (w < -180) w += 360;
      int bin = w / 9;
      if (bin == 20) bin = -20;
      EXPECT_EQ(slot[l], bin + 20) << d[l];
      EXPECT_EQ(center[l], bin == 0 ? -1 : 0) << d[l];
    }
  }
#endif
}

// CoupleGroupLanes over the n entries of the arrays, four lanes at a time
// (the four-lane couples of the baseline histogram's short lists); the
// arrays are read up to 3 entries past n (the caller's arrays have kLanePad
// spare entries) and slot and term written as far, with values of no meaning
// past n.
void CoupleBins(std::int32_t px0, std::int32_t py0, std::int32_t gx0, std::int32_t gy0,
                       std::int32_t w0, const std::int32_t* px, const std::int32_t* py,
                       const std::int32_t* gx, const std::int32_t* gy, const std::int32_t* w, int n,
                       std::int32_t* slot, std::int32_t* term) {
  const Lanes zero = {};
  const Lanes vpx0 = zero + px0, vpy0 = zero + py0, vgx0 = zero + gx0, vgy0 = zero + gy0, vw0 = zero + w0;
  for (int b = 0; b < n; b += 4) {
    Lanes s, t;
    CoupleGroupLanes<4>(vpx0, vpy0, vgx0, vgy0, vw0, px + b, py + b, gx + b, gy + b, w + b, s, t);
    StoreLanesAt(slot + b, s);
    StoreLanesAt(term + b, t);
  }
}

// Histogram slot and term of every couple of one entry with a list, against
// the plain reading of each couple. Positions are drawn from a small square
// as well as from the whole range, so that zero lengths, equal and nearly
// equal lengths (diff 5 and 6) and opposite directions all occur.
TEST(PairDirection, CoupleBinsEqualPlainOnRandomLists) {
  std::mt19937 rng(11);
  constexpr int kN = 37;  // not a multiple of four
  alignas(16) std::int32_t px[kN + kLanePad], py[kN + kLanePad], gx[kN + kLanePad], gy[kN + kLanePad],
      w[kN + kLanePad], slot[kN + kLanePad], term[kN + kLanePad];
  int kept = 0, skipped = 0;
  for (int round = 0; round < 4000; ++round) {
    const int span = round % 3 == 0 ? 1024 : round % 3 == 1 ? 24 : 4;
    const int base = static_cast<int>(rng() % (1024 - span + 1));
    auto pos = [&] { return base + static_cast<int>(rng() % span); };
    for (int b = 0; b < kN + kLanePad; ++b) {
      px[b] = pos();
      py[b] = pos();
      // Gallery positions: the probe's moved by a common shift plus a little
      // noise, or independent.
      gx[b] = round % 2 ? px[b] : pos();
      gy[b] = round % 2 ? std::min(1023, py[b] + static_cast<int>(rng() % 7)) : pos();
      w[b] = static_cast<int>(rng() % 67);
    }
    const int n = 1 + static_cast<int>(rng() % kN);
    CoupleBins(px[0], py[0], gx[0], gy[0], w[0], px + 1, py + 1, gx + 1, gy + 1, w + 1, n, slot, term);
    for (int b = 0; b < n; ++b) {
      const int vx = px[0] - px[b + 1], vy = py[0] - py[b + 1];
      const int ux = gx[0] - gx[b + 1], uy = gy[0] - gy[b + 1];
      const int lp = std::abs(vx) + std::abs(vy), lg = std::abs(ux) + std::abs(uy);
      const int diff = std::abs(lp - lg);
      if (lp == 0 || lg == 0 || (diff > 5 && 30 * diff > lp + lg)) {
        ASSERT_EQ(slot[b], 40) << round << " " << b;
        ++skipped;
        continue;
      }
      int d = r7qref::Direction(vx, vy) - r7qref::Direction(ux, uy);
      if (d > 180) d -= 360;
      if (d < -180) d += 360;
      int bin = d / 9;
      if (bin == 20) bin = -20;
      ASSERT_EQ(slot[b], bin + 20) << round << " " << b << " d " << d;
      const int ws = w[0] + w[b + 1];
      ASSERT_EQ(term[b], ws * ws + (15 - diff) * (15 - diff) + 324) << round << " " << b;
      ++kept;
    }
  }
  // Both kinds of couple were met in quantity.
  EXPECT_GT(kept, 10000);
  EXPECT_GT(skipped, 10000);
}

// Plain sums of every couple a < b of a list, 64-bit, in the order of the
// pairs.
struct PlainSums {
  std::int64_t T[40] = {};
  std::int32_t K[40] = {};
};

PlainSums PlainCoupleSums(const CoupleList& list) {
  PlainSums out;
  for (int a = 0; a < list.k; ++a)
    for (int b = a + 1; b < list.k; ++b) {
      const int vx = list.px[a] - list.px[b], vy = list.py[a] - list.py[b];
      const int ux = list.gx[a] - list.gx[b], uy = list.gy[a] - list.gy[b];
      const int lp = std::abs(vx) + std::abs(vy), lg = std::abs(ux) + std::abs(uy);
      const int diff = std::abs(lp - lg);
      if (lp == 0 || lg == 0 || (diff > 5 && 30 * diff > lp + lg)) continue;
      int d = r7qref::Direction(vx, vy) - r7qref::Direction(ux, uy);
      if (d > 180) d -= 360;
      if (d < -180) d += 360;
      int bin = d / 9;
      if (bin == 20) bin = -20;
      const int ws = list.w[a] + list.w[b];
      out.T[bin + 20] += ws * ws + (15 - diff) * (15 - diff) + 324;
      out.K[bin + 20] += 1;
    }
  return out;
}

// The histogram of every dispatch record (and the generic AVX2 body)
// against the plain sums: lists of every length up to 70 (empty, one entry,
// group boundaries of four and eight, rows ending in every remainder of
// eight), positions from small and wide squares, long lists with couples in
// every bin, and one list of 2550 entries whose sums pass 2^32 and must wrap
// as 32-bit integers.
struct HistogramKernel {
  std::string name;
  void (*histogram)(const CoupleList&, CoupleSums&);
};
std::vector<HistogramKernel> HistogramKernels() {
  std::vector<HistogramKernel> kernels;
  for (const KernelSet* k : EveryKernelSet()) kernels.push_back({k->name, k->coupleHistogram});
  // The generic body compiled for AVX2, which the AVX2 record does not use.
  if (Avx2Kernels() && R7Q_HAVE_GENERIC_AVX2) kernels.push_back({"generic avx2", avx2::CoupleHistogram});
  return kernels;
}

TEST(PairDirection, CoupleHistogramKernelsEqualPlainSums) {
  constexpr int kMax = 2550;
  static std::int32_t px[kMax + kLanePad], py[kMax + kLanePad], gx[kMax + kLanePad], gy[kMax + kLanePad],
      w[kMax + kLanePad];
  std::mt19937 rng(23);
  bool wrapped = false;
  auto check = [&](int k) {
    const CoupleList list{w, px, py, gx, gy, k};
    const PlainSums plain = PlainCoupleSums(list);
    for (int bin = 0; bin < 40; ++bin) wrapped = wrapped || plain.T[bin] > 0xFFFFFFFFll;
    for (const HistogramKernel& kernel : HistogramKernels()) {
      CoupleSums sums;
      std::memset(&sums, 0x5A, sizeof sums);  // every field must be written
      kernel.histogram(list, sums);
      for (int bin = 0; bin < 40; ++bin) {
        ASSERT_EQ(sums.T[bin], static_cast<std::uint32_t>(plain.T[bin])) << kernel.name << " k " << k << " bin " << bin;
        ASSERT_EQ(sums.K[bin], plain.K[bin]) << kernel.name << " k " << k << " bin " << bin;
      }
    }
  };
  for (int round = 0; round < 600; ++round) {
    const int k = round % 71;
    const int span = round % 3 == 0 ? 1024 : round % 3 == 1 ? 24 : 4;
    const int base = static_cast<int>(rng() % (1024 - span + 1));
    auto pos = [&] { return base + static_cast<int>(rng() % span); };
    for (int b = 0; b < k; ++b) {
      px[b] = pos();
      py[b] = pos();
      gx[b] = round % 2 ? px[b] : pos();
      gy[b] = round % 2 ? std::min(1023, py[b] + static_cast<int>(rng() % 7)) : pos();
      w[b] = static_cast<int>(rng() % 67);
    }
    SetCouplePads(w, px, py, gx, gy, k);
    check(k);
  }
  // Long lists (several packed chunks of the AVX2 kernel) whose gallery is
  // the probe mirrored or with x and y swapped: every length agrees, so
  // nearly every couple is kept, in bins all round, and the couples outside
  // the center bin fill the kernel's list many times.
  for (const int k : {100, 530, 1100}) {
    for (int form = 0; form < 2; ++form) {
      for (int b = 0; b < k; ++b) {
        px[b] = static_cast<int>(rng() % 1024);
        py[b] = static_cast<int>(rng() % 1024);
        gx[b] = form == 0 ? 1023 - px[b] : py[b];
        gy[b] = form == 0 ? py[b] : px[b];
        w[b] = static_cast<int>(rng() % 67);
      }
      SetCouplePads(w, px, py, gx, gy, k);
      check(k);
    }
  }
  // Probe and gallery the same points on a horizontal line: every couple of
  // distinct points is kept, with the greatest weights, in the bin of 0
  // degrees.
  for (int b = 0; b < kMax; ++b) {
    px[b] = gx[b] = b % 1000;
    py[b] = gy[b] = 7;
    w[b] = 66;
  }
  SetCouplePads(w, px, py, gx, gy, kMax);
  check(kMax);
  EXPECT_TRUE(wrapped);
}

// The search for the largest bin against the plain one: from -1 upwards in
// bin order, the first of equal sums winning, sums read as signed values
// (wrapped sums may be negative, so all-negative and -1 maxima occur).
TEST(PairDirection, LargestBinEqualsPlainSearch) {
  std::mt19937 rng(31);
  const std::uint32_t kinds[] = {0u, 1u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 1000u};
  for (int round = 0; round < 3000; ++round) {
    CoupleSums sums;
    for (int bin = 0; bin < 40; ++bin) {
      // Few distinct values, so that ties are common; sometimes all negative.
      const std::uint32_t v = round % 5 == 0   ? 0x80000000u + static_cast<std::uint32_t>(rng() % 4)
                              : round % 5 == 1 ? kinds[rng() % 7]
                                               : static_cast<std::uint32_t>(rng() % 6) * 977u;
      sums.T[bin] = v;
      sums.K[bin] = static_cast<std::int32_t>(rng() % 1000);
    }
    if (round % 7 == 0) sums.T[39] = 0x7FFFFFFFu;  // the largest in the last bin
    if (round % 11 == 0)                           // a largest sum of exactly -1
      for (int bin = 0; bin < 40; ++bin) sums.T[bin] = 0xFFFFFFFEu + static_cast<std::uint32_t>(rng() % 2);
    std::int32_t plainT = -1;
    int plainK = 0;
    for (int bin = 0; bin < 40; ++bin)
      if (static_cast<std::int32_t>(sums.T[bin]) > plainT) {
        plainT = static_cast<std::int32_t>(sums.T[bin]);
        plainK = sums.K[bin];
      }
    std::int32_t tMax = 12345;
    int kMax = 12345;
    LargestBin(sums, tMax, kMax);
    ASSERT_EQ(tMax, plainT) << round;
    ASSERT_EQ(kMax, plainK) << round;
  }
}

// Pair A at both cores (n = 8, e = 8, w = 66) makes the peak; pair B (n = 8,
// e = 0, w = 18) lies where the positions put it.
struct TwoPairs {
  Bytes probe, gallery;
};

TwoPairs TwoPairFixture(int pbx, int pby, int gbx, int gby) {
  Header h;
  h.coreX = 100;
  h.coreY = 100;
  std::vector<Mnt> pm = {{100, 100, 0, Filled(0x00)}, {pbx, pby, 10, Filled(0x00)}};
  std::vector<Mnt> gm = {{100, 100, 0, Filled(0x00)}, {gbx, gby, 10, Filled(0x20)}};
  return {Probe(h, pm, 3, 7), Gallery(h, gm)};
}

int PlusPairsScore(int gridTerm, int pairTerm, int E, int S) {
  return 3 * (gridTerm + pairTerm + 4 * E + 8 * S);
}

TEST(PlusPairs, SelectionWithinTwoCellsOfPeak) {
  ExposedMatcher m;
  const int gridTerm = 128 * (2 * 66) / 2;  // N = M1 = 0, m = 2
  // Two columns and two rows away: selected; one couple with diff 0.
  TwoPairs near = TwoPairFixture(108, 192, 100, 200);
  const int T = (66 + 18) * (66 + 18) + 15 * 15 + 324;
  EXPECT_EQ(m.MatchTemplatesMMXPlusPairs(near.probe.data(), near.gallery.data(), 250),
            static_cast<float>(PlusPairsScore(gridTerm, 4 * T / 2 + 2, 2, 2)));
  // Three columns away, or three rows: not selected, so no couple.
  TwoPairs far = TwoPairFixture(112, 192, 100, 200);
  EXPECT_EQ(m.MatchTemplatesMMXPlusPairs(far.probe.data(), far.gallery.data(), 250),
            static_cast<float>(PlusPairsScore(gridTerm, 0, 2, 2)));
  TwoPairs above = TwoPairFixture(108, 188, 100, 200);
  EXPECT_EQ(m.MatchTemplatesMMXPlusPairs(above.probe.data(), above.gallery.data(), 250),
            static_cast<float>(PlusPairsScore(gridTerm, 0, 2, 2)));
}

TEST(PlusPairs, LengthDifferenceRule) {
  struct Case {
    int lp, lg;
    bool scored;
  } cases[] = {
      {10, 5, true},
      {93, 87, true},
      {92, 86, false},
      {30, 24, false},
  };
  ExposedMatcher m;
  const int gridTerm = 128 * (2 * 66) / 2;
  for (const Case& c : cases) {
    TwoPairs f = TwoPairFixture(100, 100 - c.lp, 100, 100 - c.lg);
    const int diff = std::abs(c.lp - c.lg);
    const int T = (66 + 18) * (66 + 18) + (15 - diff) * (15 - diff) + 324;
    const int pairTerm = c.scored ? 4 * T / 2 + 2 : 0;
    EXPECT_EQ(m.MatchTemplatesMMXPlusPairs(f.probe.data(), f.gallery.data(), 250),
              static_cast<float>(PlusPairsScore(gridTerm, pairTerm, 2, 2)))
        << c.lp << " " << c.lg;
  }
}

TEST(PlusPairs, TooFewMinutiae) {
  TwoPairs f = TwoPairFixture(108, 192, 100, 200);
  ExposedMatcher m;
  EXPECT_EQ(m.MatchTemplatesMMXPlusPairs(f.probe.data(), f.gallery.data(), 1), 0.0f);
  EXPECT_EQ(m.MatchTemplatesMMXPlusPairs(f.probe.data(), f.gallery.data(), -1), 0.0f);
}

// Seven samples of two minutiae each. A sample "pairs" gallery minutia j when
// it holds a minutia of the same direction and position.
Bytes SevenSampleProbe(const std::vector<std::vector<Mnt>>& samples) {
  Header h;
  h.flavor = 2;
  h.coreX = h.coreY = 100;
  h.imageW = h.imageH = 200;
  std::vector<Bytes> out;
  for (const auto& s : samples) out.push_back(Probe(h, s, 4, 7));
  return Concat(out);
}

TEST(Match7Sample, ScreeningChoosesSample) {
  Header h;
  h.flavor = 2;
  h.coreX = h.coreY = 100;
  h.imageW = h.imageH = 200;
  const Mnt g0{100, 100, 0, Filled(0x00)}, g1{130, 100, 10, Filled(0x00)};
  const Bytes gallery = Gallery(h, {g0, g1});
  const Mnt none1{60, 60, 40, Filled(0x00)}, none2{70, 60, 50, Filled(0x00)};
  ExposedMatcher m;
  {
    // The screening scans gallery minutiae 0, 2, ...: only sample 0 pairs
    // minutia 1, so every screening score is 0 and sample 0 is kept.
    std::vector<std::vector<Mnt>> s(7, {none1, none2});
    s[0] = {none1, g1};
    const Bytes probe = SevenSampleProbe(s);
    const int Z = ProbeSampleStride(probe.data());
    for (int k = 0; k < 7; ++k)
      EXPECT_EQ(m.MatchTemplatesMMXWithStride(probe.data() + k * Z, gallery.data(), 2, 250), 0.0f);
    const float expected = m.MatchTemplatesMMXPlusPairs(probe.data(), gallery.data(), 250);
    EXPECT_GT(expected, 0.0f);
    EXPECT_EQ(m.Match7SampleMMX(probe.data(), gallery.data(), 0, 250), expected);
  }
  {
    // Samples 2 and 5 screen equally; 5 would score higher in full.
    std::vector<std::vector<Mnt>> s(7, {none1, none2});
    s[2] = {g0, none2};
    s[5] = {g0, g1};
    const Bytes probe = SevenSampleProbe(s);
    const int Z = ProbeSampleStride(probe.data());
    EXPECT_EQ(m.MatchTemplatesMMXWithStride(probe.data() + 2 * Z, gallery.data(), 2, 250),
              m.MatchTemplatesMMXWithStride(probe.data() + 5 * Z, gallery.data(), 2, 250));
    const float two = m.MatchTemplatesMMXPlusPairs(probe.data() + 2 * Z, gallery.data(), 250);
    EXPECT_LT(two, m.MatchTemplatesMMXPlusPairs(probe.data() + 5 * Z, gallery.data(), 250));
    EXPECT_EQ(m.Match7SampleMMX(probe.data(), gallery.data(), 0, 250), two);
  }
}

// The strided form aligns image sizes, not cores.
TEST(Match7Sample, StridedFormUsesImageSizes) {
  Header ph, gh;
  ph.coreX = ph.coreY = 40;
  gh.coreX = gh.coreY = 160;
  ph.imageW = gh.imageW = 200;
  ph.imageH = gh.imageH = 200;
  const std::vector<Mnt> ms = {
      {100, 100, 0, Filled(0x00)}, {120, 100, 20, Filled(0x00)}, {100, 130, 40, Filled(0x00)}};
  const Bytes probe = Probe(ph, ms), gallery = Gallery(gh, ms);
  ExposedMatcher m;
  EXPECT_EQ(m.MatchStraightMMX(probe.data(), gallery.data(), 0, true, 250), 0.0f);
  EXPECT_GT(m.MatchTemplatesMMXWithStride(probe.data(), gallery.data(), 1, 250), 0.0f);
  // A stride below 1 is taken as 1.
  EXPECT_EQ(m.MatchTemplatesMMXWithStride(probe.data(), gallery.data(), 0, 250),
            m.MatchTemplatesMMXWithStride(probe.data(), gallery.data(), 1, 250));
  EXPECT_EQ(m.MatchTemplatesMMXWithStride(probe.data(), gallery.data(), -4, 250),
            m.MatchTemplatesMMXWithStride(probe.data(), gallery.data(), 1, 250));
}

}  // namespace
}  // namespace r7qmatch

namespace r7qmatch {
namespace {

// The multiplying division equals integer division over its whole range.
TEST(PairDirection, DivideSmallIsExact) {
  for (int d = 1; d <= R7Q_6_6::detail::kMaxDivisor + 3; ++d)
    for (int n = -46035; n <= 46035; n += (d < 64 ? 1 : 7)) {
      if (R7Q_6_6::detail::DivideSmall(n, d) != n / d) FAIL() << n << " / " << d;
    }
  for (int n = 0; n <= 46035; ++n)
    for (int d : {1, 3, 7, 9, 255, 1000, 2045, 2046})
      ASSERT_EQ(R7Q_6_6::detail::DivideSmall(n, d), n / d) << n << " / " << d;
}

}  // namespace
}  // namespace r7qmatch
