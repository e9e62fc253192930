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
      // The first of the heaviest pairs, with its gallery minutia.
      std::uint32_t& bp = out.bestPair[static_cast<std::size_t>(i)];
      if (w > static_cast<int>(bp >> 24))
        bp = static_cast<std::uint32_t>(w << 24 | (255 - j) << 16 | dy << 8 | dx);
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

TEST(PairPass, KernelsEqualPlainPass) {
  std::mt19937 rng(77);
  int strong = 0, entered = 0;
  // Counts around the group of four and the end of the decoded positions.
  for (int P : {2, 3, 4, 5, 9, 40, 129, 253, 255, 256}) {
    for (int round = 0; round < 25; ++round) {
      const int G = 2 + static_cast<int>(rng() % 60);
      // Cores (the pass's reference points) shifted.
      const rotfix::PassTemplates t = rotfix::RandomPassTemplates(rng, P, G, 9);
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
        // Filled with a marker, to see that the pass writes every entry.
        std::vector<std::uint32_t> bestPair(static_cast<std::size_t>(BestPairEntries(P)), 0xA5A5A5A5u);
        PairProbe pr;
        const StraightPassResult r =
            avx2 ? PairPassAvx2(in, pr, grid, bestPair.data()) : PairPass(in, pr, grid, bestPair.data());
        ASSERT_EQ(r.best, plain.best);
        ASSERT_EQ(r.E, plain.E);
        ASSERT_EQ(r.S, plain.S);
        std::vector<std::uint32_t> expected = plain.bestPair;
        expected.resize(bestPair.size(), 0);
        ASSERT_EQ(bestPair, expected);
        for (int i = 0; i < P; ++i) {  // the decoded probe minutiae, both copies
          for (int copy : {i, P + i}) {
            ASSERT_EQ(PositionX(pr.xy[copy]), PackedX10(in.probeMnt + 4 * i)) << copy;
            ASSERT_EQ(PositionY(pr.xy[copy]), PackedY10(in.probeMnt + 4 * i)) << copy;
            ASSERT_EQ(pr.word[copy], LoadNbrWord(in.probeNbr + 8 * i)) << copy;
          }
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
