// The screened 11-sample matcher's kernels (flavor 3) of every dispatch
// record against scans written candidate by candidate from the plain
// helpers: the screening's histogram and strong-pair figures, and the pass's
// whole grid, best cell and strong-pair count. The samples are sized around
// the kernels' groups of four and eight and their capacity, the scans wrap, end early
// on strong pairs and read past no template. Samples above the capacity go
// through the matcher's own scans, checked against the plain matcher.
#include "match/screened_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "match/exposed_matcher.h"
#include "match/kernel_sets.h"
#include "reference/fixed.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6::detail;

struct Pair {
  std::vector<unsigned char> probe, gallery;  // one probe sample, sized exactly
};

// A probe sample of P minutiae and a gallery of G; neighbour bytes drawn
// from few values differing in their high bits (so that pairs of two and of
// four agreeing bytes, and strong ones, are common), index entries mostly
// inside 0..P - 1 (some past it, some 0xFFFF), positions near each other so
// that most pairs fall on the grid (the reference positions are equal).
Pair RandomPair(std::mt19937& rng, int P, int G) {
  std::uniform_int_distribution<int> byte(0, 255);
  Pair t;
  const int padP = rng() % 4, padG = rng() % 4;
  t.probe.resize(static_cast<std::size_t>(12 * (P + 122) + padP));
  t.gallery.resize(static_cast<std::size_t>(16 + 12 * G + padG));
  for (auto* v : {&t.probe, &t.gallery})
    for (auto& b : *v) b = static_cast<unsigned char>(byte(rng));
  auto header = [](unsigned char* h, int n, int pad) {
    h[2] = static_cast<unsigned char>(n);
    h[3] = static_cast<unsigned char>(n >> 8);
    h[15] = static_cast<unsigned char>(pad);
  };
  header(t.probe.data(), P, padP);
  header(t.gallery.data(), G, padG);
  std::memcpy(&t.probe[9], &t.gallery[9], 3);  // the same reference position
  for (int k = 0; k < 720; ++k) {
    const int r = static_cast<int>(rng() % 16);
    const int v = r == 0 ? 0xFFFF : r == 1 ? P + static_cast<int>(rng() % 3) : static_cast<int>(rng() % P);
    t.probe[16 + 2 * k] = static_cast<unsigned char>(v);
    t.probe[17 + 2 * k] = static_cast<unsigned char>(v >> 8);
  }
  auto fill = [&](unsigned char* mnt, unsigned char* nbr, int n) {
    for (int i = 0; i < n; ++i) {
      mnt[4 * i] = static_cast<unsigned char>(100 + rng() % 20);
      mnt[4 * i + 1] = static_cast<unsigned char>(100 + rng() % 20);
      mnt[4 * i + 3] = static_cast<unsigned char>(rng() % 8 == 0 ? byte(rng) : rng() % 80);
    }
    for (int k = 0; k < 8 * n; ++k) nbr[k] = static_cast<unsigned char>((rng() % 3) << 6 | (rng() % 2) << 2);
  };
  fill(&t.probe[1456], &t.probe[1456 + 4 * P + padP], P);
  fill(&t.gallery[16], &t.gallery[16 + 4 * G + padG], G);
  return t;
}

ScreenedInputs InputsOf(const Pair& t) {
  const int P = r7qref::U16(t.probe.data() + 2), G = r7qref::U16(t.gallery.data() + 2);
  return ScreenedInputs{t.probe.data(), t.probe.data() + 1456, t.probe.data() + 1456 + 4 * P + t.probe[15], P,
                        t.gallery.data() + 16, t.gallery.data() + 16 + 4 * G + t.gallery[15], G};
}

int Weight(const r7qref::Agreement& ag) { return ((ag.n + 1 + 3 * ag.e) * (ag.n + 1)) / 4 + 1; }

// The screening's figures, candidate by candidate.
ScreenedHistogram PlainHistogram(const Pair& t, int step) {
  const r7qref::Sample ps{t.probe.data(), true}, gs{t.gallery.data(), false};
  const int P = ps.count(), G = gs.count();
  ScreenedHistogram h{};
  std::vector<int> cand(static_cast<std::size_t>(P));
  for (int j = 0; j < G; j += step) {
    const int k = r7qref::Candidates(ps, 736, 1096, gs.angle(j), P, cand.data());
    for (int c = 0; c < k; ++c) {
      const int i = cand[static_cast<std::size_t>(c)];
      const r7qref::Agreement ag = r7qref::Compare(ps.nbr(i), gs.nbr(j), 0xF8);
      if (ag.n < 4) continue;
      const int w = Weight(ag);
      const int da = (((gs.angle(j) - ps.angle(i)) % 80) + 80) % 80;
      h.bins[da / 2] += w;
      if (w > 5) ++h.strongCount, h.strongSum += w;
      if (w > 7) break;
    }
  }
  return h;
}

