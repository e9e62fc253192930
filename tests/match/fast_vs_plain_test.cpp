// The fast matchers against the plain forms: converted templates of many
// fingers, every stage and gallery cap; and corrupted or random templates,
// which must give the same numbers and (under the sanitizers) never read
// outside the template of the size its header declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "match/converted.h"
#include "match/exposed_matcher.h"
#include "reference/fixed.h"
#include "match/straight_pass.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6;

CR7QConverter& Converter() {
  static std::unique_ptr<CR7QConverter> c(new CR7QConverter);
  return *c;
}

int SamplesOf(int flavor) { return flavor == 2 ? 7 : (flavor == 3 || flavor >= 6) ? 11 : 1; }

// Every stage of the flavor on one pair, fast against plain.
void ExpectStagesEqual(ExposedMatcher& m, int flavor, const unsigned char* probe,
                       const unsigned char* gallery, short cap, const char* what) {
  SCOPED_TRACE(what);
  SCOPED_TRACE(flavor);
  SCOPED_TRACE(cap);
  float score = -1;
  ASSERT_EQ(
      m.MatchTemplates(probe, gallery, static_cast<R7Q_FLAVOR>(flavor), score, -1, cap, nullptr, nullptr), 0);
  EXPECT_EQ(score, r7qref::MatchFlavor(flavor, probe, gallery, cap));
  const int Z = r7qref::StrideOf(probe);
  for (int s = 0; s < SamplesOf(flavor); ++s) {
    const unsigned char* sample = probe + static_cast<long>(s) * Z;
    if (!r7qref::Fits(sample, Z)) continue;
    for (bool twoPass : {true, false}) {
      EXPECT_EQ(m.MatchStraight(sample, gallery, 0, twoPass, cap),
                static_cast<float>(r7qref::Straight(sample, gallery, twoPass, cap, false)));
      EXPECT_EQ(m.MatchStraightMMX(sample, gallery, 0, twoPass, cap),
                static_cast<float>(r7qref::Straight(sample, gallery, twoPass, cap, true)));
    }
    EXPECT_EQ(m.MatchTemplatesMMXWithStride(sample, gallery, 2, cap),
              static_cast<float>(r7qref::Straight(sample, gallery, true, cap, true, true, 2)));
    EXPECT_EQ(m.MatchTemplatesMMXPlusPairs(sample, gallery, cap),
              static_cast<float>(r7qref::PlusPairs(sample, gallery, cap)));
  }
  if (SamplesOf(flavor) == 11) {
    int bin = -1, refBin = -2;
    EXPECT_EQ(m.ScreenTemplates(probe, gallery, &bin, cap), r7qref::Screen(probe, gallery, &refBin, cap));
    EXPECT_EQ(bin, refBin);
    for (int k = 0; k < 11; ++k) {
      EXPECT_EQ(m.MatchTemplatesXMMX(probe, gallery, k, cap), r7qref::XMMX(probe, gallery, k, cap));
    }
    m.m_bSelectByRotOffset = true;
    EXPECT_EQ(m.Match11SampleR7QX(probe, gallery, 0, cap), r7qref::Match11(probe, gallery, cap, true));
    m.m_bSelectByRotOffset = false;
  }
  if (SamplesOf(flavor) == 7) {
    EXPECT_EQ(m.Match7SampleMMX(probe, gallery, 0, cap), r7qref::Match7(probe, gallery, cap));
  }
}

TEST(FastVsPlain, ConvertedTemplates) {
  ExposedMatcher m;
  for (int flavor : {0, 1, 2, 3, 6, 7, 8}) {
    for (std::uint64_t seed = 20; seed < 26; ++seed) {
      for (bool same : {true, false}) {
        const double rot = flavor == 0 || flavor == 1 ? 3.0 : static_cast<double>((seed % 5) * 9) - 18.0;
        const ImpressionPair p = MakeImpressionPair(Converter(), flavor, seed, same, rot, seed % 2 ? 40 : 80);
        ASSERT_FALSE(p.probe.empty());
        ASSERT_FALSE(p.gallery.empty());
        for (short cap : {250, 20, 5, 2, 1, 0, -1})
          ExpectStagesEqual(m, flavor, p.probe.data(), p.gallery.data(), cap, same ? "same" : "different");
      }
    }
  }
}

