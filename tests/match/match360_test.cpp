/*
 * Checks Match360Score by running it beside the reference r7qref::Match360 on the same packed
 * templates. Each test builds prints, packs one as a probe and one as a gallery, and scores the
 * pair. The first two tests also capture stdout, because the clamp message counts as part of the
 * result and must agree with the reference along with the score. The table test covers rotations,
 * offsets, uncertainties and caps, the second pins one hand-built clamp case, and the last covers
 * the lower limit on minutiae.
 */
#include "match/match360.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reference/rot.h"
#include "support/fixtures.h"

using namespace R7Q_6_6;
using detail::FineBounds;

namespace {

struct Outcome {
  int score;
  std::string printed;
};

// Runs f with stdout redirected and returns its score with the text it printed. Googletest allows
// one stdout capture at a time, so f must not call Capture itself.
template <class F>
Outcome Capture(F f) {
  testing::internal::CaptureStdout();
  const int s = f();
  // Pushes text still in the stdio buffer into the capture; without it the message could be
  // missing here and turn up in a later capture.
  std::fflush(stdout);
  return {s, testing::internal::GetCapturedStdout()};
}

// A same-finger pair and an unrelated pair at rotation `degrees`, with the
// search arguments of one row.
struct Row {
  const char* what;
  double degrees;
  // Passed on unchanged as the third and fourth arguments of both matchers; b is the gallery cap.
  int a, b;
  int probeOffset, galleryOffset, probeUnc, galleryUnc;
};

const Row kRows[] = {
    {"full window, 90 degrees", 90, 180, 250, 0, 0, 0, 0},
    {"full window, 30 degrees", 30, 180, 250, 0, 0, 0, 0},
    {"full window, 171 degrees", 171, 180, 250, 0, 0, 0, 0},
    {"a = 0 at the right rotation", 0, 0, 250, 0, 0, 0, 0},
    {"a = 9", 9, 9, 250, 0, 0, 0, 0},
    {"uncertainties 10, offsets pointing at sample 4", -36, -1, 250, 18, 0, 10, 10},
    {"gallery cap 12", 45, 180, 12, 0, 0, 0, 0},
    {"gallery cap 1 scores 0", 45, 180, 1, 0, 0, 0, 0},
    {"negative cap scores 0", 45, 180, -5, 0, 0, 0, 0},
    {"dRot = -95: first window below -40", -189, 180, 250, -95, 0, 0, 0},
    {"dRot = -91: best near -40", -180, 180, 250, -91, 0, 0, 0},
    {"offsets outside -90..90", 100, 180, 250, -128, 127, 0, 0},
};

TEST(Match360Score, EqualsPlainFormAndScoresSameFingerHigh) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      // The seeds 1 to 3, 101 to 103 and 1001 to 1003 never overlap, so the unrelated print does
      // not repeat the finger's random sequence.
      r7qtest::Print finger = r7qtest::RandomPrint(seed, 40);
      finger.rotOffset = row.probeOffset;
      finger.rotUncertainty = row.probeUnc;
      r7qtest::Print same = r7qtest::Impression(finger, -row.degrees, 3, -2, seed + 100);
      // Set after Impression, since the finger handed to it already carries the probe's offset and
      // uncertainty.
      same.rotOffset = row.galleryOffset;
      same.rotUncertainty = row.galleryUnc;
      r7qtest::Print other = r7qtest::RandomPrint(seed + 1000, 40);
      other.rotOffset = row.galleryOffset;
      other.rotUncertainty = row.galleryUnc;
      const auto probe = r7qtest::Probe40(finger, 4, 4);
      const auto gSame = r7qtest::Gallery(same, 4);
      const auto gOther = r7qtest::Gallery(other, 4);
      // The unrelated gallery is compared too, so agreement is also required for pairs that match
      // badly.
      for (const auto* gal : {&gSame, &gOther}) {
        const Outcome fast = Capture([&] {
          return detail::Match360Score(probe.data(), gal->data(), row.a, row.b, FineBounds::kClampAndPrint);
        });
        const Outcome plain =
            Capture([&] { return r7qref::Match360(probe.data(), gal->data(), row.a, row.b, true); });
        EXPECT_EQ(fast.score, plain.score);
        EXPECT_EQ(fast.printed, plain.printed);
        const Outcome silent = Capture([&] {
          return detail::Match360Score(probe.data(), gal->data(), row.a, row.b, FineBounds::kClampSilently);
        });
        EXPECT_EQ(silent.score, fast.score);
        EXPECT_EQ(silent.printed, "");
      }
      const int genuine =
          detail::Match360Score(probe.data(), gSame.data(), row.a, row.b, FineBounds::kClampSilently);
      const int impostor =
          detail::Match360Score(probe.data(), gOther.data(), row.a, row.b, FineBounds::kClampSilently);
      // Caps 1 and -5 take this branch: both scores are 0 there, and the margin below would fail
      // as 0 > 100.
      if (row.b < 2) {
        EXPECT_EQ(genuine, 0);
        EXPECT_EQ(impostor, 0);
      } else {
        // The margin scales with the impostor score: 0 demands at least 101, and 50 demands at
        // least 251.
        EXPECT_GT(genuine, 3 * impostor + 100) << "seed " << seed;
      }
    }
  }
}

