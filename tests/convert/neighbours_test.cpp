// Direction wrap, bearing code, distance and neighbour selection.
#include "convert/neighbours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "reference/neighbours.h"
#include "match/kernels/kernel_set.h"
#include "match/kernel_sets.h"
#include "support/fixtures.h"

namespace R7Q_6_6 {
namespace {

using detail::NbrLayout;

TEST(VectorDirection, OctantsAndSpecialVectors) {
  struct Case {
    short dx, dy;
    int code;
  } cases[] = {
      {100, -1, 80},  // same bearing as 0, not reduced
      {3, 4, 12},    {-4, -3, 48}, {0, 5, 20},   {-5, 0, 40}, {0, -5, 60}, {0, 0, 81}, {5, 0, 0},
      {7, 7, 10},    {-7, 7, 30},  {-7, -7, 50}, {7, -7, 70}, {1, 20, 19},  // r = 20 - (10 * 1 + 20 / 2) / 20
  };
  for (const Case& c : cases) EXPECT_EQ(detail::VectorDirection(c.dx, c.dy), c.code) << c.dx << "," << c.dy;
}

TEST(WrapDirection, RangeAndCongruence) {
  for (int i = -81; i <= 81; ++i) {
    const int w = detail::WrapDirection(i);
    EXPECT_GE(w, -39);
    EXPECT_LE(w, 40);
    EXPECT_EQ(((w - i) % 80 + 80) % 80, 0) << i;
  }
  EXPECT_EQ(detail::WrapDirection(80), 0);
  EXPECT_EQ(detail::WrapDirection(81), 1);
  EXPECT_EQ(detail::WrapDirection(40), 40);
  EXPECT_EQ(detail::WrapDirection(41), -39);
  EXPECT_EQ(detail::WrapDirection(-40), 40);
}

TEST(PointDistance, RoundsHalfUpInSinglePrecision) {
  EXPECT_EQ(detail::PointDistance(3, 4), 5);
  EXPECT_EQ(detail::PointDistance(0, 0), 0);
  EXPECT_EQ(detail::PointDistance(1, 1), 1);  // 1.414
  EXPECT_EQ(detail::PointDistance(3, 3), 4);  // 4.243
  EXPECT_EQ(detail::PointDistance(5, 5), 7);  // 7.071
  EXPECT_EQ(detail::PointDistance(1, 2), 2);  // 2.236
  EXPECT_EQ(detail::PointDistance(2, 3), 4);  // 3.606
  EXPECT_EQ(detail::PointDistance(4095, 4095), 5791);
}

// Working copy of a hand-built template.
std::vector<unsigned char> WorkingCopy(const r7qtest::T9WDesc& desc, int* size = nullptr) {
  const std::vector<unsigned char> in = r7qtest::BuildT9W(desc);
  std::vector<unsigned char> work(20 + 60 * desc.minutiae.size() + 8, 0xCD);
  int reported = -7;
  detail::CopyT9WToWorkingCopy(in.data(), work.data(), &reported);
  if (size) *size = reported;
  // The same through the scratch room (the converter's path), and the plain
  // selection on the copy.
  std::vector<unsigned char> viaScratch(work.size(), 0xCD);
  std::vector<int> scratch(detail::NeighbourScratchInts(static_cast<int>(desc.minutiae.size())) + 1);
  detail::CopyT9WToWorkingCopy(in.data(), viaScratch.data(), &reported, scratch.data());
  EXPECT_EQ(viaScratch, work);
  std::vector<unsigned char> plain = work;
  if (!desc.minutiae.empty()) r7qref::ReferenceSelectNeighbors(plain.data(), NbrLayout::k8Nbrs16Bit);
  EXPECT_EQ(plain, work);
  return work;
}

const unsigned char* Entry(const std::vector<unsigned char>& work, int i, int s) {
  return &work[20 + 60 * i + 12 + 4 * s];
}
int Index(const std::vector<unsigned char>& work, int i, int s) {
  return work[20 + 60 * i + 44 + 2 * s] | (work[20 + 60 * i + 45 + 2 * s] << 8);
}

TEST(CopyT9WToWorkingCopy, CopiesBaseFieldsAndReportsSize) {
  r7qtest::T9WDesc desc{100, 120, 3, {}, 0xA5};
  for (int k = 0; k < 20; ++k) desc.minutiae.push_back({50 + 9 * k, 60 + 7 * (k % 5), (k * 13) % 80, k});
  std::vector<unsigned char> in = r7qtest::BuildT9W(desc);
  for (int b = 6; b < 18; ++b) in[b] = static_cast<unsigned char>(b * 11);  // reserved bytes
  std::vector<unsigned char> work(20 + 60 * 20, 0);
  int size = 0;
  EXPECT_EQ(detail::CopyT9WToWorkingCopy(in.data(), work.data(), &size), 0);
  EXPECT_EQ(size, 24000);
  for (int b = 0; b < 20; ++b) EXPECT_EQ(work[b], in[b]) << b;
  for (int k = 0; k < 20; ++k)
    for (int b : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10}) EXPECT_EQ(work[20 + 60 * k + b], in[20 + 108 * k + b]);
}

TEST(SelectNeighbors, SingleMinutiaHasOnlyEmptySectors) {
  const auto work = WorkingCopy({0, 0, 0, {{100, 100, 7}}});
  for (int s = 0; s < 8; ++s) {
    for (int b = 0; b < 4; ++b) EXPECT_EQ(Entry(work, 0, s)[b], 0);
    EXPECT_EQ(Index(work, 0, s), 255);
  }
}

TEST(SelectNeighbors, SamePositionGivesDistanceZeroInSectorOfBearingOne) {
  // Bearing 81 wraps to 1: r = w(D - 81) + 5 = w(-81) + 5 = -1 + 5 = 4, sector 0.
  const auto work = WorkingCopy({0, 0, 0, {{100, 100, 0}, {100, 100, 30}}});
  const unsigned char* e = Entry(work, 0, 0);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[1], 15);
  EXPECT_EQ(e[2], 30);
  EXPECT_EQ(e[3], 4);
  EXPECT_EQ(Index(work, 0, 0), 1);
}

