#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "convert/neighbours.h"
#include "r7q.h"
#include "support/fixtures.h"

using namespace R7Q_6_6;
using r7qtest::Minutia;
using r7qtest::SampleDesc;

namespace {

constexpr unsigned char kFill = 0xA5;  // what the caller's buffer held

struct Operation {
  const char* name;
  int (CR7QReverseConverter::*fn)(const unsigned char*, R7Q_FLAVOR, bool, unsigned char*, unsigned int*);
  int recordSize;
  detail::NbrLayout layout;
};

const Operation kOps[] = {
    {"8 neighbours", &CR7QReverseConverter::T9W_from_R7Q_8Nbrs_8BitNbrIndices, 52,
     detail::NbrLayout::k8Nbrs8Bit},
    {"16 neighbours", &CR7QReverseConverter::T9W_from_R7Q_16Nbrs_16BitNbrIndices, 108,
     detail::NbrLayout::k16Nbrs16Bit},
};

struct Output {
  std::vector<unsigned char> bytes;  // T9W template plus a tail that must stay untouched
  unsigned int size = 0xDEADBEEF;
  int status = -99;
};

Output Reverse(const Operation& op, const std::vector<unsigned char>& r7q, bool probe, int n, int tail = 64) {
  Output out;
  out.bytes.assign(20 + static_cast<std::size_t>(op.recordSize) * (n > 0 ? n : 0) + tail, kFill);
  CR7QReverseConverter rc;
  out.status = (rc.*op.fn)(r7q.data(), static_cast<R7Q_FLAVOR>(7), probe, out.bytes.data(), &out.size);
  return out;
}

int S16(const unsigned char* p) { return static_cast<short>(p[0] | (p[1] << 8)); }
const unsigned char* Rec(const Output& o, const Operation& op, int k) {
  return o.bytes.data() + 20 + op.recordSize * k;
}

TEST(ReverseConverter, EmptyTemplateGivesZeroedHeader) {
  for (const Operation& op : kOps) {
    for (bool probe : {false, true}) {
      SCOPED_TRACE(testing::Message() << op.name << (probe ? " probe" : " gallery"));
      SampleDesc desc;
      desc.probeLayout = probe;
      desc.coreX = 100;  // header fields other than the count are not read
      desc.rotOffset = -20;
      const Output o = Reverse(op, r7qtest::BuildSample(desc), probe, 0);
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.size, 0u);
      EXPECT_EQ(std::vector<unsigned char>(o.bytes.begin(), o.bytes.begin() + 20),
                std::vector<unsigned char>(20, 0));
      EXPECT_EQ(o.bytes[20], kFill);
      EXPECT_EQ(o.bytes.back(), kFill);
    }
  }
}

// Three minutiae whose polar fields are worked out by hand: centroid
// (3042 / 3, 1490 / 3) = (1014, 496).
SampleDesc ThreeMinutiae() {
  SampleDesc desc;
  desc.minutiae = {
      {1000, 500, 40, true, r7qtest::Filled(0x11)},
      {1012, 520, 0, false, r7qtest::Filled(0x22)},
      {1030, 470, 75, false, r7qtest::Filled(0x33)},
  };
  return desc;
}

