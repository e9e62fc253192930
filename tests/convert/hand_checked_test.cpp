// One conversion small enough to follow by hand: three minutiae to a
// flavor-0 gallery, every byte written out with where it comes from.
#include <gtest/gtest.h>

#include <vector>

#include "r7q.h"
#include "reference/checksum.h"
#include "support/fixtures.h"

namespace R7Q_6_6 {
namespace {

TEST(HandChecked, ThreeMinutiaFlavor0Gallery) {
  // Core (200, 200). A at the core (direction 0, attribute 0), B 40 to the
  // right (direction 20, attribute 30: flagged), C 30 below (direction 40,
  // attribute 29: not flagged). Distances AB 40, AC 30, BC 50.
  //
  // Neighbours (8 sectors, r = (w(D - bearing) + 5) mod 80):
  //   A: B bearing 0 -> r 5 (sector 0, position 5); C bearing 20 -> r 65
  //      (sector 6, position 5). C (30) is chosen first, then B (40).
  //   B: A bearing 40 -> r 65 (sector 6, pos 5); C bearing 32 -> r 73
  //      (sector 7, pos 3).
  //   C: A bearing 60 -> r 65 (sector 6, pos 5); B bearing 72 -> r 53
  //      (sector 5, pos 3).
  // Trimming (method 2, centre = core): grades A 40+30, B 40+40, C 30+40;
  // keys 4g - rho + 400 = 680, 680, 650: A and B tie, the order stays A B C.
  const auto t9w =
      r7qtest::BuildT9W({200, 200, 0, {{200, 200, 0, 0}, {240, 200, 20, 30}, {200, 230, 40, 29}}});
  std::vector<unsigned char> out(CR7QConverter::GetGalleryTemplateSize(R7Q_FLAVOR_STRAIGHT, 0), 0xEE);
  int size = 0;
  CR7QConverter conv;
  ASSERT_EQ(
      conv.TemplateFromT9W(t9w.data(), out.data(), &size, R7Q_FLAVOR_STRAIGHT, false, 0, -7, 21, 388, 374),
      0);

  std::vector<unsigned char> expected = {
      0x00,  // ucVersion: flavor 0, gallery layout
      0x00,  // ucCheckSum, filled in below
      0x03,
      0x00,  // usMntCount 3
      0x0A,  // ucRotUncertainty: 21 / 2
      0xFD,  // cRotOffset: -7 / 2 = -3
      0x18,
      0x17,
      0x64,  // image 388 x 374: 388 >> 4, 374 >> 4, 4 | 6 << 4
      0x0C,
      0x0C,
      0x88,  // core (50, 50) on the quarter scale: 50 >> 2, 50 >> 2, 2 << 2 | 2 << 6
      0x02,
      0x01,
      0xC8,  // extents: x 60 - 50 = 10, y 57 - 50 = 7: 10 >> 2, 7 >> 2, 2 << 2 | 3 << 6
      0x04,  // padding e = (-4 * 3) mod 16
      // Minutia records: packed T9W position, then direction (80 - D) mod 80
      // with bit 7 for attributes of 30 and more.
      0x0C,
      0x0C,
      0x88,
      0x00,  // A (200, 200), angle 0
      0x0F,
      0x0C,
      0x80,
      0xBC,  // B (240, 200), angle 60 | 0x80
      0x0C,
      0x0E,
      0x68,
      0x28,  // C (200, 230), angle 40
      0xFF,
      0xFF,
      0xFF,
      0xFF,  // padding
      // Neighbour blocks, code k * 32 + a * 8 + q, empty sectors 0xFF:
      // A: sector 0 B (d 40 -> q 3, relative direction 20 -> a 0, position
      // 5 -> k 1) = 35; sector 6 C (d 30 -> q 2, 40 -> a 1, k 1) = 42.
      0x23,
      0xFF,
      0xFF,
      0xFF,
      0xFF,
      0xFF,
      0x2A,
      0xFF,
      // B: sector 6 A (d 40, relative 60 -> a 2, k 1) = 51; sector 7 C
      // (d 50 -> q 3, relative 20, position 3 -> k 1) = 35.
      0xFF,
      0xFF,
      0xFF,
      0xFF,
      0xFF,
      0xFF,
      0x33,
      0x23,
      // C: sector 5 B (d 50, relative 60, position 3) = 51; sector 6 A
      // (d 30, relative 40, position 5) = 42.
      0xFF,
      0xFF,
      0xFF,
      0xFF,
      0xFF,
      0x33,
      0x2A,
      0xFF,
      // Trailing block: A's again.
      0x23,
      0xFF,
      0xFF,
      0xFF,
      0xFF,
      0xFF,
      0x2A,
      0xFF,
  };
  expected[1] = r7qref::ReferenceChecksum(expected.data(), false);
  ASSERT_EQ(size, 64);
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 64), expected);
  // Zero-filled up to the gallery size of the budget (250 minutiae), nothing after.
  for (int b = 64; b < 3040; ++b) ASSERT_EQ(out[b], 0) << b;
}

}  // namespace
}  // namespace R7Q_6_6