TEST(SelectNeighbors, FarNeighbourCappedAt255) {
  // Neighbour 300 to the right of a minutia of direction 0: bearing 0,
  // r = 5, sector 0 position 5.
  const auto work = WorkingCopy({0, 0, 0, {{100, 100, 0}, {400, 100, 10}}});
  const unsigned char* e = Entry(work, 0, 0);
  EXPECT_EQ(e[0], 255);
  EXPECT_EQ(e[2], 10);
  EXPECT_EQ(e[3], 5);
  // Seen from the second minutia (direction 10) the bearing is 40:
  // r = w(10 - 40) + 5 = -25 mod 80 = 55, sector 5 position 5.
  const unsigned char* back = Entry(work, 1, 5);
  EXPECT_EQ(back[0], 255);
  EXPECT_EQ(back[2], 70);
  EXPECT_EQ(back[3], 5);
  EXPECT_EQ(Index(work, 1, 5), 0);
}

TEST(SelectNeighbors, SectorKeepsOnlyFiveCandidates) {
  // Six neighbours at distance 40 in sector 0 of minutia 0, bearings
  // r = 1..6 in index order. Equal distances queue behind each other, and
  // rule (b) lets each later slot with a bearing above P's win, so the fifth
  // wins; the sixth never entered the list.
  const auto work = WorkingCopy({0,
                                 0,
                                 0,
                                 {{200, 200, 0},
                                  {237, 214, 0},
                                  {239, 210, 0},
                                  {240, 206, 0},
                                  {240, 203, 0},
                                  {240, 200, 0},
                                  {240, 197, 0}}});
  EXPECT_EQ(Index(work, 0, 0), 5);
  EXPECT_EQ(Entry(work, 0, 0)[0], 40);
  EXPECT_EQ(Entry(work, 0, 0)[3], 5);
  for (int s = 1; s < 8; ++s) EXPECT_EQ(Index(work, 0, s), 255) << s;
}

