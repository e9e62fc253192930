// The public interleaved-block operations and the routing of the hybrid and
// interleaved flavors through MatchTemplates.
#include <gtest/gtest.h>

#include <cstring>

#include "match/exposed_matcher.h"
#include "match/synthetic_templates.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6;

// Bytes with the top bit set come out as 0x80 whatever their other bits, while the rest have their
// bits moved: 0x21 is 0x20 | 0x01, which go to 0x01 and 0x02, giving 0x03.
TEST(BuildInterleavedNbrs, PermutesOrEmpties) {
  CR7QMatcher m;
  const unsigned char a[8] = {0x21, 0x9F, 0x01, 0x40, 0x08, 0x18, 0x80, 0xFF};
  const unsigned char b[8] = {0xAF, 0x8F, 0x03, 0x00, 0x7F, 0x60, 0x20, 0x02};
  unsigned char outA[8], outB[8];
  EXPECT_EQ(m.BuildInterleavedNbrs(a, b, outA, outB, true), 0);
  const unsigned char expectA[8] = {0x03, 0x80, 0x02, 0x04, 0x08, 0x18, 0x80, 0x80};
  const unsigned char expectB[8] = {0x80, 0x80, 0x22, 0x00, 0x7F, 0x05, 0x01, 0x20};
  EXPECT_EQ(std::memcmp(outA, expectA, 8), 0);
  EXPECT_EQ(std::memcmp(outB, expectB, 8), 0);
  // With the flag false, the same inputs must give nothing but empty bytes. The buffers still hold
  // the permuted blocks, so a call that wrote nothing would fail the loop below.
  EXPECT_EQ(m.BuildInterleavedNbrs(a, b, outA, outB, false), 0);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(outA[k], 0x80) << k;
    EXPECT_EQ(outB[k], 0x80) << k;
  }
}

// An empty byte adds 255 minus its level: 0xF8 gives 7 when both sides are empty, 0xF0 gives 15
// when one is, hence 56 and 120 over eight bytes.
TEST(MatchInterleavedNbrs, DistanceThroughTheFirstPointerWithTheObjectsLevels) {
  ExposedMatcher m;
  const unsigned char empty[8] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  const unsigned char ordinary[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int d = -1, untouched1 = 111, untouched2 = 222;
  EXPECT_EQ(m.MatchInterleavedNbrs(empty, empty, &d, &untouched1, &untouched2), 56);
  EXPECT_EQ(d, 56);
  EXPECT_EQ(m.MatchInterleavedNbrs(empty, ordinary, &d, &untouched1, &untouched2), 120);
  EXPECT_EQ(d, 120);
  EXPECT_EQ(untouched1, 111);
  EXPECT_EQ(untouched2, 222);
  m.m_abNbrOneEmptyLevel[0] = 0xFF;   // byte 0 then adds 0
  m.m_abNbrBothEmptyLevel[7] = 0x00;  // byte 7 then adds 255
  // Only the one-sided levels count here, so the changed both-empty level of byte 7 plays no part:
  // 0 + 7 * 15 = 105.
  EXPECT_EQ(m.MatchInterleavedNbrs(empty, ordinary, &d, nullptr, nullptr), 7 * 15);
  // Now only the both-empty levels count, giving 49 + 255 = 304. The distance is still returned
  // when there is no pointer to store it through.
  EXPECT_EQ(m.MatchInterleavedNbrs(empty, empty, nullptr, nullptr, nullptr), 7 * 7 + 255);
}

TEST(Dispatcher, RoutesHybridAndInterleavedFlavors) {
  ExposedMatcher m;
  for (const R7Q_FLAVOR flavor : {R7Q_FLAVOR_HYBRID, R7Q_FLAVOR_INTERLEAVED}) {
    const std::vector<unsigned char> probe = ConvertPrint(FingerImpression(5, 1, 5.0), flavor, true);
    const std::vector<unsigned char> gallery = ConvertPrint(FingerImpression(5, 2, 5.0), flavor, false);
    ASSERT_FALSE(probe.empty() || gallery.empty());
    // The direct call to each flavor's matcher supplies the score that the dispatcher must
    // reproduce.
    const int expected = flavor == R7Q_FLAVOR_HYBRID
                             ? m.HybridMatchTemplates(probe.data(), gallery.data(), 0, 30, 1, 250)
                             : m.InterleavedMatcher(probe.data(), gallery.data(), 0, 250);
    // A zero here would leave the capped check below unable to tell the two flavors apart.
    EXPECT_GT(expected, 0);
    // sMaxRotation has no effect on either; the gallery cap none on flavor 11.
    for (const short rot : {short{0}, short{-1}, short{90}}) {
      for (const short cap : {short{250}, short{1000}}) {
        // Starts at a value no check accepts, so a score left unwritten fails.
        float score = -1;
        EXPECT_EQ(m.MatchTemplates(probe.data(), gallery.data(), flavor, score, rot, cap, nullptr, nullptr),
                  0);
        EXPECT_EQ(score, static_cast<float>(expected)) << flavor << " " << rot << " " << cap;
      }
    }
    float capped = -1;
    EXPECT_EQ(m.MatchTemplates(probe.data(), gallery.data(), flavor, capped, 0, 1, nullptr, nullptr), 0);
    // A cap of 1 leaves the interleaved matcher fewer than the two gallery minutiae it needs, so
    // it scores 0.
    EXPECT_EQ(capped, flavor == R7Q_FLAVOR_HYBRID ? static_cast<float>(expected) : 0.0f) << flavor;
  }
}

}  // namespace
}  // namespace r7qmatch
