// The direction convention of the .xyt reader checked on real minutiae:
// with the right sense the full-rotation flavor separates the fingers of
// FVC2002_DB1_B with an equal error rate of a few percent; with the sense
// mirrored, the neighbour geometry no longer agrees with the directions and
// the error rate is many times higher. Skips when the data is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "r7q.h"
#include "r7q/records.h"

namespace {

using namespace R7Q_6_6;

// Equal error rate: the operating point where the false match rate (impostor
// score >= t) and the false non-match rate (genuine score < t) are closest.
double EqualErrorRate(std::vector<float> genuine, std::vector<float> impostor) {
  std::vector<float> thresholds = genuine;
  thresholds.insert(thresholds.end(), impostor.begin(), impostor.end());
  std::sort(thresholds.begin(), thresholds.end());
  double best = 1.0, gap = 2.0;
  for (float t : thresholds) {
    const double fmr = static_cast<double>(
                           std::count_if(impostor.begin(), impostor.end(), [&](float s) { return s >= t; })) /
                       static_cast<double>(impostor.size());
    const double fnmr =
        static_cast<double>(std::count_if(genuine.begin(), genuine.end(), [&](float s) { return s < t; })) /
        static_cast<double>(genuine.size());
    if (std::abs(fmr - fnmr) < gap) {
      gap = std::abs(fmr - fnmr);
      best = (fmr + fnmr) / 2;
    }
  }
  return best;
}

// Every impression of FVC2002_DB1_B (388 x 374) as a T9W template, read by
// the library's records; with mirror, every direction d of the record
// becomes 360 - d (mod 360), so that every T9W direction code D becomes
// 80 - D (mod 80).
bool LoadSet(const std::string& root, bool mirror, std::vector<std::vector<unsigned char>>* out) {
  for (int finger = 101; finger <= 110; ++finger) {
    for (int imp = 1; imp <= 8; ++imp) {
      const std::string path =
          root + "/FVC2002_DB1_B/" + std::to_string(finger) + "_" + std::to_string(imp) + ".xyt";
      std::ifstream in(path, std::ios::binary);
      if (!in) return false;
      const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
      r7q::ReadOptions o;
      o.format = r7q::Format::xyt;
      o.width = 388;
      o.height = 374;
      r7q::Result<r7q::Record> rec = r7q::read_record(b.data(), b.size(), o);
      EXPECT_TRUE(rec.ok()) << path << ": " << rec.reason();
      if (!rec.ok()) return false;
      if (mirror)
        for (r7q::Minutia& m : rec->minutiae) m.direction = std::fmod(360.0 - m.direction, 360.0);
      const r7q::Result<r7q::T9WTemplate> t9w = r7q::to_t9w(rec.value());
      EXPECT_TRUE(t9w.ok()) << path << ": " << t9w.reason();
      if (!t9w.ok()) return false;
      out->push_back(t9w->bytes);
    }
  }
  return true;
}

// Flavor 360 over every impression pair: genuine pairs of the same finger
// (280) and impostor pairs of different fingers (2880), each unordered pair
// once with the lower impression as probe.
double FullRotationEer(const std::vector<std::vector<unsigned char>>& t9w) {
  CR7QConverter conv;
  CR7QMatcher matcher;
  const auto f = R7Q_FLAVOR_360;
  std::vector<std::vector<unsigned char>> probes, galleries;
  for (const auto& t : t9w) {
    std::vector<unsigned char> p(CR7QConverter::GetProbeTemplateSize(f, 0)),
        g(CR7QConverter::GetGalleryTemplateSize(f, 0));
    int ps = 0, gs = 0;
    EXPECT_EQ(conv.TemplateFromT9W(t.data(), p.data(), &ps, f, true, 0, 0, 180, 388, 374), 0);
    EXPECT_EQ(conv.TemplateFromT9W(t.data(), g.data(), &gs, f, false, 0, 0, 180, 388, 374), 0);
    probes.push_back(p);
    galleries.push_back(g);
  }
  std::vector<float> genuine, impostor;
  for (size_t i = 0; i < t9w.size(); ++i) {
    for (size_t j = i + 1; j < t9w.size(); ++j) {
      float score = 0;
      EXPECT_EQ(
          matcher.MatchTemplates(probes[i].data(), galleries[j].data(), f, score, -1, 2550, nullptr, nullptr),
          0);
      (i / 8 == j / 8 ? genuine : impostor).push_back(score);
    }
  }
  EXPECT_EQ(genuine.size(), 280u);
  EXPECT_EQ(impostor.size(), 2880u);
  return EqualErrorRate(genuine, impostor);
}

TEST(RealData, DirectionSenseOfTheXytImportGivesALowEqualErrorRate) {
  const char* env = std::getenv("R7Q_DATA_DIR");
  const std::string root = std::string(env ? env : R7Q_SHARED_DATA_DIR) + "/fingerprints";
  std::vector<std::vector<unsigned char>> right, mirrored;
  if (!LoadSet(root, false, &right)) GTEST_SKIP() << root << " is absent";
  ASSERT_TRUE(LoadSet(root, true, &mirrored));
  const double eer = FullRotationEer(right);
  const double eerMirrored = FullRotationEer(mirrored);
  std::printf("flavor 360 on FVC2002_DB1_B: equal error rate %.2f %% (mirrored directions: %.2f %%)\n",
              100 * eer, 100 * eerMirrored);
  EXPECT_LT(eer, 0.06);
  EXPECT_GT(eerMirrored, 0.15);
}

}  // namespace
