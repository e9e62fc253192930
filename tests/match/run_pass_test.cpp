// The run kernels of the straight matchers and the 7-sample screening, in
// every dispatch record this processor runs: the whole screening against
// the plain two-pass strided straight score (the grid they share must be
// left clear), and each stage (table, probe entries, runs, scans) against
// its plain form.
#include "match/run_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "format/sample.h"
#include "match/cpu_features.h"
#include "match/kernel_sets.h"
#include "match/kernels/kernel_set.h"
#include "match/kernels/lanes.h"
#include "reference/fixed.h"
#include "support/fixtures.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6::detail;

using Templates = r7qtest::PassTemplates;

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

// The screening score of every record; each must leave the grid clear.
void ExpectScreeningsEqual(const Templates& t, short cap, int expected) {
  const int P = ReadU16(t.probe.data() + 2);
  const int G = LowByteGalleryCount(t.gallery.data(), cap);
  const StraightInputs in =
      MakeStraightInputs(t.probe.data(), P, t.gallery.data(), G, t.probe.data() + 6, t.gallery.data() + 6);
  for (const KernelSet* set : EveryKernelSet()) {
    SCOPED_TRACE(set->name);
    StridedGallery table;
    Grid41 grid;
    grid.Clear();
    EXPECT_EQ(StridedSampleOf(*set, in, table, grid, 2), expected);
    for (int cell = 0; cell < Grid41::kCells; ++cell) ASSERT_EQ(grid.Value(cell), 0) << cell;
  }
}

