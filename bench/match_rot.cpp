// Throughput of the rotation-searching matchers on converted synthetic
// prints, one core: flavors 4, 5 and 9 at 40/40 minutiae with the full window
// (sMaxRotation 180) and with the window from uncertainties of 10 (20
// degrees) on both sides, and flavor 10 at 1000/1000 minutiae. Each case
// runs the library's form and the plain form kept with the tests.
#include <benchmark/benchmark.h>

#include <vector>

#include "reference/rot.h"
#include "r7q.h"
#include "synthetic.h"

using namespace R7Q_6_6;

namespace {

// Entries with the same index come from the same master print, in both lists.
struct Set {
  std::vector<std::vector<unsigned char>> probes, galleries;
};

// Converts a print with at most maxMinutiae minutiae kept. The buffer is first allocated at the
// size the converter reports for that limit; the conversion then writes the real length to size,
// and the vector is cut to it.
std::vector<unsigned char> Convert(CR7QConverter& c, const r7q_synth::Print& print, R7Q_FLAVOR flavor,
                                   bool probe, int maxMinutiae, int uncertainty) {
  const std::vector<unsigned char> t9w = r7q_synth::ToT9W(print);
  int size = probe ? CR7QConverter::GetProbeTemplateSize(flavor, maxMinutiae)
                   : CR7QConverter::GetGalleryTemplateSize(flavor, maxMinutiae);
  std::vector<unsigned char> out(static_cast<size_t>(size));
  c.TemplateFromT9W(t9w.data(), out.data(), &size, flavor, probe, static_cast<unsigned short>(maxMinutiae), 0,
                    static_cast<unsigned char>(uncertainty), print.width, print.height);
  out.resize(static_cast<size_t>(size));
  return out;
}

// Eight fingers: a probe (turned impression) and a gallery of each, 40
// minutiae kept on both sides. As in a search, each probe is matched against
// the galleries in turn (64 matches), then the next probe; one match in eight
// is a same-finger match.
const Set& Fingers(R7Q_FLAVOR flavor, int uncertainty) {
  // The second index only tells zero from nonzero, so each flavor has room for one nonzero
  // uncertainty. The cases registered below use just 0 and 20; a third value would need a slot of
  // its own.
  static Set sets[16][2];
  Set& s = sets[flavor][uncertainty ? 1 : 0];
  if (!s.probes.empty()) return s;
  CR7QConverter c;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    r7q_synth::FingerParams fp;
    // At least 45 minutiae per master leaves a margin over the limit of 40 given to Convert.
    fp.minMinutiae = 45;
    fp.maxMinutiae = 55;
    const r7q_synth::Print master = r7q_synth::GenerateFinger(seed, fp);
    const r7q_synth::ImpressionParams turned = r7q_synth::RandomImpressionParams(seed, 60.0);
    s.probes.push_back(Convert(c, r7q_synth::Impress(master, turned, seed), flavor, true, 40, uncertainty));
    // The offset of 50 keeps the gallery seeds (51 to 58) apart from the probe seeds (1 to 8), so
    // the two impressions of a finger are drawn independently.
    const r7q_synth::ImpressionParams plain = r7q_synth::RandomImpressionParams(seed + 50, 10.0);
    s.galleries.push_back(
        Convert(c, r7q_synth::Impress(master, plain, seed + 50), flavor, false, 40, uncertainty));
  }
  return s;
}

// Same scheme as Fingers with two palms, built once: masters of 1100 minutiae, converted with a
// limit of 1000.
const Set& Palms() {
  static Set s;
  if (!s.probes.empty()) return s;
  CR7QConverter c;
  r7q_synth::PalmParams pp;
  pp.minMinutiae = 1100;
  pp.maxMinutiae = 1100;
  for (std::uint64_t seed = 1; seed <= 2; ++seed) {
    const r7q_synth::Print master = r7q_synth::GeneratePalm(seed, pp);
    s.probes.push_back(
        Convert(c, r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(seed, 60.0), seed),
                R7Q_FLAVOR_PALM_360, true, 1000, 0));
    s.galleries.push_back(
        Convert(c, r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(seed + 9, 10.0), seed + 9),
                R7Q_FLAVOR_PALM_360, false, 1000, 0));
  }
  return s;
}

