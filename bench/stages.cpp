// Each kernel of the dispatch record timed alone, for every record this
// processor runs (baseline, and AVX2 where it has it), on fixed inputs of
// the sizes the finger matchers give them, and the hand-written AVX2 forms
// that are kept beside the record's (a hand-written AVX2 kernel stays only
// while it beats the generic body compiled for AVX2 here).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "format/sample.h"
#include "match/couple_histogram.h"
#include "match/finger_votes.h"
#include "match/cpu_features.h"
#include "match/kernels/generic.h"
#include "match/kernels/kernel_set.h"
#include "match/mate_pair.h"
#include "match/pair_pass.h"
#include "support/fixtures.h"
#include "match/run_pass.h"
#include "match/screened_pass.h"

#if __has_include("synthetic.h")
#include "match/converted.h"
#include "support/real_prints.h"
#define R7Q_STAGES_HAVE_SYNTH 1
#endif

namespace {

namespace d = R7Q_6_6::detail;

const d::KernelSet* SetOf(int index) {
  return index == 0 ? &d::BaselineKernels() : d::Avx2Kernels();
}

// Selection lists of 40 entries: side B is side A moved a little, one entry
// in five far off (the shape of a mate-pair selection of a real match).
void PairListValue32(benchmark::State& state) {
  const d::KernelSet* k = SetOf(static_cast<int>(state.range(0)));
  if (!k) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  const int count = static_cast<int>(state.range(1));
  std::mt19937 rng(5);
  std::vector<std::int32_t> xa(count + 8, 0), ya(count + 8, 0), xb(count + 8, 0), yb(count + 8, 0),
      vt(count + 8, 0);
  for (int i = 0; i < count; ++i) {
    xa[i] = static_cast<int>(rng() % 400);
    ya[i] = static_cast<int>(rng() % 400);
    const bool far = rng() % 5 == 0;
    xb[i] = far ? static_cast<int>(rng() % 1024) : xa[i] + 20 + static_cast<int>(rng() % 5);
    yb[i] = far ? static_cast<int>(rng() % 1024) : ya[i] + 10 + static_cast<int>(rng() % 5);
    vt[i] = 1 + static_cast<int>(rng() % 68);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(k->pairListValue32(xa.data(), ya.data(), xb.data(), yb.data(), vt.data(), count, 40));
  state.SetLabel(k->name);
}
BENCHMARK(PairListValue32)->ArgsProduct({{0, 1}, {12, 40, 120}});

// Correspondence words of nA probe minutiae, half of them near the peak.
void MatePairValueOfWords(benchmark::State& state) {
  const d::KernelSet* k = SetOf(static_cast<int>(state.range(0)));
  if (!k) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  const int nA = static_cast<int>(state.range(1)), nB = nA;
  const int pc = 15, pr = 15;
  std::mt19937 rng(17);
  std::vector<std::int16_t> xA(nA), yA(nA), xB(nB), yB(nB);
  for (int i = 0; i < nA; ++i) {
    xA[i] = static_cast<std::int16_t>(rng() % 1024);
    yA[i] = static_cast<std::int16_t>(rng() % 1024);
    xB[i] = static_cast<std::int16_t>(xA[i] + 30 > 1023 ? 1023 : xA[i] + 30);
    yB[i] = static_cast<std::int16_t>(yA[i] + 20 > 1023 ? 1023 : yA[i] + 20);
  }
  std::vector<std::uint64_t> corr((nA + 7) & ~7, 0);
  for (int i = 0; i < nA; ++i)
    corr[i] = d::PackCorrespondence(rng() % 4 ? 1 + static_cast<int>(rng() % 68) : 0, static_cast<int>(rng() % nB),
                                    pc + static_cast<int>(rng() % 9) - 4, pr + static_cast<int>(rng() % 9) - 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        k->matePairValueOfWords(xA.data(), yA.data(), nA, xB.data(), yB.data(), nB, corr.data(), pc, pr));
  state.SetLabel(k->name);
}
BENCHMARK(MatePairValueOfWords)->ArgsProduct({{0, 1}, {40, 100, 255}});

// The record a stage is timed in: 0 the baseline one, 1 (and 2, for the
// hand-written form kept beside the generic body) the AVX2 one.
const d::KernelSet* RecordOf(benchmark::State& state) {
  const d::KernelSet* k = SetOf(state.range(0) == 0 ? 0 : 1);
  if (!k) state.SkipWithError("no AVX2 here");
  return k;
}

// The best pairs of n probe minutiae, four in five of them with a pair in a
// cell within 3 of the peak's on each axis (the shape of a real match).
void SelectNearPeak(benchmark::State& state) {
  const d::KernelSet* k = RecordOf(state);
  if (!k) return;
  const int n = static_cast<int>(state.range(1));
  const int peak = 41 * 20 + 20;
  std::mt19937 rng(9);
  std::vector<std::uint32_t> bestPair(static_cast<std::size_t>(d::BestPairEntries(n)), 0);
  std::vector<std::int32_t> xy(bestPair.size());
  for (std::size_t i = 0; i < xy.size(); ++i)
    xy[i] = d::PackedPosition(static_cast<int>(rng() % 1024), static_cast<int>(rng() % 1024));
  for (int i = 0; i < n; ++i) {
    if (rng() % 5 == 0) continue;
    const int dx = 4 * (20 + static_cast<int>(rng() % 7) - 3) + static_cast<int>(rng() % 4);
    const int dy = 4 * (20 + static_cast<int>(rng() % 7) - 3) + static_cast<int>(rng() % 4);
    bestPair[static_cast<std::size_t>(i)] =
        d::BestPairWord(1 + static_cast<int>(rng() % 66), static_cast<int>(rng() % 255), dx, dy);
  }
  static d::SelectedPairs sel;
  for (auto _ : state) {
    sel.k = 0;
    k->selectNearPeak(bestPair.data(), xy.data(), n, 30, 40, peak, sel);
    benchmark::DoNotOptimize(sel.k);
    benchmark::ClobberMemory();
  }
  state.SetLabel(k->name);
}
BENCHMARK(SelectNearPeak)->ArgsProduct({{0, 1}, {40, 100, 400}});

// Lists of k selected pairs: the gallery positions the probe ones moved a
// little, one in five far off, so that most couples are kept and fall in
// the center bin.
void CoupleHistogram(benchmark::State& state) {
  if (!RecordOf(state)) return;
  const int k = static_cast<int>(state.range(1));
  std::mt19937 rng(13);
  std::vector<std::int32_t> w(k + d::kLanePad), px(w.size()), py(w.size()), gx(w.size()), gy(w.size());
  for (int i = 0; i < k; ++i) {
    px[i] = static_cast<int>(rng() % 1000);
    py[i] = static_cast<int>(rng() % 1000);
    const bool far = rng() % 5 == 0;
    gx[i] = far ? static_cast<int>(rng() % 1024) : std::min(1023, px[i] + static_cast<int>(rng() % 5));
    gy[i] = far ? static_cast<int>(rng() % 1024) : std::min(1023, py[i] + static_cast<int>(rng() % 5));
    w[i] = 1 + static_cast<int>(rng() % 66);
  }
  d::SetCouplePads(w.data(), px.data(), py.data(), gx.data(), gy.data(), k);
  const d::CoupleList list{w.data(), px.data(), py.data(), gx.data(), gy.data(), k};
  // 0 the baseline body, 1 the generic body for AVX2, 2 the hand-written
  // form (the AVX2 record's).
  void (*histogram)(const d::CoupleList&, d::CoupleSums&) = d::baseline::CoupleHistogram;
  const char* label = "baseline";
#if R7Q_HAVE_GENERIC_AVX2
  if (state.range(0) == 1) histogram = d::avx2::CoupleHistogram, label = "generic avx2";
#endif
  if (state.range(0) == 2) histogram = d::CoupleHistogramAvx2, label = "hand-written avx2 (record)";
  d::CoupleSums sums;
  for (auto _ : state) {
    histogram(list, sums);
    benchmark::DoNotOptimize(sums);
    benchmark::ClobberMemory();
  }
  state.SetLabel(label);
}
BENCHMARK(CoupleHistogram)->ArgsProduct({{0, 1, 2}, {4, 12, 30, 80}});

// The accumulation pass on random templates of P probe and G gallery
// minutiae with few directions (many candidates per scan). 0 the baseline
// record (the generic body), 1 the generic body for AVX2, 2 the hand-written
// AVX2 form (the AVX2 record's).
void PairPass(benchmark::State& state) {
  const d::KernelSet* k = SetOf(state.range(0) == 0 ? 0 : 1);
  if (!k) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  d::StraightPassResult (*pass)(const d::StraightInputs&, d::PairProbe&, d::Grid41&, std::uint32_t*) =
      k->pairPass;
  std::string label = k->name;
#if R7Q_HAVE_GENERIC_AVX2
  if (state.range(0) == 1) pass = d::avx2::PairPass, label = "generic avx2";
#endif
  if (state.range(0) == 2) pass = d::PairPassAvx2, label = "hand-written avx2 (record)";
  const int P = static_cast<int>(state.range(1)), G = P;
  std::mt19937 rng(21);
  const r7qtest::PassTemplates t = r7qtest::RandomPassTemplates(rng, P, G, 9);
  const d::StraightInputs in =
      d::MakeStraightInputs(t.probe.data(), P, t.gallery.data(), G, t.probe.data() + 9, t.gallery.data() + 9);
  std::vector<std::uint32_t> bestPair(static_cast<std::size_t>(d::BestPairEntries(P)));
  static d::PairProbe pr;
  d::Grid41 grid;
  for (auto _ : state) {
    grid.Clear();
    benchmark::DoNotOptimize(pass(in, pr, grid, bestPair.data()));
    benchmark::ClobberMemory();
  }
  state.SetLabel(label);
}
BENCHMARK(PairPass)->ArgsProduct({{0, 1, 2}, {40, 100}});

// One rotation's gathering of finger votes: a probe sample of n minutiae
// with index tables whose scans cover about `span` minutiae, and a gallery
// of n minutiae near the same place, blocks drawn from few values (many
// candidates vote). 0 the baseline record, 1 the AVX2 one.
void FingerGather(benchmark::State& state) {
  if (!RecordOf(state)) return;
  const int n = static_cast<int>(state.range(1)), span = static_cast<int>(state.range(2));
  std::mt19937 rng(31);
  std::vector<unsigned char> tables(d::kProbeBase, 0), records(4 * n), blocks(8 * (n + 1));
  for (int i = 0; i < n; ++i) {
    const int x = 400 + static_cast<int>(rng() % 240), y = 380 + static_cast<int>(rng() % 260);
    records[4 * i] = static_cast<unsigned char>(x >> 2);
    records[4 * i + 1] = static_cast<unsigned char>(y >> 2);
    records[4 * i + 2] = static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6));
  }
  for (unsigned char& b : blocks) b = static_cast<unsigned char>(0x10 + rng() % 3);
  r7qtest::DenseIndexTables(tables.data(), n, span, rng);
  auto s = std::make_unique<d::FingerSample>();
  s->Load(d::SampleParts{records.data(), blocks.data()}, n);
  auto gal = std::make_unique<d::FingerGallery>();
  for (int j = 0; j < n; ++j) {
    std::uint64_t block = 0;
    for (int k = 0; k < 8; ++k) block |= static_cast<std::uint64_t>(0x10 + rng() % 3) << (8 * k);
    gal->Set(j, 400 + static_cast<int>(rng() % 240), 380 + static_cast<int>(rng() % 260), 64, 64,
             static_cast<int>(rng() % 128), block);
  }
  const d::FingerGatherFn gather = RecordOf(state)->fingerGather;
  auto b = std::make_unique<d::VoteBatch>();
  int listed = 0;
  for (auto _ : state) {
    d::CollectFingerVotes(gather, tables.data(), *gal, n, *s, *b, [&](d::VoteBatch& batch) { listed += batch.count; });
    benchmark::DoNotOptimize(listed);
    benchmark::ClobberMemory();
  }
  state.SetLabel(RecordOf(state)->name);
}
BENCHMARK(FingerGather)->ArgsProduct({{0, 1}, {40, 100}, {12, 40}});


