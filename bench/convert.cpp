// Conversion speed on realistic synthetic templates: 40-minutia fingers to a
// gallery and to probes of several flavors, a 1000-minutia palm to a gallery
// and a 40-sample probe. Reports templates per second on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "convert/neighbours.h"
// The plain neighbour selection kept with the tests, compiled in here to be
// timed beside the library's.
#include "reference/neighbours.cpp"  // NOLINT(bugprone-suspicious-include)
#include "r7q.h"
#include "synthetic.h"

namespace {

using R7Q_6_6::CR7QConverter;
using R7Q_6_6::R7Q_FLAVOR;

// A synthetic finger impression of exactly n minutiae.
std::vector<unsigned char> Finger(int n) {
  r7q_synth::FingerParams params;
  params.minMinutiae = n + 10;
  params.maxMinutiae = n + 10;
  r7q_synth::Print print = r7q_synth::GenerateFinger(7, params);
  print.minutiae.resize(static_cast<size_t>(n));
  return r7q_synth::ToT9W(print);
}

std::vector<unsigned char> Palm(int n) {
  r7q_synth::PalmParams params;
  params.minMinutiae = n + 50;
  params.maxMinutiae = n + 50;
  r7q_synth::Print print = r7q_synth::GeneratePalm(11, params);
  print.minutiae.resize(static_cast<size_t>(n));
  return r7q_synth::ToT9W(print);
}

void Convert(benchmark::State& state, const std::vector<unsigned char>& t9w, R7Q_FLAVOR flavor, bool probe) {
  static CR7QConverter conv;
  std::vector<unsigned char> out(probe ? CR7QConverter::GetProbeTemplateSize(flavor, 0)
                                       : CR7QConverter::GetGalleryTemplateSize(flavor, 0));
  int size = 0;
  for (auto _ : state) {
    const int status = conv.TemplateFromT9W(t9w.data(), out.data(), &size, flavor, probe, 0, 0, 20, 500, 500);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = size;
}

void BM_Gallery40_Flavor0(benchmark::State& s) {
  Convert(s, Finger(40), R7Q_6_6::R7Q_FLAVOR_STRAIGHT, false);
}
void BM_Probe40_Flavor2(benchmark::State& s) { Convert(s, Finger(40), R7Q_6_6::R7Q_FLAVOR_7SAMPLE, true); }
void BM_Probe40_Flavor3(benchmark::State& s) { Convert(s, Finger(40), R7Q_6_6::R7Q_FLAVOR_11SAMPLE, true); }
void BM_Probe40_Flavor4(benchmark::State& s) { Convert(s, Finger(40), R7Q_6_6::R7Q_FLAVOR_360, true); }
void BM_Probe40_Flavor13(benchmark::State& s) {
  Convert(s, Finger(40), R7Q_6_6::R7Q_FLAVOR_INTERLEAVED_360, true);
}
void BM_Gallery1000_Flavor10(benchmark::State& s) {
  Convert(s, Palm(1000), R7Q_6_6::R7Q_FLAVOR_PALM_360, false);
}
void BM_Probe1000_Flavor10(benchmark::State& s) {
  Convert(s, Palm(1000), R7Q_6_6::R7Q_FLAVOR_PALM_360, true);
}

// The neighbour selection alone, the largest part of a gallery conversion.
void BM_SelectNeighbors40(benchmark::State& state) {
  const std::vector<unsigned char> t9w = Finger(40);
  std::vector<unsigned char> work(20 + 60 * 40);
  std::vector<int> pairs(
      R7Q_6_6::detail::NeighbourScratchInts(40));  // as the converter passes its distance matrix
  int size = 0;
  for (auto _ : state) {
    R7Q_6_6::detail::CopyT9WToWorkingCopy(t9w.data(), work.data(), &size, pairs.data());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = static_cast<double>(work.size());
}

void BM_SelectNeighbors40_Plain(benchmark::State& state) {
  const std::vector<unsigned char> t9w = Finger(40);
  std::vector<unsigned char> work(20 + 60 * 40);
  int size = 0;
  R7Q_6_6::detail::CopyT9WToWorkingCopy(t9w.data(), work.data(), &size);
  for (auto _ : state) {
    r7qref::ReferenceSelectNeighbors(work.data(), R7Q_6_6::detail::NbrLayout::k8Nbrs16Bit);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = static_cast<double>(work.size());
}

BENCHMARK(BM_SelectNeighbors40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectNeighbors40_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gallery40_Flavor0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Probe40_Flavor2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Probe40_Flavor3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Probe40_Flavor4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Probe40_Flavor13)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gallery1000_Flavor10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Probe1000_Flavor10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