TEST(SelectNeighbors, NearlyEqualDistanceInSameSectorWinsByBearing) {
  // Sector 0 holds distance 40 (r = 2) then 41 (r = 5); the 41 replaces the
  // 40 by rule (b). A 39 in sector 3 then is not below 41 - 2 and waits for
  // the second pass.
  const auto work = WorkingCopy({0, 0, 0, {{200, 200, 0}, {239, 210, 0}, {241, 200, 0}, {173, 172, 0}}});
  EXPECT_EQ(Index(work, 0, 0), 2);
  EXPECT_EQ(Entry(work, 0, 0)[0], 41);
  EXPECT_EQ(Entry(work, 0, 0)[3], 5);
  EXPECT_EQ(Index(work, 0, 3), 3);
  EXPECT_EQ(Entry(work, 0, 3)[0], 39);
  EXPECT_EQ(Entry(work, 0, 3)[3], 5);
}

TEST(SelectNeighbors, DistancesNear900) {
  // Two minutiae of direction 0 on a horizontal line. Seen from the left one
  // the other lies in sector 0 (r = 5), seen from the right one in sector 4.
  // Rule (a) needs d < 898; rule (b) lets a sector-0 candidate of 898 or 899
  // win against the bearing 0 that P starts the run with, and so one of 901
  // or 902 (within 2 of P's 900); 900 is no choice, 903 out of reach.
  struct Case {
    int d;
    int leftSector0;  // index in the left minutia's sector 0 (255: none)
    int rightSector4;
  } cases[] = {{897, 1, 0},     {898, 1, 255}, {899, 1, 255}, {900, 255, 255},
               {901, 1, 255},   {902, 1, 255}, {903, 255, 255}};
  for (const Case& c : cases) {
    const auto work = WorkingCopy({0, 0, 0, {{100, 100, 0}, {100 + c.d, 100, 0}}});
    EXPECT_EQ(Index(work, 0, 0), c.leftSector0) << c.d;
    EXPECT_EQ(Index(work, 1, 4), c.rightSector4) << c.d;
    if (c.leftSector0 != 255) {
      EXPECT_EQ(Entry(work, 0, 0)[0], 255) << c.d;
    }
  }
}

TEST(SelectNeighbors, ChoiceKeepsSectorPositionIntoNextMinutia) {
  // Minutia 0 picks one close neighbour (minutia 2) at sector position p.
  // Minutia 1 has a single candidate 899 away in sector 0 at position 5:
  // rule (b) picks it only when P's carried bearing p lies cyclically below 5.
  struct Case {
    int bx, by;    // minutia 2, seen from minutia 0 in sector 1
    int p;         // its sector position
    int expected;  // index in minutia 1's sector 0
  } cases[] = {{110, 93, 2, 3}, {108, 90, 7, 255}};
  for (const Case& c : cases) {
    const auto work =
        WorkingCopy({0, 0, 0, {{100, 100, 0}, {100, 2000, 0}, {c.bx, c.by, 0}, {999, 2000, 0}}});
    ASSERT_EQ(Index(work, 0, 1), 2);
    ASSERT_EQ(Entry(work, 0, 1)[3], c.p);
    EXPECT_EQ(Index(work, 1, 0), c.expected) << c.p;
  }
}

}  // namespace
}  // namespace R7Q_6_6

