/*
 * Exercises the matcher class through its own members and its dispatcher, checking return codes,
 * scores, printed text and retained state. Small hand-made inputs pin the vote and pair formulas,
 * while synthetic prints drive whole matches whose dispatched scores are compared with direct
 * calls. Two kinds of process-wide state need care: the pair subtractors, which are fixed on first
 * use and so are tested in child processes, and the palm grid allocator, which a test replaces and
 * must put back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "match/palm360.h"
#include "support/fixtures.h"
#include "r7q.h"

using namespace R7Q_6_6;

namespace {

// The using-declarations make inherited members public here, so tests can call the stages directly
// and set the tolerances without changing any behaviour.
class RotMatcher : public CR7QMatcher {
 public:
  using CR7QMatcher::LatentMatch360;
  using CR7QMatcher::m_nPairAngleTolerance;
  using CR7QMatcher::m_nPairDistTolerance;
  using CR7QMatcher::m_pPalmAccumulator;
  using CR7QMatcher::Match360;
  using CR7QMatcher::Match360MMX;
  using CR7QMatcher::MatchPalm360;
  using CR7QMatcher::MatePairMatching;
  using CR7QMatcher::PairMatchMultiplier;
};

// The flush comes before the captured text is fetched, so output still held in the stdio buffer is
// included. Captures cannot be nested, so f must not start one itself.
std::string CaptureOut(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The flips are XORed into the second block, so each flip byte is exactly the difference the vote
// sees. One byte of 0x20 agrees only under the mask: s = 2, and (2 >> 2) + 1 = 1. One equal byte
// gives s = 5 and (5 >> 2) + 1 = 2.
TEST(Latent360NbrMatch, VoteThroughTwoWords) {
  const struct {
    unsigned flip0, flip1;
    int ret, vote;
  } cases[] = {
      {0, 0, 1, 67},
      {0x60606060u, 0x60606060u, 1, 19},
      {0x01010101u, 0x01010101u, 0, -7},  // no vote: target unchanged
      {0x01010120u, 0x01010101u, 1, 1},
      {0x01010100u, 0x01010101u, 1, 2},
  };
  CR7QMatcher m;
  for (const auto& c : cases) {
    const unsigned int p[2] = {0x12345678u, 0x0A1B2C3Du};
    const unsigned int q[2] = {p[0] ^ c.flip0, p[1] ^ c.flip1};
    // The preset -7 cannot come from a vote, so it shows whether the target was written.
    int vote = -7;
    EXPECT_EQ(m.Latent360NbrMatch(p, q, &vote), c.ret);
    EXPECT_EQ(vote, c.vote);
  }
}

// The checks are gathered in ok and leave the child as its exit code, because a failed expectation
// inside the child would not be recorded by the parent. The order of calls matters: the rejected
// pairs must come before the first passing one, and pairs keeps counting across both objects. A
// forked child inherits the parent's memory, so the subtractors must still be unset there too.
TEST(PairMatchMultiplier, DefaultsAndRejections) {
  // Fresh process: the process-wide subtractors are unset at the start.
  EXPECT_EXIT(
      {
        RotMatcher narrow;  // tolerances 3: the first calls end before the subtractors are fixed
        narrow.m_nPairDistTolerance = 3;
        narrow.m_nPairAngleTolerance = 3;
        int pairs = 0;
        bool ok = narrow.PairMatchMultiplier(0, 0, 50, 0, 0, 0, 55, 0, 3, 4, pairs) == 0;    // diff 5 > 3
        ok = ok && narrow.PairMatchMultiplier(0, 0, 10, 10, 0, 0, 14, 6, 3, 4, pairs) == 0;  // delta 18 > 3
        ok = ok && narrow.PairMatchMultiplier(5, 5, 5, 5, 0, 0, 14, 6, 3, 4, pairs) == 0;    // dA = 0
        ok = ok && pairs == 0;
        RotMatcher defaults;  // tolerances 10 fix the subtractors at 10 and 10: den = 10
        // diff 3, delta 0: q = (7 * 49 + 9 * 100) / 10 = 124, times (3 + 4)^2.
        ok = ok && defaults.PairMatchMultiplier(0, 0, 50, 0, 0, 0, 53, 0, 3, 4, pairs) == 124 * 49 &&
             pairs == 1;
        // diff 10, delta 10 (-135 against -145): q = 0, raised to 1.
        ok = ok && defaults.PairMatchMultiplier(0, 0, 20, 20, 0, 0, 31, 19, 1, 1, pairs) == 4 && pairs == 2;
        // diff 10, delta 0: q = 900 / 10.
        ok = ok && defaults.PairMatchMultiplier(0, 0, 100, 0, 0, 0, 90, 0, 1, 1, pairs) == 360 && pairs == 3;
        // diff 11 fails.
        ok = ok && defaults.PairMatchMultiplier(0, 0, 100, 0, 0, 0, 89, 0, 1, 1, pairs) == 0 && pairs == 3;
        // The narrow object now uses the fixed values for its own passing pairs:
        // diff 2 with subtractors 10 gives (7 * 64 + 9 * 100) / 10 = 134.
        ok =
            ok && narrow.PairMatchMultiplier(0, 0, 50, 0, 0, 0, 52, 0, 2, 2, pairs) == 134 * 16 && pairs == 4;
        std::fflush(stdout);
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// q * 49 for subtractors s = s (diff 3, delta 0, votes 3 and 4, default weights).
int Expected(int s) {
  // For s = 10 this is 343 + 900 = 1243, divided by 10 to give 124.
  const int num = 7 * (s - 3) * (s - 3) + 9 * s * s;
  // Dividing here first loses the fraction and affects the result: s = 11 gives 242 / 20 = 12,
  // then 1537 / 12 = 128. Below s = 4 the divisor would be zero; the callers use 10 to 17.
  const int den = (2 * s * s) / 20;
  const int q = num / den;
  return (q < 1 ? 1 : q) * 49;
}

// Whichever thread comes first decides the subtractors, so the test accepts the value of any one
// object but requires all eight results to be equal.
TEST(PairMatchMultiplier, SubtractorsAreFixedOnceUnderConcurrentFirstCalls) {
  // This style runs the test binary anew for the child, so the subtractors start unset whatever
  // ran earlier, and the child does not begin as a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr int kThreads = 8;
        std::vector<RotMatcher> matchers(kThreads);
        for (int t = 0; t < kThreads; ++t) {
          // Every tolerance is at least 10, so the pair used below, with difference 3 and delta 0,
          // passes for each object.
          matchers[t].m_nPairDistTolerance = 10 + t;
          matchers[t].m_nPairAngleTolerance = 10 + t;
        }
        std::atomic<int> ready{0};
        std::vector<int> results(kThreads, -1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          // The index is captured by value because the loop variable changes while the threads
          // run. Each thread writes only its own element of results, which is sized beforehand, so
          // no lock is needed.
          threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until all threads have arrived, so that the first calls overlap as closely as
            // possible.
            while (ready.load() < kThreads) {
            }
            int pairs = 0;
            results[t] = matchers[t].PairMatchMultiplier(0, 0, 50, 0, 0, 0, 53, 0, 3, 4, pairs);
          });
        }
        for (auto& th : threads) th.join();
        // Every thread used the same subtractors, those of one of the objects.
        bool one = false;
        for (int s = 10; s < 10 + kThreads; ++s) one = one || results[0] == Expected(s);
        bool same = true;
        for (int t = 1; t < kThreads; ++t) same = same && results[t] == results[0];
        std::_Exit(one && same ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The distances are 50 and 55 and both directions 0, so the pair scores 10^2 + 18^2 + 24^2 = 1000.
// The smaller count divides: 4 * 1000 / 30 = 133, plus 2 for the one pair.
TEST(MatePairMatching, MemberGivesTheStageValue) {
  // 40 against 30 minutiae with one consistent pair of score 1000: 135.
  std::vector<_tagR7QXMinutiae> a(40), b(30);
  // Splits each coordinate into a high byte and two low bits: 150 is stored as 37 with remainder
  // 2.
  auto put = [](_tagR7QXMinutiae& r, int x, int y) {
    r.xyPosition.ucX = static_cast<unsigned char>(x >> 2);
    r.xyPosition.ucY = static_cast<unsigned char>(y >> 2);
    r.xyPosition.ucXYLow = static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6));
    r.ucAngle = 0;
  };
  put(a[0], 100, 100);
  put(a[1], 150, 100);
  put(b[0], 100, 100);
  put(b[1], 155, 100);
  std::vector<short> mate(40, 0), vote(40, 0), col(40, 0), row(40, 0);
  // mate[0] stays 0, so minutia 0 pairs with 0 and minutia 1 with 1. The other entries have vote 0
  // and take no part.
  mate[1] = 1;
  vote[0] = vote[1] = 12;
  col[0] = col[1] = 4;
  row[0] = row[1] = 6;
  RotMatcher m;
  EXPECT_EQ(m.MatePairMatching(a.data(), 40, b.data(), 30, mate.data(), vote.data(), col.data(), row.data(),
                               4, 6, nullptr),
            135);
  // Column 7 is three cells from the voters' column 4, beyond the reach of two, so no pair
  // remains.
  EXPECT_EQ(m.MatePairMatching(a.data(), 40, b.data(), 30, mate.data(), vote.data(), col.data(), row.data(),
                               7, 6, mate.data()),
            0);
}

// A probe with one gallery of the same finger and one of an unrelated finger.
struct Pair40 {
  std::vector<unsigned char> probe, same, other;
};

// The gallery is turned by -degrees, so the expected sample is the one at 360 - degrees. Separate
// seeds keep the impression's noise and the unrelated finger independent of the probe.
Pair40 Fingers(int flavor, double degrees, std::uint32_t seed) {
  const r7qtest::Print finger = r7qtest::RandomPrint(seed, 40);
  return {r7qtest::Probe40(finger, flavor, 4),
          r7qtest::Gallery(r7qtest::Impression(finger, -degrees, 2, 1, seed + 1), flavor),
          r7qtest::Gallery(r7qtest::RandomPrint(seed + 99, 40), flavor)};
}

TEST(MatchTemplates, RoutesTheRotationFlavors) {
  RotMatcher m;
  // One set of flavor 4 templates serves all three routes; the flavor argument alone selects the
  // matcher.
  const Pair40 f4 = Fingers(4, 90, 3);
  for (int flavor : {4, 5, 9}) {
    SCOPED_TRACE(flavor);
    float genuine = -1, impostor = -1;
    EXPECT_EQ(m.MatchTemplates(f4.probe.data(), f4.same.data(), static_cast<R7Q_FLAVOR>(flavor), genuine, 180,
                               250, nullptr, nullptr),
              0);
    EXPECT_EQ(m.MatchTemplates(f4.probe.data(), f4.other.data(), static_cast<R7Q_FLAVOR>(flavor), impostor,
                               180, 250, nullptr, nullptr),
              0);
    // The margin demands a clear separation, not just a higher score: an unrelated score of 50
    // would require more than 250.
    EXPECT_GT(genuine, 3 * impostor + 100);
    const float direct = flavor == 9 ? m.LatentMatch360(f4.probe.data(), f4.same.data(), 180, 250, nullptr)
                                     : m.Match360MMX(f4.probe.data(), f4.same.data(), 180, 250);
    EXPECT_EQ(genuine, direct);
  }
  // Flavor 9 fills the record through the dispatcher.
  R7QMatcherData data;
  // Cleared first, so the values checked below must have been written by the match.
  std::memset(&data, 0, sizeof data);
  float s = 0;
  EXPECT_EQ(
      m.MatchTemplates(f4.probe.data(), f4.same.data(), R7Q_FLAVOR_LATENT_360, s, 180, 250, nullptr, &data),
      0);
  EXPECT_EQ(data.nGridWidth, 31);
  // Sample 30 is turned by 30 * 9 = 270 degrees, the same as -90.
  EXPECT_EQ(data.nSampleIndex, 30);  // the gallery is the finger turned by -90 degrees: sample 30
  // Palm: -207 with a cap of 0 or more, matched with a negative one.
  r7qtest::Print palm = r7qtest::RandomPrint(5, 150, 300, 512, 512);
  // Probe and gallery come from the same unturned print, so a window of 0 is enough to find the
  // match.
  const auto pp = r7qtest::Probe40(palm, 10, 3);
  const auto pg = r7qtest::IndexedGallery(palm, 10, 3);
  float ps = 5;
  EXPECT_EQ(m.MatchTemplates(pp.data(), pg.data(), R7Q_FLAVOR_PALM_360, ps, 0, 0, nullptr, nullptr), -207);
  // The score held 5 before the call, so the 0 shows that a refused call still writes it.
  EXPECT_EQ(ps, 0);
  EXPECT_EQ(m.MatchTemplates(pp.data(), pg.data(), R7Q_FLAVOR_PALM_360, ps, 0, -1, nullptr, nullptr), 0);
  EXPECT_GT(ps, 0);
  EXPECT_EQ(ps, m.MatchPalm360(pp.data(), pg.data(), 0, nullptr, nullptr));
}

// Step -40 is r0 - w and also a full turn of forty samples, where these identical prints coincide.
// The best rotation thus sits at the low edge, and the fine pass reaches one step beyond it.
TEST(Match360, PrintsClampMessagesAndMMXDoesNot) {
  // Best rotation at -40 (r0 = -20, w = 20): the fine pass starts at -41.
  r7qtest::Print finger = r7qtest::RandomPrint(5, 40);
  finger.rotOffset = -91;
  r7qtest::Print same = finger;
  same.rotOffset = 0;
  const auto probe = r7qtest::Probe40(finger, 4, 4);
  const auto gallery = r7qtest::Gallery(same, 4);
  RotMatcher m;
  float plain = 0, packed = 0, routed4 = 0, routed5 = 0;
  EXPECT_EQ(CaptureOut([&] { plain = m.Match360(probe.data(), gallery.data(), 180, 250); }),
            "start out of range low : -41\n");
  EXPECT_EQ(CaptureOut([&] { packed = m.Match360MMX(probe.data(), gallery.data(), 180, 250); }), "");
  EXPECT_EQ(plain, packed);
  EXPECT_GT(plain, 0);
  // Both routes give the same score, so the printed line is what tells which member the dispatcher
  // called.
  EXPECT_EQ(CaptureOut([&] {
              m.MatchTemplates(probe.data(), gallery.data(), R7Q_FLAVOR_360, routed4, 180, 250, nullptr,
                               nullptr);
            }),
            "start out of range low : -41\n");
  EXPECT_EQ(CaptureOut([&] {
              m.MatchTemplates(probe.data(), gallery.data(), R7Q_FLAVOR_360_MMX, routed5, 180, 250, nullptr,
                               nullptr);
            }),
            "");
  EXPECT_EQ(routed4, plain);
  EXPECT_EQ(routed5, plain);
  // Without a clamped bound nothing is printed.
  const Pair40 f = Fingers(4, 45, 8);
  EXPECT_EQ(CaptureOut([&] { m.Match360(f.probe.data(), f.same.data(), 180, 250); }), "");
}

// Takes the allocator's place to simulate running out of memory.
void* FailingAllocator() { return nullptr; }

TEST(MatchPalm360, AllocationFailureScoresMinusOneAndIsRetried) {
  r7qtest::Print palm = r7qtest::RandomPrint(12, 200, 300, 512, 512);
  const auto probe = r7qtest::Probe40(palm, 10, 3);
  const auto gallery = r7qtest::Gallery(r7qtest::Impression(palm, 27, 3, 3, 4), 10);
  RotMatcher m;
  // The allocator pointer is shared by all matchers, so it is saved here and restored before the
  // retry; otherwise later palm matches would fail as well.
  auto* const saved = detail::PalmGridAllocator;
  detail::PalmGridAllocator = &FailingAllocator;
  float s = 7;
  // The failure shows in the score, not in the status, which stays 0: a caller that checks only
  // the status would miss it.
  EXPECT_EQ(m.MatchTemplates(probe.data(), gallery.data(), R7Q_FLAVOR_PALM_360, s, 180, -1, nullptr, nullptr),
            0);
  EXPECT_EQ(s, -1.0f);
  // The member stays null after the failure, and the next match then allocates successfully.
  EXPECT_EQ(m.m_pPalmAccumulator, nullptr);
  detail::PalmGridAllocator = saved;
  EXPECT_EQ(m.MatchTemplates(probe.data(), gallery.data(), R7Q_FLAVOR_PALM_360, s, 180, -1, nullptr, nullptr),
            0);
  ASSERT_NE(m.m_pPalmAccumulator, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.m_pPalmAccumulator) % 16, 0u);
  EXPECT_GT(s, 0);
  // The same score from an object whose grid already served another match.
  void* const grid = m.m_pPalmAccumulator;
  // A different gallery is matched in between to leave other contents in the grid. Getting s again
  // proves that no votes carry over from one match to the next.
  const auto other = r7qtest::Gallery(r7qtest::RandomPrint(13, 220, 300, 512, 512), 10);
  float t = 0;
  m.MatchTemplates(probe.data(), other.data(), R7Q_FLAVOR_PALM_360, t, 180, -1, nullptr, nullptr);
  float again = 0;
  m.MatchTemplates(probe.data(), gallery.data(), R7Q_FLAVOR_PALM_360, again, 180, -1, nullptr, nullptr);
  EXPECT_EQ(again, s);
  EXPECT_EQ(m.m_pPalmAccumulator, grid);  // allocated once
  // A new object with its own first allocation must agree too, so the score does not depend on the
  // history of the matcher.
  RotMatcher fresh;
  float first = 0;
  fresh.MatchTemplates(probe.data(), gallery.data(), R7Q_FLAVOR_PALM_360, first, 180, -1, nullptr, nullptr);
  EXPECT_EQ(first, s);
}

}  // namespace