// The seven screenings of a probe share decoded gallery minutiae and choose
// their two-pass form from the previous sample's first score. Probes whose
// samples are put in random orders give runs of first scores above and at or
// below 300 in every arrangement; each screening, in probe order on one grid
// and gallery table, and the whole match must score as the plain form does.
TEST(FastVsPlain, SevenSamplesInRandomOrders) {
  ExposedMatcher m;
  std::mt19937 rng(7);
  bool above = false, atOrBelow = false;
  for (std::uint64_t seed = 40; seed < 46; ++seed) {
    const ImpressionPair p =
        MakeImpressionPair(Converter(), 2, seed, true, static_cast<double>(seed % 5) * 9 - 18);
    ASSERT_FALSE(p.probe.empty());
    ASSERT_FALSE(p.gallery.empty());
    const std::size_t Z = static_cast<std::size_t>(r7qref::StrideOf(p.probe.data()));
    ASSERT_EQ(p.probe.size(), 7 * Z);
    for (int round = 0; round < 12; ++round) {
      int order[7] = {0, 1, 2, 3, 4, 5, 6};
      std::shuffle(order, order + 7, rng);
      std::vector<unsigned char> probe(p.probe.size());
      for (std::size_t s = 0; s < 7; ++s)
        std::copy(p.probe.begin() + static_cast<long>(order[s] * Z),
                  p.probe.begin() + static_cast<long>((order[s] + 1) * Z),
                  probe.begin() + static_cast<long>(s * Z));
      for (short cap : {250, 21, 3}) {
        SCOPED_TRACE(cap);
        detail::Grid41 grid;
        grid.Clear();
        detail::StridedGallery table;
        for (std::size_t s = 0; s < 7; ++s) {
          const unsigned char* sample = probe.data() + s * Z;
          const int two = r7qref::Straight(sample, p.gallery.data(), true, cap, true, true, 2);
          EXPECT_EQ(detail::StridedScreeningScore(sample, p.gallery.data(), 2, cap, grid, &table), two);
          // A two-pass score above 300 comes from a first score above 300;
          // one that differs from the relaxed pass alone, from a first score
          // at or below 300.
          above |= two > 300;
          atOrBelow |= two != r7qref::Straight(sample, p.gallery.data(), false, cap, true, true, 2);
        }
        EXPECT_EQ(m.Match7SampleMMX(probe.data(), p.gallery.data(), 0, cap),
                  r7qref::Match7(probe.data(), p.gallery.data(), cap));
      }
    }
  }
  EXPECT_TRUE(above);
  EXPECT_TRUE(atOrBelow);
}

// Random bytes everywhere, with the header counts and paddings that fix the
// template's size chosen first and the buffer made exactly that large.
struct RandomTemplates {
  std::vector<unsigned char> probe, gallery;
};

