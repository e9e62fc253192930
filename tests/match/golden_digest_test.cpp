// Golden digests: for every flavor, FNV-1a 64 digests of the converted probe
// and gallery templates and of the scores of a fixed set of pairs, over
// synthetic prints (tools/synth) and over the real impressions of the
// evaluation data (skipped when absent). The expected values in
// tests/golden/ were generated once from the library's verified outputs; any
// change of a template byte or of a score fails here.
//
// To regenerate (only when a change of output is intended and understood):
//   R7Q_WRITE_GOLDEN=1 build/tests/test_match --gtest_filter='GoldenDigest.*'
// writes tests/golden/synthetic.txt and tests/golden/real.txt in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "r7q.h"
#include "support/real_prints.h"
#include "synthetic.h"

namespace {

using namespace R7Q_6_6;

struct Fnv {
  std::uint64_t h = 14695981039346656037ull;
  void Bytes(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
  }
  void U32(std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    Bytes(b, 4);
  }
  void Score(float s) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &s, 4);
    U32(bits);
  }
};

struct Print {
  std::vector<unsigned char> t9w;
  int width = 0, height = 0;
  short rotationOffset = 0;
  unsigned char uncertainty = 0;
};

// Converts every print as probe and gallery of the flavor and scores every
// probe against every gallery under two settings: (rotation range 180,
// cap 250) and (range from the templates, cap 30); palm runs uncapped.
// Returns "probe gallery scores" digests in hex.
std::string DigestFlavor(const std::vector<Print>& prints, int f) {
  static CR7QConverter conv;
  CR7QMatcher matcher;
  const auto flavor = static_cast<R7Q_FLAVOR>(f);
  Fnv probeDigest, galleryDigest, scoreDigest;
  std::vector<std::vector<unsigned char>> probes, galleries;
  for (const Print& p : prints) {
    for (bool probe : {true, false}) {
      std::vector<unsigned char> out(static_cast<std::size_t>(
          probe ? CR7QConverter::GetProbeTemplateSize(flavor, 0) : CR7QConverter::GetGalleryTemplateSize(flavor, 0)));
      int size = 0;
      const int status = conv.TemplateFromT9W(p.t9w.data(), out.data(), &size, flavor, probe, 0, p.rotationOffset,
                                              p.uncertainty, p.width, p.height);
      EXPECT_EQ(status, 0);
      out.resize(static_cast<std::size_t>(size));
      Fnv& d = probe ? probeDigest : galleryDigest;
      d.U32(static_cast<std::uint32_t>(status));
      d.U32(static_cast<std::uint32_t>(size));
      d.Bytes(out.data(), out.size());
      (probe ? probes : galleries).push_back(std::move(out));
    }
  }
  const short settings[2][2] = {{180, 250}, {-1, 30}};
  for (const auto& s : settings) {
    const short cap = f == 10 ? short{-1} : s[1];
    for (const auto& p : probes) {
      for (const auto& g : galleries) {
        float score = 0;
        const int status = matcher.MatchTemplates(p.data(), g.data(), flavor, score, s[0], cap, nullptr, nullptr);
        scoreDigest.U32(static_cast<std::uint32_t>(status));
        scoreDigest.Score(score);
      }
    }
  }
  char line[80];
  std::snprintf(line, sizeof line, "%016llx %016llx %016llx", static_cast<unsigned long long>(probeDigest.h),
                static_cast<unsigned long long>(galleryDigest.h), static_cast<unsigned long long>(scoreDigest.h));
  return line;
}

std::string GoldenPath(const char* name) {
  std::string here = __FILE__;
  return here.substr(0, here.find_last_of('/')) + "/../golden/" + name;
}