TEST(ReverseConverter, ThreeMinutiaGallery) {
  const struct {
    int x, y, radial, rel, halfRadius, attribute;
  } expected[] = {
      {1000, 500, 37, 3, 7, 31},      // bearing 37, direction 40
      {1012, 520, 21, -21, 12, 138},  // angle 0: direction 80, the same as 0
      {1030, 470, 66, 19, 15, 138},   // bearing 66, direction 5
  };
  const struct {
    int bytes;
    unsigned int size;
  } sizes[] = {{176, 3120}, {344, 6480}};
  for (int o = 0; o < 2; ++o) {
    const Operation& op = kOps[o];
    SCOPED_TRACE(op.name);
    const Output out = Reverse(op, r7qtest::BuildSample(ThreeMinutiae()), false, 3);
    ASSERT_EQ(static_cast<int>(out.bytes.size()) - 64, sizes[o].bytes);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.size, sizes[o].size);
    EXPECT_EQ(S16(&out.bytes[0]), 1014);  // sCoreX
    EXPECT_EQ(S16(&out.bytes[2]), 496);   // sCoreY
    EXPECT_EQ(S16(&out.bytes[4]), 0);     // sAngleOffset
    for (int i = 6; i < 18; ++i) EXPECT_EQ(out.bytes[i], 0) << "reserved byte " << i;
    EXPECT_EQ(S16(&out.bytes[18]), 3);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      const unsigned char* r = Rec(out, op, k);
      EXPECT_EQ(S16(r), expected[k].x);
      EXPECT_EQ(S16(r + 2), expected[k].y);
      EXPECT_EQ(r[4], expected[k].radial);
      EXPECT_EQ(static_cast<signed char>(r[5]), expected[k].rel);
      EXPECT_EQ(r[6], 15);
      EXPECT_EQ(r[8] | (r[9] << 8), expected[k].halfRadius);
      // Pads keep the caller's bytes; the 8-neighbour form leaves ucAttribute too.
      EXPECT_EQ(r[7], kFill);
      EXPECT_EQ(r[11], kFill);
      EXPECT_EQ(r[10], op.recordSize == 108 ? expected[k].attribute : kFill);
    }
    EXPECT_EQ(out.bytes[sizes[o].bytes], kFill);  // nothing written past the template
  }
}

// Minutia 0 of the three has minutia 1 at distance 23 (bearing 14) and
// minutia 2 at distance 42 (bearing 70); relative directions 40 and 45.
TEST(ReverseConverter, NeighbourSectorsOfEachLayout) {
  const struct {
    int sector1, pos1, sector2, pos2;
  } layouts[] = {
      {3, 1, 5, 5},   // 8 sectors of 10 codes, offset 5
      {5, 3, 10, 2},  // 16 sectors of 5 codes, offset 2
  };
  for (int o = 0; o < 2; ++o) {
    const Operation& op = kOps[o];
    SCOPED_TRACE(op.name);
    const Output out = Reverse(op, r7qtest::BuildSample(ThreeMinutiae()), false, 3);
    const unsigned char* r = Rec(out, op, 0);
    const int sectors = op.recordSize == 108 ? 16 : 8;
    const bool wide = op.recordSize == 108;
    for (int s = 0; s < sectors; ++s) {
      SCOPED_TRACE(s);
      const unsigned char* e = r + 12 + 4 * s;
      const int index =
          wide ? (r[12 + 4 * sectors + 2 * s] | (r[13 + 4 * sectors + 2 * s] << 8)) : r[12 + 4 * sectors + s];
      std::vector<int> entry(e, e + 4);
      if (s == layouts[o].sector1) {
        EXPECT_EQ(entry, (std::vector<int>{23, 15, 40, layouts[o].pos1}));
        EXPECT_EQ(index, 1);
      } else if (s == layouts[o].sector2) {
        EXPECT_EQ(entry, (std::vector<int>{42, 15, 45, layouts[o].pos2}));
        EXPECT_EQ(index, 2);
      } else {
        EXPECT_EQ(entry, (std::vector<int>{0, 0, 0, 0}));
        EXPECT_EQ(index, 255);
      }
    }
  }
}

TEST(ReverseConverter, MinutiaOnTheCentroid) {
  SampleDesc desc;
  desc.minutiae = {{300, 400, 0, false, r7qtest::Filled(0xFF)}};
  for (const Operation& op : kOps) {
    SCOPED_TRACE(op.name);
    const Output out = Reverse(op, r7qtest::BuildSample(desc), false, 1);
    const unsigned char* r = Rec(out, op, 0);
    EXPECT_EQ(S16(&out.bytes[0]), 300);
    EXPECT_EQ(S16(&out.bytes[2]), 400);
    EXPECT_EQ(r[4], 1);                             // bearing 81 folds to 1
    EXPECT_EQ(static_cast<signed char>(r[5]), -1);  // w(80 - 81)
    EXPECT_EQ(r[8] | (r[9] << 8), 0);
    for (int b = 12; b < 12 + 4 * (op.recordSize == 108 ? 16 : 8); ++b) EXPECT_EQ(r[b], 0) << b;
  }
}

