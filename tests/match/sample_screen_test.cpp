// The screening kernels of the 7-sample matcher: both kernels (the AVX2 one
// where the processor has it), with and without the hint that makes the
// strict pass count the single-agreement pairs, against the plain two-pass
// strided straight score; and the grid they share must be left clear.
#include "match/sample_screen.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "format/sample.h"
#include "match/cpu_features.h"
#include "match/reference_fixed.h"
#include "match/rot_fixture.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6::detail;

using Templates = rotfix::PassTemplates;

Templates Blank(int P, int G, int padP, int padG) {
  Templates t;
  t.probe.assign(static_cast<std::size_t>(kProbeBase + 12 * P + padP), 0);
  t.gallery.assign(static_cast<std::size_t>(kGalleryBase + 12 * G + padG), 0);
  t.probe[2] = static_cast<unsigned char>(P), t.probe[3] = static_cast<unsigned char>(P >> 8);
  t.probe[15] = static_cast<unsigned char>(padP);
  t.gallery[2] = static_cast<unsigned char>(G), t.gallery[15] = static_cast<unsigned char>(padG);
  return t;
}

void PutMinutia(unsigned char* m, int x, int y, int angle) {
  m[0] = static_cast<unsigned char>(x >> 2);
  m[1] = static_cast<unsigned char>(y >> 2);
  m[2] = static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6));
  m[3] = static_cast<unsigned char>(angle);
}

// The screening score of every kernel and hint; each must leave the grid
// clear.
void ExpectScreeningsEqual(const Templates& t, short cap, int expected) {
  const int P = ReadU16(t.probe.data() + 2);
  const int G = LowByteGalleryCount(t.gallery.data(), cap);
  const StraightInputs in =
      MakeStraightInputs(t.probe.data(), P, t.gallery.data(), G, t.probe.data() + 6, t.gallery.data() + 6);
  for (bool avx2 : {false, true}) {
    if (avx2 && !CpuHasAvx2()) continue;
    ScreenProbe pr;
    if (avx2)
      pr.LoadAvx2(in);
    else
      pr.Load(in);
    for (bool hint : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "avx2 " << avx2 << " hint " << hint);
      StridedGallery table;
      table.Load(in.galleryMnt, in.galleryNbr, G, 2);
      table.expectRelaxed = hint;
      Grid41 grid;
      grid.Clear();
      EXPECT_EQ(ScreenedTwoPassScore(in, pr, table, grid, avx2), expected);
      for (int cell = 0; cell < Grid41::kCells; ++cell) ASSERT_EQ(grid.Value(cell), 0) << cell;
    }
  }
}

TEST(SampleScreen, KernelsEqualPlainScore) {
  std::mt19937 rng(2024);
  int relaxed = 0;
  // Counts around the groups of four and the end of the cached entries.
  for (int P : {2, 3, 4, 5, 7, 8, 9, 40, 131, 255, 256}) {
    for (int round = 0; round < 30; ++round) {
      const int G = 2 + static_cast<int>(rng() % 90);
      // Image sizes (the screening's reference points) shifted.
      const Templates t = rotfix::RandomPassTemplates(rng, P, G, 6);
      for (short cap : {250, 9}) {
        const int plain = ref::Straight(t.probe.data(), t.gallery.data(), true, cap, true, true, 2);
        if (LowByteGalleryCount(t.gallery.data(), cap) < 2) continue;
        SCOPED_TRACE(::testing::Message() << "P " << P << " round " << round << " cap " << cap);
        relaxed += plain > 300;
        ExpectScreeningsEqual(t, cap, plain);
      }
    }
  }
  // Many first scores above 300 took the relaxed pass.
  EXPECT_GT(relaxed, 100);
}

// A single-agreement pair whose byte is equal lifts a cell to the value of
// the strict best cell: which of the two is the relaxed best cell depends on
// the order in which they reached it, and the relaxed pass itself is run.
// Gallery minutiae 0 and 2 (the scanned ones, at the same place) and probe
// minutiae 0 at cell X, 1 and 2 at cell Y ten columns away: strict pairs
// (0, 0) of weight 3 in X, (1, 0) and (1, 2) of weight 1 each in Y, and the
// single equal byte of (2, 0) in Y. First score 1536 / sqrt(9 - 3) = 627,
// relaxed 1536 / sqrt(9 - 4) = 686 with X first at 3.
TEST(SampleScreen, RelaxedTieBetweenCells) {
  Templates t = Blank(3, 3, 0, 0);
  unsigned char* pm = &t.probe[kProbeBase];
  unsigned char* gm = &t.gallery[kGalleryBase];
  PutMinutia(gm, 400, 400, 10);
  PutMinutia(gm + 4, 100, 100, 30);
  PutMinutia(gm + 8, 400, 400, 20);
  PutMinutia(pm, 400, 400, 0);
  PutMinutia(pm + 4, 440, 400, 0);
  PutMinutia(pm + 8, 440, 400, 0);
  const unsigned char probeBlocks[3][8] = {
      {0x01, 0x21, 2, 2, 2, 2, 2, 2}, {0x21, 0x21, 0x24, 0x24, 2, 2, 2, 2}, {0x01, 2, 2, 2, 2, 2, 2, 2}};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 8; ++b)
      t.probe[static_cast<std::size_t>(kProbeBase + 12 + 8 * i + b)] = probeBlocks[i][b];
  for (int b = 0; b < 8; ++b) {
    t.gallery[static_cast<std::size_t>(kGalleryBase + 12 + b)] = 0x01;
    t.gallery[static_cast<std::size_t>(kGalleryBase + 12 + 16 + b)] = 0x04;
  }
  for (int a = 0; a < 180; ++a) {
    WriteU16(&t.probe[kIndexTableA1 + 2 * a], a == 10 ? 0 : a == 20 ? 1 : kNoCandidate);
    WriteU16(&t.probe[kIndexTableB1 + 2 * a], a == 10 ? 2 : 1);
  }
  ASSERT_EQ(ref::Straight(t.probe.data(), t.gallery.data(), true, 250, true, true, 2), 686);
  ExpectScreeningsEqual(t, 250, 686);
}

// The grid's peak terms at every cell, border and inside, against the plain
// reading, on grids of few values (equal neighbours test the order of the
// two largest).
TEST(SampleScreen, PeakTermsEqualPlainPeak) {
  std::mt19937 rng(41);
  for (int round = 0; round < 20; ++round) {
    Grid41 grid;
    grid.Clear();
    ref::Grid plain;
    plain.clear();
    const int values = 2 + round % 5;
    for (int cell = 0; cell < Grid41::kCells; ++cell) {
      const int v = static_cast<int>(rng() % values) * (round % 2 ? 1 : 9000);
      grid.Add(cell, v);
      plain.c[cell] = static_cast<std::uint16_t>(v);
    }
    for (int cell = 0; cell < Grid41::kCells; ++cell) {
      const PeakTerms t = grid.Peak(cell);
      const ref::Peak p = ref::PeakOf(plain, cell);
      ASSERT_EQ(t.C, p.C) << cell;
      ASSERT_EQ(t.N, p.N) << cell;
      ASSERT_EQ(t.M1, p.M1) << cell;
      ASSERT_EQ(t.M2, p.M2) << cell;
    }
  }
}

}  // namespace
}  // namespace r7qmatch
