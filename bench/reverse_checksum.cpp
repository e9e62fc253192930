// Speed of the small format operations: the checksum of gallery and probe
// samples, and reverse conversion of finger and palm galleries into both T9W
// record layouts (whose cost is the neighbour selection, n * (n - 1) pairs).
#include <benchmark/benchmark.h>

#include <vector>

#include "r7q.h"
#include "synthetic.h"

namespace {

using R7Q_6_6::CR7QConverter;
using R7Q_6_6::CR7QReverseConverter;
using R7Q_6_6::R7Q_FLAVOR;

// A gallery of the given flavor converted from a synthetic print.
std::vector<unsigned char> Gallery(bool palm, R7Q_FLAVOR flavor) {
  const r7q_synth::Print print = palm ? r7q_synth::GeneratePalm(5) : r7q_synth::GenerateFinger(5);
  const std::vector<unsigned char> t9w = r7q_synth::ToT9W(print);
  std::vector<unsigned char> out(CR7QConverter::GetGalleryTemplateSize(flavor, 0));
  // Filled in by the conversion with the bytes written. Cutting the buffer to it matters beyond
  // memory: the checksum benchmarks report g.size() per iteration as bytes processed, and the full
  // capacity would inflate their rate.
  int size = 0;
  CR7QConverter conv;
  conv.TemplateFromT9W(t9w.data(), out.data(), &size, flavor, false, 0, 0, 0, print.width, print.height);
  out.resize(size);
  return out;
}

void BM_GalleryChecksum(benchmark::State& state) {
  const std::vector<unsigned char> g = Gallery(false, R7Q_6_6::R7Q_FLAVOR_STRAIGHT);
  for (auto _ : state) benchmark::DoNotOptimize(CR7QConverter::CalculateGalleryChecksum(g.data()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g.size());
}
BENCHMARK(BM_GalleryChecksum);

void BM_PalmProbeLayoutChecksum(benchmark::State& state) {
  const std::vector<unsigned char> g = Gallery(true, R7Q_6_6::R7Q_FLAVOR_PALM_360);
  // A palm gallery is laid out like a single probe sample, with its minutiae at byte 1456 instead
  // of 16, so the probe checksum is the one that fits it.
  for (auto _ : state) benchmark::DoNotOptimize(CR7QConverter::CalculateProbeChecksum(g.data()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g.size());
}
BENCHMARK(BM_PalmProbeLayoutChecksum);

void Reverse(benchmark::State& state, bool palm, bool sixteen) {
  const R7Q_FLAVOR flavor = palm ? R7Q_6_6::R7Q_FLAVOR_PALM_360 : R7Q_6_6::R7Q_FLAVOR_STRAIGHT;
  const std::vector<unsigned char> g = Gallery(palm, flavor);
  const int n = g[2] | (g[3] << 8);
  // Sized for the larger record layout: 108 bytes per minutia with 16 neighbours against 52 with
  // 8, after a 20-byte header. For 40 minutiae that is 4340 bytes, where the smaller layout needs
  // 2100, so one buffer serves both branches.
  std::vector<unsigned char> out(20 + 108 * static_cast<std::size_t>(n));
  unsigned int size = 0;
  CR7QReverseConverter rc;
  for (auto _ : state) {
    if (sixteen) {
      // The third argument selects the probe layout, which a palm gallery uses and a finger
      // gallery does not, so palm can be passed straight through.
      rc.T9W_from_R7Q_16Nbrs_16BitNbrIndices(g.data(), flavor, palm, out.data(), &size);
    } else {
      rc.T9W_from_R7Q_8Nbrs_8BitNbrIndices(g.data(), flavor, palm, out.data(), &size);
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Reported because the print generator decides the count and the cost grows with its square: 40
  // minutiae mean 1560 pairs, 1000 mean 999000. Times are comparable only at equal counts.
  state.counters["minutiae"] = n;
}
BENCHMARK_CAPTURE(Reverse, finger_8nbrs, false, false);
BENCHMARK_CAPTURE(Reverse, finger_16nbrs, false, true);
BENCHMARK_CAPTURE(Reverse, palm_8nbrs, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reverse, palm_16nbrs, true, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