// Angle bytes of 80 and more lie outside the format. The direction 80 - angle
// is held in the signed relative-direction byte and read back signed: for a
// minutia on the centroid (bearing 81) cRelDir = w(80 - angle - 81). By hand:
// angle 100 gives w(-101) = -21 (an unsigned reading of the held byte, 236,
// would give w(155) = -5); 127 gives w(-128) = 32; 80 gives w(-81) = -1, the
// same as angle 0. ucRadialDir is 1 and the direction rule gives
// (1 + cRelDir) mod 80 = (80 - angle) mod 80.
TEST(ReverseConverter, AnglesOutsideTheFormatReadTheHeldDirectionSigned) {
  const struct {
    int angle;
    int rel;
  } cases[] = {{100, -21}, {127, 32}, {80, -1}};
  for (const auto& c : cases) {
    SampleDesc desc;
    desc.minutiae = {{300, 400, c.angle, c.angle == 127, r7qtest::Filled(0xFF)}};
    for (const Operation& op : kOps) {
      SCOPED_TRACE(testing::Message() << op.name << " angle " << c.angle);
      const Output out = Reverse(op, r7qtest::BuildSample(desc), false, 1);
      const unsigned char* r = Rec(out, op, 0);
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(r[4], 1);
      EXPECT_EQ(static_cast<signed char>(r[5]), c.rel);
      EXPECT_EQ((r[4] + static_cast<signed char>(r[5]) + 80) % 80, ((80 - c.angle) % 80 + 80) % 80);
      EXPECT_EQ(out.bytes[20 + op.recordSize], kFill);  // nothing written past the record
    }
  }
}

// A probe is read through its first sample only; a gallery at offset 16.
TEST(ReverseConverter, ReadsTheFirstSampleOfAProbe) {
  const struct {
    int flavor, samples;
    bool probe;
  } cases[] = {{4, 40, true}, {2, 7, true}, {0, 1, true}, {0, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flavor " << c.flavor << (c.probe ? " probe" : " gallery"));
    std::vector<SampleDesc> samples(c.samples);
    for (int s = 0; s < c.samples; ++s) {
      samples[s].flavor = c.flavor;
      samples[s].probeLayout = c.probe;
      samples[s].minutiae = {{400 + 4 * s, 300, (5 + s) % 80, s % 2 == 0, {}},
                             {520, 333 + 4 * s, (60 + s) % 80, false, {}}};
    }
    const std::vector<unsigned char> t = r7qtest::BuildTemplate(samples);
    for (const Operation& op : kOps) {
      SCOPED_TRACE(op.name);
      const Output out = Reverse(op, t, c.probe, 2);
      const int xs[] = {400, 520}, ys[] = {300, 333}, angles[] = {5, 60};
      for (int k = 0; k < 2; ++k) {
        const unsigned char* r = Rec(out, op, k);
        EXPECT_EQ(S16(r), xs[k]);
        EXPECT_EQ(S16(r + 2), ys[k]);
        EXPECT_EQ((r[4] + static_cast<signed char>(r[5]) + 80) % 80, 80 - angles[k]);
      }
      if (op.recordSize == 108) {
        EXPECT_EQ(Rec(out, op, 0)[10], 31);
      }
    }
  }
}

// A count of 32768 or more is a negative sMntCount: header only, and the
// size value is the product with the negative count.
TEST(ReverseConverter, CountAboveSignedRange) {
  std::vector<unsigned char> t(16, 0);
  t[2] = 40000 & 0xFF;
  t[3] = 40000 >> 8;
  const unsigned int factors[] = {1040, 2160};
  for (int o = 0; o < 2; ++o) {
    SCOPED_TRACE(kOps[o].name);
    const Output out = Reverse(kOps[o], t, false, 0);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(S16(&out.bytes[18]), 40000 - 65536);
    EXPECT_EQ(out.size, static_cast<unsigned int>(-25536) * factors[o]);
    EXPECT_EQ(out.bytes[20], kFill);
  }
}

// Random templates: every record obeys the direction rule of the T9W format,
// and the neighbour area is the selection of the operation's layout over the
// rebuilt record bases.
TEST(ReverseConverter, DirectionRuleAndNeighbourSelectionOnRandomTemplates) {
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    SampleDesc desc;
    desc.probeLayout = round % 3 == 0;
    const int n = 1 + static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i)
      desc.minutiae.push_back({static_cast<int>(rng() % 1200),
                               static_cast<int>(rng() % 1200),
                               static_cast<int>(rng() % 80),
                               rng() % 2 == 0,
                               {}});
    const std::vector<unsigned char> t = r7qtest::BuildSample(desc);
    for (const Operation& op : kOps) {
      SCOPED_TRACE(testing::Message() << "round " << round << " " << op.name);
      Output out = Reverse(op, t, desc.probeLayout, n, 0);
      for (int k = 0; k < n; ++k) {
        const unsigned char* r = Rec(out, op, k);
        const int rel = static_cast<signed char>(r[5]);
        ASSERT_LT(r[4], 80);
        ASSERT_GE(rel, -39);
        ASSERT_LE(rel, 40);
        ASSERT_EQ((r[4] + rel + 80) % 80, (80 - desc.minutiae[k].angle) % 80) << k;
      }
      std::vector<unsigned char> again = out.bytes;
      for (int k = 0; k < n; ++k)
        std::memset(again.data() + 20 + op.recordSize * k + 12, 0x5A, op.recordSize - 12);
      detail::SelectNeighbors(again.data(), op.layout);
      ASSERT_EQ(again, out.bytes);
    }
  }
}