void Finger(benchmark::State& state, R7Q_FLAVOR flavor, int uncertainty, bool plain) {
  const Set& s = Fingers(flavor, uncertainty);
  // With -1 the window comes from the uncertainties stored in the two templates; 180 asks for the
  // full window whatever they hold. Templates converted with uncertainty 0 are therefore always
  // matched with 180.
  const short a = uncertainty ? -1 : 180;
  CR7QMatcher m;
  size_t k = 0;
  for (auto _ : state) {
    // k = 0 to 63 keeps probe 0 while the gallery index runs round 8 times; k = 73 is probe 1 with
    // gallery 1, a same-finger match. The whole cycle takes 512 matches, and a shorter run sees
    // only the first probes.
    const auto& p = s.probes[(k / 64) % 8];
    const auto& g = s.galleries[k % 8];
    ++k;
    float score = 0;
    if (plain) {
      // Flavors 4 and 5 share one plain form, while flavor 9 has its own. Both receive the same
      // window and the same gallery cap of 250, which 40 minutiae never reach.
      score = static_cast<float>(flavor == R7Q_FLAVOR_LATENT_360
                                     ? r7qref::Latent360(p.data(), g.data(), a, 250, nullptr)
                                     : r7qref::Match360(p.data(), g.data(), a, 250, false));
    } else {
      m.MatchTemplates(p.data(), g.data(), flavor, score, a, 250, nullptr, nullptr);
    }
    benchmark::DoNotOptimize(score);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void Palm(benchmark::State& state, bool plain) {
  const Set& s = Palms();
  CR7QMatcher m;
  size_t k = 0;
  for (auto _ : state) {
    // Each probe stays for 8 matches while the two galleries alternate, so half of the matches are
    // same-palm. The cycle is 16 matches long.
    const auto& p = s.probes[(k / 8) % 2];
    const auto& g = s.galleries[k % 2];
    ++k;
    float score = 0;
    if (plain) {
      score = static_cast<float>(r7qref::Palm360(p.data(), g.data(), 180, nullptr));
    } else {
      // The cap of -1 leaves the gallery uncapped; the 250 used for fingers would drop most of the
      // 1000 minutiae. The plain form takes no cap at all.
      m.MatchTemplates(p.data(), g.data(), R7Q_FLAVOR_PALM_360, score, 180, -1, nullptr, nullptr);
    }
    benchmark::DoNotOptimize(score);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

// The arguments after the case name go to Finger: flavor, uncertainty, and whether to run the
// plain form. An uncertainty of 0 selects the full window.
BENCHMARK_CAPTURE(Finger, flavor4_full_fast, R7Q_FLAVOR_360, 0, false);
BENCHMARK_CAPTURE(Finger, flavor4_full_plain, R7Q_FLAVOR_360, 0, true);
BENCHMARK_CAPTURE(Finger, flavor5_full_fast, R7Q_FLAVOR_360_MMX, 0, false);
BENCHMARK_CAPTURE(Finger, flavor5_full_plain, R7Q_FLAVOR_360_MMX, 0, true);
BENCHMARK_CAPTURE(Finger, flavor9_full_fast, R7Q_FLAVOR_LATENT_360, 0, false);
BENCHMARK_CAPTURE(Finger, flavor9_full_plain, R7Q_FLAVOR_LATENT_360, 0, true);
// The 20 is given to the converter for probes and galleries alike, and being nonzero it also makes
// Finger pass -1 as the window.
BENCHMARK_CAPTURE(Finger, flavor4_unc10_fast, R7Q_FLAVOR_360, 20, false);
BENCHMARK_CAPTURE(Finger, flavor4_unc10_plain, R7Q_FLAVOR_360, 20, true);
BENCHMARK_CAPTURE(Finger, flavor5_unc10_fast, R7Q_FLAVOR_360_MMX, 20, false);
BENCHMARK_CAPTURE(Finger, flavor5_unc10_plain, R7Q_FLAVOR_360_MMX, 20, true);
BENCHMARK_CAPTURE(Finger, flavor9_unc10_fast, R7Q_FLAVOR_LATENT_360, 20, false);
BENCHMARK_CAPTURE(Finger, flavor9_unc10_plain, R7Q_FLAVOR_LATENT_360, 20, true);
// Shown in milliseconds, as one match covers 1000 by 1000 minutiae; the finger cases keep the
// default nanoseconds.
BENCHMARK_CAPTURE(Palm, flavor10_1000_fast, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Palm, flavor10_1000_plain, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