RandomTemplates RandomPair(std::mt19937& rng, int flavor) {
  std::uniform_int_distribution<int> byte(0, 255), count(0, 120), small(0, 12);
  RandomTemplates t;
  const int ng = rng() % 4 == 0 ? small(rng) : count(rng), eg = rng() % 2 ? byte(rng) : (-4 * ng) & 15;
  t.gallery.resize(static_cast<std::size_t>(12 * (ng + 2) + eg));
  for (auto& b : t.gallery) b = static_cast<unsigned char>(byte(rng));
  t.gallery[0] = static_cast<unsigned char>(flavor << 4);
  t.gallery[2] = static_cast<unsigned char>(ng);
  t.gallery[3] = static_cast<unsigned char>(ng >> 8);
  t.gallery[15] = static_cast<unsigned char>(eg);

  const int np = rng() % 4 == 0 ? small(rng) : count(rng), ep = rng() % 2 ? byte(rng) : (-4 * np) & 15;
  const int Z = 12 * (np + 122) + ep;
  const int samples = SamplesOf(flavor);
  t.probe.resize(static_cast<std::size_t>(Z) * samples);
  for (auto& b : t.probe) b = static_cast<unsigned char>(byte(rng));
  for (int s = 0; s < samples; ++s) {
    unsigned char* h = &t.probe[static_cast<std::size_t>(s) * Z];
    // Half of the samples describe themselves like sample 0; the others keep
    // random counts and paddings.
    if (s == 0 || rng() % 2) {
      h[2] = static_cast<unsigned char>(np);
      h[3] = static_cast<unsigned char>(np >> 8);
      h[15] = static_cast<unsigned char>(ep);
    }
    // Index entries mostly small, so that scans happen; some wild.
    for (int k = 0; k < 720; ++k) {
      const int v =
          rng() % 8 == 0 ? byte(rng) | (byte(rng) << 8) : (np ? static_cast<int>(rng() % (np + 3)) : 0);
      h[16 + 2 * k] = static_cast<unsigned char>(v);
      h[17 + 2 * k] = static_cast<unsigned char>(v >> 8);
    }
    // Neighbour blocks drawn from few values, so that they agree often.
    const int n = h[2] | (h[3] << 8);
    if (12 * (n + 122) + h[15] <= Z)
      for (int k = 1456 + 4 * n + h[15]; k < 1456 + 12 * n + h[15]; ++k)
        h[k] = static_cast<unsigned char>(rng() % 3);
  }
  t.probe[0] = static_cast<unsigned char>((flavor << 4) | 0x08);
  for (int k = 16 + 4 * ng + eg; k < 16 + 12 * ng + eg; ++k)
    t.gallery[k] = static_cast<unsigned char>(rng() % 3);
  return t;
}

TEST(FastVsPlain, RandomTemplatesStayInside) {
  ExposedMatcher m;
  std::mt19937 rng(1234);
  int scored = 0;
  for (int round = 0; round < 30; ++round) {
    for (int flavor : {0, 1, 2, 3, 6, 7, 8}) {
      const RandomTemplates t = RandomPair(rng, flavor);
      ExpectStagesEqual(m, flavor, t.probe.data(), t.gallery.data(), 250, "random");
      ExpectStagesEqual(m, flavor, t.probe.data(), t.gallery.data(), 7, "random");
      float score = 0;
      m.MatchTemplates(t.probe.data(), t.gallery.data(), static_cast<R7Q_FLAVOR>(flavor), score, 0, 250,
                       nullptr, nullptr);
      scored += score > 0;
    }
  }
  // The random blocks agree often enough that most pairs score: the scans,
  // grids and peaks were exercised, not only the early exits.
  EXPECT_GT(scored, 100);
}

// Converted templates with random bytes overwritten anywhere except the
// fields that fix their size (count and padding of sample 0 and of the
// gallery).
TEST(FastVsPlain, CorruptedConvertedTemplates) {
  ExposedMatcher m;
  std::mt19937 rng(99);
  for (int flavor : {0, 1, 2, 3, 6, 7, 8}) {
    const ImpressionPair clean = MakeImpressionPair(Converter(), flavor, 31, true, 0);
    ASSERT_FALSE(clean.probe.empty());
    for (int round = 0; round < 40; ++round) {
      ImpressionPair p = clean;
      const int hits = 1 + static_cast<int>(rng() % 64);
      for (int h = 0; h < hits; ++h) {
        std::vector<unsigned char>& t = rng() % 2 ? p.probe : p.gallery;
        const std::size_t k = rng() % t.size();
        if (k == 2 || k == 3 || k == 15) continue;
        t[k] = static_cast<unsigned char>(rng());
      }
      p.probe[0] |= 0x08;
      p.gallery[0] &= static_cast<unsigned char>(~0x08);
      ExpectStagesEqual(m, flavor, p.probe.data(), p.gallery.data(), 250, "corrupted");
    }
  }
}

