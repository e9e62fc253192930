// Screened 11-sample matching: the rotation histogram, its threshold of 600,
// the bin search order, the gallery step, and the choice of sample.
#include <gtest/gtest.h>

#include <cmath>

#include "match/exposed_matcher.h"
#include "support/fixtures.h"
#include "match/probe_samples.h"
#include "reference/fixed.h"

namespace r7qmatch {
using namespace r7qtest;  // the fixture builder
namespace {

using namespace R7Q_6_6::detail;

// A screening pair: gallery minutia of direction ga meets probe minutia of
// direction pa of sample 0 through the second index tables, with a screened
// agreement of n bytes, e of them equal.
struct ScreenPair {
  int galleryIndex;
  int ga, pa;
  int n, e;
};

Block ScreenedGalleryBlock(int n, int e) {
  Block b = Filled(0x08);                                  // 0x08 disagrees with 0x00 under mask 0xF8
  for (int k = 0; k < n; ++k) b[k] = k < e ? 0x00 : 0x01;  // 0x01: differs in a low bit only
  return b;
}

// An 11-sample probe of P minutiae and a gallery of G minutiae. In sample 0,
// probe minutia i (i < pairs.size()) has direction pairs[i].pa, the rest
// direction 40; its second tables lead gallery direction ga to that minutia
// only, and its first tables are empty. Every other sample is `other`'s
// minutiae (P of them), indexed normally. Unpaired gallery minutiae have
// direction 20 and no candidates.
struct Screened {
  Bytes probe, gallery;
};

Screened ScreenedFixture(const std::vector<ScreenPair>& pairs, int P, int G, const std::vector<Mnt>& other,
                         const std::vector<Mnt>& galleryPaired = {}) {
  Header h;
  h.flavor = 3;
  h.coreX = h.coreY = 100;
  std::vector<Mnt> s0(P, Mnt{50, 50, 40, Filled(0x00)});
  std::vector<Mnt> gm(G, Mnt{150, 150, 20, Filled(0x08)});
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    s0[k].angle = pairs[k].pa;
    gm[pairs[k].galleryIndex].angle = pairs[k].ga;
    gm[pairs[k].galleryIndex].nbr = ScreenedGalleryBlock(pairs[k].n, pairs[k].e);
  }
  for (std::size_t k = 0; k < galleryPaired.size(); ++k) {
    gm[pairs[k].galleryIndex].x = galleryPaired[k].x;
    gm[pairs[k].galleryIndex].y = galleryPaired[k].y;
  }
  Bytes sample0 = Probe(h, s0, 3, 7, false);
  for (int g = 0; g < 180; ++g)
    for (int t = 0; t < 4; ++t) SetIndex(sample0, t, g, 0xFFFF);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    SetIndex(sample0, 2, pairs[k].ga, static_cast<unsigned>(k));
    SetIndex(sample0, 3, pairs[k].ga, static_cast<unsigned>(k));
  }
  std::vector<Bytes> samples = {sample0};
  for (int s = 1; s < 11; ++s) samples.push_back(Probe(h, other, 3, 7));
  return {Concat(samples), Gallery(h, gm)};
}

std::vector<Mnt> Unrelated(int P) { return std::vector<Mnt>(P, Mnt{10, 10, 60, Filled(0x00)}); }

// Four pairs of weight 7 in bin 36 with P = G = 21 score exactly 600; two of
// weight 11 with P = 17, G = 59 (step 4) score 599.93.
TEST(Screen, ThresholdOf600) {
  ExposedMatcher m;
  {
    std::vector<ScreenPair> pairs;
    for (int k = 0; k < 4; ++k) pairs.push_back({k, 72 + k, k, 4, 0});
    const Screened f = ScreenedFixture(pairs, 21, 21, Unrelated(21));
    int bin = -1;
    EXPECT_EQ(m.ScreenTemplates(f.probe.data(), f.gallery.data(), &bin, 250), 600.0f);
    EXPECT_EQ(bin, 36);
  }
  {
    const std::vector<ScreenPair> pairs = {{0, 72, 0, 4, 1}, {4, 73, 1, 4, 1}};
    const Screened f = ScreenedFixture(pairs, 17, 59, Unrelated(17));
    int bin = -1;
    const float s = m.ScreenTemplates(f.probe.data(), f.gallery.data(), &bin, 250);
    EXPECT_LT(s, 600.0f);
    EXPECT_GT(s, 599.9f);
    EXPECT_EQ(bin, 36);
  }
}