#if R7Q_STAGES_HAVE_SYNTH
// The run scans of the whole-sample straight matchers on flavor-0 probes and
// galleries of real prints (the impressions of FVC2002 DB1, every pair of
// them taken in turn; without the data, impressions of 64 synthetic
// fingers), so that the branch predictor cannot learn the outcomes of a few
// pairs: a fixed input or a few dozen made the branching hand-written AVX2
// kernel these replaced look twice as fast as it was on real prints. Each
// iteration loads the pair's probe entries, gallery table and runs (form 3
// times that alone), then runs the scan: 0 strict, 1 relaxed, 2 singles
// (after a strict scan by the AVX2 record, which cuts the runs; form 3
// times that strict scan with the setup). Forms: 0 the baseline record, 1
// the AVX2 record (the generic body compiled for AVX2), 2 the baseline
// candidate-by-candidate RunPass.
struct ScanTemplates {
  std::vector<std::vector<unsigned char>> probes, galleries;
  std::vector<std::pair<int, int>> pairs;
  const char* source = "";
};

const ScanTemplates& ScanPool() {
  static const ScanTemplates pool = [] {
    ScanTemplates t;
    R7Q_6_6::CR7QConverter conv;
    const r7qtest::RealSet set = r7qtest::LoadRealSet(0);
    if (!set.prints.empty()) {
      t.source = "DB1";
      for (const r7qtest::RealPrint& p : set.prints) {
        t.probes.push_back(r7qmatch::ConvertT9W(conv, p.t9w, 0, true, 0, 0, p.width, p.height));
        t.galleries.push_back(r7qmatch::ConvertT9W(conv, p.t9w, 0, false, 0, 0, p.width, p.height));
      }
    } else {
      t.source = "synthetic";
      for (std::uint64_t seed = 1; seed <= 64; ++seed) {
        const r7qmatch::ImpressionPair pair = r7qmatch::MakeImpressionPair(conv, 0, seed, true, 4.0, 60);
        t.probes.push_back(pair.probe);
        t.galleries.push_back(pair.gallery);
      }
    }
    const int n = static_cast<int>(t.probes.size());
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) t.pairs.emplace_back(i, j);
    return t;
  }();
  return pool;
}

