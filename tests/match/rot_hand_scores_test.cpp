// Rotation scores of a five-minutia print worked out by hand, so that the
// score formulas are pinned independently of the plain forms the fast code is
// compared with.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "match/match360.h"
#include "match/palm360.h"
#include "match/palm_grid.h"
#include "support/fixtures.h"

using namespace R7Q_6_6;

namespace {

// Probe minutiae (quarter scale, core at 256, 256 on both sides), one
// direction code apart by 20 so that each gallery minutia's candidates
// (tolerance 4) are its own probe minutia only:
//   0 (200, 200)  1 (300, 200)  2 (250, 300)  3 (200, 300)  4 (260, 250)
// Minutiae 0..3 carry the same block on both sides (vote 67); minutia 4 has
// blocks that agree in no byte, so it is a candidate without a vote. The
// gallery is the probe with minutia 3 moved right by `shift`. The window is
// a = 0 and the offsets are equal, so sample 0 alone is scored.
struct Pair {
  r7qtest::Print probe, gallery;
};

Pair FivePoints(int shift) {
  Pair p;
  const int xy[5][2] = {{200, 200}, {300, 200}, {250, 300}, {200, 300}, {260, 250}};
  for (int i = 0; i < 5; ++i) {
    r7qtest::QuarterPoint q;
    q.x = xy[i][0];
    q.y = xy[i][1];
    q.angle = 20 * i - (i == 4 ? 10 : 0);  // 0, 20, 40, 60, 70
    q.nbr.fill(static_cast<unsigned char>(i + 1));
    p.probe.points.push_back(q);
    if (i == 3) q.x += shift;
    if (i == 4) q.nbr.fill(0x06);  // 0x05 ^ 0x06 = 0x03: no byte agrees
    p.gallery.points.push_back(q);
  }
  return p;
}

// Common to all three matchers, with the gallery minutia 3 one cell left of
// the others' cell (translation 64 - 5 on the 5-unit grid, 504 - 3 on the
// 4-unit palm grid), gallery minutiae voting in order 0..4:
//   votes 67, 68, 68 (the peak cell's extra point), then 67 in the next cell;
//   K = 203, sum9 = 270, M = 67, V = T = 4, m = min(5, 5) = 5.
// Pair scores (15 - diff)^2 + (18 - |delta|)^2 + (v1 + v2)^2 of the four
// mated minutiae, directions by the Manhattan rule:
//   (0,1) 225 + 324 + 135^2 = 18774   (0,2) 18774   (1,2) 225 + 324 + 136^2 = 19045
//   shift 5: (0,3) diff 5, -90 vs -95: 100 + 169 + 134^2 = 18225
//            (1,3) diff 5, -45 vs -46: 100 + 289 + 135^2 = 18614
//            (2,3) diff 5, 0 vs 0:     100 + 324 + 135^2 = 18649
//            Q = 112081, mate-pair value 4Q / 5 + 2 * 6 = 89664 + 12 = 89676
//   shift 3: (0,3) diff 3, -90 vs -93: 144 + 225 + 134^2 = 18325
//            (1,3) and (2,3) diff 3, delta 0: 144 + 324 + 135^2 = 18693
//            Q = 112304, mate-pair value 449216 / 5 + 12 = 89843 + 12 = 89855
// The mate-pair value from the gallery side is the same (the same pairs with
// the direction differences negated).
TEST(HandWorkedRotationScores, FivePointPrint) {
  {
    // 3 * (128 * (67 + 2 * (270 + 203)) / 5 + 89676 + 4 * 4 + 8 * 4)
    //   = 3 * (129664 / 5 = 25932, + 89676 + 48) = 346968, halved 173484.
    const Pair p = FivePoints(5);
    const auto probe = r7qtest::Probe40(p.probe, 4, 4);
    const auto gallery = r7qtest::Gallery(p.gallery, 4);
    for (auto policy : {detail::FineBounds::kClampAndPrint, detail::FineBounds::kClampSilently})
      EXPECT_EQ(detail::Match360Score(probe.data(), gallery.data(), 0, 250, policy), 173484);
  }
  {
    // peakTerm = 2 * 67 + 4 * 270 + 4 * 203 = 2026; q = 202600 / 5 = 40520;
    // 10 * 89676 + 3 * 89676 + 9 * 40520 = 1530468, halved 765234.
    const Pair p = FivePoints(5);
    const auto probe = r7qtest::Probe40(p.probe, 9, 4);
    const auto gallery = r7qtest::Gallery(p.gallery, 9);
    R7QMatcherData data;
    std::memset(&data, 0, sizeof data);
    EXPECT_EQ(detail::LatentScore(probe.data(), gallery.data(), 0, 250, &data), 765234);
    EXPECT_EQ(data.nPeakScore, 2026);
    EXPECT_EQ(data.nMinutiaBasis, 5);
    // The peak cell (12, 12) holds 203, its left neighbour 67.
    EXPECT_EQ(data.anVoteGrid[12 * 31 + 12], 203);
    EXPECT_EQ(data.anVoteGrid[12 * 31 + 11], 67);
    const unsigned short mates[6] = {0, 1, 2, 3, 0xFFFF, 0xFFFF};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(data.ausMateIndex[i], mates[i]) << i;
  }
  {
    // 7 * (200 * 1013 / 5 = 40520) + 3 * (89855 + 89855) = 822770, halved
    // 411385, for the gallery in either layout.
    const Pair p = FivePoints(3);
    const auto probe = r7qtest::Probe40(p.probe, 10, 4);
    void* grid = detail::AllocatePalmGrid();
    ASSERT_NE(grid, nullptr);
    for (const auto& gallery : {r7qtest::Gallery(p.gallery, 10), r7qtest::IndexedGallery(p.gallery, 10, 4)}) {
      EXPECT_EQ(
          detail::PalmScore(probe.data(), gallery.data(), 0, nullptr, static_cast<std::uint32_t*>(grid)),
          411385);
    }
    detail::ReleasePalmGrid(grid);
  }
}

}  // namespace