// Sample 7 (bin 36, -36 degrees) holds the gallery's paired minutiae at their
// places; sample 0 has no first-table candidates. So the final score shows
// which sample was matched.
TEST(Screen, ThresholdDecidesSample) {
  ExposedMatcher m;
  struct Case {
    std::vector<ScreenPair> pairs;
    int P, G;
    int sample;
  } cases[] = {
      {{{0, 72, 0, 4, 0}, {1, 73, 1, 4, 0}, {2, 74, 2, 4, 0}, {3, 75, 3, 4, 0}}, 21, 21, 7},
      {{{0, 72, 0, 4, 1}, {4, 73, 1, 4, 1}}, 17, 59, 0},
  };
  for (const Case& c : cases) {
    std::vector<Mnt> sample7 = Unrelated(c.P);
    std::vector<Mnt> placed;
    for (std::size_t k = 0; k < c.pairs.size(); ++k) {
      sample7[k] = Mnt{100 + 7 * static_cast<int>(k), 100, c.pairs[k].ga, Filled(0x00)};
      placed.push_back(sample7[k]);
    }
    Screened f = ScreenedFixture(c.pairs, c.P, c.G, Unrelated(c.P), placed);
    // Put the placed minutiae into sample 7 only.
    Header h;
    h.flavor = 3;
    h.coreX = h.coreY = 100;
    const Bytes s7 = Probe(h, sample7, 3, 7);
    const int Z = ProbeSampleStride(f.probe.data());
    std::copy(s7.begin(), s7.end(), f.probe.begin() + 7 * Z);
    const float seven = m.MatchTemplatesXMMX(f.probe.data(), f.gallery.data(), 7, 250);
    EXPECT_GT(seven, 0.0f);
    EXPECT_EQ(m.MatchTemplatesXMMX(f.probe.data(), f.gallery.data(), 0, 250), 0.0f);
    EXPECT_EQ(m.Match11SampleR7QX(f.probe.data(), f.gallery.data(), 0, 250), c.sample == 7 ? seven : 0.0f);
  }
}

TEST(Screen, BinSearchOrderAndEmptyHistogram) {
  ExposedMatcher m;
  {
    // Equal smoothed maxima in bins 3 and 39: 39 is examined second and wins.
    const std::vector<ScreenPair> pairs = {{0, 6, 0, 4, 0}, {1, 78, 0, 4, 0}};
    const Screened f = ScreenedFixture(pairs, 4, 4, Unrelated(4));
    int bin = -1;
    m.ScreenTemplates(f.probe.data(), f.gallery.data(), &bin, 250);
    EXPECT_EQ(bin, 39);
  }
  {
    // No pair: bin 0 and a first term of 100.
    const Screened f = ScreenedFixture({}, 6, 10, Unrelated(6));
    int bin = -1;
    EXPECT_EQ(m.ScreenTemplates(f.probe.data(), f.gallery.data(), &bin, 250),
              static_cast<float>(100.0 / std::sqrt(6.0 * 10.0)));
    EXPECT_EQ(bin, 0);
  }
  {
    // Too few minutiae: 0, with the bin written.
    const Screened f = ScreenedFixture({{0, 72, 0, 8, 8}}, 4, 4, Unrelated(4));
    int bin = -1;
    EXPECT_EQ(m.ScreenTemplates(f.probe.data(), f.gallery.data(), &bin, 1), 0.0f);
    EXPECT_EQ(bin, 0);
    bin = -1;
    EXPECT_EQ(m.ScreenTemplates(f.probe.data(), f.gallery.data(), &bin, -1), 0.0f);
    EXPECT_EQ(bin, 0);
  }
}

