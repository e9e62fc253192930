// Inputs of the layer's tests: T9W templates of synthetic fingers and palms,
// and their conversion through the layer.
#ifndef R7Q_TESTS_API_API_FIXTURE_H
#define R7Q_TESTS_API_API_FIXTURE_H

#include <cstdint>
#include <vector>

#include "r7q/all.h"
#include "synthetic.h"

namespace r7qapi {

inline std::vector<unsigned char> FingerT9W(std::uint64_t seed, int impression = 0) {
  const r7q_synth::Print master = r7q_synth::GenerateFinger(seed);
  if (impression == 0) return r7q_synth::ToT9W(master);
  return r7q_synth::ToT9W(r7q_synth::Impress(
      master, r7q_synth::RandomImpressionParams(seed * 31 + static_cast<std::uint64_t>(impression)),
      seed * 17 + static_cast<std::uint64_t>(impression)));
}

inline std::vector<unsigned char> PalmT9W(std::uint64_t seed) {
  return r7q_synth::ToT9W(r7q_synth::GeneratePalm(seed));
}

// A template through the layer's converter.
inline r7q::Result<r7q::Template> Convert(r7q::Converter& conv, const std::vector<unsigned char>& t9w,
                                          r7q::Flavor flavor, r7q::Kind kind,
                                          const r7q::ConvertOptions& options = {}) {
  return conv.convert_t9w(t9w.data(), t9w.size(), flavor, kind, options);
}

// The converter shared by the tests of one program (26 MB each).
inline r7q::Converter& SharedConverter() {
  static r7q::Converter conv;
  return conv;
}

inline std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void PutU16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace r7qapi

#endif
