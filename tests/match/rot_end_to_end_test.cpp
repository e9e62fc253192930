// Synthetic prints converted by the library and matched through the
// dispatcher: impressions of one finger (or palm) turned by large angles
// score far above unrelated prints when the search window covers the turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "r7q.h"
#include "synthetic.h"

using namespace R7Q_6_6;

namespace {

// The buffer starts at the converter's upper size for maxMinutiae, and size goes into the call as
// capacity and is read back as the length that out is cut to. Status is checked with EXPECT_EQ
// because the fatal ASSERT_ forms work only in functions that return void.
std::vector<unsigned char> Convert(CR7QConverter& c, const r7q_synth::Print& print, R7Q_FLAVOR flavor,
                                   bool probe, int maxMinutiae) {
  const std::vector<unsigned char> t9w = r7q_synth::ToT9W(print);
  int size = probe ? CR7QConverter::GetProbeTemplateSize(flavor, maxMinutiae)
                   : CR7QConverter::GetGalleryTemplateSize(flavor, maxMinutiae);
  std::vector<unsigned char> out(static_cast<size_t>(size));
  const int status =
      c.TemplateFromT9W(t9w.data(), out.data(), &size, flavor, probe,
                        static_cast<unsigned short>(maxMinutiae), 0, 0, print.width, print.height);
  EXPECT_EQ(status, 0);
  out.resize(static_cast<size_t>(size));
  return out;
}

// Turned(0) is still a shifted, jittered and thinned impression, so a gallery made with it does
// not simply repeat the master print.
r7q_synth::ImpressionParams Turned(double degrees) {
  r7q_synth::ImpressionParams p;
  p.rotationDegrees = degrees;
  p.shiftX = 6;
  p.shiftY = -4;
  p.elasticAmplitude = 1.5;
  p.positionJitter = 1.0;
  p.directionJitter = 3.0;
  p.missingRate = 0.1;
  p.spuriousCount = 2;
  return p;
}

TEST(RotationFlavorsEndToEnd, TurnedFingerScoresAboveUnrelatedFingers) {
  CR7QConverter converter;
  CR7QMatcher matcher;
  for (R7Q_FLAVOR flavor : {R7Q_FLAVOR_360, R7Q_FLAVOR_360_MMX, R7Q_FLAVOR_LATENT_360}) {
    for (double degrees : {30.0, 90.0, 170.0}) {
      SCOPED_TRACE(testing::Message() << "flavor " << flavor << ", " << degrees << " degrees");
      // Gallery and probe take different last arguments to Impress, 10 and 11 for seed 1, 20 and
      // 21 for seed 2, so the pair does not share one set of random changes.
      for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        const r7q_synth::Print master = r7q_synth::GenerateFinger(seed);
        const auto gallery =
            Convert(converter, r7q_synth::Impress(master, Turned(0), 10 * seed), flavor, false, 40);
        const auto probe =
            Convert(converter, r7q_synth::Impress(master, Turned(degrees), 10 * seed + 1), flavor, true, 40);
        float genuine = 0;
        // The 180 here is the search window, wide enough to cover the largest turn tested, 170
        // degrees.
        ASSERT_EQ(
            matcher.MatchTemplates(probe.data(), gallery.data(), flavor, genuine, 180, 250, nullptr, nullptr),
            0);
        float bestImpostor = 0;
        for (std::uint64_t other = 100; other < 105; ++other) {
          // Strangers get generator seeds 1100 to 1104 for seed 1 and 3100 to 3104 for seed 3,
          // which never meet the master seeds 1 to 3.
          const r7q_synth::Print stranger = r7q_synth::GenerateFinger(seed * 1000 + other);
          const auto g =
              Convert(converter, r7q_synth::Impress(stranger, Turned(0), other), flavor, false, 40);
          float s = 0;
          ASSERT_EQ(matcher.MatchTemplates(probe.data(), g.data(), flavor, s, 180, 250, nullptr, nullptr), 0);
          bestImpostor = std::max(bestImpostor, s);
        }
        // The comparison is strict, so genuine must be above 0 even when every stranger scores 0.
        EXPECT_GT(genuine, 10.0f * bestImpostor) << "seed " << seed;
        // A window of 0 around an offset estimate of 0 misses the turn.
        float narrow = 0;
        matcher.MatchTemplates(probe.data(), gallery.data(), flavor, narrow, 0, 250, nullptr, nullptr);
        EXPECT_LT(narrow, genuine);
      }
    }
  }
}

TEST(RotationFlavorsEndToEnd, TurnedPalmScoresAboveUnrelatedPalms) {
  CR7QConverter converter;
  CR7QMatcher matcher;
  r7q_synth::PalmParams params;
  // Equal limits fix the generated count at 1000 for master and strangers alike, so the score gap
  // cannot come from one palm having more minutiae. The 2550 given to Convert leaves room above
  // that count.
  params.minMinutiae = 1000;
  params.maxMinutiae = 1000;
  const r7q_synth::Print master = r7q_synth::GeneratePalm(7, params);
  const auto gallery =
      Convert(converter, r7q_synth::Impress(master, Turned(0), 70), R7Q_FLAVOR_PALM_360, false, 2550);
  // One gallery serves all three angles, and the probes share the argument 71, so their Impress
  // calls differ only in rotationDegrees.
  for (double degrees : {30.0, 90.0, 170.0}) {
    SCOPED_TRACE(degrees);
    const auto probe =
        Convert(converter, r7q_synth::Impress(master, Turned(degrees), 71), R7Q_FLAVOR_PALM_360, true, 2550);
    float genuine = 0;
    ASSERT_EQ(matcher.MatchTemplates(probe.data(), gallery.data(), R7Q_FLAVOR_PALM_360, genuine, 180, -1,
                                     nullptr, nullptr),
              0);
    float bestImpostor = 0;
    // Palms 8 and 9 are the strangers; the master is palm 7.
    for (std::uint64_t other = 8; other < 10; ++other) {
      const auto g =
          Convert(converter, r7q_synth::Impress(r7q_synth::GeneratePalm(other, params), Turned(0), other),
                  R7Q_FLAVOR_PALM_360, false, 2550);
      float s = 0;
      ASSERT_EQ(
          matcher.MatchTemplates(probe.data(), g.data(), R7Q_FLAVOR_PALM_360, s, 180, -1, nullptr, nullptr),
          0);
      bestImpostor = std::max(bestImpostor, s);
    }
    EXPECT_GT(genuine, 10.0f * bestImpostor);
  }
}

}  // namespace
