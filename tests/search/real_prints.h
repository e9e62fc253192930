// real_prints.h - the 640 ISO 19794-2 records of the fingerprint data set
// (eight FVC sets, fingers 101..110, impressions 1..8) as T9W templates with
// names, for the search tests and benchmarks, through the tests' shared
// loader. Empty when the data is absent; the data folder is R7Q_DATA_DIR
// when set.
#ifndef R7Q_TESTS_SEARCH_REAL_PRINTS_H
#define R7Q_TESTS_SEARCH_REAL_PRINTS_H

#include <string>
#include <vector>

#include "r7q.h"
#include "r7q/template.h"
#include "support/real_prints.h"

namespace r7qsearch {

struct RealPrint {
  std::string name;  // SET/FINGER_IMPRESSION
  std::vector<unsigned char> t9w;
  int width = 0;
  int height = 0;
};

// The ISO sets of the shared loader (8..15), set after set, finger-major.
inline std::vector<RealPrint> LoadRealPrints() {
  std::vector<RealPrint> out;
  for (int s = 8; s < 16; ++s) {
    const r7qtest::RealSet set = r7qtest::LoadRealSet(s);
    if (set.prints.empty()) return {};
    for (const r7qtest::RealPrint& p : set.prints)
      out.push_back({set.name + "/" + std::to_string(p.finger) + "_" + std::to_string(p.impression), p.t9w,
                     p.width, p.height});
  }
  return out;
}

// The converted template of a print (flavor, kind, rotation offset and
// uncertainty in degrees; 180 lets the rotation-searching flavors try every
// rotation); empty on a conversion failure.
inline std::vector<unsigned char> ConvertReal(R7Q_6_6::CR7QConverter& conv, const RealPrint& p, r7q::Flavor flavor,
                                              r7q::Kind kind, short rotationOffset = 0,
                                              unsigned char uncertainty = 180) {
  const auto f = static_cast<R7Q_6_6::R7Q_FLAVOR>(static_cast<int>(flavor));
  const bool probe = kind == r7q::Kind::probe;
  int size = probe ? R7Q_6_6::CR7QConverter::GetProbeTemplateSize(f, 0)
                   : R7Q_6_6::CR7QConverter::GetGalleryTemplateSize(f, 0);
  std::vector<unsigned char> out(static_cast<std::size_t>(size));
  if (conv.TemplateFromT9W(p.t9w.data(), out.data(), &size, f, probe, 0, rotationOffset, uncertainty, p.width, p.height) != 0)
    return {};
  out.resize(static_cast<std::size_t>(size));
  return out;
}

}  // namespace r7qsearch

#endif
