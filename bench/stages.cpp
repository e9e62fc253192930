// Each kernel of the dispatch record timed alone, for every record this
// processor runs (baseline, and AVX2 where it has it), on fixed inputs of
// the sizes the finger matchers give them. A hand-written AVX2 kernel stays
// only while it beats the baseline body here.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "match/kernels/kernel_set.h"
#include "match/mate_pair.h"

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

}  // namespace

BENCHMARK_MAIN();
