#include "match/palm360.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "match/palm_grid.h"
#include "match/stack_use.h"
#include "reference/rot.h"
#include "support/fixtures.h"

using namespace R7Q_6_6;

namespace {

// The palm grid block, as the matcher object holds it.
struct Grid {
  // Owned by this object and released in the destructor. A copy would release the same block
  // twice, so a test keeps one Grid and passes on only cells().
  void* p = detail::AllocatePalmGrid();
  ~Grid() { detail::ReleasePalmGrid(p); }
  std::uint32_t* cells() { return static_cast<std::uint32_t*>(p); }
};

r7qtest::Print Palm(std::uint32_t seed, int n) {
  // A large print: positions up to +-400 quarter units around (512, 512).
  r7qtest::Print p = r7qtest::RandomPrint(seed, n, 400, 512, 512);
  p.imageWidth = 1000;
  p.imageHeight = 1000;
  return p;
}

TEST(RegionBound, Rounding) {
  // The bound is percent * size / 100 rounded to nearest with halves going up: 25 percent of 333
  // is 83.25 and gives 83, 15 percent of 10 is 1.5 and gives 2, 4 percent of 10 is 0.4 and gives
  // 0.
  const struct {
    int percent, size, bound;
  } cases[] = {
      {10, 500, 50}, {90, 500, 450},  {25, 333, 83}, {15, 10, 2},
      {0, 500, 0},   {100, 500, 500}, {5, 10, 1},    {4, 10, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::RegionBound(c.percent, c.size), c.bound) << c.percent << " " << c.size;
}

TEST(PalmScore, EqualsPlainFormInBothGalleryLayouts) {
  Grid grid;
  ASSERT_NE(grid.p, nullptr);
  const _tagR7QRegionOfInterest regionNone{0, 10, 10, 90, 90};
  const _tagR7QRegionOfInterest regionHalf{1, 0, 0, 50, 100};
  const _tagR7QRegionOfInterest regionCrossed{1, 60, 0, 40, 100};
  const struct {
    const char* what;
    double degrees;
    int a;
    const _tagR7QRegionOfInterest* region;
  } rows[] = {
      {"full window", 63, 180, nullptr},   {"a = 0 scores r0 only", 0, 0, nullptr},
      {"uncertainties", -27, -1, nullptr}, {"disabled region", 63, 180, &regionNone},
      {"left half", 63, 180, &regionHalf}, {"crossed edges exclude everything", 63, 180, &regionCrossed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    r7qtest::Print palm = Palm(2, 300);
    palm.rotUncertainty = 20;
    const r7qtest::Print same = r7qtest::Impression(palm, -row.degrees, 5, -3, 8);
    const r7qtest::Print other = Palm(77, 280);
    const auto probe = r7qtest::Probe40(palm, 10, 3);
    for (const r7qtest::Print* g : {&same, &other}) {
      for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "gallery in the probe layout" : "gallery layout");
        const auto gallery = indexed ? r7qtest::IndexedGallery(*g, 10, 3) : r7qtest::Gallery(*g, 10);
        const int s = detail::PalmScore(probe.data(), gallery.data(), row.a, row.region, grid.cells());
        EXPECT_EQ(s, r7qref::Palm360(probe.data(), gallery.data(), row.a, row.region));
        if (row.region == &regionCrossed) {
          EXPECT_EQ(s, 0);
        }
      }
    }
    if (row.region != &regionCrossed) {
      const auto gSame = r7qtest::Gallery(same, 10), gOther = r7qtest::Gallery(other, 10);
      const int genuine = detail::PalmScore(probe.data(), gSame.data(), row.a, row.region, grid.cells());
      const int impostor = detail::PalmScore(probe.data(), gOther.data(), row.a, row.region, grid.cells());
      EXPECT_GT(genuine, 3 * impostor + 100);
    }
  }
}

TEST(PalmScore, GridContentOnEntryDoesNotMatter) {
  Grid grid;
  const r7qtest::Print palm = Palm(4, 200);
  const auto probe = r7qtest::Probe40(palm, 10, 3);
  const auto gallery = r7qtest::Gallery(r7qtest::Impression(palm, 45, 0, 0, 5), 10);
  std::memset(grid.p, 0, detail::kPalmGridBytes);
  const int clean = detail::PalmScore(probe.data(), gallery.data(), 180, nullptr, grid.cells());
  std::memset(grid.p, 0xEE, detail::kPalmGridBytes);
  EXPECT_EQ(detail::PalmScore(probe.data(), gallery.data(), 180, nullptr, grid.cells()), clean);
  // And a second call after the first left its last rotation's votes behind.
  EXPECT_EQ(detail::PalmScore(probe.data(), gallery.data(), 180, nullptr, grid.cells()), clean);
  EXPECT_GT(clean, 0);
}

TEST(PalmScore, RegionKeepsMinutiaeOnItsEdges) {
  Grid grid;
  // Gallery image 500 x 400 (quarter scale); region 10..90 % gives x in
  // 50..450 and y in 40..360. Minutiae on the edges take part, one unit
  // outside they do not.
  r7qtest::Print p;
  p.coreX = 250;
  p.coreY = 200;
  p.imageWidth = 500;
  p.imageHeight = 400;
  const int xs[] = {50, 450, 49, 451, 200, 300, 120, 380};
  const int ys[] = {40, 360, 200, 210, 39, 361, 100, 300};
  for (int i = 0; i < 8; ++i) {
    r7qtest::QuarterPoint q;
    q.x = xs[i];
    q.y = ys[i];
    q.angle = 7 * i;
    for (int k = 0; k < 8; ++k) q.nbr[k] = static_cast<unsigned char>(i * 8 + k);
    p.points.push_back(q);
  }
  // The same gallery with the four outside minutiae unable to vote (every
  // neighbour byte differs in bit 0): what the region must leave.
  r7qtest::Print masked = p;
  for (int i = 2; i < 6; ++i)
    for (auto& c : masked.points[i].nbr) c ^= 0x01;
  const _tagR7QRegionOfInterest region{1, 10, 10, 90, 90};
  const _tagR7QRegionOfInterest narrower{1, 11, 11, 89, 89};
  const _tagR7QRegionOfInterest everything{1, 0, 0, 100, 100};
  const auto probe = r7qtest::Probe40(p, 10, 3);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "gallery in the probe layout" : "gallery layout");
    const auto all = indexed ? r7qtest::IndexedGallery(p, 10, 3) : r7qtest::Gallery(p, 10);
    const auto kept = indexed ? r7qtest::IndexedGallery(masked, 10, 3) : r7qtest::Gallery(masked, 10);
    const int withRegion = detail::PalmScore(probe.data(), all.data(), 0, &region, grid.cells());
    EXPECT_EQ(withRegion, detail::PalmScore(probe.data(), kept.data(), 0, nullptr, grid.cells()));
    EXPECT_EQ(withRegion, r7qref::Palm360(probe.data(), all.data(), 0, &region));
    EXPECT_LT(withRegion, detail::PalmScore(probe.data(), all.data(), 0, nullptr, grid.cells()));
    // One percent further in drops the minutiae on the edges too.
    EXPECT_LT(detail::PalmScore(probe.data(), all.data(), 0, &narrower, grid.cells()), withRegion);
    EXPECT_EQ(detail::PalmScore(probe.data(), all.data(), 0, &everything, grid.cells()),
              detail::PalmScore(probe.data(), all.data(), 0, nullptr, grid.cells()));
  }
  // A zero-width image disables the region.
  r7qtest::Print flat = p;
  flat.imageWidth = 0;
  const auto g = r7qtest::Gallery(flat, 10);
  EXPECT_EQ(detail::PalmScore(probe.data(), g.data(), 0, &region, grid.cells()),
            detail::PalmScore(probe.data(), g.data(), 0, nullptr, grid.cells()));
}

