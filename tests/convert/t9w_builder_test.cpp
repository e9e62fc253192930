// The T9W test builder writes records whose fields give back the requested
// direction under every angle offset.
#include "support/fixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(T9WBuilder, DirectionsAndHeaderRoundTrip) {
  for (int offset : {0, 7, 79}) {
    r7qtest::T9WDesc desc{200, 180, offset, {}};
    for (int d = 0; d < 80; d += 3)
      desc.minutiae.push_back({200 + (d * 17) % 150 - 75, 180 + (d * 31) % 140 - 70, d, d});
    std::vector<unsigned char> t = r7qtest::BuildT9W(desc);
    ASSERT_EQ(t.size(), 20 + 108 * desc.minutiae.size());
    EXPECT_EQ(t[0] | (t[1] << 8), 200);
    EXPECT_EQ(t[2] | (t[3] << 8), 180);
    EXPECT_EQ(t[4] | (t[5] << 8), offset);
    EXPECT_EQ(t[18] | (t[19] << 8), static_cast<int>(desc.minutiae.size()));
    for (size_t k = 0; k < desc.minutiae.size(); ++k) {
      const unsigned char* r = r7qtest::T9WRecord(t, static_cast<int>(k));
      EXPECT_EQ(r7qtest::T9WRecordDirection(r, offset), desc.minutiae[k].dir);
      EXPECT_LT(r[4], 80);
      EXPECT_GE(static_cast<signed char>(r[5]), -39);
      EXPECT_LE(static_cast<signed char>(r[5]), 40);
      EXPECT_EQ(r[10], desc.minutiae[k].attribute);
      EXPECT_EQ(r[76] | (r[77] << 8), 255);  // empty sector index
    }
  }
}

TEST(T9WBuilder, RadialDirectionPointsAwayFromCore) {
  // Image coordinates, y downward: right of the core is 0, below it 20,
  // left 40, above 60.
  struct Case {
    int x, y, radial;
  } cases[] = {{150, 100, 0}, {100, 150, 20}, {50, 100, 40}, {100, 50, 60}, {150, 150, 10}};
  for (const Case& c : cases) {
    std::vector<unsigned char> t = r7qtest::BuildT9W({100, 100, 0, {{c.x, c.y, 33}}});
    EXPECT_EQ(r7qtest::T9WRecord(t, 0)[4], c.radial) << c.x << "," << c.y;
  }
}

}  // namespace
