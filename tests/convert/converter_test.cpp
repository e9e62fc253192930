// The conversion driver: status codes and their order, budget, sizes and
// layout of the templates of every flavor, buffer growth.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "format/flavors.h"
#include "format/sample.h"
#include "r7q.h"
#include "support/fixtures.h"

namespace R7Q_6_6 {
namespace {

// Exposes the protected state and stages to the tests.
class TestConverter : public CR7QConverter {
 public:
  using CR7QConverter::m_bStandardNbrCode;
  using CR7QConverter::m_nTrimmedT9WSize;
  using CR7QConverter::m_pWorkT9W;
};

// A spread-out template of n minutiae around the core (250, 250).
r7qtest::T9WDesc Spread(int n) {
  // Unlike a layout of few points, this covers x 60..439, y 70..429, all direction codes 0..79 and
  // attributes 0..63, so larger templates hold minutiae on both sides of the flag limit of 30.
  r7qtest::T9WDesc desc{250, 250, 0, {}};
  for (int k = 0; k < n; ++k)
    desc.minutiae.push_back({60 + (k * 37) % 380, 70 + (k * 53) % 360, (k * 29) % 80, (k * 7) % 64});
  return desc;
}

// A converter owns its scratch buffers and cannot be copied.
static_assert(!std::is_copy_constructible<CR7QConverter>::value, "no copies");
static_assert(!std::is_copy_assignable<CR7QConverter>::value, "no copy assignment");

// Cases with two faults fix the order of the checks: a null input wins over an unknown flavor, a
// negative count over null outputs, and a null output over an unknown flavor. Callers that branch
// on the status depend on this order.
TEST(TemplateFromT9W, StatusCodesInOrderLeaveOutputUntouched) {
  static TestConverter conv;
  const std::vector<unsigned char> good = r7qtest::BuildT9W(Spread(10));
  std::vector<unsigned char> negative = good;
  // The count is read as signed 16-bit, so 0xFFFF means -1 and not 65535.
  negative[18] = 0xFF;  // count -1
  negative[19] = 0xFF;
  // The vector ends after the 20 header bytes, so the count must be rejected before any record is
  // read. 2551 is stored as 247 and 9.
  std::vector<unsigned char> huge(20, 0);
  huge[18] = 2551 & 0xFF;  // 2551 minutiae declared, only the header given
  huge[19] = 2551 >> 8;
  std::vector<unsigned char> out(5000, 0x5A);
  // An unlikely start value, so that any write to the size shows up, even one of 0.
  int size = -12345;
  struct Case {
    const char* what;
    const unsigned char* t9w;
    unsigned char* out;
    int* size;
    int flavor;
    int status;
  } cases[] = {
      {"null input", nullptr, out.data(), &size, 0, -105},
      {"null input before unknown flavor", nullptr, nullptr, nullptr, 99, -105},
      {"more than 2550 minutiae", huge.data(), out.data(), &size, 0, -106},
      {"negative count", negative.data(), out.data(), &size, 0, -102},
      {"negative count before null output", negative.data(), nullptr, nullptr, 0, -102},
      {"null output", good.data(), nullptr, &size, 0, -103},
      {"null output before unknown flavor", good.data(), nullptr, &size, 14, -103},
      {"null size", good.data(), out.data(), nullptr, 0, -104},
      {"flavor 14", good.data(), out.data(), &size, 14, -1},
      {"flavor -1", good.data(), out.data(), &size, -1, -1},
  };
  for (const Case& c : cases) {
    // Gallery and probe requests must agree on the status, so each case runs in both forms.
    for (bool probe : {false, true}) {
      EXPECT_EQ(conv.TemplateFromT9W(c.t9w, c.out, c.size, static_cast<R7Q_FLAVOR>(c.flavor), probe, 0, 0, 0,
                                     500, 500),
                c.status)
          << c.what;
      EXPECT_EQ(size, -12345) << c.what;
      // The whole buffer is compared, which also catches zero-filling done before the arguments
      // were checked.
      for (unsigned char b : out) ASSERT_EQ(b, 0x5A) << c.what;
    }
  }
}

TEST(TemplateFromT9W, MissingWorkingBuffer) {
  TestConverter conv;
  // The converter owns this buffer, so the pointer is kept and put back below before conv is
  // destroyed.
  unsigned char* saved = conv.m_pWorkT9W;
  conv.m_pWorkT9W = nullptr;
  const std::vector<unsigned char> good = r7qtest::BuildT9W(Spread(5));
  std::vector<unsigned char> out(600, 0x5A);
  int size = 7;
  // EXPECT rather than ASSERT matters here: an ASSERT would leave the test on failure and skip the
  // restore.
  EXPECT_EQ(conv.TemplateFromT9W(good.data(), out.data(), &size, R7Q_FLAVOR_STRAIGHT, false, 0, 0, 0, 0, 0),
            -101);
  EXPECT_EQ(size, 7);
  conv.m_pWorkT9W = saved;
}

TEST(TemplateFromT9W, SizesAndLayoutOfEveryFlavor) {
  static TestConverter conv;
  // No minutiae, a count that needs padding, and a count equal to the budget of 40.
  for (int n : {0, 3, 40}) {
    const std::vector<unsigned char> t9w = r7qtest::BuildT9W(Spread(n));
    for (int f = 0; f < 14; ++f) {
      const auto flavor = static_cast<R7Q_FLAVOR>(f);
      const detail::FlavorInfo& info = detail::Flavor(f);
      for (bool probe : {false, true}) {
        // The capacity follows the budget, not n, so the smaller inputs leave a tail behind the
        // template that has to be zero.
        const int capacity = probe ? CR7QConverter::GetProbeTemplateSize(flavor, 40)
                                   : CR7QConverter::GetGalleryTemplateSize(flavor, 40);
        std::vector<unsigned char> out(capacity + 64, 0xEE);
        int size = -1;
        ASSERT_EQ(conv.TemplateFromT9W(t9w.data(), out.data(), &size, flavor, probe, 40, 0, 0, 500, 500), 0);
        // A gallery can use the probe layout as well, so the layout comes from the flavor while
        // the number of samples depends on the request alone.
        const bool probeLayout = probe || info.galleryInProbeLayout;
        const int samples = probe ? info.probeSamples : 1;
        // Padding is (-4n) mod 16: 0 for n = 0, 4 for 3 and 0 for 40. A flavor-0 gallery of three
        // minutiae thus takes 12 * 3 + 24 + 4 = 64 bytes.
        const int e = detail::PaddingFor(n);
        const int z = probeLayout ? detail::ProbeSampleSize(n, e) : detail::GallerySampleSize(n, e);
        EXPECT_EQ(size, samples * z) << f << " " << probe << " " << n;
        // The member is set by each conversion, so it must match the flavor just converted and not
        // the one before.
        EXPECT_EQ(conv.m_bStandardNbrCode, info.standardNbrCode) << f;
        // Samples lie back to back, z bytes apart, and each carries its own complete header.
        for (int s = 0; s < samples; ++s) {
          const unsigned char* sample = out.data() + s * z;
          detail::SampleView v(sample, probeLayout);
          // The high four bits of the version byte hold the flavor, bit 3 marks the probe layout
          // and bit 1 is set for flavor 10 alone. A flavor-10 gallery therefore has 0xAA in these
          // bits.
          EXPECT_EQ(v.version() >> 4, f);
          EXPECT_EQ((v.version() & 0x08) != 0, probeLayout);
          EXPECT_EQ((v.version() & 0x02) != 0, f == 10);
          EXPECT_EQ(v.count(), n);
          EXPECT_EQ(v.padding(), e);
          // Checksums are of the plain bytes, so interleaved flavors are
          // checked elsewhere.
          if (!info.interleaved) {
            EXPECT_EQ(v.checksum(), probeLayout ? CR7QConverter::CalculateProbeChecksum(sample)
                                                : CR7QConverter::CalculateGalleryChecksum(sample));
          }
        }
        // Bytes after the template up to the zero-filled size are 0, beyond
        // it untouched.
        for (int b = size; b < capacity; ++b) ASSERT_EQ(out[b], 0) << f << " " << b;
        for (int b = capacity; b < capacity + 64; ++b) ASSERT_EQ(out[b], 0xEE) << f;
      }
    }
  }
}

// With 300 minutiae offered, a budget of 0 keeps 250 in flavor 0 but all 300 in flavor 10. Flavor
// 0 also cuts a budget of 1000 to 250, while 1 and 2 become 3.
TEST(TemplateFromT9W, MinutiaBudget) {
  static TestConverter conv;
  const std::vector<unsigned char> t9w = r7qtest::BuildT9W(Spread(300));
  struct Case {
    int flavor;
    int maxMinutiae;
    int kept;
  } cases[] = {{0, 0, 250},    {0, 1, 3},   {0, 2, 3},    {0, 3, 3},
               {0, 1000, 250}, {0, 77, 77}, {10, 0, 300}, {10, 280, 280}};
  for (const Case& c : cases) {
    const auto flavor = static_cast<R7Q_FLAVOR>(c.flavor);
    // Sized as the caller is told to: by usMaxMinutiae, or 3 for 1 and 2.
    const int sizing = c.maxMinutiae == 1 || c.maxMinutiae == 2 ? 3 : c.maxMinutiae;
    std::vector<unsigned char> out(CR7QConverter::GetGalleryTemplateSize(flavor, sizing));
    int size = 0;
    ASSERT_EQ(conv.TemplateFromT9W(t9w.data(), out.data(), &size, flavor, false,
                                   static_cast<unsigned short>(c.maxMinutiae), 0, 0, 0, 0),
              0);
    // Bytes 2 and 3 hold the count in both layouts, so one read serves flavor 0 and flavor 10.
    EXPECT_EQ(detail::ReadU16(out.data() + 2), c.kept) << c.flavor << " " << c.maxMinutiae;
  }
  // The trimmed copy takes 60 bytes per minutia after a 20-byte header, so 300 need 18020 bytes.
  // It is sized by the input count, not by the 250 or fewer that are kept.
  EXPECT_EQ(conv.m_nTrimmedT9WSize, 60 * 300 + 20);
  // The grown buffer keeps its size for smaller inputs.
  const std::vector<unsigned char> small = r7qtest::BuildT9W(Spread(10));
  std::vector<unsigned char> out(CR7QConverter::GetGalleryTemplateSize(R7Q_FLAVOR_STRAIGHT, 10));
  int size = 0;
  ASSERT_EQ(conv.TemplateFromT9W(small.data(), out.data(), &size, R7Q_FLAVOR_STRAIGHT, false, 10, 0, 0, 0, 0),
            0);
  // Ten minutiae would need just 620 bytes. Keeping the larger buffer is what spares later large
  // inputs another allocation.
  EXPECT_EQ(conv.m_nTrimmedT9WSize, 60 * 300 + 20);
}

}  // namespace
}  // namespace R7Q_6_6