void RunScans(benchmark::State& state) {
  const int scanIndex = static_cast<int>(state.range(1));
  const d::RunScan scan = scanIndex == 0   ? d::RunScan::kStrict
                          : scanIndex == 1 ? d::RunScan::kRelaxed
                                           : d::RunScan::kSingles;
  const int form = static_cast<int>(state.range(0));
  const d::KernelSet* k = SetOf(form == 1 || form == 3 ? 1 : 0);
  if (form != 2 && !(form == 0 ? k : d::Avx2Kernels())) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  const ScanTemplates& pool = ScanPool();
  static d::RunWork work;
  static d::StridedGallery table;
  static d::RunProbe pr;
  static d::Grid41 grid;
  grid.Clear();
  constexpr auto W = d::PairWeight::kPlain;
  const auto run = [&](d::RunScan m) -> d::StraightPassResult {
    if (form <= 1) return k->scanRuns(pr, table, grid, work, m, true);
    if (m == d::RunScan::kStrict) return d::RunPass<d::RunScan::kStrict, W>(pr, table, grid, work);
    if (m == d::RunScan::kRelaxed) return d::RunPass<d::RunScan::kRelaxed, W>(pr, table, grid, work);
    return d::RunPass<d::RunScan::kSingles, W>(pr, table, grid, work);
  };
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& pair = pool.pairs[next];
    next = next + 1 == pool.pairs.size() ? 0 : next + 1;
    const unsigned char* probe = pool.probes[static_cast<std::size_t>(pair.first)].data();
    const unsigned char* gallery = pool.galleries[static_cast<std::size_t>(pair.second)].data();
    const int P = d::ReadU16(probe + 2), G = d::LowByteGalleryCount(gallery, 250);
    const d::StraightInputs in = d::MakeStraightInputs(probe, P, gallery, G, probe + 9, gallery + 9);
    table.Load(in.galleryMnt, in.galleryNbr, G, 1);
    pr.Load(in);
    d::FillRuns(in, table, work);
    work.extras.count = work.extras.weighted = 0;
    int entered = 0;
    if (scan == d::RunScan::kSingles) {
      // The strict scan that cuts the runs, by the AVX2 record where there
      // is one (the same cuts for every form).
      const d::StraightPassResult r =
          (d::Avx2Kernels() ? d::Avx2Kernels() : &d::BaselineKernels())
              ->scanRuns(pr, table, grid, work, d::RunScan::kStrict, true);
      entered = r.E;
    }
    if (form != 3 || scan != d::RunScan::kSingles) {
      const d::StraightPassResult r = form == 3 ? d::StraightPassResult{0, 0, 0} : run(scan);
      if (scan != d::RunScan::kSingles) entered = r.E;
      benchmark::DoNotOptimize(r);
    }
    grid.ClearCells(work.entered.cell, entered);
    benchmark::ClobberMemory();
  }
  static const char* const kForms[] = {"baseline record", "avx2 record (generic)", "candidate by candidate",
                                       "setup alone"};
  state.SetLabel(std::string(kForms[form]) + ", " + pool.source);
}
BENCHMARK(RunScans)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}});