TEST(PalmScore, GalleryTablesWithoutCandidates) {
  Grid grid;
  const r7qtest::Print palm = Palm(6, 120);
  const auto probe = r7qtest::Probe40(palm, 10, 3);
  auto gallery = r7qtest::IndexedGallery(palm, 10, 3);
  EXPECT_GT(detail::PalmScore(probe.data(), gallery.data(), 0, nullptr, grid.cells()), 0);
  for (int g = 0; g < 80; ++g) gallery[16 + 2 * g] = gallery[17 + 2 * g] = 0xFF;
  EXPECT_EQ(detail::PalmScore(probe.data(), gallery.data(), 0, nullptr, grid.cells()), 0);
}

TEST(PalmScore, SelfMatchOfALargePalmDoesNotWrap) {
  // About 900 minutiae matched against themselves: the mate-pair sums pass
  // 2^31 many times over. The score must stay far above a different palm's.
  Grid grid;
  const r7qtest::Print palm = Palm(8, 900);
  const auto probe = r7qtest::Probe40(palm, 10, 3);
  const auto self = r7qtest::Gallery(palm, 10);
  const auto other = r7qtest::Gallery(Palm(9, 900), 10);
  const int s = detail::PalmScore(probe.data(), self.data(), 0, nullptr, grid.cells());
  const int d = detail::PalmScore(probe.data(), other.data(), 0, nullptr, grid.cells());
  EXPECT_EQ(s, r7qref::Palm360(probe.data(), self.data(), 0, nullptr));
  EXPECT_GT(s, 100 * (d + 1));
  EXPECT_GT(s, 1000000);
}

