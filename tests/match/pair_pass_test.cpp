// The accumulation pass of the pair-consistency matcher: both kernels (the
// AVX2 one where the processor has it) against a plain reading of the
// strict pass with the best pair of each probe minutia.
#include "match/pair_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "format/sample.h"
#include "match/cpu_features.h"
#include "match/reference_fixed.h"
#include "match/rot_fixture.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6::detail;

struct PlainPass {
  int best = 0, E = 0, S = 0;
  std::vector<std::uint32_t> bestPair;
  ref::Grid grid;
};

PlainPass PlainPairPass(const unsigned char* probe, const unsigned char* gallery, int G) {
  const ref::Sample ps{probe, true}, gs{gallery, false};
  const int P = ps.count();
  const int offX = ref::X10(gallery + 9) - ref::X10(probe + 9) + 84;
  const int offY = ref::Y10(gallery + 9) - ref::Y10(probe + 9) + 84;
  PlainPass out;
  out.bestPair.assign(static_cast<std::size_t>(P), 0);
  out.grid.clear();
  std::vector<int> cand(static_cast<std::size_t>(P));
  for (int j = 0; j < G; ++j) {
    const int k = ref::Candidates(ps, 16, 376, gs.angle(j), P, cand.data());
    for (int c = 0; c < k; ++c) {
      const int i = cand[static_cast<std::size_t>(c)];
      const ref::Agreement ag = ref::Compare(ps.nbr(i), gs.nbr(j), 0x9F);
      if (ag.n < 2) continue;
      const int dx = ps.x(i) - gs.x(j) + offX, dy = ps.y(i) - gs.y(j) + offY;
      if (dx < 0 || dx > 162 || dy < 0 || dy > 162) continue;
      const int w = ((ag.n + 3 * ag.e + 1) * ag.n) / 4;
      std::uint32_t& bp = out.bestPair[static_cast<std::size_t>(i)];
      if (w > static_cast<int>(bp >> 24)) bp = static_cast<std::uint32_t>(w << 24 | dy << 8 | dx);
      const int cell = (dy / 4) * 41 + dx / 4;
      out.grid.c[cell] = static_cast<std::uint16_t>(out.grid.c[cell] + w);
      if (out.grid.c[cell] > out.grid.c[out.best]) out.best = cell;
      ++out.E;
      if (w > 3) {
        ++out.S;
        break;
      }
    }
  }
  return out;
}

// A probe sample of P minutiae and a gallery of G, with positions near each
// other (so that most pairs lie on the grid), neighbour bytes from few
// values (so that blocks agree in any number of bytes) and hostile index
// tables (wrapping ranges, no candidate, entries beyond the count, scans of
// every minutia).
struct PassInputs {
  std::vector<unsigned char> probe, gallery;
};

