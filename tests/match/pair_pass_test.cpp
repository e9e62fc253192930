// The accumulation pass of the pair-consistency matcher: both kernels (the
// AVX2 one where the processor has it) against a plain reading of the
// strict pass with the best pair of each probe minutia.
#include "match/pair_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/sample.h"
#include "match/cpu_features.h"
#include "match/kernel_sets.h"
#include "match/kernels/generic.h"
#include "reference/fixed.h"
#include "support/fixtures.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6::detail;

struct PlainPass {
  int best = 0, E = 0, S = 0;
  std::vector<std::uint32_t> bestPair;
  r7qref::Grid grid;
};

PlainPass PlainPairPass(const unsigned char* probe, const unsigned char* gallery, int G) {
  const r7qref::Sample ps{probe, true}, gs{gallery, false};
  const int P = ps.count();
  const int offX = r7qref::X10(gallery + 9) - r7qref::X10(probe + 9) + 84;
  const int offY = r7qref::Y10(gallery + 9) - r7qref::Y10(probe + 9) + 84;
  PlainPass out;
  out.bestPair.assign(static_cast<std::size_t>(P), 0);
  out.grid.clear();
  std::vector<int> cand(static_cast<std::size_t>(P));
  for (int j = 0; j < G; ++j) {
    const int k = r7qref::Candidates(ps, 16, 376, gs.angle(j), P, cand.data());
    for (int c = 0; c < k; ++c) {
      const int i = cand[static_cast<std::size_t>(c)];
      const r7qref::Agreement ag = r7qref::Compare(ps.nbr(i), gs.nbr(j), 0x9F);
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

// The pass of every dispatch record (the baseline one is the generic body),
// and the generic body compiled for AVX2, which the AVX2 record does not
// take while its hand-written pass is faster.
struct PassKernel {
  std::string name;
  StraightPassResult (*pass)(const StraightInputs&, PairProbe&, Grid41&, std::uint32_t*);
};
std::vector<PassKernel> PassKernels() {
  std::vector<PassKernel> kernels;
  for (const KernelSet* k : EveryKernelSet()) kernels.push_back({k->name, k->pairPass});
#if R7Q_HAVE_GENERIC_AVX2
  if (Avx2Kernels()) kernels.push_back({"generic avx2", avx2::PairPass});
#endif
  return kernels;
}

// The pass of every kernel against the plain pass: results, best
// pairs (every entry written), decoded minutiae and grid.
void ExpectKernelsEqualPlain(const r7qtest::PassTemplates& t, int P, int G, const PlainPass& plain) {
  const StraightInputs in =
      MakeStraightInputs(t.probe.data(), P, t.gallery.data(), G, t.probe.data() + 9, t.gallery.data() + 9);
  for (const PassKernel& kernel : PassKernels()) {
    SCOPED_TRACE(kernel.name);
    Grid41 grid;
    grid.Clear();
    // Filled with a marker, to see that the pass writes every entry.
    std::vector<std::uint32_t> bestPair(static_cast<std::size_t>(BestPairEntries(P)), 0xA5A5A5A5u);
    PairProbe pr;
    const StraightPassResult r = kernel.pass(in, pr, grid, bestPair.data());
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

TEST(PairPass, KernelsEqualPlainPass) {
  std::mt19937 rng(77);
  int strong = 0, entered = 0;
  // Counts around the groups of four and eight and the end of the decoded
  // positions; galleries up to the largest (every gallery minutia's part of
  // the best-pair word).
  for (int P : {2, 3, 4, 5, 7, 9, 40, 129, 253, 255, 256}) {
    for (int round = 0; round < 25; ++round) {
      const int G = round == 0 ? 255 : 2 + static_cast<int>(rng() % 60);
      SCOPED_TRACE(::testing::Message() << "P " << P << " round " << round);
      // Cores (the pass's reference points) shifted.
      r7qtest::PassTemplates t = r7qtest::RandomPassTemplates(rng, P, G, 9);
      // Direction bytes with the bit that is not part of the direction.
      for (int j = 0; j < G; ++j)
        if (rng() % 2) t.gallery[static_cast<std::size_t>(kGalleryBase + 4 * j + 3)] |= 0x80;
      const PlainPass plain = PlainPairPass(t.probe.data(), t.gallery.data(), G);
      strong += plain.S;
      entered += plain.E;
      ExpectKernelsEqualPlain(t, P, G, plain);
    }
  }
  // Strong pairs ended scans, and weaker pairs were entered in quantity too.
  EXPECT_GT(strong, 1000);
  EXPECT_GT(entered - strong, 500) << entered << " " << strong;
}

// Weak pairs of every probe minutia with every gallery minutia, alternating
// between two cells: the first cell's (weight 3) wraps past 65535 and ends
// below the second's (weight 1), which becomes the best cell only when the
// best cell's value follows its wrapping.
TEST(PairPass, BestCellFollowsWrappedCells) {
  std::mt19937 rng(3);
  const int P = 256, G = 255;
  r7qtest::PassTemplates t = r7qtest::RandomPassTemplates(rng, P, G, 9);
  unsigned char* probe = t.probe.data();
  unsigned char* gallery = t.gallery.data();
  for (int a = 0; a < 180; ++a) {  // every scan over all probe minutiae from the first
    probe[kIndexTableA1 + 2 * a] = probe[kIndexTableA1 + 2 * a + 1] = 0;
    probe[kIndexTableB1 + 2 * a] = probe[kIndexTableB1 + 2 * a + 1] = 0xFF;
  }
  auto place = [](unsigned char* m, int x, int y) {
    m[0] = static_cast<unsigned char>(x >> 2);
    m[1] = static_cast<unsigned char>(y >> 2);
    m[2] = static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6));
  };
  unsigned char* probeNbr = probe + kProbeBase + 4 * P + probe[15];
  for (int i = 0; i < P; ++i) {
    place(probe + kProbeBase + 4 * i, i % 2 ? 440 : 400, 400);
    for (int k = 0; k < 8; ++k) probeNbr[8 * i + k] = i % 2 && k >= 2 ? 0x03 : 0x01;
  }
  // Against the first cell's blocks three bytes that agree only under the
  // mask, five that differ (n = 3, e = 0); against the second's two and six
  // (n = 2, e = 0).
  unsigned char* galleryNbr = gallery + kGalleryBase + 4 * G + gallery[15];
  for (int j = 0; j < G; ++j) {
    place(gallery + kGalleryBase + 4 * j, 400, 400);
    for (int k = 0; k < 8; ++k) galleryNbr[8 * j + k] = k < 3 ? 0x21 : 0x02;
  }
  const PlainPass plain = PlainPairPass(probe, gallery, G);
  ASSERT_EQ(plain.E, P * G);
  ASSERT_EQ(plain.S, 0);
  // The second cell (10 columns on) is the best, above the wrapped first.
  ASSERT_EQ(plain.grid.c[plain.best], P / 2 * G);
  ASSERT_EQ(plain.grid.c[plain.best - 10], P / 2 * G * 3 % 65536);
  ExpectKernelsEqualPlain(t, P, G, plain);
}

// The selection of the pairs near the peak, read plainly: the probe minutiae
// in order whose best pair (any) lies within 2 cells of the peak on both
// axes.
SelectedPairs PlainSelection(const std::vector<std::uint32_t>& bestPair, const std::vector<std::int32_t>& xy,
                             int n, int offX, int offY, int peak) {
  SelectedPairs out;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t b = bestPair[static_cast<std::size_t>(i)];
    const int dx = static_cast<int>(b & 0xFF), dy = static_cast<int>(b >> 8 & 0xFF);
    if (b >> 24 == 0 || std::abs(dx / 4 - peak % 41) > 2 || std::abs(dy / 4 - peak / 41) > 2) continue;
    const int px = PositionX(xy[static_cast<std::size_t>(i)]),
              py = PositionY(xy[static_cast<std::size_t>(i)]);
    out.w[out.k] = static_cast<int>(b >> 24);
    out.px[out.k] = px;
    out.py[out.k] = py;
    out.gx[out.k] = px + offX - dx;
    out.gy[out.k] = py + offY - dy;
    ++out.k;
  }
  return out;
}

// The selection of every dispatch record.
struct SelectionKernel {
  std::string name;
  void (*select)(const std::uint32_t*, const std::int32_t*, int, int, int, int, SelectedPairs&);
};
std::vector<SelectionKernel> SelectionKernels() {
  std::vector<SelectionKernel> kernels;
  for (const KernelSet* k : EveryKernelSet()) kernels.push_back({k->name, k->selectNearPeak});
  return kernels;
}

TEST(PairPass, SelectionKernelsEqualPlainSelection) {
  std::mt19937 rng(5);
  int kept = 0, dropped = 0;
  // Peaks in the corners, on the borders and inside; counts around the
  // groups, up to the most that are looked at.
  for (int peak : {0, 40, 41 * 40, 41 * 41 - 1, 41 * 20, 20, 41 * 20 + 1, 41 * 7 + 39}) {
    for (int n : {1, 2, 3, 4, 5, 8, 9, 31, 40, 256, kMaxSelectable}) {
      const int entries = BestPairEntries(n);
      std::vector<std::uint32_t> bestPair(static_cast<std::size_t>(entries), 0);
      std::vector<std::int32_t> xy(static_cast<std::size_t>(entries));
      for (int i = 0; i < entries; ++i)
        xy[static_cast<std::size_t>(i)] =
            PackedPosition(static_cast<int>(rng() % 1024), static_cast<int>(rng() % 1024));
      for (int i = 0; i < n; ++i) {
        // No pair, or a pair in a cell up to 3 away from the peak on each
        // axis (the grid's cells, so on a border the cells beyond are not
        // made up), with weights up to the largest.
        if (rng() % 5 == 0) continue;
        const int col = std::min(40, std::max(0, peak % 41 + static_cast<int>(rng() % 7) - 3));
        const int row = std::min(40, std::max(0, peak / 41 + static_cast<int>(rng() % 7) - 3));
        const int dx = std::min(162, 4 * col + static_cast<int>(rng() % 4));
        const int dy = std::min(162, 4 * row + static_cast<int>(rng() % 4));
        bestPair[static_cast<std::size_t>(i)] =
            BestPairWord(1 + static_cast<int>(rng() % 66), static_cast<int>(rng() % 255), dx, dy);
      }
      const int offX = static_cast<int>(rng() % 2000) - 900, offY = static_cast<int>(rng() % 2000) - 900;
      const SelectedPairs plain = PlainSelection(bestPair, xy, n, offX, offY, peak);
      kept += plain.k;
      dropped += n - plain.k;
      for (const SelectionKernel& kernel : SelectionKernels()) {
        SCOPED_TRACE(::testing::Message() << "peak " << peak << " n " << n << " " << kernel.name);
        SelectedPairs sel;
        kernel.select(bestPair.data(), xy.data(), n, offX, offY, peak, sel);
        ASSERT_EQ(sel.k, plain.k);
        for (int k = 0; k < plain.k; ++k) {
          ASSERT_EQ(sel.w[k], plain.w[k]) << k;
          ASSERT_EQ(sel.px[k], plain.px[k]) << k;
          ASSERT_EQ(sel.py[k], plain.py[k]) << k;
          ASSERT_EQ(sel.gx[k], plain.gx[k]) << k;
          ASSERT_EQ(sel.gy[k], plain.gy[k]) << k;
        }
      }
    }
  }
  EXPECT_GT(kept, 3000);
  EXPECT_GT(dropped, 3000);
}

}  // namespace
}  // namespace r7qmatch