// The probe entries, gallery table and runs of a whole-sample run pass
// (prepareRuns) for the pairs of RunScans in turn: 0 the baseline record's
// generic body, 1 the generic body compiled for AVX2, 2 the hand-written AVX2
// form (PrepareRunsAvx2).
void PrepareRuns(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  if (form != 0 && !d::Avx2Kernels()) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  void (*prepare)(const d::StraightInputs&, int, d::StridedGallery&, d::RunProbe&, d::RunWork&) =
      d::baseline::PrepareRuns;
  const char* label = "baseline";
#if R7Q_HAVE_GENERIC_AVX2
  if (form == 1) prepare = d::avx2::PrepareRuns, label = "generic avx2";
#endif
  if (form == 2) prepare = d::PrepareRunsAvx2, label = "hand-written avx2";
  const ScanTemplates& pool = ScanPool();
  static d::RunWork work;
  static d::StridedGallery table;
  static d::RunProbe pr;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& pair = pool.pairs[next];
    next = next + 1 == pool.pairs.size() ? 0 : next + 1;
    const unsigned char* probe = pool.probes[static_cast<std::size_t>(pair.first)].data();
    const unsigned char* gallery = pool.galleries[static_cast<std::size_t>(pair.second)].data();
    const int P = d::ReadU16(probe + 2), G = d::LowByteGalleryCount(gallery, 250);
    const d::StraightInputs in = d::MakeStraightInputs(probe, P, gallery, G, probe + 9, gallery + 9);
    table.count = -1;
    prepare(in, 1, table, pr, work);
    benchmark::DoNotOptimize(work.end[0]);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(label) + ", " + pool.source);
}
BENCHMARK(PrepareRuns)->DenseRange(0, 2);
#endif
// The screened matcher's pass (flavor 3) on the same random templates: the
// sample's masked words loaded, then the pass on a clear grid.
void ScreenedPass(benchmark::State& state) {
  const d::KernelSet* k = RecordOf(state);
  if (!k) return;
  const int P = static_cast<int>(state.range(1)), G = P;
  std::mt19937 rng(21);
  const r7qtest::PassTemplates t = r7qtest::RandomPassTemplates(rng, P, G, 9);
  const unsigned char* s = t.probe.data();
  const unsigned char* g = t.gallery.data();
  const d::ScreenedInputs in{s, s + 1456, s + 1456 + 4 * P + s[15], P, g + 16, g + 16 + 4 * G + g[15], G};
  static d::ScreenedWords words;
  std::vector<std::uint16_t> grid(41 * 41);
  for (auto _ : state) {
    std::fill(grid.begin(), grid.end(), 0);
    k->loadScreenedWords(in.sample, in.probeNbr, P, words);
    benchmark::DoNotOptimize(k->screenedPass(in, words, 84, 84, grid.data()));
    benchmark::ClobberMemory();
  }
  state.SetLabel(k->name);
}
BENCHMARK(ScreenedPass)->ArgsProduct({{0, 1}, {40, 100}});

}  // namespace