TEST(RunPass, KernelsEqualPlainScore) {
  std::mt19937 rng(2024);
  int relaxed = 0;
  // Counts around the groups of eight and the largest screened sample.
  for (int P : {2, 3, 4, 5, 7, 8, 9, 40, 131, 254, kRunPositions}) {
    for (int round = 0; round < 30; ++round) {
      const int G = 2 + static_cast<int>(rng() % 90);
      // Image sizes (the screening's reference points) shifted.
      const Templates t = r7qtest::RandomPassTemplates(rng, P, G, 6);
      for (short cap : {250, 9}) {
        const int plain = r7qref::Straight(t.probe.data(), t.gallery.data(), true, cap, true, true, 2);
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

// The screening entry point with a table: the kernels up to
// kRunPositions minutiae, the straight matcher's own two passes above.
TEST(RunPass, EntryPointAroundTheKernelLimit) {
  std::mt19937 rng(99);
  for (int P : {kRunPositions, kRunPositions + 1}) {
    for (int round = 0; round < 8; ++round) {
      const Templates t = r7qtest::RandomPassTemplates(rng, P, 2 + static_cast<int>(rng() % 200), 6);
      SCOPED_TRACE(::testing::Message() << "P " << P << " round " << round);
      Grid41 grid;
      grid.Clear();
      StridedGallery table;
      EXPECT_EQ(StridedScreeningScore(t.probe.data(), t.gallery.data(), 2, 250, grid, &table),
                r7qref::Straight(t.probe.data(), t.gallery.data(), true, 250, true, true, 2));
    }
  }
}

// A single-agreement pair whose byte is equal lifts a cell to the value of
// the strict best cell: which of the two is the relaxed best cell depends on
// the order in which they reached it, and the relaxed pass itself is run.
// Gallery minutiae 0 and 2 (the scanned ones, at the same place) and probe
// minutiae 0 at cell X, 1 and 2 at cell Y ten columns away: strict pairs
// (0, 0) of weight 3 in X, (1, 0) and (1, 2) of weight 1 each in Y, and the
// single equal byte of (2, 0) in Y. First score 1536 / sqrt(9 - 3) = 627,
// relaxed 1536 / sqrt(9 - 4) = 686 with X first at 3.
TEST(RunPass, RelaxedTieBetweenCells) {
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
  ASSERT_EQ(r7qref::Straight(t.probe.data(), t.gallery.data(), true, 250, true, true, 2), 686);
  ExpectScreeningsEqual(t, 250, 686);
}

// The grid's peak terms at every cell, border and inside, against the plain
// reading, on grids of few values (equal neighbours test the order of the
// two largest).
TEST(RunPass, PeakTermsEqualPlainPeak) {
  std::mt19937 rng(41);
  for (int round = 0; round < 20; ++round) {
    Grid41 grid;
    grid.Clear();
    r7qref::Grid plain;
    plain.clear();
    const int values = 2 + round % 5;
    for (int cell = 0; cell < Grid41::kCells; ++cell) {
      const int v = static_cast<int>(rng() % values) * (round % 2 ? 1 : 9000);
      grid.Add(cell, v);
      plain.c[cell] = static_cast<std::uint16_t>(v);
    }
    for (int cell = 0; cell < Grid41::kCells; ++cell) {
      const r7qref::Peak p = r7qref::PeakOf(plain, cell);
      const PeakTerms t = grid.Peak(cell);
      ASSERT_EQ(t.C, p.C) << cell;
      ASSERT_EQ(t.N, p.N) << cell;
      ASSERT_EQ(t.M1, p.M1) << cell;
      ASSERT_EQ(t.M2, p.M2) << cell;
    }
  }
}

// The AVX2 clearing of a grid clears every cell and nothing around it.
TEST(RunPass, AvxClearStaysInsideGrid) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  struct Guarded {
    std::uint64_t before[4];
    Grid41 grid;
    std::uint64_t after[4];
  } g;
  for (auto& v : g.before) v = ~0ull;
  for (auto& v : g.after) v = ~0ull;
  for (int cell = 0; cell < Grid41::kCells; ++cell) g.grid.Add(cell, 1 + cell % 7);
  ClearGridAvx2(g.grid);
  for (int cell = 0; cell < Grid41::kCells; ++cell) ASSERT_EQ(g.grid.Value(cell), 0) << cell;
  for (auto v : g.before) EXPECT_EQ(v, ~0ull);
  for (auto v : g.after) EXPECT_EQ(v, ~0ull);
}

void ExpectTablesEqual(const StridedGallery& a, const StridedGallery& b) {
  ASSERT_EQ(a.count, b.count);
  for (int q = 0; q < a.count; ++q) {
    ASSERT_EQ(a.a[q], b.a[q]) << q;
    ASSERT_EQ(a.xy[q], b.xy[q]) << q;
    ASSERT_EQ(a.word[q], b.word[q]) << q;
    ASSERT_EQ(a.compared[q], b.compared[q]) << q;
  }
  for (int q = a.count; q % StridedGallery::kPadding != 0; ++q) ASSERT_EQ(b.a[q], 0) << q;
}

struct KernelState {
  Grid41 grid;
  RunWork work;
  StraightPassResult r;
};

void ExpectStatesEqual(const KernelState& plain, const KernelState& fast, const StridedGallery& table) {
  EXPECT_EQ(fast.r.best, plain.r.best);
  EXPECT_EQ(fast.r.E, plain.r.E);
  EXPECT_EQ(fast.r.S, plain.r.S);
  for (int cell = 0; cell < Grid41::kCells; ++cell) ASSERT_EQ(fast.grid.Value(cell), plain.grid.Value(cell));
  ASSERT_EQ(fast.work.entered.size, plain.work.entered.size);
  if (!plain.work.entered.overflow()) {
    for (int k = 0; k < plain.work.entered.size; ++k)
      ASSERT_EQ(fast.work.entered.cell[k], plain.work.entered.cell[k]) << k;
  }
  ASSERT_EQ(fast.work.extras.count, plain.work.extras.count);
  ASSERT_EQ(fast.work.extras.weighted, plain.work.extras.weighted);
  if (!plain.work.extras.overflow()) {
    for (int k = 0; k < plain.work.extras.weighted; ++k)
      ASSERT_EQ(fast.work.extras.cell[k], plain.work.extras.cell[k]) << k;
  }
  for (int q = 0; q < table.count; ++q) ASSERT_EQ(fast.work.end[q], plain.work.end[q]) << q;
}

// The strict, relaxed and singles scans of every dispatch record (ScanRuns)
// against RunPass, in both weights, from the same runs.
template <RunScan M, PairWeight W>
void ExpectRecordScansEqual(const RunProbe& pr, const StridedGallery& table, const RunWork& start) {
  static KernelState plain, fast;
  plain.grid.Clear();
  plain.work = start;
  plain.r = RunPass<M, W>(pr, table, plain.grid, plain.work);
  for (const KernelSet* set : EveryKernelSet()) {
    fast.grid.Clear();
    fast.work = start;
    fast.r = set->scanRuns(pr, table, fast.grid, fast.work, M, W == PairWeight::kPlain);
    SCOPED_TRACE(::testing::Message() << set->name << " scan " << static_cast<int>(M) << " plain weight "
                                      << (W == PairWeight::kPlain));
    ExpectStatesEqual(plain, fast, table);
  }
}

template <RunScan M>
void ExpectRecordScansEqual(const RunProbe& pr, const StridedGallery& table, const RunWork& start) {
  ExpectRecordScansEqual<M, PairWeight::kPacked>(pr, table, start);
  ExpectRecordScansEqual<M, PairWeight::kPlain>(pr, table, start);
}

// Every record's scans on the runs of the sample of t against a table of
// every stride-th gallery minutia.
void ExpectRecordScansEqual(const Templates& t, short cap, int stride) {
  const int P = ReadU16(t.probe.data() + 2);
  const int G = LowByteGalleryCount(t.gallery.data(), cap);
  const StraightInputs in =
      MakeStraightInputs(t.probe.data(), P, t.gallery.data(), G, t.probe.data() + 6, t.gallery.data() + 6);
  static StridedGallery table;
  table.Load(in.galleryMnt, in.galleryNbr, G, stride);
  static RunProbe pr;
  pr.Load(in);
  static RunWork start;
  start = RunWork{};
  FillRuns(in, table, start);
  // Extras counted before (a singles scan adds to them).
  start.extras.count = 3;
  start.extras.weighted = 2;
  start.extras.cell[0] = 5, start.extras.cell[1] = 900;
  ExpectRecordScansEqual<RunScan::kStrict>(pr, table, start);
  ExpectRecordScansEqual<RunScan::kRelaxed>(pr, table, start);
  ExpectRecordScansEqual<RunScan::kSingles>(pr, table, start);
  // The singles over the runs a strict scan cut at its strong pairs.
  static RunWork cut;
  cut = start;
  static Grid41 grid;
  grid.Clear();
  RunPass<RunScan::kStrict>(pr, table, grid, cut);
  ExpectRecordScansEqual<RunScan::kSingles>(pr, table, cut);
}

// Every record's stages of a screening against their plain forms: the
// gallery table, the probe entries and the runs of prepareRuns at strides 1
// to 3; then every record's three scans (the singles scan also over runs a
// strict scan cut), on the random pass templates and on crowded ones
// (below).
void ExpectStagesEqual(const Templates& t, short cap) {
  const int P = ReadU16(t.probe.data() + 2);
  const int G = LowByteGalleryCount(t.gallery.data(), cap);
  const StraightInputs in =
      MakeStraightInputs(t.probe.data(), P, t.gallery.data(), G, t.probe.data() + 6, t.gallery.data() + 6);
  static StridedGallery table;
  static RunProbe pr;
  static RunWork start;
  for (const KernelSet* set : EveryKernelSet()) {
    for (int stride : {1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << set->name << " stride " << stride);
      static StridedGallery plainTable, fastTable;
      plainTable.Load(in.galleryMnt, in.galleryNbr, G, stride);
      static RunProbe plainProbe, fastProbe;
      plainProbe.Load(in);
      static RunWork plainRuns, fastRuns;
      FillRuns(in, plainTable, plainRuns);
      fastTable.count = -1;
      set->prepareRuns(in, stride, fastTable, fastProbe, fastRuns);
      ExpectTablesEqual(plainTable, fastTable);
      // The two copies and the spare entries, which groups read past a run.
      for (int k = 0; k < 2 * P + RunProbe::kSpare; ++k) {
        ASSERT_EQ(fastProbe.word[k], plainProbe.word[k]) << k;
        ASSERT_EQ(fastProbe.compared[k], plainProbe.compared[k]) << k;
        ASSERT_EQ(fastProbe.xy[k], plainProbe.xy[k]) << k;
      }
      for (int q = 0; q < plainTable.count; ++q) {
        ASSERT_EQ(fastRuns.first[q], plainRuns.first[q]) << q;
        ASSERT_EQ(fastRuns.end[q], plainRuns.end[q]) << q;
      }
      // A filled table is kept as it is.
      const std::uint64_t marked = fastTable.word[0] ^= 1;
      set->prepareRuns(in, stride, fastTable, fastProbe, fastRuns);
      ASSERT_EQ(fastTable.word[0], marked);
    }
  }
  table.Load(in.galleryMnt, in.galleryNbr, G, 2);
  pr.Load(in);
  FillRuns(in, table, start);
  // Extras already counted before the scan (a relaxed derivation adds to
  // them).
  start.extras.count = 3;
  start.extras.weighted = 2;
  start.extras.cell[0] = 5, start.extras.cell[1] = 900;
  ExpectRecordScansEqual<RunScan::kStrict>(pr, table, start);
  ExpectRecordScansEqual<RunScan::kSingles>(pr, table, start);
  ExpectRecordScansEqual<RunScan::kRelaxed>(pr, table, start);
  static RunWork cut;
  cut = start;
  static Grid41 grid;
  grid.Clear();
  RunPass<RunScan::kStrict>(pr, table, grid, cut);
  ExpectRecordScansEqual<RunScan::kSingles>(pr, table, cut);
}

// The two-step scans of every record on random samples (every P up to the
// largest the run kernels take, runs of every length) and on the crowded
// ones below.
TEST(RunPass, RecordScansEqualRunPass) {
  std::mt19937 rng(91);
  for (int P : {2, 3, 7, 8, 9, 16, 17, 40, 131, kRunPositions}) {
    for (int round = 0; round < 8; ++round) {
      const int G = 2 + static_cast<int>(rng() % 254);
      const Templates t = r7qtest::RandomPassTemplates(rng, P, G, 6);
      for (int stride : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "P " << P << " G " << G << " round " << round << " stride " << stride);
        ExpectRecordScansEqual(t, 250, stride);
      }
    }
  }
}

TEST(RunPass, RecordStagesEqualPlain) {
  std::mt19937 rng(77);
  for (int P : {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 40, 131, 254, kRunPositions}) {
    for (int round = 0; round < 12; ++round) {
      const int G = 2 + static_cast<int>(rng() % 254);
      const Templates t = r7qtest::RandomPassTemplates(rng, P, G, 6);
      for (short cap : {250, 17}) {
        if (LowByteGalleryCount(t.gallery.data(), cap) < 2) continue;
        SCOPED_TRACE(::testing::Message() << "P " << P << " G " << G << " round " << round << " cap " << cap);
        ExpectStagesEqual(t, cap);
      }
    }
  }
}

// Every probe and gallery minutia at one place and every direction's run
// over all probe minutiae, blocks that agree in three bytes without an equal
// one (weight 3, never strong) or, for every sixteenth probe minutia, in one
// equal byte: the scans enter far more pairs than the cell list holds and
// count far more single-agreement pairs than the extras hold, and the
// crowded cell wraps past 65535.
Templates Crowded(int P, int G) {
  Templates t = Blank(P, G, 3, 5);
  // Every fourth probe minutia ten cells away: a second cell, which takes
  // the best cell's place for good when the crowded one wraps.
  for (int i = 0; i < P; ++i)
    PutMinutia(&t.probe[static_cast<std::size_t>(kProbeBase + 4 * i)], i % 4 == 1 ? 440 : 400, 400, 0);
  for (int j = 0; j < G; ++j)
    PutMinutia(&t.gallery[static_cast<std::size_t>(kGalleryBase + 4 * j)], 400, 400, j % 40);
  for (int i = 0; i < P; ++i)
    for (int b = 0; b < 8; ++b)
      t.probe[static_cast<std::size_t>(kProbeBase + 4 * P + 3 + 8 * i + b)] =
          static_cast<unsigned char>(i % 16 == 15 ? (b == 0 ? 0x01 : 0x02) : (b < 3 ? 0x21 : 0x02));
  for (int k = 0; k < 8 * G; ++k) t.gallery[static_cast<std::size_t>(kGalleryBase + 4 * G + 5 + k)] = 0x01;
  for (int a = 0; a < 180; ++a) {
    WriteU16(&t.probe[kIndexTableA1 + 2 * a], 0);
    WriteU16(&t.probe[kIndexTableB1 + 2 * a], static_cast<std::uint16_t>(P - 1));
  }
  return t;
}

TEST(RunPass, CrowdedGridEqualsPlain) {
  for (int P : {100, 255}) {
    const Templates t = Crowded(P, 255);
    SCOPED_TRACE(P);
    {
      // The case is what it is meant to be.
      const StraightInputs in = MakeStraightInputs(t.probe.data(), P, t.gallery.data(), 255,
                                                   t.probe.data() + 6, t.gallery.data() + 6);
      static StridedGallery table;
      table.Load(in.galleryMnt, in.galleryNbr, 255, 2);
      static RunProbe pr;
      pr.Load(in);
      static RunWork work;
      work = RunWork{};
      FillRuns(in, table, work);
      static Grid41 grid;
      grid.Clear();
      const StraightPassResult r = RunPass<RunScan::kStrict>(pr, table, grid, work);
      RunPass<RunScan::kSingles>(pr, table, grid, work);
      EXPECT_TRUE(work.entered.overflow());
      EXPECT_TRUE(work.extras.overflow());
      EXPECT_EQ(r.S, 0);
      // The pairs weigh 3; the crowded cell wraps for the larger sample.
      int crowded = 0;
      for (int i = 0; i < P; ++i) crowded += i % 16 != 15 && i % 4 != 1;
      EXPECT_EQ(3 * table.count * crowded > 65535, P == 255);
    }
    ExpectScreeningsEqual(t, 250, r7qref::Straight(t.probe.data(), t.gallery.data(), true, 250, true, true, 2));
    ExpectStagesEqual(t, 250);
    ExpectRecordScansEqual(t, 250, 1);
  }
}

// The sixteen-word agreement mask (this build's lane form) against a count
// byte by byte: every count of equal bytes 0..8 in every one of the sixteen
// places, for every bound a scan uses and the largest one.
TEST(RunPass, SixteenWordAgreementMask) {
  std::mt19937_64 rng(17);
  for (int over : {0, 1, 7}) {
    for (int round = 0; round < 64; ++round) {
      const std::uint64_t g = rng();
      std::uint64_t p[16];
      unsigned expected = 0;
      for (int l = 0; l < 16; ++l) {
        const int equal = static_cast<int>((rng() + l) % 9);
        // Every byte differs from g's, then the first `equal` of a random
        // order are set equal.
        std::uint64_t w = g ^ 0x0101010101010101ull;
        int order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        std::shuffle(order, order + 8, rng);
        for (int b = 0; b < equal; ++b) {
          const std::uint64_t byte = 0xFFull << (8 * order[b]);
          w = (w & ~byte) | (g & byte);
        }
        p[l] = w;
        if (equal > over) expected |= 1u << l;
      }
      ASSERT_EQ(WordsAgreeingOver16(p, g, over), expected) << "over " << over << " round " << round;
    }
  }
}

}  // namespace
}  // namespace r7qmatch