namespace R7Q_6_6 {
namespace {

// Random templates in each record layout, fast selection against the plain
// one. Small coordinate ranges give many equal and nearly equal distances
// (rules (a) and (b), full sectors); wide ones distances beyond 255, 900 and
// 1000, and out-of-range coordinates and direction bytes.
TEST(SelectNeighbors, PairScratchHandlesWrappingDifferences) {
  // x differences of 32768 narrow to -32768 seen from both minutiae, so the
  // two bearings are not 40 codes apart; distances of 1000 and more (here
  // 32768) never enter a list, but the close pairs around them do.
  r7qtest::T9WDesc desc{
      0, 0, 0, {{-16384, 0, 0}, {16384, 0, 20}, {-16380, 3, 40}, {16380, -2, 60}, {0, 0, 10}}};
  std::vector<unsigned char> in = r7qtest::BuildT9W(desc);
  std::vector<unsigned char> a(20 + 60 * 5), b(a.size()), c(a.size());
  std::vector<int> scratch(detail::NeighbourScratchInts(5), -1);
  int size;
  detail::CopyT9WToWorkingCopy(in.data(), a.data(), &size, scratch.data());
  detail::CopyT9WToWorkingCopy(in.data(), b.data(), &size);
  c = b;
  r7qref::ReferenceSelectNeighbors(c.data(), NbrLayout::k8Nbrs16Bit);
  EXPECT_EQ(a, c);
  EXPECT_EQ(b, c);
  // The 32768 distance narrows to -32768 and is the nearest of all: it
  // takes the sector its bearing gives, so the bearing matters.
  bool wrappedPairChosen = false;
  for (int s = 0; s < 8; ++s) wrappedPairChosen |= Index(a, 0, s) == 1;
  EXPECT_TRUE(wrappedPairChosen);
}

TEST(SelectNeighbors, EqualsPlainFormOnRandomTemplates) {
  std::uint64_t state = 12345;
  auto next = [&state](int mod) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(mod));
  };
  const NbrLayout layouts[] = {NbrLayout::k8Nbrs16Bit, NbrLayout::k8Nbrs8Bit, NbrLayout::k16Nbrs16Bit};
  const int spans[] = {12, 40, 300, 1400, 4096, 65536};
  for (int round = 0; round < 600; ++round) {
    const NbrLayout layout = layouts[round % 3];
    const int rs = detail::LayoutInfo(layout).recordSize;
    const int n = round % 7 == 0 ? 300 + next(20) : next(70);
    const int span = spans[next(6)];
    std::vector<unsigned char> a(20 + rs * n + 4, 0x77);
    a[4] = static_cast<unsigned char>(next(256));
    a[5] = static_cast<unsigned char>(next(2) ? 0 : 0xFF);
    a[18] = static_cast<unsigned char>(n & 0xFF);
    a[19] = static_cast<unsigned char>(n >> 8);
    for (int k = 0; k < n; ++k) {
      unsigned char* r = &a[20 + rs * k];
      const int x = next(span) - (span > 4096 ? 32768 : 0), y = next(span) - (span > 4096 ? 32768 : 0);
      detail::PutT9WShort(r, x);
      detail::PutT9WShort(r + 2, y);
      r[4] = static_cast<unsigned char>(next(5) == 0 ? next(256) : next(80));
      r[5] = static_cast<unsigned char>(next(80) - 39);
    }
    std::vector<unsigned char> b = a, c = a, e = a;
    std::vector<int> scratch(detail::NeighbourScratchInts(n) + 1, -1);
    detail::SelectNeighbors(a.data(), layout);
    detail::SelectNeighbors(c.data(), layout, scratch.data());
    // Scratch room not on an 8-byte boundary is passed over.
    detail::SelectNeighbors(e.data(), layout, scratch.data() + 1);
    r7qref::ReferenceSelectNeighbors(b.data(), layout);
    ASSERT_EQ(a, b) << "round " << round << " n " << n << " span " << span;
    ASSERT_EQ(c, b) << "with pair scratch, round " << round << " n " << n << " span " << span;
    ASSERT_EQ(e, b) << "with misaligned scratch, round " << round << " n " << n << " span " << span;
  }
}

// More minutiae than the converter's work areas hold (the reverse
// converter's layouts allow them): directions are then read from the records
// as they are needed.
TEST(SelectNeighbors, CountBeyondTheWorkAreasEqualsPlainForm) {
  const int n = detail::kMaxConvertMinutiae + 50;
  std::uint64_t state = 777;
  auto next = [&state](int mod) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(mod));
  };
  for (const NbrLayout layout : {NbrLayout::k8Nbrs8Bit, NbrLayout::k16Nbrs16Bit}) {
    const int rs = detail::LayoutInfo(layout).recordSize;
    std::vector<unsigned char> a(20 + rs * n, 0);
    a[4] = 7;
    detail::PutT9WShort(&a[18], n);
    for (int k = 0; k < n; ++k) {
      unsigned char* r = &a[20 + rs * k];
      detail::PutT9WShort(r, next(4096));
      detail::PutT9WShort(r + 2, next(4096));
      r[4] = static_cast<unsigned char>(next(80));
      r[5] = static_cast<unsigned char>(next(80) - 39);
    }
    std::vector<unsigned char> b = a;
    detail::SelectNeighbors(a.data(), layout);
    r7qref::ReferenceSelectNeighbors(b.data(), layout);
    EXPECT_EQ(a, b) << "layout " << static_cast<int>(layout);
  }
}

}  // namespace
}  // namespace R7Q_6_6

