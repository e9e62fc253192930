// End to end: synthetic fingers converted by the converter and matched
// through MatchTemplates with the hybrid and interleaved flavors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "match/exposed_matcher.h"
#include "match/synthetic_templates.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6;

// The lists differ in size: with the six fingers of ScoreFingers, 6 of the 36 pairings go to
// genuine and 30 to impostor.
struct Scores {
  std::vector<float> genuine, impostor;
};

// Both impressions of a finger share the first argument 100 + f and differ in the second (1 for
// the probe, 2 for the gallery). Equal indices p and g therefore mean the same finger, and no
// print is matched against itself.
Scores ScoreFingers(R7Q_FLAVOR flavor, double maxRotation, short maxRotationArg) {
  constexpr unsigned kFingers = 6;
  std::vector<std::vector<unsigned char>> probes, galleries;
  for (unsigned f = 0; f < kFingers; ++f) {
    probes.push_back(ConvertPrint(FingerImpression(100 + f, 1, maxRotation), flavor, true));
    galleries.push_back(ConvertPrint(FingerImpression(100 + f, 2, maxRotation), flavor, false));
  }
  CR7QMatcher m;
  Scores s;
  for (unsigned p = 0; p < kFingers; ++p) {
    for (unsigned g = 0; g < kFingers; ++g) {
      EXPECT_FALSE(probes[p].empty() || galleries[g].empty());
      // A nonzero return is reported but does not stop the loop, so whatever score holds then, -1
      // if untouched, still enters a list.
      float score = -1;
      EXPECT_EQ(m.MatchTemplates(probes[p].data(), galleries[g].data(), flavor, score, maxRotationArg, 250,
                                 nullptr, nullptr),
                0);
      (p == g ? s.genuine : s.impostor).push_back(score);
    }
  }
  return s;
}

TEST(SyntheticFingers, SameFingerScoresFarAboveOthers) {
  struct Case {
    R7Q_FLAVOR flavor;
    double maxRotation;  // of the impressions, degrees
    short sMaxRotation;
  };
  for (const Case& c : {Case{R7Q_FLAVOR_HYBRID, 25.0, 0}, Case{R7Q_FLAVOR_INTERLEAVED, 5.0, 0}}) {
    const Scores s = ScoreFingers(c.flavor, c.maxRotation, c.sMaxRotation);
    const float lowestGenuine = *std::min_element(s.genuine.begin(), s.genuine.end());
    const float highestImpostor = *std::max_element(s.impostor.begin(), s.impostor.end());
    auto mean = [](const std::vector<float>& v) {
      double sum = 0;
      for (float x : v) sum += x;
      return sum / static_cast<double>(v.size());
    };
    std::printf("flavor %d: same finger lowest %.0f mean %.0f; other fingers highest %.0f mean %.0f\n",
                c.flavor, lowestGenuine, mean(s.genuine), highestImpostor, mean(s.impostor));
    // Worst against best: one same-finger score at or below any of the 30 others fails the flavor,
    // however good the means are.
    EXPECT_GT(lowestGenuine, highestImpostor) << c.flavor;
    EXPECT_GT(mean(s.genuine), 3.0 * mean(s.impostor)) << c.flavor;
  }
}

// The galleries are converted once at turn 0.0 and only the probes are turned, so the whole angle
// lies between the two prints.
TEST(SyntheticFingers, InterleavedFullRotationFindsTurnedFingers) {
  constexpr unsigned kFingers = 5;
  std::vector<std::vector<unsigned char>> galleries;
  for (unsigned f = 0; f < kFingers; ++f) {
    galleries.push_back(ConvertPrint(TurnedImpression(300 + f, 2, 0.0), R7Q_FLAVOR_INTERLEAVED_360, false));
  }
  CR7QMatcher m;
  for (const double rotation : {30.0, 90.0, 170.0}) {
    // Each angle starts afresh from values that the first real score replaces, so a good angle
    // cannot hide a bad one.
    float lowestGenuine = 1e30f, highestImpostor = -1;
    for (unsigned f = 0; f < kFingers; ++f) {
      const std::vector<unsigned char> probe =
          ConvertPrint(TurnedImpression(300 + f, 1, rotation), R7Q_FLAVOR_INTERLEAVED_360, true);
      for (unsigned g = 0; g < kFingers; ++g) {
        float score = -1;
        EXPECT_EQ(m.MatchTemplates(probe.data(), galleries[g].data(), R7Q_FLAVOR_INTERLEAVED_360, score, 180,
                                   250, nullptr, nullptr),
                  0);
        if (f == g) {
          lowestGenuine = std::min(lowestGenuine, score);
        } else {
          highestImpostor = std::max(highestImpostor, score);
        }
      }
    }
    std::printf("flavor 13 turned %.0f: lowest same-finger %.0f, highest other-finger %.0f\n", rotation,
                lowestGenuine, highestImpostor);
    // With a highest other-finger score of 100, the lowest same-finger score must exceed 200.
    EXPECT_GT(lowestGenuine, 2.0f * highestImpostor) << rotation;
  }
}

}  // namespace
}  // namespace r7qmatch
