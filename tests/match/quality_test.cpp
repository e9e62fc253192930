// The quality score of a set of correspondences.
#include <gtest/gtest.h>

#include "match/exposed_matcher.h"
#include "support/fixtures.h"

namespace r7qmatch {
using namespace r7qtest;  // the fixture builder
namespace {

using R7Q_6_6::R7QXGalleryHeader;
using R7Q_6_6::R7QXProbeHeader;

// Probe and gallery of four minutiae each; flags[i] sets bit 7 of the angle.
struct Sides {
  // Both buffers are owned here, so a Sides must outlive any header pointer taken from it.
  Bytes probe, gallery;
};

// Minutia i has the same position, angle code i and neighbour block on both sides, so for a pair i
// with i only bit 7 of the angle can differ. For i = 2 the angle byte is 0x02 unflagged and 0x82
// flagged.
Sides Flagged(std::array<bool, 4> probeFlags, std::array<bool, 4> galleryFlags) {
  std::vector<Mnt> pm(4), gm(4);
  for (int i = 0; i < 4; ++i) {
    pm[i] = Mnt{10 * i, 10, i | (probeFlags[i] ? 0x80 : 0), Filled(0)};
    gm[i] = Mnt{10 * i, 10, i | (galleryFlags[i] ? 0x80 : 0), Filled(0)};
  }
  return {Probe(Header{}, pm, 3, 7, false), Gallery(Header{}, gm)};
}

// probeMates and weights are indexed by probe minutia, galleryMates by gallery minutia, and -1
// means no mate. A pair is mutual when each side names the other: probeMates[3] = 0 with
// galleryMates[0] = 3.
float Quality(ExposedMatcher& m, const Sides& s, std::array<short, 4> probeMates,
              std::array<short, 4> weights, std::array<short, 4> galleryMates) {
  return m.CalculateQualityScore(reinterpret_cast<const R7QXProbeHeader*>(s.probe.data()), probeMates.data(),
                                 weights.data(), reinterpret_cast<const R7QXGalleryHeader*>(s.gallery.data()),
                                 galleryMates.data(), nullptr);
}

TEST(Quality, Cases) {
  ExposedMatcher m;
  const Sides plain = Flagged({false, false, false, false}, {false, false, false, false});
  const Sides galleryOnly = Flagged({false, false, false, false}, {true, false, false, false});
  const Sides both = Flagged({true, false, false, false}, {true, false, false, false});
  const Sides probeOnly = Flagged({true, false, false, false}, {false, false, false, false});
  // The expected values follow from the matcher's default settings: a pair counts 5 times its
  // weight, 4 times that when mutual, and nothing when both minutiae are flagged. Weight 3 thus
  // gives 15 one-sided and 60 mutual; cross pairing gives (2 + 7) * 20 = 180. A negative sum, (-9
  // + 2) * 20 = -140, comes out as 0. In the last row mates 4, 9 and -7 lie outside the gallery's
  // 0..3, leaving 1 * 20.
  struct Case {
    const char* what;
    const Sides* s;
    std::array<short, 4> pm, w, gm;
    float expected;
  } cases[] = {
      {"no mates", &plain, {-1, -1, -1, -1}, {3, 3, 3, 3}, {-1, -1, -1, -1}, 0},
      {"mutual, unflagged", &plain, {0, -1, -1, -1}, {3, 0, 0, 0}, {0, -1, -1, -1}, 60},
      {"one-sided, gallery mate -1", &plain, {0, -1, -1, -1}, {3, 0, 0, 0}, {-1, -1, -1, -1}, 15},
      {"one-sided, gallery mate elsewhere", &plain, {0, -1, -1, -1}, {3, 0, 0, 0}, {2, -1, -1, -1}, 15},
      {"gallery flagged", &galleryOnly, {0, -1, -1, -1}, {3, 0, 0, 0}, {-1, -1, -1, -1}, 15},
      {"gallery flagged, mutual", &galleryOnly, {0, -1, -1, -1}, {3, 0, 0, 0}, {0, -1, -1, -1}, 60},
      {"probe flagged, mutual", &probeOnly, {0, -1, -1, -1}, {3, 0, 0, 0}, {0, -1, -1, -1}, 60},
      {"both flagged", &both, {0, -1, -1, -1}, {3, 0, 0, 0}, {0, -1, -1, -1}, 0},
      {"cross pairing", &plain, {1, 0, -1, -1}, {2, 7, 0, 0}, {1, 0, -1, -1}, 180},
      {"negative total", &plain, {0, 1, -1, -1}, {-9, 2, 0, 0}, {0, 1, -1, -1}, 0},
      {"negative weight outweighed", &plain, {0, 1, -1, -1}, {-2, 3, 0, 0}, {0, 1, -1, -1}, 20},
      {"mate beyond gallery skipped", &plain, {4, 9, -7, 0}, {5, 5, 5, 1}, {3, -1, -1, -1}, 20},
  };
  // Exact float comparison works because every expected score is a small whole number.
  for (const Case& c : cases) EXPECT_EQ(Quality(m, *c.s, c.pm, c.w, c.gm), c.expected) << c.what;
}

TEST(Quality, ReadsTheSettings) {
  ExposedMatcher m;
  m.m_nQualityWeightBothFlagged = 2;
  m.m_nQualityWeightOneFlagged = 3;
  m.m_nQualityWeightNoneFlagged = 7;
  m.m_nQualityMutualFactor = 10;
  // Probe minutia 1 names gallery minutia 1, which names none back, so the factor 10 is not
  // applied to it. Probe minutia 3 has weight 1 but no mate and adds nothing: 20 + 3 + 70 = 93.
  const Sides s = Flagged({true, true, false, false}, {true, false, false, false});
  // i0-g0 both flagged mutual: 2*10*1; i1-g1 one flagged: 3*1; i2-g2 none, mutual: 7*10*1.
  EXPECT_EQ(Quality(m, s, {0, 1, 2, -1}, {1, 1, 1, 1}, {0, -1, 2, -1}), 93.0f);
}

}  // namespace
}  // namespace r7qmatch
