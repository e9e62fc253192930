#include "match/mate_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "format/sample.h"
#include "match/cpu_features.h"
#include "reference/rot.h"
#include "match/kernel_sets.h"
#include "support/fixtures.h"

using namespace R7Q_6_6::detail;

namespace {

std::uint64_t Word(const unsigned char* b) { return ReadU64(b); }

// A minutia record at 10-bit position (x, y).
void PutRecord(unsigned char* rec, int x, int y, int angle = 0) {
  r7qtest::PutPacked(rec, x, y);
  rec[3] = static_cast<unsigned char>(angle);
}

TEST(NeighbourVote, Table) {
  const unsigned char base[8] = {0x01, 0x12, 0x1B, 0x07, 0x80, 0xFF, 0x8F, 0x00};
  struct Case {
    const char* what;
    unsigned char flip[8];  // XOR applied to base for the second block
    int vote;
  };
  const Case cases[] = {
      {"identical", {0, 0, 0, 0, 0, 0, 0, 0}, 67},
      {"every byte differs in bits 5 and 6", {0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60}, 19},
      {"every byte differs in bit 0", {1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"one agreeing byte, not exact", {0x20, 1, 1, 1, 1, 1, 1, 1}, 1},
      {"one exact byte only", {0, 1, 1, 1, 1, 1, 1, 1}, 2},
      {"bit 7 is compared", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 0},
      {"four exact, four in bit 5", {0, 0x20, 0, 0x20, 0, 0x20, 0, 0x20}, ((1 + 8 + 12) * 8 >> 2) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char other[8];
    for (int k = 0; k < 8; ++k) other[k] = base[k] ^ c.flip[k];
    EXPECT_EQ(r7qref::NeighbourVote(base, other), c.vote);
    EXPECT_EQ(NeighbourVote(Word(base), Word(other)), c.vote);
  }
}

TEST(NeighbourVote, FastEqualsPlainOnRandomBlocks) {
  std::mt19937 rng(7);
  for (int t = 0; t < 200000; ++t) {
    unsigned char p[8], q[8];
    for (int k = 0; k < 8; ++k) {
      p[k] = static_cast<unsigned char>(rng());
      // Mostly near-equal bytes so that every count of agreement occurs.
      const unsigned r = rng() % 4;
      q[k] = r == 0   ? p[k]
             : r == 1 ? static_cast<unsigned char>(p[k] ^ (rng() & 0x60))
                      : static_cast<unsigned char>(rng());
    }
    ASSERT_EQ(NeighbourVote(Word(p), Word(q)), r7qref::NeighbourVote(p, q));
  }
}

TEST(ManhattanDirection, Table) {
  const struct {
    int dx, dy, dir;
  } cases[] = {
      {5, 0, 0},       {-5, 0, 0},   {0, 5, 90},       {0, -5, -90}, {-5, 5, 135},
      {5, 5, 45},      {5, -5, -45}, {-5, -5, -135},   {3, 1, 23},   {-80, 10, 170},
      {-85, -5, -175}, {88, -2, -2}, {1, 100, 90 - 1},  // t = -99 * 45 / 101 = -44, 45 + 44 = 89
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    EXPECT_EQ(ManhattanDirection(c.dx, c.dy), c.dir);
  }
}

TEST(PairMatchScore, DistanceAndDirectionRules) {
  struct Case {
    const char* what;
    int xA1, yA1, xA2, yA2, xB1, yB1, xB2, yB2;
    int score;  // 0 = inconsistent
  };
  // Votes 3 and 4: (v1 + v2)^2 = 49.
  const Case cases[] = {
      {"distances 100 and 104 pass", 0, 0, 100, 0, 0, 0, 104, 0, 121 + 324 + 49},
      {"distances 100 and 108 fail", 0, 0, 100, 0, 0, 0, 108, 0, 0},
      {"distances 300 and 320 pass, (15 - 20)^2 grows again", 0, 0, 300, 0, 0, 0, 320, 0, 25 + 324 + 49},
      {"distance 5 apart always passes", 0, 0, 10, 0, 0, 0, 15, 0, 100 + 324 + 49},
      {"first side on one point", 7, 7, 7, 7, 0, 0, 10, 0, 0},
      {"second side on one point", 0, 0, 10, 0, 3, 3, 3, 3, 0},
      {"170 against -175: 345 becomes 15, fails", 100, 110, 180, 100, 100, 100, 185, 105, 0},
      {"178 against -178: 356 becomes 4, passes", 100, 110, 188, 108, 100, 100, 188, 102, 225 + 196 + 49},
      {"directions -135 and -153 fail", 0, 0, 10, 10, 0, 0, 14, 6, 0},
      {"directions -135 and -144 pass", 0, 0, 10, 10, 0, 0, 12, 8, 225 + 81 + 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pairs = 5;
    EXPECT_EQ(r7qref::PairMatchScore(c.xA1, c.yA1, c.xA2, c.yA2, c.xB1, c.yB1, c.xB2, c.yB2, 3, 4, pairs),
              c.score);
    EXPECT_EQ(pairs, c.score ? 6 : 5);
  }
}

// Fixture: two sides of records with correspondence arrays indexed by side A.
struct Sides {
  std::vector<unsigned char> a, b;
  std::vector<std::int16_t> mate, vote, column, row;
  Sides(int nA, int nB) : a(4 * nA), b(4 * nB), mate(nA, -1), vote(nA, 0), column(nA, 0), row(nA, 0) {}
  void Link(int i, int m, int v, int col, int rw) {
    mate[i] = static_cast<std::int16_t>(m);
    vote[i] = static_cast<std::int16_t>(v);
    column[i] = static_cast<std::int16_t>(col);
    row[i] = static_cast<std::int16_t>(rw);
  }
  int Value(int pc, int pr) const {
    return MatePairValue(a.data(), static_cast<int>(a.size() / 4), b.data(), static_cast<int>(b.size() / 4),
                         mate.data(), vote.data(), column.data(), row.data(), pc, pr);
  }
  long long Reference(int pc, int pr, bool wrap32) const {
    return r7qref::MatePairValue(a.data(), static_cast<int>(a.size() / 4), b.data(),
                                    static_cast<int>(b.size() / 4), mate.data(), vote.data(), column.data(),
                                    row.data(), pc, pr, wrap32);
  }
};

TEST(MatePairValue, OnePairOfScore1000) {
  // 40 against 30 minutiae, one consistent pair: diff 5, delta 0, votes 12 + 12:
  // 100 + 324 + 576 = 1000, so the value is 4000 / 30 + 2 = 135.
  Sides s(40, 30);
  PutRecord(&s.a[0], 100, 100);
  PutRecord(&s.a[4], 150, 100);
  PutRecord(&s.b[0], 100, 100);
  PutRecord(&s.b[4], 155, 100);
  s.Link(0, 0, 12, 10, 10);
  s.Link(1, 1, 12, 12, 8);
  EXPECT_EQ(s.Value(10, 10), 135);
  EXPECT_EQ(s.Reference(10, 10, false), 135);
}

TEST(MatePairValue, SelectionAroundThePeak) {
  struct Case {
    const char* what;
    int vote, column, row;
    bool kept;
  };
  const Case cases[] = {
      {"vote 0 is no correspondence", 0, 10, 10, false},
      {"negative vote", -3, 10, 10, false},
      {"two columns off", 12, 12, 10, true},
      {"three columns off", 12, 13, 10, false},
      {"two rows below", 12, 10, 8, true},
      {"three rows below", 12, 10, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sides s(40, 30);
    PutRecord(&s.a[0], 100, 100);
    PutRecord(&s.a[4], 150, 100);
    PutRecord(&s.b[0], 100, 100);
    PutRecord(&s.b[4], 155, 100);
    s.Link(0, 0, 12, 10, 10);
    s.Link(1, 1, c.vote, c.column, c.row);
    const int expected = c.kept ? 135 : 0;
    EXPECT_EQ(s.Value(10, 10), expected);
    EXPECT_EQ(s.Reference(10, 10, false), expected);
  }
}

TEST(MatePairValue, MatesOutsideSideBAreNotKept) {
  Sides s(4, 2);
  PutRecord(&s.a[0], 100, 100);
  PutRecord(&s.a[4], 150, 100);
  PutRecord(&s.a[8], 200, 100);
  PutRecord(&s.b[0], 100, 100);
  PutRecord(&s.b[4], 155, 100);
  s.Link(0, 0, 12, 0, 0);
  s.Link(1, 1, 12, 0, 0);
  s.Link(2, 2, 30, 0, 0);  // names no minutia of B
  s.Link(3, -1, 30, 0, 0);
  // Only the pair (0, 1) counts: 4000 / 2 + 2.
  EXPECT_EQ(s.Value(0, 0), 2002);
}

// A sides fixture of L correspondences with the same geometry on both sides,
// every pair consistent with diff 0, delta 0 and votes 67 + 67.
Sides Consistent(int L) {
  Sides s(L, L);
  for (int i = 0; i < L; ++i) {
    const int x = 20 + 37 * (i % 25), y = 20 + 53 * (i / 25);
    PutRecord(&s.a[4 * i], x, y);
    PutRecord(&s.b[4 * i], x, y);
    s.Link(i, i, 67, 5, 5);
  }
  return s;
}

TEST(MatePairValue, LargeSumsDoNotWrap) {
  // 241 correspondences: 28920 pairs of 18505, 4Q = 2140658400, still below
  // 2^31: identical to the 32-bit result.
  const Sides below = Consistent(241);
  const long long exact = 4LL * 28920 * 18505 / 241 + 2 * 28920;
  EXPECT_EQ(below.Value(5, 5), exact);
  EXPECT_EQ(below.Reference(5, 5, true), exact);
  // 242: 4Q = 2158497220 passes 2^31; the 32-bit form wraps, the value does not.
  const Sides above = Consistent(242);
  const long long exact2 = 4LL * 29161 * 18505 / 242 + 2 * 29161;
  EXPECT_EQ(above.Value(5, 5), exact2);
  EXPECT_EQ(above.Reference(5, 5, false), exact2);
  EXPECT_LT(above.Reference(5, 5, true), 0);
}

TEST(MatePairValue, EqualsPlainFormOnRandomCorrespondences) {
  // Small lists; lists longer than 512 entries with positions over the whole
  // 10-bit range (distance differences up to 2046); and votes far above
  // those of the neighbour stage (below 23170, where the plain form's
  // 32-bit square of two votes would wrap).
  const struct {
    int maxCount, maxVote, span, trials;
  } cases[] = {{120, 68, 300, 300}, {2550, 68, 1024, 4}, {300, 20000, 1024, 30}};
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    for (int t = 0; t < c.trials; ++t) {
      const int nA = 2 + static_cast<int>(rng() % (c.maxCount - 1));
      const int nB = 2 + static_cast<int>(rng() % (c.maxCount - 1));
      Sides s(nA, nB);
      // Side B is side A moved and jittered, so that many pairs are consistent.
      for (int i = 0; i < nA; ++i)
        PutRecord(&s.a[4 * i], static_cast<int>(rng() % c.span), static_cast<int>(rng() % c.span));
      for (int m = 0; m < nB; ++m)
        PutRecord(&s.b[4 * m], static_cast<int>(rng() % c.span), static_cast<int>(rng() % c.span));
      for (int i = 0; i < nA; ++i) {
        const int m = static_cast<int>(rng() % nB);
        const int vote = static_cast<int>(rng() % (c.maxVote + 1));
        if (i < nB && rng() % 2) {
          const int x = std::min(1023, PackedX10(&s.a[4 * i]) + 40 + static_cast<int>(rng() % 5));
          const int y = std::min(1023, PackedY10(&s.a[4 * i]) + 30 + static_cast<int>(rng() % 5));
          PutRecord(&s.b[4 * i], x, y);
          s.Link(i, i, vote, 5 + static_cast<int>(rng() % 7) - 3, 5 + static_cast<int>(rng() % 7) - 3);
        } else {
          s.Link(i, m, vote, static_cast<int>(rng() % 11), static_cast<int>(rng() % 11));
        }
      }
      ASSERT_EQ(s.Value(5, 5), s.Reference(5, 5, false)) << "count " << c.maxCount << " trial " << t;
    }
  }
}

TEST(PairListValue32, EveryKernelEqualsThePairByPairSum) {
  // Selection lists of the finger matchers (at most 256 entries, votes 1 to
  // 68): side B is side A turned a little, moved and jittered, with some
  // entries far off, so that pairs pass and fail each test; lengths leave
  // every remainder of a group of eight, and coordinates reach both ends of
  // the 10-bit range.
  using Kernel = int (*)(const std::int32_t*, const std::int32_t*, const std::int32_t*, const std::int32_t*,
                         const std::int32_t*, int, int);
  std::vector<std::pair<const char*, Kernel>> kernels;
  for (const KernelSet* k : EveryKernelSet()) kernels.push_back({k->name, k->pairListValue32});
  std::mt19937 rng(5);
  for (int count : {2, 3, 8, 9, 15, 17, 40, 63, 129, 256}) {
    int kept = 0;
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<std::int32_t> xa(count + 8, 0), ya(count + 8, 0), xb(count + 8, 0), yb(count + 8, 0),
          vt(count + 8, 0);
      const int span = trial % 2 ? 1024 : 200;
      for (int i = 0; i < count; ++i) {
        xa[i] = static_cast<int>(rng() % span);
        ya[i] = static_cast<int>(rng() % span);
        const bool far = rng() % 5 == 0;
        xb[i] = far ? static_cast<int>(rng() % 1024)
                    : std::min(1023, xa[i] + 20 + static_cast<int>(rng() % 5) - ya[i] / 50);
        yb[i] = far ? static_cast<int>(rng() % 1024)
                    : std::min(1023, ya[i] + 10 + static_cast<int>(rng() % 5) + xa[i] / 50);
        vt[i] = 1 + static_cast<int>(rng() % 68);
      }
      long long q = 0;
      int pairs = 0;
      for (int j = 0; j < count; ++j)
        for (int k = j + 1; k < count; ++k)
          q += r7qref::PairMatchScore(xa[j], ya[j], xa[k], ya[k], xb[j], yb[j], xb[k], yb[k], vt[j], vt[k],
                                      pairs);
      const int m = 1 + static_cast<int>(rng() % count);
      const int plain = SaturateToInt(4 * q / m + 2LL * pairs);
      kept += pairs;
      for (const auto& k : kernels)
        EXPECT_EQ(k.second(xa.data(), ya.data(), xb.data(), yb.data(), vt.data(), count, m), plain)
            << k.first << " count " << count << " trial " << trial;
    }
    EXPECT_GT(kept, 0) << "count " << count;
  }
}

TEST(MatePairValueOfWords, EverySelectionEqualsThePlainSelection) {
  // Correspondence words of the finger matchers (votes 0, none, to 68) and
  // of the interleaved 360 matcher (votes up to about 16,000, and to the
  // 16-bit limit, where (vote1 + vote2)^2 leaves the int range), cells
  // within four of the peak so that every bound is crossed, and the words
  // past nA (up to the next multiple of eight) filled with words that would
  // pass, which must not be kept.
  using Kernel = int (*)(const std::int16_t*, const std::int16_t*, int, const std::int16_t*,
                         const std::int16_t*, int, const std::uint64_t*, int, int);
  std::vector<std::pair<const char*, Kernel>> kernels;
  for (const KernelSet* k : EveryKernelSet()) kernels.push_back({k->name, k->matePairValueOfWords});
  std::mt19937 rng(17);
  int allPairs = 0;
  for (int maxVote : {68, 16000, 32767}) {
    for (int nA : {1, 2, 7, 8, 13, 40, 100, 255}) {
      for (int trial = 0; trial < 8; ++trial) {
        const int nB = 1 + static_cast<int>(rng() % 255);
        const int pc = static_cast<int>(rng() % 31), pr = static_cast<int>(rng() % 31);
        std::vector<std::int16_t> xA(nA), yA(nA), xB(nB), yB(nB);
        for (int i = 0; i < nA; ++i) {
          xA[i] = static_cast<std::int16_t>(rng() % 1024);
          yA[i] = static_cast<std::int16_t>(rng() % 1024);
        }
        for (int m = 0; m < nB; ++m) {
          xB[m] = static_cast<std::int16_t>(rng() % 1024);
          yB[m] = static_cast<std::int16_t>(rng() % 1024);
        }
        std::vector<std::uint64_t> corr((nA + 7) & ~7, PackCorrespondence(5, 0, pc, pr));
        for (int i = 0; i < nA; ++i) {
          const int mate = static_cast<int>(rng() % nB);
          // Mates of kept entries placed near their probe minutia, so that
          // many pairs are consistent.
          if (rng() % 2) {
            xB[mate] = static_cast<std::int16_t>(std::min(1023, xA[i] + 30));
            yB[mate] = static_cast<std::int16_t>(std::min(1023, yA[i] + 20));
          }
          corr[i] =
              PackCorrespondence(rng() % 4 ? maxVote - static_cast<int>(rng() % 68) : 0, mate,
                                 pc + static_cast<int>(rng() % 9) - 4, pr + static_cast<int>(rng() % 9) - 4);
        }
        std::vector<int> kept;
        for (int i = 0; i < nA; ++i) {
          const int col = static_cast<std::int16_t>(corr[i] >> 32),
                    row = static_cast<std::int16_t>(corr[i] >> 48);
          if (CorrespondenceVote(corr[i]) > 0 && std::abs(col - pc) <= 2 && std::abs(row - pr) <= 2)
            kept.push_back(i);
        }
        long long q = 0;
        int pairs = 0;
        for (size_t j = 0; j < kept.size(); ++j)
          for (size_t k = j + 1; k < kept.size(); ++k) {
            const int a = kept[j], b = kept[k];
            const int ma = CorrespondenceMate(corr[a]), mb = CorrespondenceMate(corr[b]);
            q += r7qref::PairMatchScore(xA[a], yA[a], xA[b], yA[b], xB[ma], yB[ma], xB[mb], yB[mb],
                                        CorrespondenceVote(corr[a]), CorrespondenceVote(corr[b]), pairs);
          }
        const int plain = SaturateToInt(4 * q / std::min(nA, nB) + 2LL * pairs);
        allPairs += pairs;
        for (const auto& k : kernels)
          EXPECT_EQ(k.second(xA.data(), yA.data(), nA, xB.data(), yB.data(), nB, corr.data(), pc, pr), plain)
              << k.first << " votes to " << maxVote << " nA " << nA << " trial " << trial;
      }
    }
  }
  EXPECT_GT(allPairs, 100);
}

}  // namespace
