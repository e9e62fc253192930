// Damaged templates of their declared size: whatever the header fields, index
// tables and records say, the rotation-searching matchers stay inside the
// buffers (checked by the sanitizers) and give the plain form's score.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "format/sample.h"
#include "reference/rot.h"
#include "support/fixtures.h"
#include "r7q.h"

using namespace R7Q_6_6;

namespace {

// Exactly `size` bytes on the heap, so any read beyond them is caught.
struct Exact {
  std::unique_ptr<unsigned char[]> p;
  explicit Exact(const std::vector<unsigned char>& bytes, size_t size, std::mt19937& rng)
      : p(new unsigned char[size]) {
    for (size_t i = 0; i < size; ++i) p[i] = i < bytes.size() ? bytes[i] : static_cast<unsigned char>(rng());
  }
};

// Overwrites a few bytes, mostly in the headers and index tables of the
// samples, sometimes in the records and blocks.
void Damage(std::vector<unsigned char>& t, size_t sampleSize, int samples, bool tables, std::mt19937& rng) {
  const int hits = 1 + static_cast<int>(rng() % 6);
  for (int h = 0; h < hits; ++h) {
    const size_t s = (rng() % samples) * sampleSize;
    size_t at;
    switch (rng() % 4) {
      case 0:
        at = s + 2 + rng() % 14;  // header after the version byte
        break;
      case 1:
        at = tables ? s + 16 + rng() % 1440 : s + rng() % sampleSize;
        break;
      default:
        at = s + rng() % sampleSize;
        break;
    }
    if (at < t.size()) t[at] = rng() % 3 == 0 ? 0xFF : static_cast<unsigned char>(rng());
  }
}

size_t ProbeSize(const std::vector<unsigned char>& t) {
  return 40u * static_cast<size_t>(detail::ProbeSampleSize(detail::ReadU16(&t[2]), t[15]));
}

TEST(DamagedTemplates, RotationFlavorsStayInsideTheirBuffers) {
  std::mt19937 rng(2024);
  CR7QMatcher matcher;
  for (int trial = 0; trial < 240; ++trial) {
    const int flavor = trial % 4 == 3 ? 10 : trial % 4 == 2 ? 9 : 4 + trial % 2;
    const r7qtest::Print print = r7qtest::RandomPrint(trial, 3 + static_cast<int>(rng() % 30));
    auto probe = r7qtest::Probe40(print, flavor, 4);
    const bool indexed = flavor == 10 && trial % 8 == 3;
    auto gallery = indexed ? r7qtest::IndexedGallery(r7qtest::Impression(print, 27, 1, 1, trial), flavor, 3)
                           : r7qtest::Gallery(r7qtest::Impression(print, 27, 1, 1, trial), flavor);
    Damage(probe, probe.size() / 40, 40, true, rng);
    Damage(gallery, gallery.size(), 1, indexed, rng);
    const Exact p(probe, ProbeSize(probe), rng);
    const bool galleryIndexed = flavor == 10 && (gallery[0] & 0x02);
    const int gn = detail::ReadU16(&gallery[2]), ge = gallery[15];
    const size_t gsize = static_cast<size_t>(galleryIndexed ? detail::ProbeSampleSize(gn, ge)
                                                            : detail::GallerySampleSize(gn, ge));
    const Exact g(gallery, gsize, rng);
    const short a = static_cast<short>(trial % 3 == 0 ? -1 : trial % 3 == 1 ? 180 : 45);
    float score = 0;
    R7QMatcherData data;
    const int status = matcher.MatchTemplates(p.p.get(), g.p.get(), static_cast<R7Q_FLAVOR>(flavor), score, a,
                                              static_cast<short>(flavor == 10 ? -1 : 250), nullptr, &data);
    if (status != 0) continue;  // damaged kind bits are refused before any matching
    int plain = 0;
    if (flavor == 10)
      plain = r7qref::Palm360(p.p.get(), g.p.get(), a, nullptr);
    else if (flavor == 9)
      plain = r7qref::Latent360(p.p.get(), g.p.get(), a, 250, nullptr);
    else
      plain = r7qref::Match360(p.p.get(), g.p.get(), a, 250, false);
    ASSERT_EQ(score, static_cast<float>(plain)) << "trial " << trial;
  }
}

}  // namespace