struct PlainPass {
  std::vector<std::uint16_t> grid;
  int best = 0, S = 0;
};

PlainPass PlainPassOf(const Pair& t, int offX, int offY) {
  const r7qref::Sample ps{t.probe.data(), true}, gs{t.gallery.data(), false};
  const int P = ps.count(), G = gs.count();
  PlainPass r;
  r.grid.assign(41 * 41, 0);
  int bestValue = 0;
  std::vector<int> cand(static_cast<std::size_t>(P));
  for (int j = 0; j < G; ++j) {
    const int k = r7qref::Candidates(ps, 16, 376, gs.angle(j), P, cand.data());
    for (int c = 0; c < k; ++c) {
      const int i = cand[static_cast<std::size_t>(c)];
      const r7qref::Agreement ag = r7qref::Compare(ps.nbr(i), gs.nbr(j), 0xF8);
      const int dx = ps.x(i) - gs.x(j) + offX, dy = ps.y(i) - gs.y(j) + offY;
      if (ag.n < 2 || dx < 0 || dx > 162 || dy < 0 || dy > 162) continue;
      const int w = Weight(ag), cell = (dy / 4) * 41 + dx / 4;
      r.grid[static_cast<std::size_t>(cell)] = static_cast<std::uint16_t>(r.grid[static_cast<std::size_t>(cell)] + w);
      if (r.grid[static_cast<std::size_t>(cell)] > bestValue) bestValue = r.grid[static_cast<std::size_t>(cell)], r.best = cell;
      if (w > 7) {
        ++r.S;
        break;
      }
    }
  }
  return r;
}

TEST(ScreenedKernels, EveryRecordEqualsThePlainScans) {
  std::mt19937 rng(20240312);
  // Sizes around the groups of four and eight, a typical print and the capacity.
  const int sizes[] = {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 47, 120, kScreenedCapacity};
  int strongSeen = 0, enteredSeen = 0;
  for (const KernelSet* ks : EveryKernelSet()) {
    SCOPED_TRACE(ks->name);
    for (int P : sizes) {
      for (int round = 0; round < 6; ++round) {
        const int G = 2 + static_cast<int>(rng() % 60);
        const Pair t = RandomPair(rng, P, G);
        SCOPED_TRACE(::testing::Message() << "P " << P << " G " << G << " round " << round);
        const ScreenedInputs in = InputsOf(t);
        ScreenedWords words;
        ks->loadScreenedWords(in.sample, in.probeNbr, P, words);
        ASSERT_EQ(words.P, P);
        for (int step : {1, 3}) {
          ScreenedHistogram h;
          ks->screenedScreening(in, words, step, h);
          const ScreenedHistogram want = PlainHistogram(t, step);
          EXPECT_EQ(std::vector<int>(h.bins, h.bins + 40), std::vector<int>(want.bins, want.bins + 40));
          EXPECT_EQ(h.strongCount, want.strongCount);
          EXPECT_EQ(h.strongSum, want.strongSum);
        }
        const int offX = static_cast<int>(rng() % 60) + 60, offY = static_cast<int>(rng() % 60) + 60;
        std::vector<std::uint16_t> grid(41 * 41, 0);
        const ScreenedPassResult r = ks->screenedPass(in, words, offX, offY, grid.data());
        const PlainPass want = PlainPassOf(t, offX, offY);
        EXPECT_EQ(grid, want.grid);
        EXPECT_EQ(r.best, want.best);
        EXPECT_EQ(r.S, want.S);
        strongSeen += want.S > 0;
        enteredSeen += want.grid[static_cast<std::size_t>(want.best)] > 0;
      }
    }
  }
  // The fixtures reach the entered pairs and the strong ends, not only the
  // rejections.
  EXPECT_GT(strongSeen, 20);
  EXPECT_GT(enteredSeen, 40);
}

// A sample above the kernels' capacity (only a malformed template claims one)
// runs on the matcher's candidate-by-candidate scans.
TEST(ScreenedKernels, LargeSamplesTakeTheScans) {
  std::mt19937 rng(77);
  ExposedMatcher m;
  for (int P : {kScreenedCapacity + 1, 300}) {
    const Pair t = RandomPair(rng, P, 40);
    int bin = -1, wantBin = -1;
    EXPECT_EQ(m.ScreenTemplates(t.probe.data(), t.gallery.data(), &bin, 250),
              r7qref::Screen(t.probe.data(), t.gallery.data(), &wantBin, 250));
    EXPECT_EQ(bin, wantBin);
    const float score = m.MatchTemplatesXMMX(t.probe.data(), t.gallery.data(), 0, 250);
    EXPECT_EQ(score, r7qref::XMMX(t.probe.data(), t.gallery.data(), 0, 250));
    EXPECT_GT(score, 0.0f);
  }
}

}  // namespace
}  // namespace r7qmatch
