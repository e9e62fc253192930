// The interleaved 360 matcher in the matcher's block: the same score and
// record with and without the block, little stack with it, and the block
// shared with palm matches of the same object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <atomic>
#include <vector>

#include "match/palm360.h"
#include "match/rot_fixture.h"
#include "match/stack_use.h"
#include "reference/interleaved360.h"
#include "reference/rot.h"
#include "support/fixtures.h"

namespace {

using namespace R7Q_6_6;
using namespace r7qtest;

class BlockMatcher : public CR7QMatcher {
 public:
  using CR7QMatcher::Interleaved360Matcher;
  using CR7QMatcher::m_pPalmAccumulator;
};

void* NoBlock() { return nullptr; }

Header Head13() {
  Header h;
  h.flavor = 13;
  h.coreX = h.coreY = 100;
  return h;
}

// A flavor-13 probe of nP minutiae (40 equal samples) sharing half of the
// smaller side with a gallery of nG.
struct Pair13 {
  Bytes probe, gallery;
};
Pair13 Make13(int nP, int nG, unsigned seed) {
  std::mt19937 rng(seed);
  auto side = [&](int n) {
    std::vector<Mnt> m;
    for (int i = 0; i < n; ++i) {
      Block b;
      for (auto& c : b) c = static_cast<unsigned char>(rng() % 3 == 0 ? 0x80 : rng() % 40);
      m.push_back(Mnt{static_cast<int>(60 + rng() % 140), static_cast<int>(60 + rng() % 140),
                      static_cast<int>(rng() % 180), b});
    }
    return m;
  };
  const std::vector<Mnt> gm = side(nG);
  std::vector<Mnt> pm(gm.begin(), gm.begin() + std::min(nP, nG) / 2);
  const std::vector<Mnt> extra = side(nP - static_cast<int>(pm.size()));
  pm.insert(pm.end(), extra.begin(), extra.end());
  return Pair13{Concat(std::vector<Bytes>(40, Probe(Head13(), pm, 3, 3))), Gallery(Head13(), gm)};
}

struct Outcome {
  int score;
  R7QMatcherData record;
};
// The record lies with the caller, so that the stack measured is the match's.
void Run13(BlockMatcher& m, const Pair13& f, Outcome& o) {
  std::memset(&o.record, 0x33, sizeof o.record);
  o.score = m.Interleaved360Matcher(f.probe.data(), f.gallery.data(), 180, 250, &o.record);
}
int Score13(BlockMatcher& m, const Pair13& f) {
  Outcome o;
  Run13(m, f, o);
  return o.score;
}

// With the block (the table where the sides fit, and sides it cannot serve)
// and without it (a failed allocation: the match runs on the stack), the
// plain matcher's score and record; with the block a match takes a few KB
// of stack (more under the sanitizers, whose frames are larger).
TEST(Interleaved360Block, SameResultWithAndWithoutTheBlockLittleStackWithIt) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kLimit = 256 * 1024;
#else
  constexpr std::size_t kLimit = 16 * 1024;
#endif
  const struct {
    int nP, nG;
  } cases[] = {{91, 90}, {40, 210}, {255, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nP << " x " << c.nG);
    const Pair13 f = Make13(c.nP, c.nG, static_cast<unsigned>(c.nP * 1000 + c.nG));
    R7QMatcherData want;
    std::memset(&want, 0x33, sizeof want);
    const int expected = r7qref::ReferenceInterleaved360(f.probe.data(), f.gallery.data(), 180, 250, {}, &want);
    EXPECT_GT(expected, 0);

    BlockMatcher withBlock;
    Outcome got{};
    const std::size_t bytes = StackBytesOf([&] { Run13(withBlock, f, got); });
    ASSERT_NE(withBlock.m_pPalmAccumulator, nullptr);
    EXPECT_EQ(got.score, expected);
    EXPECT_EQ(std::memcmp(&got.record, &want, sizeof want), 0);
    EXPECT_LT(bytes, kLimit);

    auto* const saved = detail::PalmGridAllocator;
    detail::PalmGridAllocator = &NoBlock;
    BlockMatcher without;
    Outcome alone{};
    const std::size_t bytesAlone = StackBytesOf([&] { Run13(without, f, alone); });
    detail::PalmGridAllocator = saved;
    EXPECT_EQ(without.m_pPalmAccumulator, nullptr);
    EXPECT_EQ(alone.score, expected);
    EXPECT_EQ(std::memcmp(&alone.record, &want, sizeof want), 0);
    std::printf("interleaved 360 match of %d x %d minutiae: %zu bytes of stack with the block, %zu without\n", c.nP,
                c.nG, bytes, bytesAlone);
  }
}