namespace R7Q_6_6 {
namespace {

// The row geometry of every dispatch record against the scalar distance and
// bearing: edge vectors (zero, axes, octant borders, the 16-bit wrap, square
// sums near 2^31) and random ones, in rows of every length up to 19 so that
// whole vectors and the padded last lanes of 4 and 8 are both reached.
TEST(PairGeometryRow, EveryKernelSetEqualsScalarRules) {
  const std::vector<std::pair<int, int>> edges = {
      {0, 0},         {5, 0},          {0, -5},         {-5, 0},       {0, 5},        {3, 4},        {-4, -3},
      {100, -1},      {7, 7},          {-7, 7},         {20, 1},       {1, 20},       {21, 2},       {-19, 2},
      {32767, 32767}, {-32768, -32768}, {-32768, 0},    {0, -32768},   {-32768, 5},   {32767, -32768},
      {23170, 23170}, {23171, 23170},  {46340, 0},      {-30000, 29000}, {4095, 1},   {1, 4095},     {999, 1}};
  std::uint64_t state = 777;
  auto next = [&state](int mod) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(mod));
  };
  for (const detail::KernelSet* set : EveryKernelSet()) {
    SCOPED_TRACE(set->name);
    for (int count = 0; count < 20; ++count) {
      for (int trial = 0; trial < 40; ++trial) {
        const int xi = static_cast<short>(next(65536) - 32768);
        const int yi = trial % 2 ? static_cast<short>(next(65536) - 32768) : next(512);
        const int di = next(80);
        std::vector<std::int32_t> xs(count), ys(count), dirs(count);
        for (int k = 0; k < count; ++k) {
          if (trial < 10) {
            // Edge vectors, as the short coordinates that give them.
            const auto& v = edges[static_cast<std::size_t>((k + trial * 3) % static_cast<int>(edges.size()))];
            xs[k] = static_cast<short>(xi + v.first);
            ys[k] = static_cast<short>(yi + v.second);
          } else if (trial < 25) {
            xs[k] = xi + next(601) - 300;
            ys[k] = yi + next(601) - 300;
            xs[k] = static_cast<short>(xs[k]);
            ys[k] = static_cast<short>(ys[k]);
          } else {
            xs[k] = static_cast<short>(next(65536) - 32768);
            ys[k] = static_cast<short>(next(65536) - 32768);
          }
          dirs[k] = next(80);
        }
        std::vector<std::int32_t> dist(count + 1, -7), fromI(count + 1, -7), fromJ(count + 1, -7);
        const bool wraps = set->pairGeometryRow(xs.data(), ys.data(), dirs.data(), count, xi, yi, di, dist.data(),
                                                fromI.data(), fromJ.data());
        bool anyWrap = false;
        for (int k = 0; k < count; ++k) {
          const short dx = static_cast<short>(xs[k] - xi), dy = static_cast<short>(ys[k] - yi);
          const bool wrap = dx == -32768 || dy == -32768;
          anyWrap |= wrap;
          ASSERT_EQ(dist[k], static_cast<short>(detail::PointDistance(dx, dy))) << dx << "," << dy;
          ASSERT_EQ(fromI[k], di + 81 - detail::VectorDirection(dx, dy)) << dx << "," << dy;
          // The bearing seen from the other minutia: the same direction
          // modulo 80 (80 and 0 are one bearing), as an index 0..160.
          ASSERT_GE(fromJ[k], 0);
          ASSERT_LE(fromJ[k], 160);
          if (!wrap) {
            const int back = detail::VectorDirection(static_cast<short>(-dx), static_cast<short>(-dy));
            ASSERT_EQ(detail::Mod80(fromJ[k]), detail::Mod80(dirs[k] + 81 - back)) << dx << "," << dy;
          }
        }
        EXPECT_EQ(wraps, anyWrap);
        // Nothing is written past the row.
        EXPECT_EQ(dist[count], -7);
        EXPECT_EQ(fromI[count], -7);
        EXPECT_EQ(fromJ[count], -7);
      }
    }
  }
}

}  // namespace
}  // namespace R7Q_6_6

