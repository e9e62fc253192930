// The headline benchmark: matching and conversion speed on the real
// impressions of the evaluation data, per flavor, beside the plain forms kept
// with the tests. A plain timing program (no benchmark framework):
//
//   bench_match_real [--flavors=0,1,6] [--sets=0,8] [--rounds=3] [--no-match] [--no-convert]
//
// Sets 0..7 are the .xyt minutiae of the 8 FVC "B" sets, 8..15 the ISO
// records of the same impressions; all 16 by default. Every print of a set is
// converted with rotation offset 0 and uncertainty 0, at the flavor's minutia
// limit. Matching runs every unordered pair of a set (3,160, the lower
// impression as probe) with sMaxRotation 180 and gallery cap 250 (palm:
// uncapped); the rotation-searching flavors, whose plain forms are slow, use
// every 8th pair for both forms. Each round times the library and the plain
// form alternately over the same pairs; the best round counts. Every score is
// compared with the plain form's and a mismatch is reported. The straight
// flavors 0, 1, 6 and 8 are also timed against a careful plain reading
// (reference/straight_tuned.h: scalar, the rule as written, with ordinary
// care for loops and memory), in columns of their own ("tuned").
//
// Conversion times TemplateFromT9W against the plain conversion kept with
// the tests (r7qref::ReferenceConvert: working copy and neighbour selection,
// trimming, each sample built step by step, interleaving); the two outputs
// are compared byte for byte.
//
// Run it on one core: taskset -c 3 build/bench/bench_match_real
// Without the data it says so and exits 0.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/flavors.h"
#include "reference/fixed.h"
#include "reference/hybrid.h"
#include "reference/interleaved.h"
#include "reference/interleaved360.h"
#include "reference/rot.h"
#include "reference/sample.h"
#include "reference/straight_tuned.h"
#include "r7q.h"
#include "support/real_prints.h"

namespace {

using namespace R7Q_6_6;
using Clock = std::chrono::steady_clock;

volatile double g_sink = 0;

struct Options {
  std::vector<int> flavors, sets;
  int rounds = 3;
  bool match = true, convert = true;
};

std::vector<int> ParseList(const char* s) {
  std::vector<int> v;
  while (*s) {
    char* end = nullptr;
    v.push_back(static_cast<int>(std::strtol(s, &end, 10)));
    s = *end ? end + 1 : end;
  }
  return v;
}

bool RotationSearching(int f) { return f == 4 || f == 5 || f == 9 || f == 10 || f == 13; }

// The straight flavors, which have a careful plain reading too
// (reference/straight_tuned.h).
bool HasTunedReading(int f) { return f == 0 || f == 1 || f == 6 || f == 8; }

std::vector<unsigned char> PlainConvert(const r7qtest::RealPrint& p, int f, bool probe) {
  return r7qref::ReferenceConvert(p.t9w.data(), f, probe, 0, 0, p.width, p.height);
}

float PlainMatch(int f, const unsigned char* p, const unsigned char* g) {
  static const unsigned char one[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
  static const unsigned char both[8] = {0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8};
  static const r7qref::Reference360Settings settings;
  switch (f) {
    case 4:
    case 5:
      return static_cast<float>(r7qref::Match360(p, g, 180, 250, false));
    case 9:
      return static_cast<float>(r7qref::Latent360(p, g, 180, 250, nullptr));
    case 10:
      return static_cast<float>(r7qref::Palm360(p, g, 180, nullptr));
    case 11: {
      const int np = p[2] | (p[3] << 8), ng = g[2] | (g[3] << 8);
      return static_cast<float>(r7qref::ReferenceHybridPass(p + 1456, p + 1456 + 4 * np + p[15], np, g + 16,
                                                             g + 16 + 4 * ng + g[15], ng, 30, 1, 7, 255));
    }
    case 12:
      return static_cast<float>(r7qref::ReferenceInterleavedMatcher(p, g, 250, one, both));
    case 13:
      return static_cast<float>(r7qref::ReferenceInterleaved360(p, g, 180, 250, settings, nullptr));
    default:
      return r7qref::MatchFlavor(f, p, g, 250);
  }
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Best-of-rounds seconds per call of fn over the items, repeated within a
// round until it lasts 50 ms.
template <typename Fn>
double BestPerItem(int rounds, int items, Fn&& fn) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    int reps = 0;
    const auto t0 = Clock::now();
    double t = 0;
    do {
      for (int i = 0; i < items; ++i) fn(i);
      ++reps;
      t = Seconds(t0, Clock::now());
    } while (t < 0.05);
    best = std::min(best, t / (static_cast<double>(reps) * items));
  }
  return best;
}

struct Figures {
  std::vector<double> ratio;  // per set
  double db1Fast = 0, db1Plain = 0;
  long mismatches = 0;
  // Against the careful plain reading, for the flavors that have one.
  std::vector<double> tunedRatio;
  double db1Tuned = 0;
  long tunedMismatches = 0;
};

double GeoMean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += std::log(x);
  return v.empty() ? 0 : std::exp(s / static_cast<double>(v.size()));
}

