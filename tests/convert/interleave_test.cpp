// Interleaved neighbour bytes of flavors 12 and 13.
#include <gtest/gtest.h>

#include <vector>

#include "format/sample.h"
#include "r7q.h"
#include "support/fixtures.h"

namespace R7Q_6_6 {
namespace {

// Checks how neighbour bytes are rewritten for flavors 12 and 13: the bits of each byte are
// permuted and empty slots become 0x80. The derived class makes two converter methods callable
// here, and the tests share one converter. They go from single bytes, through a relabelled sample
// rewritten in place, to whole conversions whose neighbour bytes are turned back. The last two
// also require byte 1 to keep the checksum taken before the rewrite.
class InterleaveConverter : public CR7QConverter {
 public:
  using CR7QConverter::BuildInterleavedNbrs;
  using CR7QConverter::InterleaveNeighborData;
};

InterleaveConverter& Converter() {
  static InterleaveConverter conv;
  return conv;
}

// Fills a block of eight with one value and requires eight equal results, so the expected byte can
// be looked up without its position.
unsigned char One(unsigned char x, bool probe, bool enable = true) {
  const unsigned char src[8] = {x, x, x, x, x, x, x, x};
  unsigned char dst[8];
  EXPECT_EQ(Converter().BuildInterleavedNbrs(src, dst, enable, probe), 0);
  for (int k = 1; k < 8; ++k) EXPECT_EQ(dst[k], dst[0]);
  return dst[0];
}

// Output bits 0 to 7 take input bits 5, 0, 6, 3, 4, 1, 2, 7: 0x21 has bits 0 and 5 set, which land
// in bits 1 and 0 and give 0x03. A gallery 0xFF leaves this pattern and gives 0x80.
TEST(BuildInterleavedNbrs, PermutationAndFixedCodes) {
  struct Case {
    unsigned char in;
    bool probe;
    unsigned char out;
  } cases[] =
      {
          {0x21, true, 0x03}, {0x01, true, 0x02},  {0x40, true, 0x04},  {0x08, true, 0x08},
          {0x18, true, 0x18}, {0x02, false, 0x20}, {0x04, false, 0x40}, {0x20, false, 0x01},
          {0x80, true, 0x80}, {0xFF, false, 0x80}, {0x80, false, 0x80}, {0xAF, true, 235},
          {0x8F, false, 234}, {0xFF, true, 0xFF},  // 0xFF is not the probe's empty code
          {0x7F, true, 0x7F}, {0x00, false, 0x00},
      };
  for (const Case& c : cases) EXPECT_EQ(One(c.in, c.probe), c.out) << int(c.in) << " " << c.probe;
  EXPECT_EQ(One(0x21, true, false), 0x80);
  EXPECT_EQ(One(0xFF, false, false), 0x80);
}

TEST(InterleaveNeighborData, RewritesAllBlocksAndKeepsChecksum) {
  const auto t9w = r7qtest::BuildT9W({200, 200, 0, {{180, 190, 10}, {230, 215, 33}, {205, 170, 60}}});
  for (bool probe : {false, true}) {
    std::vector<unsigned char> plain(CR7QConverter::GetProbeTemplateSize(R7Q_FLAVOR_STRAIGHT, 3));
    int a = 0;
    // A flavor-0 sample relabelled as flavor 12 stands for its plain bytes.
    ASSERT_EQ(
        Converter().TemplateFromT9W(t9w.data(), plain.data(), &a, R7Q_FLAVOR_STRAIGHT, probe, 3, 0, 0, 0, 0),
        0);
    std::vector<unsigned char> manual = plain;
    manual[0] = static_cast<unsigned char>((manual[0] & 0x0F) | 0xC0);
    const unsigned char checksum = probe ? CR7QConverter::CalculateProbeChecksum(manual.data())
                                         : CR7QConverter::CalculateGalleryChecksum(manual.data());
    manual[1] = checksum;
    std::vector<unsigned char> before = manual;
    EXPECT_EQ(Converter().InterleaveNeighborData(manual.data(), R7Q_FLAVOR_INTERLEAVED, probe, true), 0);
    detail::SampleView v(before.data(), probe);
    // Neighbour bytes start after the base, 4 bytes for each of the three minutiae, and the
    // padding; bytes before that must not change.
    const int area = v.base() + 4 * 3 + v.padding();
    for (int k = 0; k < a; ++k) {
      if (k < area) {
        EXPECT_EQ(manual[k], before[k]) << k;
      } else {
        EXPECT_EQ(manual[k], One(before[k], probe)) << k;
      }
    }
    // Three minutiae with 8 bytes each end at offset 24. The 8 bytes after them repeat the first
    // 8, also after the rewrite.
    EXPECT_EQ(std::vector<unsigned char>(manual.begin() + area + 24, manual.begin() + area + 32),
              std::vector<unsigned char>(manual.begin() + area, manual.begin() + area + 8));
    EXPECT_EQ(manual[1], checksum);
    std::vector<unsigned char> disabled = before;
    Converter().InterleaveNeighborData(disabled.data(), R7Q_FLAVOR_INTERLEAVED, probe, false);
    for (int k = area; k < a; ++k) EXPECT_EQ(disabled[k], 0x80);
  }
}

TEST(TemplateFromT9W, InterleavedFlavorsStoreChecksumOfPlainBytes) {
  r7qtest::T9WDesc desc{250, 250, 0, {}};
  for (int k = 0; k < 20; ++k)
    desc.minutiae.push_back({80 + (k * 47) % 340, 90 + (k * 61) % 330, (k * 23) % 80});
  const auto t9w = r7qtest::BuildT9W(desc);
  for (int f : {12, 13}) {
    for (bool probe : {false, true}) {
      const auto flavor = static_cast<R7Q_FLAVOR>(f);
      std::vector<unsigned char> out(probe ? CR7QConverter::GetProbeTemplateSize(flavor, 20)
                                           : CR7QConverter::GetGalleryTemplateSize(flavor, 20));
      int size = 0;
      ASSERT_EQ(Converter().TemplateFromT9W(t9w.data(), out.data(), &size, flavor, probe, 20, 0, 0, 0, 0), 0);
      // Bytes per sample with 20 minutiae: 12 * 142 = 1704 for a probe, 12 * 22 = 264 for a
      // gallery.
      const int z = probe ? 12 * (20 + 122) : 12 * 22;
      ASSERT_EQ(size % z, 0);
      for (int s = 0; s < size / z; ++s) {
        unsigned char* sample = out.data() + s * z;
        detail::SampleView v(sample, probe);
        const int area = v.base() + 80;
        // Undo the permutation (empty slots read back as the side's empty
        // code) and recompute the checksum of the plain bytes.
        std::vector<unsigned char> plain(sample, sample + z);
        for (int k = area; k < z; ++k) {
          const unsigned char c = sample[k];
          if (c == 0x80) {
            // Gallery bytes 0xFF and 0x80 are both stored as 0x80, so reading back 0xFF relies on
            // the plain gallery sample holding no 0x80.
            plain[k] = probe ? 0x80 : 0xFF;
            continue;
          }
          EXPECT_EQ(c & 0x80, c == 235 || c == 234 ? 0x80 : 0) << k;
          // Entry k is the plain bit that stored bit k came from: 0x03 goes back to bits 5 and 0,
          // or 0x21. The codes 235 and 234 go back to 0xAF and 0x8F the same way and need no case
          // of their own.
          const int src[8] = {5, 0, 6, 3, 4, 1, 2, 7};
          unsigned char p = 0;
          for (int bit = 0; bit < 8; ++bit) p |= static_cast<unsigned char>(((c >> bit) & 1) << src[bit]);
          plain[k] = p;
        }
        const unsigned char sum = probe ? CR7QConverter::CalculateProbeChecksum(plain.data())
                                        : CR7QConverter::CalculateGalleryChecksum(plain.data());
        EXPECT_EQ(sample[1], sum) << f << " " << probe << " " << s;
      }
    }
  }
}

}  // namespace
}  // namespace R7Q_6_6
