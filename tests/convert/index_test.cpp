// Index tables: first and last candidate per direction code, wrap across
// code 79/0, empty samples, and the 8-bit form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "convert/index.h"
#include "reference/convert.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace {

// The using declaration makes both overloads public: the 16-bit one with a tolerance argument and
// the 8-bit one that writes the header's own tables.
class IndexConverter : public CR7QConverter {
 public:
  using CR7QConverter::GenerateIndex;
};

// Indexed by direction code: the positions of the first and last minutia whose code lies within
// the tolerance, or 0xFFFF in both when there is none.
struct Tables {
  std::vector<unsigned short> first, last;
};

// Runs the 16-bit form on minutiae in the given order with tolerance T. The tables start as zeros,
// so entries the method leaves alone can be told from entries marked 0xFFFF.
Tables Index16(const std::vector<int>& dirs, int T) {
  IndexConverter conv;
  R7QProbeHeader h{};
  h.usMntCount = static_cast<unsigned short>(dirs.size());
  // One spare element keeps data() pointing at real storage when dirs is empty.
  std::vector<_tagR7QMinutia> m(dirs.size() + 1);
  for (size_t i = 0; i < dirs.size(); ++i) m[i].ucDir = static_cast<unsigned char>(dirs[i]);
  Tables t{std::vector<unsigned short>(180, 0), std::vector<unsigned short>(180, 0)};
  EXPECT_EQ(conv.GenerateIndex(&h, m.data(), t.first.data(), t.last.data(), T), 0);
  return t;
}

TEST(GenerateIndex, WindowsAcrossTheWrap) {
  // Codes wrap at 80, so first can be larger than last. For code 77 the window is 74..79 and 0: it
  // starts at position 3 (code 79) and ends at position 1 (the second 0), and a reader has to
  // continue from the end of the list to its start.
  const Tables t = Index16({0, 0, 5, 79}, 3);
  struct Entry {
    int g;
    int first, last;
  } entries[] = {{0, 3, 1},  {2, 3, 2},  {3, 0, 2}, {8, 2, 2}, {9, 0xFFFF, 0xFFFF}, {75, 0xFFFF, 0xFFFF},
                 {76, 3, 3}, {77, 3, 1}, {79, 3, 1}};
  for (const Entry& e : entries) {
    EXPECT_EQ(t.first[e.g], e.first) << e.g;
    EXPECT_EQ(t.last[e.g], e.last) << e.g;
  }
  // With minutiae present, only the 80 real codes are written; the rest of the table stays as it
  // was.
  for (int g = 80; g < 180; ++g) EXPECT_EQ(t.first[g] | t.last[g], 0) << g;
}

TEST(GenerateIndex, SingleCodeAndEqualCodes) {
  const Tables one = Index16({40}, 7);
  for (int g = 0; g < 80; ++g) {
    const bool in = g >= 33 && g <= 47;
    EXPECT_EQ(one.first[g], in ? 0 : 0xFFFF) << g;
    EXPECT_EQ(one.last[g], in ? 0 : 0xFFFF) << g;
  }
  // Equal codes form one run: every code in 6..14 must reach from position 0 to position 4, not
  // stop at a single match.
  const Tables equal = Index16({10, 10, 10, 10, 10}, 4);
  for (int g = 0; g < 80; ++g) {
    const bool in = g >= 6 && g <= 14;
    EXPECT_EQ(equal.first[g], in ? 0 : 0xFFFF) << g;
    EXPECT_EQ(equal.last[g], in ? 4 : 0xFFFF) << g;
  }
}

// An empty sample marks 80 + 2T entries, limited to the 180 of the table: T = 3 gives 86, while T
// = 60 would give 200 and stops at 180. Without the limit a large tolerance would write past the
// end.
TEST(GenerateIndex, NoMinutiae) {
  struct Case {
    int T, marked;
  } cases[] = {{3, 86}, {7, 94}, {0, 80}, {60, 180}, {200, 180}};
  for (const Case& c : cases) {
    const Tables t = Index16({}, c.T);
    for (int g = 0; g < 180; ++g) {
      EXPECT_EQ(t.first[g], g < c.marked ? 0xFFFF : 0) << c.T << " " << g;
      EXPECT_EQ(t.last[g], g < c.marked ? 0xFFFF : 0) << c.T << " " << g;
    }
  }
}

TEST(GenerateIndex, EqualsPlainFormOnSortedCodes) {
  std::uint64_t state = 777;
  auto next = [&state](int mod) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(mod));
  };
  for (int round = 0; round < 2000; ++round) {
    const int n = 1 + next(round % 10 == 0 ? 400 : 12);
    const int lo = next(80), span = 1 + next(80);
    std::vector<int> dirs;
    for (int i = 0; i < n; ++i) dirs.push_back(std::min(79, lo + next(span)));
    std::sort(dirs.begin(), dirs.end());
    const int T = next(12);
    const Tables t = Index16(dirs, T);
    unsigned short first[80], last[80];
    r7qref::ReferenceIndex(dirs, T, first, last);
    for (int g = 0; g < 80; ++g) {
      ASSERT_EQ(t.first[g], first[g]) << round << " " << g;
      ASSERT_EQ(t.last[g], last[g]) << round << " " << g;
    }
  }
}

