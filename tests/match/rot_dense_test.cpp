// The fast full-rotation and latent matchers against the plain forms on
// dense random templates: neighbour blocks drawn from a few codes, so most
// candidates vote and many votes are strong, and index tables whose ranges
// are wide, wrap past the last minutia, name no minutia or run over all of
// them. Counts up to 255 make scans of more than 64 candidates and runs of
// candidates longer than the matchers gather at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "format/sample.h"
#include "match/match360.h"
#include "reference/rot.h"
#include "support/fixtures.h"

using namespace R7Q_6_6;

namespace {

// Blocks drawn from four codes, each byte sometimes changed in bits 5 and 6
// (still agreeing) or in bit 0 (not agreeing).
void DenseBlock(unsigned char* b, std::mt19937& rng) {
  static const unsigned char kCodes[4][8] = {{0x11, 0x22, 0x03, 0x14, 0x05, 0x16, 0x07, 0x18},
                                             {0x11, 0x22, 0x03, 0x14, 0x8A, 0x8B, 0x8C, 0x8D},
                                             {0x91, 0x02, 0x13, 0x04, 0x05, 0x16, 0x07, 0x18},
                                             {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
  const unsigned char* code = kCodes[rng() % 4];
  for (int k = 0; k < 8; ++k) {
    const unsigned r = rng() % 8;
    b[k] = static_cast<unsigned char>(code[k] ^ (r == 0 ? 0x20 : r == 1 ? 0x40 : r == 2 ? 0x01 : 0));
  }
}

TEST(DenseRandomTemplates, FastFormsEqualPlainForms) {
  struct Case {
    int nProbe, nGallery, span, a, b;
  };
  const Case cases[] = {
      {2, 2, 2, 180, 250},   {9, 40, 9, 180, 250},   {40, 40, 12, 180, 250},  {40, 40, 40, 45, 250},
      {64, 30, 64, -1, 250}, {100, 90, 70, 180, 60}, {255, 255, 200, 9, 250}, {255, 120, 255, 0, 250},
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message()
                   << c.nProbe << "/" << c.nGallery << " span " << c.span << " seed " << seed);
      std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(c.nProbe));
      r7qtest::Print finger = r7qtest::RandomPrint(seed, c.nProbe, 60);
      finger.rotUncertainty = 5;
      r7qtest::Print gal = r7qtest::Impression(finger, 27.0 * seed, 2, -3, seed + 40, 1, 1.0);
      gal.points.resize(std::min<size_t>(gal.points.size(), static_cast<size_t>(c.nGallery)));
      while (static_cast<int>(gal.points.size()) < c.nGallery)
        gal.points.push_back(r7qtest::RandomPrint(seed + 99, 1, 60).points[0]);
      gal.rotUncertainty = 5;
      for (int flavor : {4, 9}) {
        auto probe = r7qtest::Probe40(finger, flavor, 4);
        auto gallery = r7qtest::Gallery(gal, flavor);
        const int n = detail::ReadU16(&probe[2]), e = probe[15];
        const size_t stride = probe.size() / 40;
        for (int s = 0; s < 40; ++s) {
          unsigned char* sample = probe.data() + s * stride;
          r7qtest::DenseIndexTables(sample, n, c.span, rng);
          for (int i = 0; i < n; ++i) DenseBlock(sample + detail::kProbeBase + 4 * n + e + 8 * i, rng);
        }
        const int gn = detail::ReadU16(&gallery[2]), ge = gallery[15];
        for (int j = 0; j < gn; ++j)
          DenseBlock(gallery.data() + detail::kGalleryBase + 4 * gn + ge + 8 * j, rng);
        if (flavor == 4) {
          const int fast = detail::Match360Score(probe.data(), gallery.data(), c.a, c.b,
                                                 detail::FineBounds::kClampSilently);
          EXPECT_EQ(fast, r7qref::Match360(probe.data(), gallery.data(), c.a, c.b, false));
          EXPECT_GT(fast, 0);
        } else {
          auto fast = std::make_unique<R7QMatcherData>(), plain = std::make_unique<R7QMatcherData>();
          std::memset(fast.get(), 0x5C, sizeof(R7QMatcherData));
          std::memset(plain.get(), 0x5C, sizeof(R7QMatcherData));
          const int score = detail::LatentScore(probe.data(), gallery.data(), c.a, c.b, fast.get());
          EXPECT_EQ(score, r7qref::Latent360(probe.data(), gallery.data(), c.a, c.b, plain.get()));
          EXPECT_EQ(std::memcmp(fast.get(), plain.get(), sizeof(R7QMatcherData)), 0);
          EXPECT_GT(score, 0);
        }
      }
    }
  }
}

}  // namespace
