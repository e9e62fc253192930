// Tests of the synthetic finger generator: determinism, realistic counts and
// spacing, the rotation sense of impressions, and the T9W fields it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "r7q/records.h"
#include "synthetic.h"

namespace {

using r7q_synth::Print;

// Little-endian signed 16-bit field. The sum passes through uint16_t before int16_t so that bytes
// FF FF read as -1 and not 65535. The caller must keep off + 1 inside b.
int I16(const std::vector<unsigned char>& b, size_t off) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8)));
}

constexpr double kPi = 3.14159265358979323846;

// Compares serialized T9W bytes, not Print fields, so any difference that reaches the output
// counts. The finger seed and the impression seed are varied separately: seed + 1 against seed + 2
// on the same finger and the same parameters must still give different impressions.
TEST(SynthGenerator, SameSeedSameBytesOtherSeedOtherBytes) {
  for (std::uint64_t seed : {1ull, 77ull, 123456789ull}) {
    const Print a = r7q_synth::GenerateFinger(seed);
    const Print b = r7q_synth::GenerateFinger(seed);
    EXPECT_EQ(r7q_synth::ToT9W(a), r7q_synth::ToT9W(b));
    const auto p = r7q_synth::RandomImpressionParams(seed);
    EXPECT_EQ(r7q_synth::ToT9W(r7q_synth::Impress(a, p, seed + 1)),
              r7q_synth::ToT9W(r7q_synth::Impress(b, p, seed + 1)));
    EXPECT_NE(r7q_synth::ToT9W(a), r7q_synth::ToT9W(r7q_synth::GenerateFinger(seed + 1)));
    EXPECT_NE(r7q_synth::ToT9W(r7q_synth::Impress(a, p, seed + 1)),
              r7q_synth::ToT9W(r7q_synth::Impress(a, p, seed + 2)));
  }
}

// The bounds come from a default FingerParams that is also handed to the generator, so the test
// follows those defaults if they change. The seed in each message is enough to reproduce a failing
// finger.
TEST(SynthGenerator, FingersHaveRealisticCountsAndSpacing) {
  const r7q_synth::FingerParams params;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const Print f = r7q_synth::GenerateFinger(seed, params);
    ASSERT_GE(f.minutiae.size(), static_cast<size_t>(params.minMinutiae)) << "seed " << seed;
    ASSERT_LE(f.minutiae.size(), static_cast<size_t>(params.maxMinutiae)) << "seed " << seed;
    for (size_t i = 0; i < f.minutiae.size(); ++i) {
      const auto& m = f.minutiae[i];
      EXPECT_TRUE(m.x >= 0 && m.y >= 0 && m.x < f.width && m.y < f.height) << "seed " << seed;
      EXPECT_TRUE(m.quality >= 0 && m.quality <= 100);
      // Starting at i + 1 checks each unordered pair once and never measures a minutia against
      // itself.
      for (size_t j = i + 1; j < f.minutiae.size(); ++j) {
        const double d = std::hypot(m.x - f.minutiae[j].x, m.y - f.minutiae[j].y);
        EXPECT_GE(d, params.minSpacing) << "seed " << seed << " pair " << i << "," << j;
      }
    }
  }
  const Print palm = r7q_synth::GeneratePalm(5);
  EXPECT_GE(palm.minutiae.size(), 900u);
  EXPECT_LE(palm.minutiae.size(), 1100u);
  // A template is a 20-byte header followed by 108 bytes per minutia, so 1000 minutiae take 108020
  // bytes.
  EXPECT_EQ(r7q_synth::ToT9W(palm).size(), 20 + 108 * palm.minutiae.size());
}

TEST(SynthGenerator, ImpressionsLoseAndGainMinutiaeWithinBounds) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const Print f = r7q_synth::GenerateFinger(seed);
    const auto p = r7q_synth::RandomImpressionParams(seed);
    const Print imp = r7q_synth::Impress(f, p, seed * 31);
    // An impression may drop minutiae and add at most spuriousCount new ones, which gives the
    // upper bound. The lower bound allows it to lose about half, with integer division rounding an
    // odd count down.
    EXPECT_LE(imp.minutiae.size(), f.minutiae.size() + static_cast<size_t>(p.spuriousCount));
    EXPECT_GE(imp.minutiae.size(), f.minutiae.size() / 2) << "seed " << seed;
    for (const auto& m : imp.minutiae)
      EXPECT_TRUE(m.x >= 0 && m.y >= 0 && m.x < imp.width && m.y < imp.height);
  }
}

