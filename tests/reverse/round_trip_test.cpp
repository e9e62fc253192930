/*
 * Checks that minutiae survive the trip from T9W to R7Q, back to T9W and to R7Q again. Each
 * synthetic print is converted, reversed and converted once more with the same flavor, probe flag
 * and image size, and the minutia records of the two R7Q templates are compared as sorted lists.
 * Headers and neighbour codes are not compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "r7q.h"
#include "synthetic.h"

using namespace R7Q_6_6;

namespace {

using Record = std::array<unsigned char, 4>;

// The minutia records of the first sample, sorted: the set that conversion kept.
std::vector<Record> RecordSet(const std::vector<unsigned char>& t, bool probeLayout) {
  const int n = t[2] | (t[3] << 8);
  // The probe layout has four 360-byte index tables between the 16-byte header and the records: 16
  // + 1440 = 1456.
  const std::size_t base = probeLayout ? 1456 : 16;
  std::vector<Record> out(n);
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) out[i][b] = t[base + 4 * i + b];
  // Sorting drops the order but keeps duplicates, so equal results mean the same records, each the
  // same number of times.
  std::sort(out.begin(), out.end());
  return out;
}

// Allocates what the converter's size query returns, then cuts the vector to the size the
// conversion reports.
std::vector<unsigned char> Convert(CR7QConverter& conv, const std::vector<unsigned char>& t9w,
                                   R7Q_FLAVOR flavor, bool probe, int width, int height) {
  std::vector<unsigned char> out(probe ? CR7QConverter::GetProbeTemplateSize(flavor, 0)
                                       : CR7QConverter::GetGalleryTemplateSize(flavor, 0));
  int size = 0;
  EXPECT_EQ(conv.TemplateFromT9W(t9w.data(), out.data(), &size, flavor, probe, 0, 0, 0, width, height), 0);
  out.resize(size);
  return out;
}

// T9W -> R7Q -> T9W (16 neighbours) -> R7Q keeps every minutia record:
// position bytes, angle and flag bit, in whatever order pruning leaves them.
TEST(ReverseRoundTrip, ConvertReverseConvertKeepsTheMinutiae) {
  const struct {
    R7Q_FLAVOR flavor;
    bool probe;
    int angleOffset;
    bool palm;
  } cases[] = {
      {R7Q_FLAVOR_STRAIGHT, false, 0, false},
      {R7Q_FLAVOR_STRAIGHT, false, 13, false},
      {R7Q_FLAVOR_STRAIGHT, true, 0, false},  // one unrotated probe sample, records sorted by direction
      {R7Q_FLAVOR_PALM_360, false, 0, true},  // palm gallery in the probe layout
  };
  CR7QConverter conv;
  CR7QReverseConverter reverse;
  for (const auto& c : cases) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "flavor " << c.flavor << (c.probe ? " probe" : " gallery")
                                      << " offset " << c.angleOffset << " seed " << seed);
      const r7q_synth::Print print = c.palm ? r7q_synth::GeneratePalm(seed) : r7q_synth::GenerateFinger(seed);
      const std::vector<unsigned char> t9w = r7q_synth::ToT9W(print, c.angleOffset);
      // A palm gallery uses the probe layout too, so reading and reversing go by this value while
      // Convert still gets c.probe.
      const bool probeLayout = c.probe || c.palm;

      const std::vector<unsigned char> first =
          Convert(conv, t9w, c.flavor, c.probe, print.width, print.height);
      const std::vector<Record> kept = RecordSet(first, probeLayout);
      const int n = static_cast<int>(kept.size());
      ASSERT_GE(n, 3);
      const auto flagged =
          std::count_if(kept.begin(), kept.end(), [](const Record& r) { return r[3] & 0x80; });
      EXPECT_GT(flagged, 0);  // both attribute values take part
      EXPECT_LT(flagged, n);

      // A record takes 108 bytes: a 12-byte base, 16 neighbour entries of 4 bytes and 16 two-byte
      // indices.
      std::vector<unsigned char> back(20 + 108 * static_cast<std::size_t>(n), 0);
      unsigned int sizeValue = 0;
      ASSERT_EQ(reverse.T9W_from_R7Q_16Nbrs_16BitNbrIndices(first.data(), c.flavor, probeLayout, back.data(),
                                                            &sizeValue),
                0);
      // The size value is not the byte count: 3 minutiae give 6480, while the template takes 20 +
      // 324 = 344 bytes.
      EXPECT_EQ(sizeValue, static_cast<unsigned int>(n) * 2160u);

      const std::vector<unsigned char> second =
          Convert(conv, back, c.flavor, c.probe, print.width, print.height);
      EXPECT_EQ(RecordSet(second, probeLayout), kept);
    }
  }
}

}  // namespace