// Probes of thousands of minutiae against a gallery of 200: every probe
// minutia lies next to its gallery minutia (i % 200) with a block that agrees
// with that minutia's in two or three bytes (the blocks of two gallery
// minutiae agree in one byte at most), so the scans over all probe minutiae
// give nearly each of the first 2550 a weak best pair at the peak, and a run
// of exact blocks (weight 66) just below 2550 ends every scan there. The pair
// stage then bins nearly three million couples of about 2400 selected pairs,
// with weights at both ends; each template is exactly the size its header
// declares.
TEST(FastVsPlain, SelectionsOfThousandsOfPairs) {
  ExposedMatcher m;
  std::mt19937 rng(77);
  const int G = 200;
  // Byte k of the block of gallery minutia j: (j / 61 + k * (j % 61)) mod 61
  // in the bits the agreement compares (0..4 and 7); two such lines meet at
  // one k at most.
  auto code = [](int j, int k) {
    const int v = (j / 61 + k * (j % 61)) % 61;
    return static_cast<unsigned char>((v & 31) | ((v >> 5) << 7));
  };
  std::vector<int> gx(G), gy(G);
  std::vector<unsigned char> gallery(static_cast<std::size_t>(12 * (G + 2)), 0);
  gallery[2] = static_cast<unsigned char>(G);
  for (int j = 0; j < G; ++j) {
    gx[j] = 20 + static_cast<int>(rng() % 980);
    gy[j] = 20 + static_cast<int>(rng() % 980);
    unsigned char* r = &gallery[16 + 4 * j];
    r[0] = static_cast<unsigned char>(gx[j] >> 2);
    r[1] = static_cast<unsigned char>(gy[j] >> 2);
    r[2] = static_cast<unsigned char>(((gx[j] & 3) << 2) | ((gy[j] & 3) << 6));
    r[3] = static_cast<unsigned char>(rng() % 128);
    for (int k = 0; k < 8; ++k) gallery[16 + 4 * G + 8 * j + k] = code(j, k);
  }
  for (const auto& c : {std::pair<int, int>{2, 2560}, std::pair<int, int>{7, 2600}}) {
    const int flavor = c.first, P = c.second;
    const int Z = 12 * (P + 122);
    const int samples = SamplesOf(flavor);
    std::vector<unsigned char> probe(static_cast<std::size_t>(Z) * samples, 0);
    for (int s = 0; s < samples; ++s) {
      unsigned char* h = &probe[static_cast<std::size_t>(s) * Z];
      h[2] = static_cast<unsigned char>(P);
      h[3] = static_cast<unsigned char>(P >> 8);
      // Every scan runs from minutia 0 over all of them.
      for (int k = 0; k < 180; ++k) detail::WriteU16(h + detail::kIndexTableB1 + 2 * k, 0xFFFF);
      for (int i = 0; i < P; ++i) {
        const int x = std::min(1023, std::max(0, gx[i % G] + static_cast<int>(rng() % 7) - 3));
        const int y = std::min(1023, std::max(0, gy[i % G] + static_cast<int>(rng() % 7) - 3));
        unsigned char* r = h + 1456 + 4 * i;
        r[0] = static_cast<unsigned char>(x >> 2);
        r[1] = static_cast<unsigned char>(y >> 2);
        r[2] = static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6));
        r[3] = static_cast<unsigned char>(rng() % 128);
        unsigned char* b = h + 1456 + 4 * P + 8 * i;
        const bool exact = i >= 2550 - G && i < 2550;
        const int agree = 2 + static_cast<int>(rng() % 2);
        for (int k = 0; k < 8; ++k)
          b[k] = static_cast<unsigned char>(code(i % G, k) ^ (exact ? 0 : k < agree ? 0x20 : 0x41));
      }
    }
    probe[0] = static_cast<unsigned char>((flavor << 4) | 0x08);
    gallery[0] = static_cast<unsigned char>(flavor << 4);
    const std::vector<unsigned char> p(probe), g(gallery);  // exactly their sizes
    ExpectStagesEqual(m, flavor, p.data(), g.data(), 250, "thousands");
    EXPECT_GT(m.MatchTemplatesMMXPlusPairs(p.data(), g.data(), 250), 0.0f);
  }
}

}  // namespace
}  // namespace r7qmatch
