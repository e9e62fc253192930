// Out-of-range field values convert without reading or writing outside any
// buffer (run under the address and undefined-behaviour sanitizers in CI).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format/flavors.h"
#include "format/sample.h"
#include "r7q.h"
#include "support/fixtures.h"

namespace R7Q_6_6 {
namespace {

TEST(BadInput, ArbitraryFieldValuesStayInsideBuffers) {
  // One converter serves all rounds, so each conversion runs on buffers that earlier, possibly
  // larger, inputs have used.
  static CR7QConverter conv;
  // A fixed seed gives the generator the same sequence in each run, so a failing round can be
  // repeated.
  std::uint64_t state = 31337;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Dropping 33 of 64 bits leaves 31, so a draw also fits a non-negative int.
    return static_cast<unsigned>(state >> 33);
  };
  for (int round = 0; round < 120; ++round) {
    const int n = static_cast<int>(next() % 300);
    // Exactly the bytes the header declares, every one of them random.
    std::vector<unsigned char> t9w(20 + 108 * n);
    // The fill also hits the count field, so bytes 18 and 19 are then set to n, low byte first:
    // 299 becomes 43 and 1. A random count could declare more records than the buffer holds.
    for (auto& b : t9w) b = static_cast<unsigned char>(next());
    t9w[18] = static_cast<unsigned char>(n & 0xFF);
    t9w[19] = static_cast<unsigned char>(n >> 8);
    if (round % 3 == 0) {
      // Clustered positions: many equal distances, zero vectors.
      for (int k = 0; k < n; ++k) {
        // Both coordinates fall in 0..7 with a zero high byte. That leaves 64 distinct positions,
        // so with more than 64 minutiae some must coincide.
        t9w[20 + 108 * k + 0] = static_cast<unsigned char>(next() % 8);
        t9w[20 + 108 * k + 1] = 0;
        t9w[20 + 108 * k + 2] = static_cast<unsigned char>(next() % 8);
        t9w[20 + 108 * k + 3] = 0;
      }
    }
    const int f = static_cast<int>(next() % 14);
    const bool probe = (next() & 1) != 0;
    const auto flavor = static_cast<R7Q_FLAVOR>(f);
    // Zero, which selects the flavor's own limit, is drawn in at least a quarter of the rounds;
    // otherwise the budget is 0..399 and may lie above or below n.
    const unsigned short maxMinutiae = static_cast<unsigned short>(next() % 4 == 0 ? 0 : next() % 400);
    // The converter raises budgets of 1 and 2 to 3, so the output has to be sized for 3 in those
    // cases.
    const int budgetSize = maxMinutiae == 1 || maxMinutiae == 2 ? 3 : maxMinutiae;
    const int capacity = probe ? CR7QConverter::GetProbeTemplateSize(flavor, budgetSize)
                               : CR7QConverter::GetGalleryTemplateSize(flavor, budgetSize);
    // Sixteen marker bytes follow the capacity; a write just past the end changes them even in a
    // build without sanitizers.
    std::vector<unsigned char> out(capacity + 16, 0xA5);
    int size = -1;
    // The last two arguments span -2^30..2^30-1 and 0..2^31-1. C++ leaves the order of argument
    // evaluation open, so compilers may deal the same draws to different parameters.
    ASSERT_EQ(conv.TemplateFromT9W(t9w.data(), out.data(), &size, flavor, probe, maxMinutiae,
                                   static_cast<short>(next()), static_cast<unsigned char>(next()),
                                   static_cast<int>(next()) - (1 << 30), static_cast<int>(next())),
              0);
    ASSERT_GT(size, 0);
    ASSERT_LE(size, capacity) << round;
    for (int b = capacity; b < capacity + 16; ++b) ASSERT_EQ(out[b], 0xA5) << round;
    // Flavor 10 stores its gallery in the probe layout too, so the view must be told so to find
    // the fields.
    const bool probeLayout = probe || f == 10;
    const detail::SampleView v(out.data(), probeLayout);
    const int samples = probe ? detail::Flavor(f).probeSamples : 1;
    // Samples have equal size, so the size of the first one times their number must give the
    // reported total.
    EXPECT_EQ(size, samples * v.size()) << round;
  }
}

// Puts one extreme value at a time into an otherwise ordinary template of three minutiae, so a
// failure names the field that caused it.
TEST(BadInput, NamedOutOfRangeValues) {
  static CR7QConverter conv;
  struct Case {
    const char* what;
    int coreX, coreY;
    int x, y, radial;
  } cases[] = {
      {"radial direction 200", 250, 250, 300, 300, 200},
      {"radial direction 255", 250, 250, 300, 300, 255},
      {"coordinates beyond 12 bits", 250, 250, 32767, -32768, 10},
      {"negative coordinates", 250, 250, -4000, -1, 10},
      {"core far outside", -32768, 32767, 100, 100, 10},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> t =
        r7qtest::BuildT9W({c.coreX, c.coreY, 0, {{c.x, c.y, 5}, {c.x + 3, c.y - 3, 70}, {100, 100, 20}}});
    // Byte 4 of a record is its radial direction. It is written after building, which lets a case
    // store 200 or 255 there.
    r7qtest::T9WRecord(t, 0)[4] = static_cast<unsigned char>(c.radial);
    for (int f = 0; f < 14; ++f)
      for (bool probe : {false, true}) {
        const auto flavor = static_cast<R7Q_FLAVOR>(f);
        // Input count, budget and capacity are all 3, so there is no slack between a full template
        // and the marker bytes.
        const int capacity = probe ? CR7QConverter::GetProbeTemplateSize(flavor, 3)
                                   : CR7QConverter::GetGalleryTemplateSize(flavor, 3);
        std::vector<unsigned char> out(capacity + 8, 0xA5);
        int size = 0;
        ASSERT_EQ(conv.TemplateFromT9W(t.data(), out.data(), &size, flavor, probe, 3, 0, 0, 0, 0), 0)
            << c.what;
        ASSERT_LE(size, capacity) << c.what;
        // Extreme values must not cause a minutia to be dropped: all three are still counted.
        EXPECT_EQ(detail::ReadU16(out.data() + 2), 3) << c.what;
        for (int b = capacity; b < capacity + 8; ++b) ASSERT_EQ(out[b], 0xA5) << c.what;
      }
  }
}

}  // namespace
}  // namespace R7Q_6_6
