// The bare match loop that `r7q identify` is measured against
// (bench/tool_identify.sh): every probe template of a list against every
// template of a gallery pack, on the calling thread only, once through the
// core matcher (R7Q_6_6::CR7QMatcher::MatchTemplates) and once through
// r7q::Matcher, the best of a few rounds. A plain timing program:
//
//   bench_identify_loop PACK PROBE.r7q... [--rounds=3]
//
// Prints one JSON object: comparisons and comparisons per second of each
// loop, and a checksum of the scores (both loops must agree).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "r7q.h"
#include "r7q/match.h"
#include "r7q/search.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PACK PROBE.r7q... [--rounds=N]\n", argv[0]);
    return 2;
  }
  int rounds = 3;
  std::vector<r7q::Template> probes;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::atoi(argv[i] + 9);
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto t = r7q::Template::validate(b);
    if (!t.ok()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], t.reason().c_str());
      return 2;
    }
    probes.push_back(std::move(t).value());
  }
  auto g = r7q::Gallery::open_pack(argv[1]);
  if (!g.ok()) {
    std::fprintf(stderr, "%s\n", g.reason().c_str());
    return 2;
  }
  const r7q::Gallery& gallery = g.value();
  const auto flavor = static_cast<R7Q_6_6::R7Q_FLAVOR>(gallery.flavor());
  const std::size_t n = gallery.size();
  const double pairs = static_cast<double>(n * probes.size());

  // The gallery as Templates, as an application holding them would pass
  // them to r7q::Matcher.
  std::vector<r7q::Template> templates;
  for (std::size_t k = 0; k < n; ++k)
    templates.push_back(r7q::Template::validate(gallery.template_data(k), gallery.template_size(k)).value());
  double bestCore = 1e300, bestLayer = 1e300, sumCore = 0, sumLayer = 0;
  R7Q_6_6::CR7QMatcher core;
  r7q::Matcher layer;
  r7q::MatchOptions mo;
  mo.want_alignment = false;
  for (int r = 0; r < rounds; ++r) {
    double sum = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const r7q::Template& p : probes) {
      for (std::size_t i = 0; i < n; ++i) {
        float s = 0;
        // No gallery cap (the largest count a template holds), the
        // templates' rotation uncertainties: what identify passes.
        core.MatchTemplates(p.data(), gallery.template_data(i), flavor, s, -1,
                            static_cast<short>(r7q::flavor_facts(gallery.flavor()).minutia_limit), nullptr, nullptr);
        sum += s;
      }
    }
    bestCore = std::min(bestCore, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    sumCore = sum;
    sum = 0;
    t0 = std::chrono::steady_clock::now();
    for (const r7q::Template& p : probes) {
      for (std::size_t i = 0; i < n; ++i) {
        sum += layer.match(p, templates[i], mo).score;
      }
    }
    bestLayer = std::min(bestLayer, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    sumLayer = sum;
  }
  std::printf("{\"gallery\": %zu, \"probes\": %zu, \"comparisons\": %.0f, \"core_per_second\": %.0f, "
              "\"layer_per_second\": %.0f, \"core_score_sum\": %.1f, \"layer_score_sum\": %.1f}\n",
              n, probes.size(), pairs, pairs / bestCore, pairs / bestLayer, sumCore, sumLayer);
  return sumCore == sumLayer ? 0 : 1;
}