// G = 22 scans every gallery minutia, G = 23 every second one: a pair on
// gallery minutia 1 counts only in the first.
TEST(Screen, GalleryStep) {
  ExposedMatcher m;
  for (int G : {22, 23}) {
    const Screened f = ScreenedFixture({{1, 72, 0, 8, 8}}, 5, G, Unrelated(5));
    int bin = -1;
    const float s = m.ScreenTemplates(f.probe.data(), f.gallery.data(), &bin, 250);
    if (G == 22) {
      EXPECT_EQ(bin, 36);
      EXPECT_GT(s, static_cast<float>(100.0 / std::sqrt(5.0 * 22)));
    } else {
      EXPECT_EQ(bin, 0);
      EXPECT_EQ(s, static_cast<float>(100.0 / std::sqrt(5.0 * 23 / 2)));
    }
  }
}

// Angles of 80 or more never index outside the histogram.
TEST(Screen, AnglesAbove79StayInHistogram) {
  ExposedMatcher m;
  struct Case {
    int ga, pa, bin;
  } cases[] = {{127, 0, 23}, {0, 127, 16}, {80, 0, 0}, {100, 20, 0}};
  for (const Case& c : cases) {
    const Screened f = ScreenedFixture({{0, c.ga, c.pa, 8, 8}}, 4, 4, Unrelated(4));
    int bin = -1;
    m.ScreenTemplates(f.probe.data(), f.gallery.data(), &bin, 250);
    EXPECT_EQ(bin, c.bin) << c.ga << " " << c.pa;
    EXPECT_EQ(r7qref::Screen(f.probe.data(), f.gallery.data(), &bin, 250),
              m.ScreenTemplates(f.probe.data(), f.gallery.data(), &bin, 250));
  }
}

TEST(Screen, SelectByRotOffsetSkipsScreening) {
  std::mt19937 rng(9);
  const Finger f = MakeFinger(rng, 25);
  ExposedMatcher m;
  m.m_bSelectByRotOffset = true;
  // Probe offset 13 (26 degrees, step 2); the gallery pairs only through
  // sample 2 at its place.
  const Bytes probe = ProbeOf(3, f, 13);
  const Bytes gallery = GalleryOf(3, f);
  EXPECT_EQ(m.Match11SampleR7QX(probe.data(), gallery.data(), 0, 250),
            m.MatchTemplatesXMMX(probe.data(), gallery.data(), 2, 250));
  EXPECT_NE(m.MatchTemplatesXMMX(probe.data(), gallery.data(), 2, 250),
            m.MatchTemplatesXMMX(probe.data(), gallery.data(), 0, 250));
  m.m_bSelectByRotOffset = false;
  EXPECT_EQ(m.Match11SampleR7QX(probe.data(), gallery.data(), 0, 250),
            m.MatchTemplatesXMMX(probe.data(), gallery.data(), 0, 250));
}

TEST(Screen, SampleIndexClampedToProbe) {
  std::mt19937 rng(10);
  const Finger f = MakeFinger(rng, 25);
  const Bytes probe = ProbeOf(3, f), gallery = GalleryOf(3, f);
  ExposedMatcher m;
  EXPECT_EQ(m.MatchTemplatesXMMX(probe.data(), gallery.data(), -3, 250),
            m.MatchTemplatesXMMX(probe.data(), gallery.data(), 0, 250));
  EXPECT_EQ(m.MatchTemplatesXMMX(probe.data(), gallery.data(), 39, 250),
            m.MatchTemplatesXMMX(probe.data(), gallery.data(), 10, 250));
  EXPECT_GT(m.MatchTemplatesXMMX(probe.data(), gallery.data(), 0, 250), 0.0f);
}

}  // namespace
}  // namespace r7qmatch
