#include <gtest/gtest.h>

#include "r7q.h"

using namespace R7Q_6_6;
using C = CR7QConverter;

namespace {

struct SizeCase {
  int flavor;
  int n;
  int probe;
  int gallery;
};

TEST(Sizes, ProbeAndGalleryTable) {
  const SizeCase cases[] = {
      {0, 40, 1968, 528},          // P(40), G(40)
      {2, 40, 7 * 1968, 528},      // seven samples
      {13, 2550, 1283200, 30640},  // 40 x P(2550); G(2550)
      {10, 0, 1283200, 32080},     // palm: sized for 2550
      {13, 0, 179200, 3040},       // others: sized for 250
      {0, 1000, 13488, 12048},     // not limited to 250
      {10, 40, 40 * 1968, 1968},   // palm galleries use the probe layout
      {5, -3, 179200, 3040},
      {10, -3, 1283200, 32080},
      {4, 4473800, 2147483520, 53685648},  // largest 40-sample probe that fits an int
      {4, 4473801, 2147483647, 53685664},  // beyond: saturated, never wrapped
      {0, 2147483647, 2147483647, 2147483647},
      {14, 40, 0, 0},  // not a matching flavor
      {-1, 40, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flavor " << c.flavor << " n " << c.n);
    EXPECT_EQ(C::GetProbeTemplateSize(static_cast<R7Q_FLAVOR>(c.flavor), c.n), c.probe);
    EXPECT_EQ(C::GetGalleryTemplateSize(static_cast<R7Q_FLAVOR>(c.flavor), c.n), c.gallery);
  }
}

TEST(Sizes, MinutiaLimit) {
  EXPECT_EQ(C::GetMinutiaLimitForFlavor(R7Q_FLAVOR_PALM_360), 2550);
  EXPECT_EQ(C::GetMinutiaLimitForFlavor(R7Q_FLAVOR_STRAIGHT), 250);
  EXPECT_EQ(C::GetMinutiaLimitForFlavor(R7Q_FLAVOR_FROM_TEMPLATE), 250);
  EXPECT_EQ(C::GetMinutiaLimitForFlavor(static_cast<R7Q_FLAVOR>(-1)), 250);
}

TEST(Sizes, AngleTolerance) {
  const struct {
    unsigned char stored;
    unsigned char degrees;
  } cases[] = {{95, 189}, {90, 180}, {200, 144}, {0, 0}, {5, 10}};
  for (const auto& c : cases) {
    unsigned char header[16] = {};
    header[4] = c.stored;
    EXPECT_EQ(C::GetAngleTolerance(header, true), c.degrees) << int(c.stored);
    EXPECT_EQ(C::GetAngleTolerance(header, false), c.degrees) << int(c.stored);
  }
}

}  // namespace
