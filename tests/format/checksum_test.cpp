#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "format/sample.h"
#include "r7q.h"
#include "reference/checksum.h"
#include "support/fixtures.h"

using namespace R7Q_6_6;
using C = CR7QConverter;
using r7qtest::SampleDesc;

namespace {

unsigned char Checksum(const std::vector<unsigned char>& s, bool probeLayout) {
  if (probeLayout) {
    const unsigned char a = C::CalculateProbeChecksum(s.data());
    EXPECT_EQ(a, C::CalculateProbeChecksum(reinterpret_cast<const R7QXProbeHeader*>(s.data())));
    return a;
  }
  const unsigned char a = C::CalculateGalleryChecksum(s.data());
  EXPECT_EQ(a, C::CalculateGalleryChecksum(reinterpret_cast<const R7QXGalleryHeader*>(s.data())));
  return a;
}

// Every byte zero except one word of value 100 gives 13 * 100 mod 255 = 25.
TEST(Checksum, SingleWordValue) {
  for (bool probe : {false, true}) {
    SampleDesc desc;
    desc.probeLayout = probe;
    desc.version = 0;
    desc.trailingWhenEmpty = r7qtest::Filled(0);
    desc.writeChecksum = false;
    std::vector<unsigned char> s = r7qtest::BuildSample(desc);
    ASSERT_EQ(s.size(), probe ? 1464u : 24u);
    EXPECT_EQ(Checksum(s, probe), 0) << probe;
    s[6] = 100;  // word at offset 6
    EXPECT_EQ(Checksum(s, probe), 25) << probe;
  }
}

// The covered bytes are offsets 2 to Z - 3: version, checksum and the last
// two bytes of the trailing block are left out, everything else counts.
TEST(Checksum, CoveredBytes) {
  const struct {
    bool probe;
    int n;
    std::size_t size;
  } cases[] = {{false, 0, 24},  {false, 1, 48},  {false, 3, 64},  {false, 40, 504},
               {true, 0, 1464}, {true, 1, 1488}, {true, 3, 1504}, {true, 40, 1944}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.probe ? "probe " : "gallery ") << c.n);
    SampleDesc desc;
    desc.probeLayout = c.probe;
    desc.minutiae.resize(c.n);
    for (int i = 0; i < c.n; ++i)
      desc.minutiae[i] = {40 * i, 17 * i, i % 80, i % 2 == 1, r7qtest::Filled(0x80)};
    std::vector<unsigned char> s = r7qtest::BuildSample(desc);
    ASSERT_EQ(s.size(), c.size);
    const unsigned char base = Checksum(s, c.probe);
    EXPECT_EQ(base, r7qref::ReferenceChecksum(s.data(), c.probe));
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, c.size - 2, c.size - 1}) {
      std::vector<unsigned char> t = s;
      t[at] ^= 0x5A;
      EXPECT_EQ(Checksum(t, c.probe), base) << "byte " << at << " is not covered";
    }
    // A step of 1 on a covered byte moves the sum by 13 * 256^j, which is 13 mod 255.
    for (std::size_t at : {std::size_t{4}, std::size_t{16}, c.size / 2, c.size - 3}) {
      std::vector<unsigned char> t = s;
      if (t[at] == 0xFF)
        t[at] = 0xFE;  // a step of -1 instead: -13 mod 255
      else
        ++t[at];
      EXPECT_NE(Checksum(t, c.probe), base) << "byte " << at << " is covered";
    }
  }
}

// The fast word sum equals the word-by-word formula on random bytes,
// including sums that wrap modulo 2^32 and paddings no writer produces.
TEST(Checksum, MatchesReferenceOnRandomSamples) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const bool probe = round % 2 == 1;
    const int n = static_cast<int>(rng() % 300);
    const int e = round % 5 == 0 ? static_cast<int>(rng() % 256) : detail::PaddingFor(n);
    const int z = probe ? detail::ProbeSampleSize(n, e) : detail::GallerySampleSize(n, e);
    std::vector<unsigned char> s(z);
    for (auto& b : s) b = static_cast<unsigned char>(rng());
    s[2] = static_cast<unsigned char>(n);
    s[3] = static_cast<unsigned char>(n >> 8);
    s[15] = static_cast<unsigned char>(e);
    ASSERT_EQ(Checksum(s, probe), r7qref::ReferenceChecksum(s.data(), probe))
        << "round " << round << " n " << n << " e " << e;
  }
}

// A flavor-10 gallery is in the probe layout: the probe checksum is the one
// that covers it, the gallery checksum reads a shorter sample.
TEST(Checksum, PalmGalleryUsesProbeLayoutSize) {
  SampleDesc desc;
  desc.flavor = 10;
  desc.probeLayout = true;
  desc.minutiae.resize(2);
  desc.minutiae[1].x = 4000;
  std::vector<unsigned char> s = r7qtest::BuildSample(desc);
  EXPECT_EQ(C::CalculateProbeChecksum(s.data()), s[1]);
  std::vector<unsigned char> t = s;
  t[1460] ^= 0x01;  // inside the probe-layout minutia records only
  EXPECT_NE(C::CalculateProbeChecksum(t.data()), C::CalculateProbeChecksum(s.data()));
  EXPECT_EQ(C::CalculateGalleryChecksum(t.data()), C::CalculateGalleryChecksum(s.data()));
}

TEST(PackedPosition, EncodeAndDecode) {
  const struct {
    unsigned X, Y;
    unsigned char b0, b1, b2;
    int x, y;
  } cases[] = {
      {1000, 500, 0x3E, 0x1F, 0x48, 250, 125},
      {0, 0, 0, 0, 0, 0, 0},
      {4095, 4095, 0xFF, 0xFF, 0xFF, 1023, 1023},
      {4, 0, 0x00, 0x00, 0x04, 1, 0},          // lowest bit of the 10-bit x
      {0, 64, 0x00, 0x04, 0x00, 0, 16},        // y from byte 1 only
      {3, 12, 0x00, 0x00, 0xC3, 0, 3},         // the two lowest bits are not read as position
      {4096 + 17, 0, 0x01, 0x00, 0x01, 4, 0},  // bits above 12 are dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
    unsigned char xy[3];
    const std::array<unsigned char, 3> packed = r7qtest::Pack(static_cast<int>(c.X), static_cast<int>(c.Y));
    std::copy(packed.begin(), packed.end(), xy);
    EXPECT_EQ(xy[0], c.b0);
    EXPECT_EQ(xy[1], c.b1);
    EXPECT_EQ(xy[2], c.b2);
    EXPECT_EQ(detail::PackedX10(xy), c.x);
    EXPECT_EQ(detail::PackedY10(xy), c.y);
    EXPECT_EQ(detail::PackedX12(xy), static_cast<int>(c.X & 0xFFF));
    EXPECT_EQ(detail::PackedY12(xy), static_cast<int>(c.Y & 0xFFF));
    const auto built = r7qtest::Pack(c.X, c.Y);
    EXPECT_EQ(built[0], c.b0);
    EXPECT_EQ(built[2], c.b2);
  }
}

}  // namespace
