// R7Q templates of synthetic fingers, converted by the library's converter:
// end-to-end fixtures for the matchers.
#ifndef R7Q_TESTS_MATCH_SYNTHETIC_TEMPLATES_H
#define R7Q_TESTS_MATCH_SYNTHETIC_TEMPLATES_H

#include <vector>

#include "r7q.h"
#include "synthetic.h"

namespace r7qmatch {

// The template of a print for a flavor, probe or gallery, trimmed to its size.
inline std::vector<unsigned char> ConvertPrint(const r7q_synth::Print& print, R7Q_6_6::R7Q_FLAVOR flavor,
                                               bool probe) {
  static R7Q_6_6::CR7QConverter converter;  // tests convert on one thread
  const std::vector<unsigned char> t9w = r7q_synth::ToT9W(print);
  int size = probe ? R7Q_6_6::CR7QConverter::GetProbeTemplateSize(flavor, 0)
                   : R7Q_6_6::CR7QConverter::GetGalleryTemplateSize(flavor, 0);
  std::vector<unsigned char> out(static_cast<std::size_t>(size));
  const int status = converter.TemplateFromT9W(t9w.data(), out.data(), &size, flavor, probe, 0, 0, 0,
                                               print.width, print.height);
  if (status != 0) return {};
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// Impression k of master finger `seed`, turned by up to maxRotation degrees.
inline r7q_synth::Print FingerImpression(unsigned seed, unsigned k, double maxRotation) {
  const r7q_synth::Print master = r7q_synth::GenerateFinger(seed);
  const r7q_synth::ImpressionParams params =
      r7q_synth::RandomImpressionParams(seed * 1000 + k, maxRotation, 20.0);
  return r7q_synth::Impress(master, params, seed * 7919 + k);
}

// Impression k of master finger `seed`, turned by exactly rotation degrees.
inline r7q_synth::Print TurnedImpression(unsigned seed, unsigned k, double rotation) {
  const r7q_synth::Print master = r7q_synth::GenerateFinger(seed);
  r7q_synth::ImpressionParams params = r7q_synth::RandomImpressionParams(seed * 1000 + k, 0.0, 20.0);
  params.rotationDegrees = rotation;
  return r7q_synth::Impress(master, params, seed * 7919 + k);
}

}  // namespace r7qmatch

#endif