// The two tables of a sample written at once: each the plain form's for its
// own tolerance, as little-endian bytes; an empty sample fills 2T + 80
// entries (at most 180) of each with 0xFF and leaves the rest.
TEST(GenerateIndex, TablePairEqualsPlainFormForEachTolerance) {
  std::uint64_t state = 99;
  auto next = [&state](int mod) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(mod));
  };
  for (int round = 0; round < 300; ++round) {
    const int n = round < 4 ? 0 : 1 + next(round % 10 == 0 ? 300 : 15);
    std::vector<int> dirs;
    for (int i = 0; i < n; ++i) dirs.push_back(next(80));
    std::sort(dirs.begin(), dirs.end());
    std::vector<_tagR7QMinutia> m(dirs.size() + 1);
    for (size_t i = 0; i < dirs.size(); ++i) m[i].ucDir = static_cast<unsigned char>(dirs[i]);
    const int T1 = round < 4 ? 60 * round : next(12), T2 = round < 4 ? 5 : next(40);
    std::vector<unsigned char> bytes(4 * 360, 0x5A);
    detail::WriteIndexTablePair(m.data(), n, &bytes[0], &bytes[360], T1, &bytes[720], &bytes[1080], T2);
    int k = 0;
    for (const int T : {T1, T2}) {
      const int clamped = std::min(std::max(T, 0), 79);
      unsigned short first[80], last[80];
      if (n > 0) r7qref::ReferenceIndex(dirs, clamped, first, last);
      for (const unsigned short* want : {first, last}) {
        const unsigned char* got = &bytes[360 * k++];
        const int written = n > 0 ? 80 : std::min(2 * clamped + 80, 180);
        for (int g = 0; g < 180; ++g) {
          const int v = got[2 * g] | got[2 * g + 1] << 8;
          const int expected = g >= written ? 0x5A5A : n > 0 ? want[g] : 0xFFFF;
          ASSERT_EQ(v, expected) << round << " " << k << " " << g;
        }
      }
    }
  }
}

// Fixed code lists at the ends of the circle and tolerances up to and past
// the widest window that covers no code twice (39; 40 and more take the
// general scan), both tables of a pair against the plain form.
TEST(GenerateIndex, TablePairAtTheEndsOfTheCircle) {
  const std::vector<std::vector<int>> lists = {{0},           {79},          {40},         {0, 0, 0},
                                               {79, 79},      {0, 79},       {39, 40},     {0, 0, 5, 79},
                                               {1, 2, 77, 78}, {0, 20, 40, 60}, {10, 10, 10, 10, 10}};
  for (const std::vector<int>& dirs : lists) {
    std::vector<_tagR7QMinutia> m(dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i) m[i].ucDir = static_cast<unsigned char>(dirs[i]);
    const int n = static_cast<int>(dirs.size());
    for (const int T : {0, 1, 3, 7, 38, 39, 40, 41, 79}) {
      std::vector<unsigned char> bytes(4 * 360, 0);
      detail::WriteIndexTablePair(m.data(), n, &bytes[0], &bytes[360], T, &bytes[720], &bytes[1080], 3);
      unsigned short first[80], last[80];
      r7qref::ReferenceIndex(dirs, T, first, last);
      for (int g = 0; g < 80; ++g) {
        ASSERT_EQ(bytes[2 * g] | bytes[2 * g + 1] << 8, first[g]) << dirs.size() << " T " << T << " g " << g;
        ASSERT_EQ(bytes[360 + 2 * g] | bytes[361 + 2 * g] << 8, last[g]) << dirs.size() << " T " << T << " g " << g;
      }
    }
  }
}

// This overload takes no tolerance. Code 9 shows the difference: a tolerance of 4 reaches the
// minutia at 5, while 3 finds none.
TEST(GenerateIndex, EightBitFormUsesToleranceFour) {
  IndexConverter conv;
  R7QProbeHeader h{};
  const int dirs[] = {0, 0, 5, 79};
  std::vector<_tagR7QMinutia> m(4);
  for (int i = 0; i < 4; ++i) m[i].ucDir = static_cast<unsigned char>(dirs[i]);
  h.usMntCount = 4;
  EXPECT_EQ(conv.GenerateIndex(&h, m.data(), h.aucIndexFirst, h.aucIndexLast), 0);
  const Tables wide = Index16({0, 0, 5, 79}, 4);
  for (int g = 0; g < 80; ++g) {
    // The low byte is enough for both meanings: small positions stay as they are and the marker
    // 0xFFFF becomes 0xFF.
    EXPECT_EQ(h.aucIndexFirst[g], wide.first[g] & 0xFF) << g;
    EXPECT_EQ(h.aucIndexLast[g], wide.last[g] & 0xFF) << g;
  }
  h.usMntCount = 0;
  conv.GenerateIndex(&h, m.data(), h.aucIndexFirst, h.aucIndexLast);
  // The AND of two bytes is 0xFF only if both are, so one check covers both tables.
  for (int g = 0; g < 80; ++g) EXPECT_EQ(h.aucIndexFirst[g] & h.aucIndexLast[g], 0xFF);
}

TEST(GenerateIndex, UnsortedOutOfRangeCodesTerminate) {
  // Direction bytes of 128 and more read as negative: no code may be
  // occupied at all; every entry then has no candidate.
  const Tables t = Index16({200, 150}, 3);
  for (int g = 0; g < 80; ++g) EXPECT_EQ(t.first[g], 0xFFFF) << g;
  const Tables mixed = Index16({200, 5}, 3);
  unsigned short first[80], last[80];
  r7qref::ReferenceIndex({-56, 5}, 3, first, last);
  for (int g = 0; g < 80; ++g) EXPECT_EQ(mixed.first[g], first[g]) << g;
}

}  // namespace
}  // namespace R7Q_6_6
