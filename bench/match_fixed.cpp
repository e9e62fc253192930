// Matching speed of the fixed-rotation flavors (0, 1, 2, 3, 6, 7, 8) on one
// core: 40-minutia probes against 40-minutia galleries converted from
// synthetic impressions, same-finger and different-finger pairs. Each flavor
// runs twice in the same program: the library's matcher through
// MatchTemplates ("fast") and the plain step-by-step form the tests keep as
// the reference ("plain"). items_per_second is matches per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "match/converted.h"
#include "reference/fixed.h"
#include "r7q.h"

namespace {

using namespace R7Q_6_6;

constexpr int kPairs = 16;

int Count(const std::vector<unsigned char>& t) { return t[2] | (t[3] << 8); }

double RotationFor(int flavor) { return flavor == 2 ? 18 : (flavor == 3 || flavor >= 6) ? 27 : 0; }

// kPairs pairs of the flavor whose probe and gallery both hold 40 minutiae.
const std::vector<r7qmatch::ImpressionPair>& Pairs(int flavor, bool same) {
  static std::vector<r7qmatch::ImpressionPair> cache[16][2];
  std::vector<r7qmatch::ImpressionPair>& v = cache[flavor][same];
  if (v.empty()) {
    static std::unique_ptr<CR7QConverter> conv(new CR7QConverter);
    for (std::uint64_t seed = 1; static_cast<int>(v.size()) < kPairs && seed < 10000; ++seed) {
      r7qmatch::ImpressionPair p =
          r7qmatch::MakeImpressionPair(*conv, flavor, seed, same, RotationFor(flavor), 40);
      if (!p.probe.empty() && !p.gallery.empty() && Count(p.probe) == 40 && Count(p.gallery) == 40)
        v.push_back(std::move(p));
    }
  }
  return v;
}

void Fast(benchmark::State& state, int flavor, bool same) {
  const auto& pairs = Pairs(flavor, same);
  CR7QMatcher m;
  std::size_t k = 0;
  double sum = 0;
  for (auto _ : state) {
    const auto& p = pairs[k];
    k = k + 1 == pairs.size() ? 0 : k + 1;
    float score = 0;
    m.MatchTemplates(p.probe.data(), p.gallery.data(), static_cast<R7Q_FLAVOR>(flavor), score, -1, 250,
                     nullptr, nullptr);
    benchmark::DoNotOptimize(score);
    sum += score;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["mean_score"] = sum / static_cast<double>(state.iterations());
}

void Plain(benchmark::State& state, int flavor, bool same) {
  const auto& pairs = Pairs(flavor, same);
  std::size_t k = 0;
  double sum = 0;
  for (auto _ : state) {
    const auto& p = pairs[k];
    k = k + 1 == pairs.size() ? 0 : k + 1;
    const float score = r7qref::MatchFlavor(flavor, p.probe.data(), p.gallery.data(), 250);
    benchmark::DoNotOptimize(score);
    sum += score;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["mean_score"] = sum / static_cast<double>(state.iterations());
}

int Register() {
  for (int flavor : {0, 1, 2, 3, 6, 7, 8}) {
    for (bool same : {true, false}) {
      char name[64];
      std::snprintf(name, sizeof name, "flavor%d/%s/fast", flavor, same ? "same" : "different");
      benchmark::RegisterBenchmark(name, Fast, flavor, same);
      std::snprintf(name, sizeof name, "flavor%d/%s/plain", flavor, same ? "same" : "different");
      benchmark::RegisterBenchmark(name, Plain, flavor, same);
    }
  }
  return 0;
}

const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
