/*
 * Checks the sine and cosine tables, scaled by 65536, against the floating-point library, then the
 * lookups for angles outside 0 to 360 and the conversion of 4.5-degree direction codes to whole
 * degrees.
 */
#include "match/fixed_trig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace R7Q_6_6 {
namespace detail {
namespace {

TEST(FixedTrig, EveryEntryEqualsTheDoublePrecisionValueTruncated) {
  const double pi = 3.14159265358979323846;
  for (int d = 0; d <= 360; ++d) {
    EXPECT_EQ(kCosTable[d], static_cast<int>(std::cos(d * pi / 180.0) * 65536.0)) << d;
    EXPECT_EQ(kSinTable[d], static_cast<int>(std::sin(d * pi / 180.0) * 65536.0)) << d;
  }
  EXPECT_EQ(kCosTable[360], kCosTable[0]);
  EXPECT_EQ(kSinTable[360], kSinTable[0]);
}

TEST(FixedTrig, TellingEntries) {
  struct Case {
    int d, cos;
  };
  // Truncation goes toward zero: in double, cos 120 comes out just above -0.5, so its entry is
  // -32767, not -32768.
  for (const Case& c : {Case{0, 65536}, Case{60, 32768}, Case{90, 0}, Case{120, -32767}, Case{180, -65536}}) {
    EXPECT_EQ(kCosTable[c.d], c.cos) << c.d;
  }
  // The cos field holds the expected sine here; sin 30 falls just below 0.5 and truncates to
  // 32767.
  for (const Case& c : {Case{30, 32767}, Case{90, 65536}, Case{150, 32767}, Case{270, -65536}}) {
    EXPECT_EQ(kSinTable[c.d], c.cos) << c.d;
  }
}

TEST(FixedTrig, AnyIntegerIsReducedModulo360) {
  EXPECT_EQ(FixedCos(-90), 0);
  EXPECT_EQ(FixedCos(450), 0);
  // -90 wraps to 270, where the sine is -1.
  EXPECT_EQ(FixedSin(-90), -65536);
  EXPECT_EQ(FixedSin(720), 0);
  EXPECT_EQ(FixedCos(-360), 65536);
  EXPECT_EQ(FixedSin(-1), kSinTable[359]);
  EXPECT_EQ(FixedCos(361), kCosTable[1]);
}

TEST(FixedTrig, DirectionCodesRoundHalfUpToDegrees) {
  EXPECT_EQ(DirectionCodeDegrees(0), 0);
  EXPECT_EQ(DirectionCodeDegrees(1), 5);  // 4.5
  EXPECT_EQ(DirectionCodeDegrees(2), 9);
  EXPECT_EQ(DirectionCodeDegrees(79), 356);  // 355.5
}

}  // namespace
}  // namespace detail
}  // namespace R7Q_6_6