// Compares (or, with R7Q_WRITE_GOLDEN set, writes) the digests of each
// group: one line "group flavor probe gallery scores" per group and flavor.
void CheckOrWrite(const char* file, const std::vector<std::pair<std::string, std::vector<Print>>>& groups) {
  std::ostringstream now;
  for (const auto& g : groups)
    for (int f = 0; f < 14; ++f) now << g.first << " " << f << " " << DigestFlavor(g.second, f) << "\n";
  const std::string path = GoldenPath(file);
  if (std::getenv("R7Q_WRITE_GOLDEN")) {
    std::ofstream out(path);
    out << now.str();
    ASSERT_TRUE(out.good()) << path;
    std::printf("wrote %s\n", path.c_str());
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path << " is missing";
  std::map<std::string, std::string> expected;  // "group flavor" -> digests
  std::string group, flavor, a, b, c;
  while (in >> group >> flavor >> a >> b >> c) expected[group + " " + flavor] = a + " " + b + " " + c;
  std::istringstream lines(now.str());
  int compared = 0;
  while (lines >> group >> flavor >> a >> b >> c) {
    const auto it = expected.find(group + " " + flavor);
    ASSERT_NE(it, expected.end()) << group << " flavor " << flavor << " has no golden line";
    const std::string got = a + " " + b + " " + c;
    const std::string& want = it->second;
    EXPECT_EQ(got.substr(0, 16), want.substr(0, 16)) << group << " flavor " << flavor << ": probe templates";
    EXPECT_EQ(got.substr(17, 16), want.substr(17, 16)) << group << " flavor " << flavor << ": gallery templates";
    EXPECT_EQ(got.substr(34, 16), want.substr(34, 16)) << group << " flavor " << flavor << ": scores";
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(expected.size()));
}

// Sixteen synthetic fingers, two impressions each (one turned by up to 60
// degrees, recorded as its rotation offset, and with an uncertainty of 20
// degrees), in three groups: fingers, and sparse fingers of 12 minutiae at
// most (near the lower limits).
TEST(GoldenDigest, SyntheticPrints) {
  std::vector<std::pair<std::string, std::vector<Print>>> groups;
  for (int sparse = 0; sparse < 2; ++sparse) {
    std::vector<Print> prints;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
      r7q_synth::FingerParams fp;
      if (sparse) {
        fp.minMinutiae = 6;
        fp.maxMinutiae = 12;
      }
      const r7q_synth::Print master = r7q_synth::GenerateFinger(seed + 100 * sparse, fp);
      for (int imp = 0; imp < 2; ++imp) {
        const r7q_synth::ImpressionParams ip = r7q_synth::RandomImpressionParams(seed * 2 + imp, imp ? 60.0 : 10.0);
        const r7q_synth::Print print = r7q_synth::Impress(master, ip, seed * 7 + imp);
        Print p;
        p.t9w = r7q_synth::ToT9W(print);
        p.width = print.width;
        p.height = print.height;
        p.rotationOffset = static_cast<short>(ip.rotationDegrees);
        p.uncertainty = imp ? 20 : 0;
        prints.push_back(std::move(p));
      }
    }
    groups.emplace_back(sparse ? "synthetic-sparse" : "synthetic", std::move(prints));
  }
  CheckOrWrite("synthetic.txt", groups);
}

// The first two impressions of each finger of the 16 real sets, converted
// with rotation offset 0 and uncertainty 0.
TEST(GoldenDigest, RealPrints) {
  const std::vector<r7qtest::RealSet> sets = r7qtest::LoadRealSets(2);
  if (sets.empty()) GTEST_SKIP() << "evaluation data absent under " << r7qtest::RealDataDir();
  std::vector<std::pair<std::string, std::vector<Print>>> groups;
  for (const auto& set : sets) {
    std::vector<Print> prints;
    for (const auto& rp : set.prints) {
      Print p;
      p.t9w = rp.t9w;
      p.width = rp.width;
      p.height = rp.height;
      prints.push_back(std::move(p));
    }
    groups.emplace_back(set.name, std::move(prints));
  }
  CheckOrWrite("real.txt", groups);
}

}  // namespace