TEST(Match360Score, ClampMessageForTheFinePassBelowMinus40) {
  // r0 = -20 and w = 20: the coarse pass covers -40..0. The gallery is the
  // probe turned so that sample 0 (index -40, scored first of its aliases)
  // wins, and the fine pass then starts at -41.
  r7qtest::Print finger = r7qtest::RandomPrint(5, 40);
  finger.rotOffset = -91;
  // The copy differs from the probe only in its offset, giving an offset difference of -91 - 0 =
  // -91.
  r7qtest::Print same = finger;
  same.rotOffset = 0;
  const auto probe = r7qtest::Probe40(finger, 4, 4);
  const auto gallery = r7qtest::Gallery(same, 4);
  const Outcome printing = Capture([&] {
    return detail::Match360Score(probe.data(), gallery.data(), 180, 250, FineBounds::kClampAndPrint);
  });
  EXPECT_EQ(printing.printed, "start out of range low : -41\n");
  const Outcome plain =
      Capture([&] { return r7qref::Match360(probe.data(), gallery.data(), 180, 250, true); });
  EXPECT_EQ(plain.printed, printing.printed);
  EXPECT_EQ(plain.score, printing.score);
  // Reads what the latest reference run recorded, so no other r7qref::Match360 call may come
  // between that run and this line.
  const std::vector<int> order = r7qref::LastScoredRotations();
  // Fatal on purpose, because front() and back() on an empty vector are undefined.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.front(), -40);
  EXPECT_EQ(order.back(), -39);  // the fine pass: -41 clamped to -40 (visited), then -39
  const Outcome silent = Capture([&] {
    return detail::Match360Score(probe.data(), gallery.data(), 180, 250, FineBounds::kClampSilently);
  });
  EXPECT_EQ(silent.printed, "");
  EXPECT_EQ(silent.score, printing.score);
  // Rules out the equalities above holding merely because every score was 0.
  EXPECT_GT(printing.score, 0);
}

TEST(Match360Score, TooFewMinutiae) {
  const r7qtest::Print one = r7qtest::RandomPrint(1, 1);
  const r7qtest::Print many = r7qtest::RandomPrint(2, 30);
  const auto probeOne = r7qtest::Probe40(one, 4, 4), probeMany = r7qtest::Probe40(many, 4, 4);
  const auto galOne = r7qtest::Gallery(one, 4), galMany = r7qtest::Gallery(many, 4);
  EXPECT_EQ(detail::Match360Score(probeOne.data(), galMany.data(), 180, 250, FineBounds::kClampSilently), 0);
  EXPECT_EQ(detail::Match360Score(probeMany.data(), galOne.data(), 180, 250, FineBounds::kClampSilently), 0);
  // Probe and gallery come from the same print, so the 0 is due to the cap alone; raising it from
  // 1 to 2 is enough for a positive score.
  EXPECT_EQ(detail::Match360Score(probeMany.data(), galMany.data(), 180, 1, FineBounds::kClampSilently), 0);
  EXPECT_GT(detail::Match360Score(probeMany.data(), galMany.data(), 180, 2, FineBounds::kClampSilently), 0);
}

}  // namespace
