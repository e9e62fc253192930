// Corrupted templates of the hybrid and interleaved flavors: random bytes,
// counts, paddings, index entries, angles and offsets, each template cut to
// exactly the size its own headers declare. No content may make a matcher
// read outside the template, write outside its areas or run without end
// (the sanitizer builds of CI turn any such access into a failure).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "match/synthetic_templates.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6;

int U16(const std::vector<unsigned char>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

// Random changes, then the template resized to its declared size: samples
// of the stride of sample 0 for a probe, 12 * (n + 2) + e for a gallery.
std::vector<unsigned char> Corrupt(std::vector<unsigned char> t, bool probe, int samples, std::mt19937& rng) {
  const int changes = 1 + static_cast<int>(rng() % 40);
  for (int k = 0; k < changes; ++k) t[rng() % t.size()] = static_cast<unsigned char>(rng());
  if (rng() % 3 == 0) {
    const int n = static_cast<int>(rng() % 300);
    t[2] = static_cast<unsigned char>(n);
    t[3] = static_cast<unsigned char>(n >> 8);
  }
  if (rng() % 4 == 0) t[15] = static_cast<unsigned char>(rng());
  const std::size_t n = static_cast<std::size_t>(U16(t, 2)), e = t[15];
  const std::size_t size = probe ? samples * (12 * (n + 122) + e) : 12 * (n + 2) + e;
  const std::size_t old = t.size();
  t.resize(size);
  for (std::size_t k = old; k < size; ++k) t[k] = static_cast<unsigned char>(rng());
  return t;
}

TEST(CorruptedTemplates, HybridAndInterleavedFlavorsStayInside) {
  struct Case {
    R7Q_FLAVOR flavor;
    int samples;
    int rounds;
  };
  CR7QMatcher m;
  std::mt19937 rng(43);
  for (const Case& c : {Case{R7Q_FLAVOR_HYBRID, 1, 300}, Case{R7Q_FLAVOR_INTERLEAVED, 1, 300},
                        Case{R7Q_FLAVOR_INTERLEAVED_360, 40, 60}}) {
    const std::vector<unsigned char> probe = ConvertPrint(FingerImpression(60, 1, 20.0), c.flavor, true);
    const std::vector<unsigned char> gallery = ConvertPrint(FingerImpression(60, 2, 20.0), c.flavor, false);
    ASSERT_FALSE(probe.empty() || gallery.empty());
    int matched = 0;
    for (int round = 0; round < c.rounds; ++round) {
      std::vector<unsigned char> p = Corrupt(probe, true, c.samples, rng);
      std::vector<unsigned char> g = Corrupt(gallery, false, 1, rng);
      p[0] = static_cast<unsigned char>((p[0] & ~0x0A) | 0x08);  // keep the kind bits valid
      g[0] = static_cast<unsigned char>(g[0] & ~0x0A);
      R7QMatcherData data;
      float score = -1;
      const short rotation = static_cast<short>(static_cast<int>(rng() % 400) - 200);
      const short cap = static_cast<short>(static_cast<int>(rng() % 600) - 100);
      ASSERT_EQ(m.MatchTemplates(p.data(), g.data(), c.flavor, score, rotation, cap, nullptr, &data), 0);
      matched += score > 0;
    }
    EXPECT_GT(matched, 0) << c.flavor;  // the corrupted pairs still reach the matchers' stages
  }
}

}  // namespace
}  // namespace r7qmatch
