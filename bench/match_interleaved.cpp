// Matching speed of the hybrid (11), interleaved (12) and interleaved 360
// (13, full rotation window) flavors on one core, 40-minutia probes against
// 40-minutia galleries of synthetic fingers, same-finger and other-finger
// pairs in turn. Each flavor runs in its library form ("Fast") and in the
// plain form kept by the tests as the reference ("Plain"), in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "r7q.h"
#include "synthetic.h"

// The plain forms live with the tests (bench/CMakeLists.txt adds them).
#include "reference/hybrid.h"
#include "reference/interleaved.h"
#include "reference/interleaved360.h"

namespace {

using R7Q_6_6::CR7QConverter;
using R7Q_6_6::CR7QMatcher;
using R7Q_6_6::R7Q_FLAVOR;

constexpr int kMinutiae = 40;
constexpr int kFingers = 4;

// Impression k of finger `seed` with exactly 40 minutiae.
std::vector<unsigned char> Impression(unsigned seed, unsigned k) {
  // The master starts with 60 minutiae, well above kMinutiae, so that an impression that loses
  // some can still be cut down to exactly 40.
  r7q_synth::FingerParams params;
  params.minMinutiae = params.maxMinutiae = 60;
  const r7q_synth::Print master = r7q_synth::GenerateFinger(seed, params);
  // Both random seeds mix the finger with k, so impressions 1 and 2 of finger 40 draw from 1241
  // and 1242 here and are two different views of one master.
  r7q_synth::ImpressionParams ip = r7q_synth::RandomImpressionParams(seed * 31 + k, 25.0, 20.0);
  ip.missingRate = 0.1;
  ip.spuriousCount = 2;
  r7q_synth::Print print = r7q_synth::Impress(master, ip, seed * 977 + k);
  // This only shortens. A print left with fewer than 40 passes through unchanged and is caught by
  // the count check in TemplatesOf.
  if (print.minutiae.size() > kMinutiae) print.minutiae.resize(kMinutiae);
  return r7q_synth::ToT9W(print);
}

// Index f means the same finger in both lists; Run relies on this to form its same-finger pairs.
struct Templates {
  std::vector<std::vector<unsigned char>> probes, galleries;
};

// Converts the templates of a flavor on the first call and returns the cached set afterwards. The
// flavor's value is the index, so 13 is the highest the 14 slots can take. The cache matters
// because the framework may call a benchmark function several times while it settles on an
// iteration count.
const Templates& TemplatesOf(R7Q_FLAVOR flavor) {
  static Templates cache[14];
  Templates& t = cache[flavor];
  if (!t.probes.empty()) return t;
  static CR7QConverter conv;
  for (unsigned f = 0; f < kFingers; ++f) {
    for (int probe = 0; probe < 2; ++probe) {
      // Probe and gallery come from different impressions, so a same-finger match never compares a
      // print with itself.
      const std::vector<unsigned char> t9w = Impression(40 + f, probe ? 1 : 2);
      int size = probe ? CR7QConverter::GetProbeTemplateSize(flavor, 0)
                       : CR7QConverter::GetGalleryTemplateSize(flavor, 0);
      std::vector<unsigned char> out(static_cast<std::size_t>(size));
      // Bytes 2 and 3 hold the minutia count, low byte first, so 40 reads as 40, 0. Any other
      // count would make the timings incomparable, hence the abort.
      if (conv.TemplateFromT9W(t9w.data(), out.data(), &size, flavor, probe, kMinutiae, 0, 20, 500, 500) !=
              0 ||
          (out[2] | (out[3] << 8)) != kMinutiae) {
        std::fprintf(stderr, "conversion failed or not %d minutiae\n", kMinutiae);
        std::abort();
      }
      (probe ? t.probes : t.galleries).push_back(out);
    }
  }
  return t;
}

// Pairs in turn: probe f against gallery f (same finger) and f + 1 (other).
template <class Match>
void Run(benchmark::State& state, R7Q_FLAVOR flavor, Match&& match) {
  // Fetched before the loop, so a first-time conversion stays out of the measured time.
  const Templates& t = TemplatesOf(flavor);
  unsigned k = 0;
  for (auto _ : state) {
    // The sequence repeats every 8 matches: k = 0 gives probe 0 with gallery 0, k = 1 probe 0 with
    // gallery 1, and k = 7 probe 3 with gallery 0, where the modulo wraps g back.
    const unsigned f = (k >> 1) % kFingers, g = (f + (k & 1)) % kFingers;
    benchmark::DoNotOptimize(match(t.probes[f].data(), t.galleries[g].data()));
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Flavor11_Fast(benchmark::State& s) {
  // Built once outside the lambda, so constructing the matcher is not part of a match's time.
  CR7QMatcher m;
  Run(s, R7Q_6_6::R7Q_FLAVOR_HYBRID, [&](const unsigned char* p, const unsigned char* g) {
    float score = 0;
    m.MatchTemplates(p, g, R7Q_6_6::R7Q_FLAVOR_HYBRID, score, 0, 250, nullptr, nullptr);
    return score;
  });
}
void BM_Flavor11_Plain(benchmark::State& s) {
  Run(s, R7Q_6_6::R7Q_FLAVOR_HYBRID, [](const unsigned char* p, const unsigned char* g) {
    const int np = p[2] | (p[3] << 8), ng = g[2] | (g[3] << 8);
    // The plain pass takes bare pointers, so the offsets are worked out here from the count and
    // byte 15. With 40 minutiae and a byte 15 of 0, the second pointers are p + 1616 and g + 176.
    return r7qref::ReferenceHybridPass(p + 1456, p + 1456 + 4 * np + p[15], np, g + 16,
                                        g + 16 + 4 * ng + g[15], ng, 30, 1, 7, 255);
  });
}
void BM_Flavor12_Fast(benchmark::State& s) {
  CR7QMatcher m;
  Run(s, R7Q_6_6::R7Q_FLAVOR_INTERLEAVED, [&](const unsigned char* p, const unsigned char* g) {
    float score = 0;
    m.MatchTemplates(p, g, R7Q_6_6::R7Q_FLAVOR_INTERLEAVED, score, 0, 250, nullptr, nullptr);
    return score;
  });
}
void BM_Flavor12_Plain(benchmark::State& s) {
  const unsigned char one[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
  const unsigned char both[8] = {0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8};
  Run(s, R7Q_6_6::R7Q_FLAVOR_INTERLEAVED, [&](const unsigned char* p, const unsigned char* g) {
    return r7qref::ReferenceInterleavedMatcher(p, g, 250, one, both);
  });
}
void BM_Flavor13_FullWindow_Fast(benchmark::State& s) {
  CR7QMatcher m;
  Run(s, R7Q_6_6::R7Q_FLAVOR_INTERLEAVED_360, [&](const unsigned char* p, const unsigned char* g) {
    float score = 0;
    // The same 180 goes to the plain form below, so both search the full window.
    m.MatchTemplates(p, g, R7Q_6_6::R7Q_FLAVOR_INTERLEAVED_360, score, 180, 250, nullptr, nullptr);
    return score;
  });
}
void BM_Flavor13_FullWindow_Plain(benchmark::State& s) {
  const r7qref::Reference360Settings settings;
  Run(s, R7Q_6_6::R7Q_FLAVOR_INTERLEAVED_360, [&](const unsigned char* p, const unsigned char* g) {
    return r7qref::ReferenceInterleaved360(p, g, 180, 250, settings, nullptr);
  });
}

// The two forms of a flavor share one cache slot and so run over the same templates.
BENCHMARK(BM_Flavor11_Fast);
BENCHMARK(BM_Flavor11_Plain);
BENCHMARK(BM_Flavor12_Fast);
BENCHMARK(BM_Flavor12_Plain);
BENCHMARK(BM_Flavor13_FullWindow_Fast);
BENCHMARK(BM_Flavor13_FullWindow_Plain);

}  // namespace

BENCHMARK_MAIN();