// The conversion's candidate lists of n minutiae spread over a print (the
// shape of a real working copy: 8 sectors, positions within 500 units).
void FillNeighbourLists(benchmark::State& state) {
  const d::KernelSet* k = RecordOf(state);
  if (!k) return;
  const int n = static_cast<int>(state.range(1));
  std::mt19937 rng(5);
  std::vector<std::int32_t> xs(static_cast<std::size_t>(n)), ys(xs.size()), dirs(xs.size());
  for (int i = 0; i < n; ++i) {
    xs[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(rng() % 500);
    ys[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(rng() % 500);
    dirs[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(rng() % 80);
  }
  unsigned char listOf[161], posOf[161];
  for (int b = 0; b < 161; ++b) {
    const int r = ((b - 81 + 5) % 80 + 80) % 80;
    listOf[b] = static_cast<unsigned char>(r / 10);
    posOf[b] = static_cast<unsigned char>(r % 10);
  }
  std::vector<std::uint32_t> lists(static_cast<std::size_t>(n) * 64);
  std::vector<std::int32_t> row(3 * static_cast<std::size_t>(n));
  for (auto _ : state) {
    k->fillNeighbourLists(xs.data(), ys.data(), dirs.data(), n, listOf, posOf, 8, lists.data(), row.data());
    benchmark::DoNotOptimize(lists.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(k->name);
}
BENCHMARK(FillNeighbourLists)->ArgsProduct({{0, 1}, {40, 80, 250}});

BENCHMARK_MAIN();
