#include "match/interleaved.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "reference/interleaved.h"
#include "support/fixtures.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

using r7qtest::Filled;
using r7qtest::Minutia;
using r7qtest::Block;
using r7qtest::SampleDesc;

const unsigned char kOneDefault[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
const unsigned char kBothDefault[8] = {0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8};
const InterleavedLevels kDefaultLevels = MakeInterleavedLevels(kOneDefault, kBothDefault);

std::uint64_t Word(const Block& b) {
  std::uint64_t w;
  std::memcpy(&w, b.data(), 8);
  return w;
}

TEST(InterleavePermutation, Bytes) {
  struct Case {
    unsigned char in, out;
  };
  for (const Case& c :
       {Case{0x21, 0x03}, Case{0x01, 0x02}, Case{0x40, 0x04}, Case{0x08, 0x08}, Case{0x18, 0x18},
        Case{0x20, 0x01}, Case{0x02, 0x20}, Case{0x04, 0x40}, Case{0x03, 0x22}}) {
    EXPECT_EQ(InterleaveNbrByte(c.in), c.out) << int{c.in};
    EXPECT_EQ(r7qref::ReferencePermute(c.in), c.out) << int{c.in};
  }
}

TEST(InterleavePermutation, BlockFormEqualsByteFormForEveryByte) {
  for (int x = 0; x < 256; ++x) {
    const unsigned char expected = r7qref::ReferenceInterleaveByte(static_cast<unsigned char>(x));
    EXPECT_EQ(x & 0x80 ? 0x80 : InterleaveNbrByte(static_cast<unsigned char>(x)), expected) << x;
    // The byte in every position of a block, with different neighbours.
    for (int pos = 0; pos < 8; ++pos) {
      Block b = {0x9F, 0x21, 0xFF, 0x00, 0x7F, 0x80, 0x35, 0xAF};
      b[pos] = static_cast<unsigned char>(x);
      const std::uint64_t out = InterleaveNbrWord(Word(b));
      for (int k = 0; k < 8; ++k) {
        ASSERT_EQ(static_cast<unsigned char>(out >> (8 * k)), r7qref::ReferenceInterleaveByte(b[k])) << x;
      }
    }
  }
  // The far codes as stored after the converter's interleaving reach the
  // distance as empty bytes; an ordinary stored 0x03 as 0x22.
  EXPECT_EQ(InterleaveNbrWord(Word(Filled(235))), Word(Filled(0x80)));
  EXPECT_EQ(InterleaveNbrWord(Word(Filled(234))), Word(Filled(0x80)));
  EXPECT_EQ(InterleaveNbrWord(Word(Filled(0x9F))), Word(Filled(0x80)));
  EXPECT_EQ(InterleaveNbrWord(Word(Filled(0x03))), Word(Filled(0x22)));
}

TEST(InterleavedDistance, Table) {
  struct Case {
    const char* name;
    Block a, b;
    int distance;
  };
  const Case cases[] = {
      {"identical, no empty byte", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {"every byte empty on both sides", Filled(0x80), Filled(0x80), 8 * 7},
      {"every byte empty on one side", Filled(0x80), Filled(0x10), 8 * 15},
      {"every byte empty on the other side", Filled(0x7F), Filled(0x80), 8 * 15},
      {"differ by 1 in every byte", {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 6, 5, 8, 7}, 8},
      {"largest difference", Filled(0x00), Filled(0xFF), 8 * 255},
      {"0x81 is not empty", Filled(0x81), Filled(0x01), 8 * 128},
      {"mixed",
       {0x80, 0x80, 0x10, 0x20, 0x80, 0, 0xFF, 9},
       {0x80, 0x05, 0x80, 0x30, 0x60, 0, 0, 9},
       7 + 15 + 15 + 16 + 15 + 0 + 255 + 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InterleavedDistance(Word(c.a), Word(c.b), kDefaultLevels), c.distance) << c.name;
    EXPECT_EQ(r7qref::ReferenceInterleavedDistance(c.a.data(), c.b.data(), kOneDefault, kBothDefault),
              c.distance)
        << c.name;
  }
}

TEST(InterleavedDistance, EqualsByteLoopOnRandomBlocksAndLevels) {
  std::mt19937 rng(31);
  for (int t = 0; t < 50000; ++t) {
    Block a, b;
    unsigned char one[8], both[8];
    for (int k = 0; k < 8; ++k) {
      a[k] = rng() % 4 == 0 ? 0x80 : static_cast<unsigned char>(rng());
      b[k] = rng() % 4 == 0 ? 0x80 : static_cast<unsigned char>(rng());
      one[k] = t % 2 ? 0xF0 : static_cast<unsigned char>(rng());
      both[k] = t % 2 ? 0xF8 : static_cast<unsigned char>(rng());
    }
    const InterleavedLevels lv = MakeInterleavedLevels(one, both);
    const int expected = r7qref::ReferenceInterleavedDistance(a.data(), b.data(), one, both);
    ASSERT_EQ(InterleavedDistance(Word(a), Word(b), lv), expected) << t;
    // The portable byte sum beside the SAD form the x86-64 build uses.
    const PreparedBlock pa = PrepareBlock(Word(a)), pb = PrepareBlock(Word(b));
    const std::uint64_t fixedTerms = (lv.oneEmpty & (pa.empty ^ pb.empty)) | (lv.bothEmpty & pa.empty & pb.empty);
    ASSERT_EQ(InterleavedDistancePortable(pa.value & ~pb.empty, pb.value & ~pa.empty, fixedTerms), expected) << t;
  }
}

// A probe whose index tables list, for each direction code, the probe
// minutiae of that code (or all of them), and a gallery.
struct Pair {
  SampleDesc probe, gallery;
  Pair() {
    probe.flavor = gallery.flavor = 12;
    probe.probeLayout = true;
    probe.coreX = probe.coreY = gallery.coreX = gallery.coreY = 100;
    probe.index[0].assign(180, 0xFFFF);
    probe.index[1].assign(180, 0xFFFF);
  }
  // x, y on the quarter scale.
  static Minutia M(int x, int y, int angle, const Block& nbr) {
    Minutia m;
    m.x = 4 * x;
    m.y = 4 * y;
    m.angle = angle;
    m.nbr = nbr;
    return m;
  }
  void AddProbe(int x, int y, int angle, const Block& nbr) {
    probe.minutiae.push_back(M(x, y, angle, nbr));
  }
  void AddGallery(int x, int y, int angle, const Block& nbr) {
    gallery.minutiae.push_back(M(x, y, angle, nbr));
  }
  void List(int angle, int first, int last) {
    probe.index[0][angle] = static_cast<std::uint16_t>(first);
    probe.index[1][angle] = static_cast<std::uint16_t>(last);
  }
  int Match(int b = 255) const {
    const std::vector<unsigned char> p = r7qtest::BuildSample(probe), g = r7qtest::BuildSample(gallery);
    const int score = InterleavedMatch(p.data(), g.data(), b, kDefaultLevels);
    return score;
  }
  int Reference(int b = 255) const {
    const std::vector<unsigned char> p = r7qtest::BuildSample(probe), g = r7qtest::BuildSample(gallery);
    return r7qref::ReferenceInterleavedMatcher(p.data(), g.data(), b, kOneDefault, kBothDefault);
  }
};

// A block at the given distance from an all-zero block (no empty byte).
Block AtDistance(int d) {
  Block b = Filled(0);
  for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(d / 8 + (k < d % 8 ? 1 : 0));
  return b;
}
const Block kFar = Filled(0x7F);  // at least 600 from every block used with it
const Block kMid = Filled(0x40);  // 504 from kFar, 512 from zero

TEST(InterleavedMatcher, FirstPassThreshold) {
  struct Case {
    int d, score;
  };
  // One counted candidate of vote 300 - d; score = vote * 10 / 2.
  for (const Case& c : {Case{300, 0}, Case{299, 5}, Case{0, 1500}}) {
    Pair f;
    f.AddProbe(200, 200, 10, AtDistance(c.d));
    f.AddProbe(300, 300, 10, kMid);
    f.AddGallery(200, 200, 10, Filled(0));
    f.AddGallery(300, 300, 10, kFar);
    f.List(10, 0, 1);
    EXPECT_EQ(f.Match(), c.score) << c.d;
    EXPECT_EQ(f.Reference(), c.score) << c.d;
  }
}

TEST(InterleavedMatcher, AStrongVoteEndsTheScan) {
  struct Case {
    int d;
    bool ends;
  };
  for (const Case& c : {Case{149, true}, Case{150, false}}) {
    Pair f;
    f.AddProbe(200, 200, 10, AtDistance(c.d));  // cell of translation (84, 84)
    f.AddProbe(208, 200, 10, Filled(0));   // another cell, vote 300
    f.AddGallery(200, 200, 10, Filled(0));
    f.AddGallery(300, 300, 10, kFar);
    f.List(10, 0, 1);
    const int expected = c.ends ? (300 - c.d) * 10 / 2 : 300 * 10 / 2;
    EXPECT_EQ(f.Match(), expected) << c.d;
    EXPECT_EQ(f.Reference(), expected) << c.d;
  }
}

TEST(InterleavedMatcher, AnOffGridCandidateNeverEndsTheScan) {
  // The first candidate (vote 300, strong) lies at translation 84 + dx; the
  // second (vote 200) in the edge cell. 162 and 0 still vote and end the
  // scan; 163 and -1 do not vote and the scan goes on to the second.
  struct Case {
    int dx, dxSecond, score;
  };
  for (const Case& c : {Case{78, 76, 300 * 10 / 2}, Case{79, 76, 200 * 10 / 2}, Case{-84, -82, 300 * 10 / 2},
                        Case{-85, -82, 200 * 10 / 2}}) {
    Pair f;
    f.AddProbe(200 + c.dx, 200, 10, Filled(0));
    f.AddProbe(200 + c.dxSecond, 200, 10, AtDistance(100));
    f.AddGallery(200, 200, 10, Filled(0));
    f.AddGallery(600, 600, 10, kFar);
    f.List(10, 0, 1);
    EXPECT_EQ(f.Match(), c.score) << c.dx;
    EXPECT_EQ(f.Reference(), c.score) << c.dx;
  }
}

// Four pairs voting into one cell with the given distances.
Pair FourVotes(const int (&d)[4]) {
  Pair f;
  for (int k = 0; k < 4; ++k) {
    f.AddProbe(100 + 20 * k, 150, 10 + k, AtDistance(d[k]));
    f.AddGallery(100 + 20 * k, 150, 10 + k, Filled(0));
    f.List(10 + k, k, k);
  }
  return f;
}

TEST(InterleavedMatcher, SecondPassAboveABestCellOf1000) {
  const Pair stays = FourVotes({50, 50, 50, 50});  // 4 * 250 = 1000
  EXPECT_EQ(stays.Match(), 1000 * 10 / 4);
  EXPECT_EQ(stays.Reference(), 1000 * 10 / 4);
  const Pair again = FourVotes({50, 50, 50, 49});  // 1001: votes become 600 - d
  EXPECT_EQ(again.Match(), (550 * 3 + 551) * 10 / 4);
  EXPECT_EQ(again.Reference(), (550 * 3 + 551) * 10 / 4);
}

TEST(InterleavedMatcher, ACellWrapsAt65536AndCanLoseTheBestPlace) {
  // Gallery 0 and 111 vote into cell B, galleries 1..110 into cell A: A
  // reaches 110 * 600 = 66000 in the second pass, wraps to 464, and B's
  // second vote (1200) takes the best place.
  Pair f;
  f.AddProbe(200, 200, 10, Filled(0));
  f.AddProbe(300, 300, 10, kFar);
  f.List(10, 0, 1);
  f.AddGallery(192, 200, 10, Filled(0));
  for (int k = 0; k < 110; ++k) f.AddGallery(200, 200, 10, Filled(0));
  f.AddGallery(192, 200, 10, Filled(0));
  EXPECT_EQ(f.Match(), 1200 * 10 / 2);
  EXPECT_EQ(f.Reference(), 1200 * 10 / 2);
}

TEST(InterleavedMatcher, CountsAndCap) {
  Pair f;
  f.AddProbe(200, 200, 10, Filled(0));
  f.AddProbe(220, 200, 10, Filled(0));
  f.AddGallery(200, 200, 10, Filled(0));
  f.AddGallery(220, 200, 10, Filled(0));
  f.List(10, 0, 1);
  const int both = f.Match();
  EXPECT_GT(both, 0);
  EXPECT_EQ(both, f.Reference());
  struct Case {
    int b, score;
  };
  for (const Case& c : {Case{1, 0}, Case{-1, 0}, Case{0, 0}, Case{2, both}, Case{-32768, 0}}) {
    EXPECT_EQ(f.Match(c.b), c.score) << c.b;
  }
  Pair one = f;
  one.probe.minutiae.pop_back();
  one.List(10, 0, 0);
  EXPECT_EQ(one.Match(), 0);
  Pair oneGallery = f;
  oneGallery.gallery.minutiae.pop_back();
  EXPECT_EQ(oneGallery.Match(), 0);
}

TEST(InterleavedMatcher, GalleryCountIsItsLowByteWithBlocksLocatedFromTheFullCount) {
  // 258 gallery minutiae: the low byte 2 takes part, and their blocks lie
  // after all 258 records.
  Pair f;
  f.AddProbe(200, 200, 10, Filled(0));
  f.AddProbe(220, 200, 11, Filled(0));
  f.List(10, 0, 0);
  f.List(11, 1, 1);
  f.AddGallery(200, 200, 10, Filled(0));
  f.AddGallery(220, 200, 11, Filled(0));
  for (int k = 0; k < 256; ++k) f.AddGallery(200, 200, 10, Filled(0));
  EXPECT_EQ(f.Match(), 600 * 10 / 2);  // two votes of 300 into one cell, the first pass stands
  EXPECT_EQ(f.Reference(), 600 * 10 / 2);
}

TEST(InterleavedMatcher, IndexEntriesNamingNoMinutiaStayInsideTheProbe) {
  Pair f;
  f.AddProbe(200, 200, 10, Filled(0));
  f.AddProbe(220, 200, 11, Filled(0));
  f.AddGallery(200, 200, 10, Filled(0));
  f.AddGallery(220, 200, 11, Filled(0));
  f.List(10, 0, 500);  // never reached: both probe minutiae once, then the scan ends
  f.List(11, 2, 1);    // first names no minutia: no candidate
  EXPECT_EQ(f.Match(), 300 * 10 / 2);
}

TEST(InterleavedMatcher, EqualsThePlainMatcherOnRandomTemplates) {
  std::mt19937 rng(37);
  int nonZero = 0, secondPass = 0;
  for (int t = 0; t < 400; ++t) {
    Pair f;
    // Now and then a probe above 255 minutiae, whose blocks and positions
    // are read where used rather than prepared.
    const int nP = t % 40 == 3 ? 256 + rng() % 40 : 1 + rng() % 60, nG = 1 + rng() % 60;
    const int tol = rng() % 6;
    auto block = [&] {
      Block b;
      for (auto& c : b) c = rng() % 6 == 0 ? 0x80 : static_cast<unsigned char>(rng() % 40);
      return b;
    };
    std::vector<int> angles(nP);
    for (int& a : angles) a = rng() % 80;
    std::sort(angles.begin(), angles.end());
    for (int i = 0; i < nP; ++i) f.AddProbe(150 + rng() % 60, 150 + rng() % 60, angles[i], block());
    // Every other case a gallery made of the probe's minutiae, moved, with
    // a few bytes changed, so that many votes meet in one cell.
    const bool mated = t % 2 == 0;
    for (int j = 0; j < nG; ++j) {
      if (mated && j < nP) {
        Minutia m = f.probe.minutiae[j];
        m.x += 4 * 6;
        m.nbr[rng() % 8] = static_cast<unsigned char>(rng() % 40);
        f.gallery.minutiae.push_back(m);
      } else {
        f.AddGallery(150 + rng() % 60, 150 + rng() % 60, rng() % 80, block());
      }
    }
    // Index tables as the converter builds them: the run of probe minutiae
    // whose code lies within tol of g, going round the circle.
    for (int g = 0; g < 80; ++g) {
      int first = -1, last = -1;
      for (int s = -tol; s <= tol; ++s) {
        const int code = (g + s + 80) % 80;
        for (int i = 0; i < nP; ++i) {
          if (angles[i] != code) continue;
          if (first < 0) first = i;
          last = i;
        }
      }
      if (first >= 0) f.List(g, first, last);
    }
    f.probe.coreX = 90 + rng() % 20;
    const int b = rng() % 8 == 0 ? static_cast<int>(rng() % 70) - 5 : 255;
    const int expected = f.Reference(b);
    nonZero += expected > 0;
    secondPass += expected * 10 > 1000 * 10 * 10 / std::min(nP, nG);
    ASSERT_EQ(f.Match(b), expected) << t;
  }
  EXPECT_GT(nonZero, 200);
  EXPECT_GT(secondPass, 20);
}

}  // namespace
}  // namespace detail
}  // namespace R7Q_6_6
