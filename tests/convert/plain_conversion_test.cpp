// The whole conversion against the plain sample builder and chain of
// tests/reference/sample.cpp: every flavor, probe and gallery, byte for byte,
// on synthetic and real prints (the real ones skipped when absent).
#include <gtest/gtest.h>

#include <vector>

#include "convert/neighbours.h"
#include "format/flavors.h"
#include "r7q.h"
#include "reference/sample.h"
#include "support/real_prints.h"
#include "support/fixtures.h"
#include "synthetic.h"

namespace R7Q_6_6 {
namespace {

struct Input {
  std::vector<unsigned char> t9w;
  int width = 0, height = 0, offset = 0, uncertainty = 0;
};

void ExpectSameConversion(const Input& in, const char* what) {
  static CR7QConverter conv;
  for (int f = 0; f < 14; ++f) {
    const auto flavor = static_cast<R7Q_FLAVOR>(f);
    const int limit = detail::Flavor(f).minutiaLimit;
    for (bool probe : {false, true}) {
      std::vector<unsigned char> got(static_cast<size_t>(probe ? CR7QConverter::GetProbeTemplateSize(flavor, limit)
                                                               : CR7QConverter::GetGalleryTemplateSize(flavor, limit)));
      int size = -1;
      ASSERT_EQ(conv.TemplateFromT9W(in.t9w.data(), got.data(), &size, flavor, probe, 0,
                                     static_cast<short>(in.offset), static_cast<unsigned char>(in.uncertainty),
                                     in.width, in.height),
                0);
      const std::vector<unsigned char> want =
          r7qref::ReferenceConvert(in.t9w.data(), f, probe, in.offset, in.uncertainty, in.width, in.height);
      ASSERT_EQ(size, static_cast<int>(want.size())) << what << " flavor " << f << " probe " << probe;
      for (int b = 0; b < size; ++b)
        ASSERT_EQ(got[static_cast<size_t>(b)], want[static_cast<size_t>(b)])
            << what << " flavor " << f << " probe " << probe << " byte " << b;
    }
  }
}

TEST(PlainConversion, SyntheticPrintsEqualPlainChain) {
  std::vector<Input> inputs;
  // No minutia, one minutia, and a few with a core outside the quarter-scale
  // window (the mean position then stands for it).
  inputs.push_back({r7qtest::BuildT9W({400, 400, 0, {}}), 500, 400, 0, 0});
  inputs.push_back({r7qtest::BuildT9W({400, 380, 5, {{300, 300, 3, 40}}}), 500, 400, 179, 189});
  inputs.push_back({r7qtest::BuildT9W({2000, 10, 77, {{300, 300, 3, 10}, {420, 350, 10, 31}, {380, 500, 79, 63}}}),
                    640, 480, -181, 180});
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    r7q_synth::FingerParams fp;
    if (seed == 6) {  // sparse
      fp.minMinutiae = 4;
      fp.maxMinutiae = 8;
    }
    const r7q_synth::Print master = r7q_synth::GenerateFinger(seed, fp);
    const r7q_synth::ImpressionParams ip = r7q_synth::RandomImpressionParams(seed, 60.0);
    const r7q_synth::Print print = r7q_synth::Impress(master, ip, seed * 3);
    inputs.push_back({r7q_synth::ToT9W(print, static_cast<int>(seed * 13) % 80), print.width, print.height,
                      static_cast<int>(ip.rotationDegrees), static_cast<int>(seed * 7)});
  }
  // More minutiae than the finger limit (trimming) and than 256 (the sort's
  // word sets), fewer than the palm limit.
  r7q_synth::PalmParams pp;
  pp.minMinutiae = 300;
  pp.maxMinutiae = 340;
  const r7q_synth::Print palm = r7q_synth::GeneratePalm(3, pp);
  inputs.push_back({r7q_synth::ToT9W(palm), palm.width, palm.height, 20, 30});
  for (const Input& in : inputs) ExpectSameConversion(in, "synthetic");
}

class SampleConverter : public CR7QConverter {
 public:
  using CR7QConverter::BuildR7QSample;
  using CR7QConverter::m_bStandardNbrCode;
};

// One sample at rotations inside and outside the schedules (whole and
// fractional direction shifts, shifts of 80 codes or more, both signs; each
// leaves some direction code in 0..79, which the index rule needs), for
// both neighbour codes and the palm gallery, against the plain builder.
TEST(PlainConversion, SampleAtAnyRotationEqualsPlainBuilder) {
  r7q_synth::FingerParams fp;
  const r7q_synth::Print print = r7q_synth::Impress(r7q_synth::GenerateFinger(11, fp), {}, 5);
  const std::vector<unsigned char> t9w = r7q_synth::ToT9W(print, 31);
  const int n = detail::T9WCount(t9w.data());
  std::vector<unsigned char> work(static_cast<size_t>(20 + 60 * n));
  int ws = 0;
  detail::CopyT9WToWorkingCopy(t9w.data(), work.data(), &ws);
  static SampleConverter conv;
  for (const float rotation : {9.0f, -27.0f, 351.0f, 4.5f, -13.3f, 90.0f, 180.0f, 359.9f, 360.0f, 400.0f, -400.0f}) {
    for (const bool standard : {true, false}) {
      for (const bool palm : {false, true}) {
        for (const bool probe : {true, false}) {
          std::vector<unsigned char> got(static_cast<size_t>(12 * (n + 122) + 16), 0), want(got.size(), 0);
          conv.m_bStandardNbrCode = standard;
          int z = 0;
          conv.BuildR7QSample(work.data(), got.data(), &z, R7Q_FLAVOR_PALM_360, probe, 0, 10, 20, 500, 400, false,
                              palm, rotation, 3, 7, false);
          r7qref::ReferenceSampleSettings s;
          s.flavor = 10;
          s.probe = probe;
          s.palm = palm;
          s.standardCode = standard;
          s.rotation = rotation;
          s.rotationOffset = 10;
          s.rotationUncertainty = 20;
          s.imageWidth = 500;
          s.imageHeight = 400;
          EXPECT_EQ(z, r7qref::ReferenceBuildSample(work.data(), want.data(), s));
          EXPECT_EQ(got, want) << rotation << " " << standard << " " << palm << " " << probe;
        }
      }
    }
  }
  conv.m_bStandardNbrCode = true;
}

TEST(PlainConversion, RealPrintsEqualPlainChain) {
  const std::vector<r7qtest::RealSet> sets = r7qtest::LoadRealSets(2);
  if (sets.empty()) GTEST_SKIP() << "real impressions absent";
  for (const r7qtest::RealSet& set : sets)
    for (const r7qtest::RealPrint& p : set.prints) ExpectSameConversion({p.t9w, p.width, p.height, 0, 0}, set.name.c_str());
}

}  // namespace
}  // namespace R7Q_6_6