// A quarter turn with no noise moves every minutia a quarter turn about the
// frame centre, in the direction sense of the T9W codes (+x toward +y), and
// turns its direction by the same 20 codes.
TEST(SynthGenerator, QuarterTurnMovesPositionsAndDirectionsTogether) {
  Print f = r7q_synth::GenerateFinger(9);
  r7q_synth::ImpressionParams p;
  p.rotationDegrees = 90;
  // The impression gets the same frame as the finger, so both share one centre and the expected
  // positions below can be computed from f alone.
  p.width = f.width;
  p.height = f.height;
  const Print imp = r7q_synth::Impress(f, p, 3);
  // Has to hold before the matching: a minutia dropped by the turn would have no partner to find.
  ASSERT_EQ(imp.minutiae.size(), f.minutiae.size());
  const double cx = f.width / 2.0, cy = f.height / 2.0;
  int matched = 0;
  for (const auto& m : f.minutiae) {
    // (dx, dy) turned by +90 degrees from +x toward +y is (-dy, dx).
    const double ex = cx - (m.y - cy), ey = cy + (m.x - cx);
    for (const auto& n : imp.minutiae) {
      // Positions are compared before they are rounded to template integers, so the tolerance only
      // has to absorb floating-point error.
      if (std::hypot(n.x - ex, n.y - ey) > 1e-6) continue;
      ++matched;
      // One code is 4.5 degrees, so 90 degrees is 20 codes; code 70 turns to 90 % 80 = 10.
      const int turned = (r7q_synth::DirectionCode(m.direction) + 20) % 80;
      const int got = r7q_synth::DirectionCode(n.direction);
      // Folds the difference into 0..79, where 79 means one code below. With got 79 and turned 0
      // the result is 79, accepted as a rounding difference of one step.
      const int diff = ((got - turned) % 80 + 80) % 80;
      EXPECT_TRUE(diff == 0 || diff == 1 || diff == 79) << got << " vs " << turned;
    }
  }
  // Every original must find exactly one partner. A missing one lowers the count and a second one
  // at the same spot raises it.
  EXPECT_EQ(matched, static_cast<int>(f.minutiae.size()));
}