PassInputs RandomPassInputs(std::mt19937& rng, int P, int G) {
  PassInputs t;
  const int padP = static_cast<int>(rng() % 16), padG = static_cast<int>(rng() % 16);
  t.probe.assign(static_cast<std::size_t>(kProbeBase + 12 * P + padP), 0);
  t.gallery.assign(static_cast<std::size_t>(kGalleryBase + 12 * G + padG), 0);
  t.probe[2] = static_cast<unsigned char>(P), t.probe[3] = static_cast<unsigned char>(P >> 8);
  t.probe[15] = static_cast<unsigned char>(padP);
  t.gallery[2] = static_cast<unsigned char>(G), t.gallery[15] = static_cast<unsigned char>(padG);
  const int spread = rng() % 2 ? 20 : 120;  // bytes, 4 position units each
  auto minutia = [&](unsigned char* m) {
    m[0] = static_cast<unsigned char>(100 + rng() % spread);
    m[1] = static_cast<unsigned char>(100 + rng() % spread);
    m[2] = static_cast<unsigned char>(rng());
    m[3] = static_cast<unsigned char>(rng() % 8);  // few directions, many candidates
  };
  for (int i = 0; i < P; ++i) minutia(&t.probe[static_cast<std::size_t>(kProbeBase + 4 * i)]);
  for (int j = 0; j < G; ++j) minutia(&t.gallery[static_cast<std::size_t>(kGalleryBase + 4 * j)]);
  const int values = 2 + static_cast<int>(rng() % 6), differing = 1 + static_cast<int>(rng() % 3);
  for (int k = 0; k < 8 * P; ++k)
    t.probe[static_cast<std::size_t>(kProbeBase + 4 * P + padP + k)] = static_cast<unsigned char>(
        (rng() % values) * 0x21 +
        (static_cast<int>(rng() % 4) < differing ? 0x60 : 0));  // bits 5, 6 not compared
  for (int k = 0; k < 8 * G; ++k)
    t.gallery[static_cast<std::size_t>(kGalleryBase + 4 * G + padG + k)] =
        static_cast<unsigned char>((rng() % values) * 0x21);
  rotfix::DenseIndexTables(t.probe.data(), P, 1 + static_cast<int>(rng() % 12), rng);
  // Cores: a shift that puts some pairs off the grid.
  for (int b = 9; b < 12; ++b) {
    t.probe[static_cast<std::size_t>(b)] = static_cast<unsigned char>(rng());
    t.gallery[static_cast<std::size_t>(b)] =
        static_cast<unsigned char>(t.probe[static_cast<std::size_t>(b)] + rng() % 8);
  }
  return t;
}

TEST(PairPass, KernelsEqualPlainPass) {
  std::mt19937 rng(77);
  int strong = 0, entered = 0;
  // Counts around the group of four and the end of the decoded positions.
  for (int P : {2, 3, 4, 5, 9, 40, 129, 253, 255, 256}) {
    for (int round = 0; round < 25; ++round) {
      const int G = 2 + static_cast<int>(rng() % 60);
      const PassInputs t = RandomPassInputs(rng, P, G);
      const PlainPass plain = PlainPairPass(t.probe.data(), t.gallery.data(), G);
      strong += plain.S;
      entered += plain.E;
      const StraightInputs in = MakeStraightInputs(t.probe.data(), P, t.gallery.data(), G, t.probe.data() + 9,
                                                   t.gallery.data() + 9);
      for (bool avx2 : {false, true}) {
        if (avx2 && !CpuHasAvx2()) continue;
        SCOPED_TRACE(::testing::Message() << "P " << P << " round " << round << " avx2 " << avx2);
        Grid41 grid;
        grid.Clear();
        std::vector<std::uint32_t> bestPair(static_cast<std::size_t>(P), 0);
        PairProbe pr;
        const StraightPassResult r =
            avx2 ? PairPassAvx2(in, pr, grid, bestPair.data()) : PairPass(in, pr, grid, bestPair.data());
        ASSERT_EQ(r.best, plain.best);
        ASSERT_EQ(r.E, plain.E);
        ASSERT_EQ(r.S, plain.S);
        ASSERT_EQ(bestPair, plain.bestPair);
        for (int i = 0; i < P; ++i) {  // the decoded probe minutiae
          ASSERT_EQ(pr.x[i], PackedX10(in.probeMnt + 4 * i)) << i;
          ASSERT_EQ(pr.y[i], PackedY10(in.probeMnt + 4 * i)) << i;
          ASSERT_EQ(pr.compared[i], GatherComparedBits(LoadNbrWord(in.probeNbr + 8 * i))) << i;
        }
        for (int cell = 0; cell < Grid41::kCells; ++cell)
          ASSERT_EQ(grid.At(cell / 41, cell % 41), plain.grid.c[cell]) << cell;
      }
    }
  }
  // Strong pairs ended scans, and weaker pairs were entered in quantity too.
  EXPECT_GT(strong, 1000);
  EXPECT_GT(entered - strong, 500) << entered << " " << strong;
}

}  // namespace
}  // namespace r7qmatch