// Flavor 13 works in the scratch part of the block only: palm matches of
// the same object before and after it keep their scores (a palm match
// trusts the block's word that says the grid is clear), and it keeps its
// own after a palm match filled the block.
TEST(Interleaved360Block, SharesTheBlockWithPalmMatches) {
  rotfix::Print palm = rotfix::RandomPrint(12, 200, 300, 512, 512);
  const auto palmProbe = rotfix::Probe40(palm, 10, 3);
  const auto palmGallery = rotfix::Gallery(rotfix::Impression(palm, 27, 3, 3, 4), 10);
  const float palmPlain = static_cast<float>(r7qref::Palm360(palmProbe.data(), palmGallery.data(), 180, nullptr));
  const Pair13 f = Make13(120, 110, 5);
  const int plain13 = r7qref::ReferenceInterleaved360(f.probe.data(), f.gallery.data(), 180, 250, {}, nullptr);
  ASSERT_GT(palmPlain, 0);
  ASSERT_GT(plain13, 0);

  BlockMatcher m;
  auto palmScore = [&] {
    float s = -7;
    EXPECT_EQ(m.MatchTemplates(palmProbe.data(), palmGallery.data(), R7Q_FLAVOR_PALM_360, s, 180, -1, nullptr,
                               nullptr),
              0);
    return s;
  };
  EXPECT_EQ(Score13(m, f), plain13);  // the block comes from flavor 13
  EXPECT_EQ(palmScore(), palmPlain);
  EXPECT_EQ(Score13(m, f), plain13);
  EXPECT_EQ(palmScore(), palmPlain);
}

// Matches of one object may overlap: interleaved 360 matches in several
// threads (the first ones racing to install the block, later ones finding
// its part held) beside a thread of palm matches, every score the plain
// one.
TEST(Interleaved360Block, OverlappingMatchesOfOneObject) {
  std::vector<Pair13> pairs;
  std::vector<int> plain;
  for (unsigned k = 0; k < 3; ++k) {
    pairs.push_back(Make13(80 + 20 * static_cast<int>(k), 90, 40 + k));
    plain.push_back(r7qref::ReferenceInterleaved360(pairs.back().probe.data(), pairs.back().gallery.data(), 180,
                                                    250, {}, nullptr));
  }
  rotfix::Print palm = rotfix::RandomPrint(21, 150, 300, 512, 512);
  const auto palmProbe = rotfix::Probe40(palm, 10, 3);
  const auto palmGallery = rotfix::Gallery(rotfix::Impression(palm, -40, 2, 5, 4), 10);
  const float palmPlain = static_cast<float>(r7qref::Palm360(palmProbe.data(), palmGallery.data(), 180, nullptr));

  BlockMatcher m;
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 24; ++round) {
        const std::size_t k = static_cast<std::size_t>(t + round) % pairs.size();
        wrong += Score13(m, pairs[k]) != plain[k];
        ++done;
      }
    });
  }
  threads.emplace_back([&] {
    for (int round = 0; round < 4; ++round) {
      float s = -7;
      m.MatchTemplates(palmProbe.data(), palmGallery.data(), R7Q_FLAVOR_PALM_360, s, 180, -1, nullptr, nullptr);
      wrong += s != palmPlain;
      ++done;
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), 4 * 24 + 4);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_NE(m.m_pPalmAccumulator, nullptr);
}

}  // namespace
