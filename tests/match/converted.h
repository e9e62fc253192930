// R7Q templates converted from synthetic fingers: impressions of one master
// finger through the T9W writer and the converter, for end-to-end tests and
// the benchmarks.
#ifndef R7Q_TESTS_MATCH_CONVERTED_H
#define R7Q_TESTS_MATCH_CONVERTED_H

#include <cstdint>
#include <vector>

#include "r7q.h"
#include "synthetic.h"

namespace r7qmatch {

// Converts a T9W template into an R7Q probe or gallery of the flavor, sized
// exactly as the converter reports (so that a read past it is caught).
inline std::vector<unsigned char> ConvertT9W(R7Q_6_6::CR7QConverter& conv,
                                             const std::vector<unsigned char>& t9w, int flavor, bool probe,
                                             int maxMinutiae, short rotationOffset, int width, int height) {
  const auto f = static_cast<R7Q_6_6::R7Q_FLAVOR>(flavor);
  const int capacity = probe ? R7Q_6_6::CR7QConverter::GetProbeTemplateSize(f, maxMinutiae)
                             : R7Q_6_6::CR7QConverter::GetGalleryTemplateSize(f, maxMinutiae);
  std::vector<unsigned char> out(static_cast<std::size_t>(capacity));
  int size = 0;
  const int status =
      conv.TemplateFromT9W(t9w.data(), out.data(), &size, f, probe, static_cast<unsigned short>(maxMinutiae),
                           rotationOffset, 0, width, height);
  if (status != 0 || size <= 0 || size > capacity) return {};
  out.resize(static_cast<std::size_t>(size));
  return out;
}

struct ImpressionPair {
  std::vector<unsigned char> probe, gallery;
};

// Probe from one impression, gallery from another. sameFinger false takes the
// gallery from another master finger. rotationDegrees turns the probe's
// impression; the probe records rotationDegrees as its rotation offset, so
// the offset difference names the sample that turns it back.
inline ImpressionPair MakeImpressionPair(R7Q_6_6::CR7QConverter& conv, int flavor, std::uint64_t seed,
                                         bool sameFinger, double rotationDegrees, int maxMinutiae = 40) {
  const r7q_synth::Print master = r7q_synth::GenerateFinger(seed);
  const r7q_synth::Print other = r7q_synth::GenerateFinger(seed + 1000003);
  r7q_synth::ImpressionParams pp;
  pp.rotationDegrees = rotationDegrees;
  pp.shiftX = 12;
  pp.shiftY = -9;
  pp.elasticAmplitude = 2;
  pp.positionJitter = 1.5;
  pp.directionJitter = 4;
  pp.missingRate = 0.1;
  pp.spuriousCount = 2;
  r7q_synth::ImpressionParams gp;
  gp.positionJitter = 1.5;
  gp.directionJitter = 4;
  gp.missingRate = 0.1;
  gp.spuriousCount = 2;
  const r7q_synth::Print probePrint = r7q_synth::Impress(master, pp, seed * 2 + 1);
  const r7q_synth::Print galleryPrint = r7q_synth::Impress(sameFinger ? master : other, gp, seed * 2 + 2);
  ImpressionPair p;
  p.probe = ConvertT9W(conv, r7q_synth::ToT9W(probePrint), flavor, true, maxMinutiae,
                       static_cast<short>(rotationDegrees), probePrint.width, probePrint.height);
  p.gallery = ConvertT9W(conv, r7q_synth::ToT9W(galleryPrint), flavor, false, maxMinutiae, 0,
                         galleryPrint.width, galleryPrint.height);
  return p;
}

}  // namespace r7qmatch

#endif
