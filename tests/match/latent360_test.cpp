#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "match/match360.h"
#include "reference/rot.h"
#include "support/fixtures.h"

using namespace R7Q_6_6;

namespace {

std::unique_ptr<R7QMatcherData> Filled(unsigned char byte) {
  auto d = std::make_unique<R7QMatcherData>();
  std::memset(d.get(), byte, sizeof(R7QMatcherData));
  return d;
}

TEST(LatentScore, EqualsPlainFormWithTheSameRecord) {
  const struct {
    const char* what;
    double degrees;
    int a, b, probeOffset, galleryOffset;
  } rows[] = {
      {"full window", 117, 180, 250, 0, 0},
      {"a = 0", 0, 0, 250, 0, 0},
      {"gallery cap 10", 45, 180, 10, 0, 0},
      {"uncertainty from the headers", -18, -1, 250, 0, 0},
      {"first window below -40", -189, 180, 250, -95, 0},
      {"best near -40: the unclamped fine pass reaches -41", -180, 180, 250, -91, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      r7qtest::Print finger = r7qtest::RandomPrint(seed, 45);
      finger.rotOffset = row.probeOffset;
      finger.rotUncertainty = 5;
      r7qtest::Print same = r7qtest::Impression(finger, -row.degrees, -4, 2, seed + 7);
      same.rotOffset = row.galleryOffset;
      const r7qtest::Print other = r7qtest::RandomPrint(seed + 50, 38);
      const auto probe = r7qtest::Probe40(finger, 9, 4);
      for (const auto& gal : {r7qtest::Gallery(same, 9), r7qtest::Gallery(other, 9)}) {
        auto fast = Filled(0xA5), plain = Filled(0xA5);
        const int s = detail::LatentScore(probe.data(), gal.data(), row.a, row.b, fast.get());
        EXPECT_EQ(s, r7qref::Latent360(probe.data(), gal.data(), row.a, row.b, plain.get()));
        EXPECT_EQ(std::memcmp(fast.get(), plain.get(), sizeof(R7QMatcherData)), 0);
        EXPECT_EQ(detail::LatentScore(probe.data(), gal.data(), row.a, row.b, nullptr), s);
      }
      const int genuine =
          detail::LatentScore(probe.data(), r7qtest::Gallery(same, 9).data(), row.a, row.b, nullptr);
      const int impostor =
          detail::LatentScore(probe.data(), r7qtest::Gallery(other, 9).data(), row.a, row.b, nullptr);
      EXPECT_GT(genuine, 3 * impostor + 100) << "seed " << seed;
    }
  }
}

TEST(LatentScore, RecordOfTheWinningRotation) {
  r7qtest::Print finger = r7qtest::RandomPrint(3, 30);
  r7qtest::Print same = finger;
  // dRot = -5 gives r0 = -1, and with a = 0 only index -1 (sample 39) is scored.
  finger.rotOffset = -5;
  same = r7qtest::Impression(finger, 351, 0, 0, 1, 0, 1.0);  // sample 39 lines up
  same.rotOffset = 0;
  const auto probe = r7qtest::Probe40(finger, 9, 4);
  const auto gallery = r7qtest::Gallery(same, 9);
  auto d = Filled(0x5A);
  const int score = detail::LatentScore(probe.data(), gallery.data(), 0, 250, d.get());
  EXPECT_GT(score, 0);
  EXPECT_EQ(d->nSampleIndex, 39);
  EXPECT_EQ(d->nRotationDegrees, -4);
  EXPECT_EQ(d->nMinutiaBasis, 30);
  EXPECT_EQ(d->nGridWidth, 31);
  EXPECT_EQ(d->nGridHeight, 31);
  // Identical geometry: every probe minutia's mate is the gallery minutia it
  // came from (the probe sample is sorted by direction, so compare positions).
  const int stride = static_cast<int>(probe.size() / 40);
  const unsigned char* s39 = probe.data() + 39 * stride;
  int mated = 0;
  for (int i = 0; i < 30; ++i) {
    if (d->ausMateIndex[i] == 0xFFFF) continue;
    ++mated;
    const int j = d->ausMateIndex[i];
    ASSERT_LT(j, 30);
    EXPECT_EQ(std::memcmp(s39 + 1456 + 4 * i, gallery.data() + 16 + 4 * j, 3), 0) << i;
  }
  EXPECT_GT(mated, 20);
  for (int i = 30; i < 256; ++i) EXPECT_EQ(d->ausMateIndex[i], 0xFFFF) << i;
  // The peak of an exact alignment lies at translation 0: cell (64/5, 64/5),
  // whose lower edge is 60 - 64 = -4 quarter units, times 4.
  EXPECT_EQ(d->nOffsetX, -16);
  EXPECT_EQ(d->nOffsetY, -16);
  // Fields the latent matcher does not own keep the caller's bytes.
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(d.get());
  for (size_t o = offsetof(R7QMatcherData, aucReserved1); o < offsetof(R7QMatcherData, nPeakScore); ++o)
    ASSERT_EQ(raw[o], 0x5A) << o;
  for (size_t o = offsetof(R7QMatcherData, nReserved2); o < offsetof(R7QMatcherData, nMinutiaBasis); ++o)
    ASSERT_EQ(raw[o], 0x5A) << o;
  for (size_t o = offsetof(R7QMatcherData, anReserved3); o < offsetof(R7QMatcherData, anVoteGrid); ++o)
    ASSERT_EQ(raw[o], 0x5A) << o;
  for (size_t o = offsetof(R7QMatcherData, anNbrGridA); o < sizeof(R7QMatcherData); ++o)
    ASSERT_EQ(raw[o], 0x5A) << o;
  // The grid holds the votes: its total is at least one vote per mated minutia.
  long long total = 0;
  for (int c = 0; c < 961; ++c) total += d->anVoteGrid[c];
  EXPECT_GE(total, mated);
}

TEST(LatentScore, ExtraPointInThePeakCell) {
  // Two gallery minutiae with identical blocks (vote 67) whose candidates
  // both land in cell 0 (translation 0..4 on both axes): the first vote finds
  // the peak cell 0 and counts 68, the second again 68. A third pair lands
  // in another cell with its plain 67.
  r7qtest::Print p;
  p.coreX = 100;
  p.coreY = 100;
  const r7qtest::Block b1{1, 2, 3, 4, 5, 6, 7, 8}, b2{9, 10, 11, 12, 13, 14, 15, 16},
      b3{17, 18, 19, 20, 21, 22, 23, 24};
  p.points = {{100, 100, 10, b1}, {150, 130, 30, b2}, {80, 60, 50, b3}};
  r7qtest::Print g = p;
  // Probe minus gallery plus 64 must be 0..4: the gallery sits 62 further on.
  g.points[0].x += 62;
  g.points[0].y += 62;
  g.points[1].x += 63;
  g.points[1].y += 61;
  const auto probe = r7qtest::Probe40(p, 9, 0);
  const auto gallery = r7qtest::Gallery(g, 9);
  auto d = Filled(0);
  detail::LatentScore(probe.data(), gallery.data(), 0, 250, d.get());
  EXPECT_EQ(d->anVoteGrid[0], 68 + 68);
  EXPECT_EQ(d->anVoteGrid[(64 / 5) * 31 + 64 / 5], 67);
  long long total = 0;
  for (int c = 0; c < 961; ++c) total += d->anVoteGrid[c];
  EXPECT_EQ(total, 68 + 68 + 67);
}

TEST(LatentScore, EqualScoresKeepTheFirstRotation) {
  // Forty identical samples: every rotation scores the same, so the first
  // scored (-1 for the window -1..1) stays the winner and its record stays.
  r7qtest::Print p = r7qtest::RandomPrint(9, 25);
  std::vector<unsigned char> probe;
  const auto one = r7qtest::Probe40(p, 9, 4);
  const size_t stride = one.size() / 40;
  for (int s = 0; s < 40; ++s)
    probe.insert(probe.end(), one.begin(), one.begin() + static_cast<long>(stride));
  const auto gallery = r7qtest::Gallery(p, 9);
  auto d = Filled(0);
  const int score = detail::LatentScore(probe.data(), gallery.data(), 9, 250, d.get());
  EXPECT_GT(score, 0);
  EXPECT_EQ(d->nSampleIndex, 39);
  EXPECT_EQ(d->nRotationDegrees, -4);
}

TEST(LatentScore, TooFewMinutiaeLeaveTheRecordAlone) {
  const r7qtest::Print p = r7qtest::RandomPrint(4, 20);
  const auto probe = r7qtest::Probe40(p, 9, 4);
  const auto gallery = r7qtest::Gallery(p, 9);
  for (int cap : {1, 0, -1, -300}) {
    auto d = Filled(0x33);
    EXPECT_EQ(detail::LatentScore(probe.data(), gallery.data(), 180, cap, d.get()), 0) << cap;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(d.get());
    for (size_t o = 0; o < sizeof(R7QMatcherData); ++o) ASSERT_EQ(raw[o], 0x33) << o;
  }
}

TEST(LatentScore, ProbeOfMoreThan255TakesPartWithItsFirst255) {
  // Two probes of 300 minutiae that differ only in the records and blocks of
  // minutiae 255..299 of every sample score the same.
  const r7qtest::Print p = r7qtest::RandomPrint(21, 300, 200);
  auto probeA = r7qtest::Probe40(p, 9, 4);
  auto probeB = probeA;
  const size_t stride = probeA.size() / 40;
  const size_t e = probeA[15];
  for (int s = 0; s < 40; ++s) {
    unsigned char* base = probeB.data() + s * stride;
    for (int i = 255; i < 300; ++i) {
      base[1456 + 4 * i] ^= 0x11;
      base[1456 + 4 * 300 + e + 8 * i] ^= 0x03;
    }
  }
  const auto gallery = r7qtest::Gallery(r7qtest::Impression(p, 0, 0, 0, 3), 9);
  auto dA = Filled(0), dB = Filled(0);
  const int a = detail::LatentScore(probeA.data(), gallery.data(), 180, 300, dA.get());
  EXPECT_EQ(a, detail::LatentScore(probeB.data(), gallery.data(), 180, 300, dB.get()));
  EXPECT_EQ(dA->nMinutiaBasis, 255);
  EXPECT_EQ(std::memcmp(dA.get(), dB.get(), sizeof(R7QMatcherData)), 0);
}

}  // namespace