// More than 255 minutiae in the 8-bit form: the neighbours are those of the
// 8-sector selection with 16-bit indices, each index cut to its low 8 bits.
TEST(ReverseConverter, EightBitIndicesKeepLowBits) {
  SampleDesc desc;
  const int n = 300;
  for (int i = 0; i < n; ++i)
    desc.minutiae.push_back({40 * (i % 20), 40 * (i / 20), (7 * i) % 80, false, {}});
  const Output out = Reverse(kOps[0], r7qtest::BuildSample(desc), false, n, 0);
  ASSERT_EQ(out.size, 300u * 1040u);

  // The same record bases in the 60-byte layout, selected with wide indices.
  std::vector<unsigned char> wide(20 + 60 * n, 0);
  std::memcpy(wide.data(), out.bytes.data(), 20);
  for (int k = 0; k < n; ++k) std::memcpy(wide.data() + 20 + 60 * k, out.bytes.data() + 20 + 52 * k, 12);
  detail::SelectNeighbors(wide.data(), detail::NbrLayout::k8Nbrs16Bit);

  int highIndices = 0;
  for (int k = 0; k < n; ++k) {
    const unsigned char* narrow = out.bytes.data() + 20 + 52 * k;
    const unsigned char* w = wide.data() + 20 + 60 * k;
    ASSERT_EQ(std::memcmp(narrow + 12, w + 12, 32), 0) << k;
    for (int s = 0; s < 8; ++s) {
      const int j = w[44 + 2 * s] | (w[45 + 2 * s] << 8);
      ASSERT_EQ(narrow[44 + s], j & 0xFF) << k << " sector " << s;
      if (j != 255 && j >= 256) ++highIndices;
    }
  }
  EXPECT_GT(highIndices, 0);  // the fixture does reach records beyond 255
}

TEST(ReverseConverter, ObjectHasNoState) {
  static_assert(sizeof(CR7QReverseConverter) == 1, "no data members");
  CR7QReverseConverter a, b;
  a = b;
  const std::vector<unsigned char> t = r7qtest::BuildSample(ThreeMinutiae());
  std::vector<unsigned char> x(20 + 108 * 3, 0), y(20 + 108 * 3, 0);
  unsigned int sx = 0, sy = 0;
  EXPECT_EQ(a.T9W_from_R7Q_16Nbrs_16BitNbrIndices(t.data(), R7Q_FLAVOR_STRAIGHT, false, x.data(), &sx), 0);
  EXPECT_EQ(b.T9W_from_R7Q_16Nbrs_16BitNbrIndices(t.data(), R7Q_FLAVOR_PALM_360, false, y.data(), &sy), 0);
  EXPECT_EQ(x, y);  // the flavor plays no part
  EXPECT_EQ(sx, sy);
}

}  // namespace