TEST(SynthGenerator, DirectionCodeRoundsToSteps) {
  const struct {
    double degrees;
    int code;
  } cases[] = {{0, 0},     {4.5, 1}, {90, 20}, {180, 40}, {270, 60},
               {-4.5, 79}, {359, 0}, {2.0, 0}, {2.4, 1},  {361, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(r7q_synth::DirectionCode(c.degrees * kPi / 180.0), c.code) << c.degrees;
}

// Minutiae at chosen offsets from the core pin the radial direction, the
// relative direction, the half radius and the attribute byte.
TEST(SynthGenerator, T9WRecordsFollowTheReferencePoint) {
  Print p;
  p.width = 400;
  p.height = 400;
  p.coreX = 200;
  p.coreY = 200;
  // For (3, 4) the bearing is 53.13 degrees, 11.8 steps, so code 12, and the radius 5 halves to
  // 2.5, stored as 2. For (100, -1) the bearing lies just below zero and must round to 0, not 79.
  // The last row pins the result for a minutia exactly on the core.
  const struct {
    int dx, dy;
    int radial;  // bearing code of (dx, dy) seen from the core, before the angle offset
    int halfRadius;
  } cases[] = {{3, 4, 12, 2},  {-4, -3, 48, 2},  {0, 5, 20, 2}, {-5, 0, 40, 2},
               {0, -5, 60, 2}, {100, -1, 0, 50}, {0, 0, 1, 0}};
  const double dirs[] = {0, 90, 180, 270, 45, 4.5, 355.5};
  int k = 0;
  for (const auto& c : cases) {
    r7q_synth::Minutia m;
    m.x = 200 + c.dx;
    m.y = 200 + c.dy;
    // k advances here, so the next two lines see it counted from 1: the first minutia is an ending
    // of quality 10, the second a bifurcation of quality 20.
    m.direction = dirs[k++] * kPi / 180.0;
    m.type = k % 2 ? r7q_synth::MinutiaType::kEnding : r7q_synth::MinutiaType::kBifurcation;
    m.quality = 10 * k;
    p.minutiae.push_back(m);
  }
  // Offset 79 makes nearly every radial code wrap: 12 + 79 = 91 is stored as 11.
  for (int offset : {0, 7, 79}) {
    const auto t = r7q_synth::ToT9W(p, offset);
    ASSERT_EQ(t.size(), 20u + 108u * p.minutiae.size());
    EXPECT_EQ(I16(t, 0), 200);
    EXPECT_EQ(I16(t, 2), 200);
    EXPECT_EQ(I16(t, 4), offset);
    EXPECT_EQ(I16(t, 18), static_cast<int>(p.minutiae.size()));
    for (size_t i = 0; i < p.minutiae.size(); ++i) {
      const size_t r = 20 + 108 * i;
      SCOPED_TRACE(i);
      EXPECT_EQ(I16(t, r), 200 + cases[i].dx);
      EXPECT_EQ(I16(t, r + 2), 200 + cases[i].dy);
      EXPECT_EQ(t[r + 4], (cases[i].radial + offset) % 80);
      // The relative direction is a signed byte in -39..40, a range of 80 values, so each
      // direction has a single representation.
      const int rel = static_cast<signed char>(t[r + 5]);
      EXPECT_GE(rel, -39);
      EXPECT_LE(rel, 40);
      // Radial code plus relative direction, less the offset, must give back the absolute
      // direction. In the first case with offset 7, the stored radial is 19 and the direction is
      // 0, so the relative value is -12: 19 - 12 - 7 = 0.
      const int d = ((t[r + 4] + rel - offset) % 80 + 80) % 80;
      EXPECT_EQ(d, r7q_synth::DirectionCode(p.minutiae[i].direction));
      EXPECT_EQ(t[r + 6], 15);
      EXPECT_EQ(t[r + 8] | (t[r + 9] << 8), cases[i].halfRadius);
      const int q = p.minutiae[i].quality;
      // The type sits in the top two bits and the quality, scaled from 0..100 to 0..63, in the low
      // six. Quality 10 gives (630 + 50) / 100 = 6 and quality 70 gives 44.
      EXPECT_EQ(t[r + 10], (static_cast<int>(p.minutiae[i].type) << 6) | ((q * 63 + 50) / 100));
      // Sixteen 4-byte slots fill bytes 12..75 and sixteen 2-byte slots fill 76..107, which
      // completes the 108-byte record.
      for (int s = 0; s < 16; ++s) {
        EXPECT_EQ(std::memcmp(&t[r + 12 + 4 * s], "\0\0\0\0", 4), 0);
        EXPECT_EQ(t[r + 76 + 2 * s] | (t[r + 77 + 2 * s] << 8), 0x00FF);
      }
    }
  }
}

TEST(SynthGenerator, ReferencePointOutsideTheImageFallsBackToTheCentroid) {
  Print p;
  p.width = 100;
  p.height = 100;
  p.coreX = 500;
  p.coreY = 500;
  // Both conditions are set: no core is flagged and the core coordinates lie outside the 100 x 100
  // frame. The reference point must then be the mean of the minutiae, (20, 41).
  p.hasCore = false;
  for (int k = 0; k < 3; ++k) {
    r7q_synth::Minutia m;
    m.x = 10 + 10 * k;  // 10, 20, 30
    m.y = 40 + k;       // 40, 41, 42
    p.minutiae.push_back(m);
  }
  const auto t = r7q_synth::ToT9W(p);
  EXPECT_EQ(I16(t, 0), 20);
  EXPECT_EQ(I16(t, 2), 41);
}

// The generator keeps its own T9W writer (it takes an angle offset, and it
// builds with the standard library only); with offset 0 it must write the
// bytes the layer's to_t9w writes for the same minutiae, so that generated
// and imported prints convert alike. Fingers, their impressions and palms.
TEST(SynthGenerator, T9WEqualsTheLayersT9WOfTheSameRecord) {
  auto record = [](const Print& p) {
    r7q::Record r;
    r.width = p.width;
    r.height = p.height;
    r.ppi_x = r.ppi_y = 500;
    for (const auto& m : p.minutiae) {
      r7q::Minutia q;
      q.x = static_cast<int>(std::floor(m.x + 0.5));
      q.y = static_cast<int>(std::floor(m.y + 0.5));
      // Radians toward +y (clockwise as displayed) as degrees counter-clockwise.
      q.direction = 360.0 - m.direction * 180.0 / kPi;
      q.type = static_cast<r7q::MinutiaType>(static_cast<int>(m.type));
      q.quality = m.quality;
      r.minutiae.push_back(q);
    }
    if (p.hasCore) {
      r7q::SingularPoint core;
      core.x = static_cast<int>(std::floor(p.coreX + 0.5));
      core.y = static_cast<int>(std::floor(p.coreY + 0.5));
      r.cores.push_back(core);
    }
    return r;
  };
  std::vector<Print> prints;
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    const Print master = r7q_synth::GenerateFinger(seed);
    prints.push_back(master);
    Print impression = r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(seed, 15.0, 20.0), seed);
    prints.push_back(impression);
    impression.hasCore = false;  // the centroid as reference point
    prints.push_back(impression);
  }
  prints.push_back(r7q_synth::GeneratePalm(5));
  for (size_t k = 0; k < prints.size(); ++k) {
    SCOPED_TRACE(k);
    const r7q::Result<r7q::T9WTemplate> t = r7q::to_t9w(record(prints[k]));
    ASSERT_TRUE(t.ok()) << t.reason();
    EXPECT_TRUE(t.value().bytes == r7q_synth::ToT9W(prints[k]));
  }
}

}  // namespace