std::string Rate(double perSecond) {
  char b[32];
  if (perSecond >= 1e6)
    std::snprintf(b, sizeof b, "%.2fM", perSecond / 1e6);
  else
    std::snprintf(b, sizeof b, "%.1fk", perSecond / 1e3);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--flavors=", 0) == 0) o.flavors = ParseList(argv[i] + 10);
    else if (a.rfind("--sets=", 0) == 0) o.sets = ParseList(argv[i] + 7);
    else if (a.rfind("--rounds=", 0) == 0) o.rounds = std::atoi(argv[i] + 9);
    else if (a == "--no-match") o.match = false;
    else if (a == "--no-convert") o.convert = false;
    else {
      std::fprintf(stderr, "usage: %s [--flavors=LIST] [--sets=LIST] [--rounds=N] [--no-match] [--no-convert]\n",
                   argv[0]);
      return 2;
    }
  }
  if (o.flavors.empty())
    for (int f = 0; f < 14; ++f) o.flavors.push_back(f);
  if (o.sets.empty())
    for (int s = 0; s < 16; ++s) o.sets.push_back(s);

  std::vector<r7qtest::RealSet> sets;
  for (int s : o.sets) {
    r7qtest::RealSet set = r7qtest::LoadRealSet(s);
    if (set.prints.empty()) {
      std::printf("real impressions absent under %s/fingerprints: nothing to measure\n",
                  r7qtest::RealDataDir().c_str());
      return 0;
    }
    sets.push_back(std::move(set));
  }
  std::printf("imported %zu sets of %zu impressions from %s/fingerprints\n", sets.size(), sets[0].prints.size(),
              r7qtest::RealDataDir().c_str());

  static CR7QConverter conv;
  CR7QMatcher matcher;
  if (o.match) {
    std::printf("\nmatching: matches per second, library / plain, best of %d rounds\n", o.rounds);
    std::printf("%-6s %-10s %-10s %-9s %-9s %-17s %-10s %-9s %-9s %s\n", "flavor", "set0 lib", "set0 plain",
                "set0 x", "geomean x", "score mismatches", "set0 tuned", "tuned x", "tuned gx", "tuned mismatches");
  }
  for (int f : o.flavors) {
    const auto flavor = static_cast<R7Q_FLAVOR>(f);
    const short cap = f == 10 ? short{-1} : short{250};
    Figures match, convProbe, convGallery;
    for (size_t si = 0; si < sets.size(); ++si) {
      const r7qtest::RealSet& set = sets[si];
      const int n = static_cast<int>(set.prints.size());
      std::vector<std::vector<unsigned char>> probes(static_cast<size_t>(n)), galleries(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        const r7qtest::RealPrint& p = set.prints[static_cast<size_t>(i)];
        for (bool probe : {true, false}) {
          auto& t = probe ? probes[static_cast<size_t>(i)] : galleries[static_cast<size_t>(i)];
          t.resize(static_cast<size_t>(probe ? CR7QConverter::GetProbeTemplateSize(flavor, 0)
                                             : CR7QConverter::GetGalleryTemplateSize(flavor, 0)));
          int size = 0;
          conv.TemplateFromT9W(p.t9w.data(), t.data(), &size, flavor, probe, 0, 0, 0, p.width, p.height);
          t.resize(static_cast<size_t>(size));
        }
      }
      if (o.convert) {
        for (bool probe : {true, false}) {
          std::vector<unsigned char> out(static_cast<size_t>(probe ? CR7QConverter::GetProbeTemplateSize(flavor, 0)
                                                                   : CR7QConverter::GetGalleryTemplateSize(flavor, 0)));
          Figures& fig = probe ? convProbe : convGallery;
          for (int i = 0; i < n; ++i) {
            const auto& lib = probe ? probes[static_cast<size_t>(i)] : galleries[static_cast<size_t>(i)];
            if (PlainConvert(set.prints[static_cast<size_t>(i)], f, probe) != lib) ++fig.mismatches;
          }
          double fast = 1e30, plain = 1e30;
          for (int r = 0; r < o.rounds; ++r) {
            fast = std::min(fast, BestPerItem(1, n, [&](int i) {
                              const auto& p = set.prints[static_cast<size_t>(i)];
                              int size = 0;
                              conv.TemplateFromT9W(p.t9w.data(), out.data(), &size, flavor, probe, 0, 0, 0, p.width,
                                                   p.height);
                              g_sink = g_sink + out[static_cast<size_t>(size / 2)];
                            }));
            plain = std::min(plain, BestPerItem(1, n, [&](int i) {
                               g_sink = g_sink + static_cast<double>(PlainConvert(set.prints[static_cast<size_t>(i)], f, probe).size());
                             }));
          }
          fig.ratio.push_back(plain / fast);
          if (si == 0) {
            fig.db1Fast = fast;
            fig.db1Plain = plain;
          }
        }
      }
      if (o.match) {
        std::vector<std::pair<int, int>> pairs;
        const int step = RotationSearching(f) || f == 11 ? 8 : 1;
        int k = 0;
        for (int i = 0; i < n; ++i)
          for (int j = i + 1; j < n; ++j)
            if (k++ % step == 0) pairs.emplace_back(i, j);
        const int count = static_cast<int>(pairs.size());
        for (const auto& pr : pairs) {
          float score = 0;
          const auto& p = probes[static_cast<size_t>(pr.first)];
          const auto& g = galleries[static_cast<size_t>(pr.second)];
          matcher.MatchTemplates(p.data(), g.data(), flavor, score, 180, cap, nullptr, nullptr);
          if (score != PlainMatch(f, p.data(), g.data())) ++match.mismatches;
          if (HasTunedReading(f) && score != r7qref::StraightFlavorTuned(f, p.data(), g.data(), cap))
            ++match.tunedMismatches;
        }
        double fast = 1e30, plain = 1e30;
        for (int r = 0; r < o.rounds; ++r) {
          fast = std::min(fast, BestPerItem(1, count, [&](int i) {
                            float score = 0;
                            const auto& pr = pairs[static_cast<size_t>(i)];
                            matcher.MatchTemplates(probes[static_cast<size_t>(pr.first)].data(),
                                                   galleries[static_cast<size_t>(pr.second)].data(), flavor, score,
                                                   180, cap, nullptr, nullptr);
                            g_sink = g_sink + score;
                          }));
          plain = std::min(plain, BestPerItem(1, count, [&](int i) {
                             const auto& pr = pairs[static_cast<size_t>(i)];
                             g_sink = g_sink + PlainMatch(f, probes[static_cast<size_t>(pr.first)].data(),
                                                          galleries[static_cast<size_t>(pr.second)].data());
                           }));
        }
        match.ratio.push_back(plain / fast);
        if (si == 0) {
          match.db1Fast = fast;
          match.db1Plain = plain;
        }
        if (HasTunedReading(f)) {
          // Timed after the two above, in rounds of its own, against the
          // library's best round.
          double tuned = 1e30;
          for (int r = 0; r < o.rounds; ++r)
            tuned = std::min(tuned, BestPerItem(1, count, [&](int i) {
                               const auto& pr = pairs[static_cast<size_t>(i)];
                               g_sink = g_sink + r7qref::StraightFlavorTuned(
                                                     f, probes[static_cast<size_t>(pr.first)].data(),
                                                     galleries[static_cast<size_t>(pr.second)].data(), cap);
                             }));
          match.tunedRatio.push_back(tuned / fast);
          if (si == 0) match.db1Tuned = tuned;
        }
      }
    }
    if (o.match && HasTunedReading(f))
      std::printf("%-6d %-10s %-10s %-9.2f %-9.2f %-17ld %-10s %-9.2f %-9.2f %ld\n", f, Rate(1 / match.db1Fast).c_str(),
                  Rate(1 / match.db1Plain).c_str(), match.db1Plain / match.db1Fast, GeoMean(match.ratio),
                  match.mismatches, Rate(1 / match.db1Tuned).c_str(), match.db1Tuned / match.db1Fast,
                  GeoMean(match.tunedRatio), match.tunedMismatches);
    else if (o.match)
      std::printf("%-6d %-10s %-10s %-9.2f %-9.2f %ld\n", f, Rate(1 / match.db1Fast).c_str(),
                  Rate(1 / match.db1Plain).c_str(), match.db1Plain / match.db1Fast, GeoMean(match.ratio),
                  match.mismatches);
    if (o.convert)
      for (const Figures* fig : {&convProbe, &convGallery})
        std::printf("%-6d convert %-7s set0 %8.2f us, plain %8.2f us, x %.2f, geomean x %.2f, byte mismatches %ld\n",
                    f, fig == &convProbe ? "probe" : "gallery", fig->db1Fast * 1e6, fig->db1Plain * 1e6,
                    fig->db1Plain / fig->db1Fast, GeoMean(fig->ratio), fig->mismatches);
    std::fflush(stdout);
  }
  std::printf("(set0 = %s)\n", sets[0].name.c_str());
  return 0;
}