TEST(PalmScore, MinutiaeBeyond2550DoNotTakePart) {
  // A probe of 2560 minutiae and a gallery of 3000 records: changing the
  // minutiae beyond the first 2550 on either side changes nothing.
  Grid grid;
  const r7qtest::Print palm = Palm(10, 2560);
  auto probeA = r7qtest::Probe40(palm, 10, 3);
  auto probeB = probeA;
  const size_t stride = probeA.size() / 40;
  const int e = probeA[15];
  for (int s = 0; s < 40; ++s) {
    unsigned char* base = probeB.data() + s * stride;
    for (int i = 2550; i < 2560; ++i) {
      base[1456 + 4 * i] ^= 0x21;
      base[1456 + 4 * 2560 + e + 8 * i] ^= 0x05;
    }
  }
  r7qtest::Print big = Palm(11, 3000);
  for (int i = 0; i < 2550; ++i) big.points[i] = palm.points[i % 2560];
  auto galleryA = r7qtest::Gallery(big, 10);
  auto galleryB = galleryA;
  const int ge = galleryA[15];
  for (int j = 2550; j < 3000; ++j) {
    galleryB[16 + 4 * j] ^= 0x13;
    galleryB[16 + 4 * 3000 + ge + 8 * j] ^= 0x07;
  }
  const int base = detail::PalmScore(probeA.data(), galleryA.data(), 0, nullptr, grid.cells());
  EXPECT_GT(base, 0);
  EXPECT_EQ(detail::PalmScore(probeB.data(), galleryA.data(), 0, nullptr, grid.cells()), base);
  EXPECT_EQ(detail::PalmScore(probeA.data(), galleryB.data(), 0, nullptr, grid.cells()), base);
}

TEST(PalmScore, TooFewMinutiae) {
  Grid grid;
  const r7qtest::Print one = Palm(1, 1), many = Palm(2, 50);
  const auto p1 = r7qtest::Probe40(one, 10, 3), pm = r7qtest::Probe40(many, 10, 3);
  EXPECT_EQ(detail::PalmScore(p1.data(), r7qtest::Gallery(many, 10).data(), 180, nullptr, grid.cells()), 0);
  EXPECT_EQ(detail::PalmScore(pm.data(), r7qtest::Gallery(one, 10).data(), 180, nullptr, grid.cells()), 0);
}

TEST(PalmScore, SidesAroundTheWordFormLimitEqualThePlainForm) {
  // Each side's mate-pair value takes the words form up to 256 minutiae and
  // the general stage beyond; either side may lie on either side of that.
  Grid grid;
  const struct {
    int nP, nG;
  } sizes[] = {{256, 256}, {257, 256}, {256, 257}, {300, 120}, {120, 300}, {40, 40}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.nP << " against " << size.nG);
    const r7qtest::Print palm = Palm(20 + size.nP, size.nP);
    r7qtest::Print mate = r7qtest::Impression(palm, 27, 4, -2, 9);
    mate.points.resize(static_cast<size_t>(std::min<int>(size.nG, static_cast<int>(mate.points.size()))));
    while (static_cast<int>(mate.points.size()) < size.nG)
      mate.points.push_back(Palm(3, size.nG).points[mate.points.size()]);
    const auto probe = r7qtest::Probe40(palm, 10, 3);
    const auto gallery = r7qtest::Gallery(mate, 10);
    ASSERT_EQ(gallery[2] | (gallery[3] << 8), size.nG);
    const int s = detail::PalmScore(probe.data(), gallery.data(), 180, nullptr, grid.cells());
    EXPECT_EQ(s, r7qref::Palm360(probe.data(), gallery.data(), 180, nullptr));
    EXPECT_GT(s, 10000);
  }
}

TEST(PalmScore, NeedsLittleStack) {
  // The per-minutia arrays live in the matcher's block, so a palm match of
  // 300 against 280 minutiae (the general mate-pair stage on both sides)
  // and one of 40 against 40 (the words form) take well under 64 KB of
  // stack (more under the sanitizers, whose frames are larger).
#if defined(__SANITIZE_ADDRESS__)
  constexpr size_t kLimit = 512 * 1024;
#else
  constexpr size_t kLimit = 64 * 1024;
#endif
  Grid grid;
  for (int n : {300, 40}) {
    SCOPED_TRACE(n);
    const r7qtest::Print palm = Palm(5, n);
    const auto probe = r7qtest::Probe40(palm, 10, 3);
    const auto gallery = r7qtest::Gallery(r7qtest::Impression(palm, 30, 2, 1, 6), 10);
    int score = -1;
    const size_t bytes = StackBytesOf(
        [&] { score = detail::PalmScore(probe.data(), gallery.data(), 180, nullptr, grid.cells()); });
    EXPECT_EQ(score, r7qref::Palm360(probe.data(), gallery.data(), 180, nullptr));
    EXPECT_GT(score, 1000);
    EXPECT_LT(bytes, kLimit);
    std::printf("palm match of %d minutiae: %zu bytes of stack\n", n, bytes);
  }
}

}  // namespace