namespace R7Q_6_6 {
namespace {

// The candidate lists of every dispatch record against lists built the
// plain way: for each minutia and sector the candidates sorted by (distance,
// index), the first five below distance 1000. Clustered positions give
// equal distances and full sectors, wide ones distances of 1000 and more and
// 16-bit wraps; both sector layouts.
TEST(FillNeighbourLists, EveryKernelSetKeepsTheFiveNearestPerSector) {
  std::uint64_t state = 4242;
  auto next = [&state](int mod) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(mod));
  };
  for (const detail::KernelSet* set : EveryKernelSet()) {
    SCOPED_TRACE(set->name);
    for (int trial = 0; trial < 60; ++trial) {
      const int sectors = trial % 3 == 2 ? 16 : 8;
      const int W = 80 / sectors, h = sectors == 8 ? 5 : 2;
      const int n = 1 + next(trial < 30 ? 40 : 120);
      const int range = trial % 4 == 0 ? 12 : trial % 4 == 1 ? 300 : trial % 4 == 2 ? 2000 : 65536;
      std::vector<std::int32_t> xs(n), ys(n), dirs(n);
      for (int k = 0; k < n; ++k) {
        xs[k] = static_cast<short>(next(range) - range / 2);
        ys[k] = static_cast<short>(next(range) - range / 2);
        dirs[k] = next(80);
      }
      if (trial % 5 == 4 && n >= 3) {
        // Differences of exactly -32768, seen so from both minutiae.
        xs[0] = -16384;
        xs[1] = 16384;
        ys[2] = static_cast<short>(ys[0] + 32768);
      }
      unsigned char listOf[161], posOf[161];
      for (int b = 0; b < 161; ++b) {
        const int r = detail::Mod80(detail::WrapDirection(b - 81) + h);
        listOf[b] = static_cast<unsigned char>(r / W);
        posOf[b] = static_cast<unsigned char>(r % W);
      }
      std::vector<std::uint32_t> lists(static_cast<std::size_t>(n) * sectors * 8, 7);
      std::vector<std::int32_t> row(3 * static_cast<std::size_t>(n));
      set->fillNeighbourLists(xs.data(), ys.data(), dirs.data(), n, listOf, posOf, sectors, lists.data(),
                              row.data());
      for (int i = 0; i < n; ++i) {
        std::vector<std::vector<std::uint32_t>> want(static_cast<std::size_t>(sectors));
        for (int j = 0; j < n; ++j) {
          if (j == i) continue;
          const short dx = static_cast<short>(xs[j] - xs[i]), dy = static_cast<short>(ys[j] - ys[i]);
          const int d = static_cast<short>(detail::PointDistance(dx, dy));
          if (d >= 1000) continue;
          const int r = detail::Mod80(detail::WrapDirection(dirs[i] - detail::VectorDirection(dx, dy)) + h);
          want[static_cast<std::size_t>(r / W)].push_back(static_cast<std::uint32_t>(d + 32768) << 16 |
                                                          static_cast<std::uint32_t>(j) << 4 |
                                                          static_cast<std::uint32_t>(r % W));
        }
        for (int s = 0; s < sectors; ++s) {
          std::vector<std::uint32_t>& w = want[static_cast<std::size_t>(s)];
          std::sort(w.begin(), w.end());
          w.resize(5, (1000u + 32768u) << 16);
          const std::uint32_t* got = lists.data() + (static_cast<std::size_t>(i) * sectors + s) * 8;
          ASSERT_EQ(std::vector<std::uint32_t>(got, got + 5), w) << "trial " << trial << " minutia " << i
                                                                 << " sector " << s;
        }
      }
    }
  }
}

}  // namespace
}  // namespace R7Q_6_6
