// real_prints.h - the 640 ISO 19794-2 records of the fingerprint data set
// (eight FVC sets, fingers 101..110, impressions 1..8) as T9W templates, for
// the search tests and benchmarks. Empty when the data is absent; the data
// folder is R7Q_DATA_DIR when set.
#ifndef R7Q_TESTS_SEARCH_REAL_PRINTS_H
#define R7Q_TESTS_SEARCH_REAL_PRINTS_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "minutiae_import.h"
#include "r7q.h"
#include "r7q/template.h"

namespace r7qsearch {

struct RealPrint {
  std::string name;  // SET/FINGER_IMPRESSION
  std::vector<unsigned char> t9w;
  int width = 0;
  int height = 0;
};

inline std::vector<RealPrint> LoadRealPrints() {
  const char* env = std::getenv("R7Q_DATA_DIR");
  const std::string root = std::string(env ? env : R7Q_SHARED_DATA_DIR) + "/fingerprints/iso19794-2_openafis/";
  const char* sets[] = {"FVC2002_DB1_B", "FVC2002_DB2_B", "FVC2002_DB3_B", "FVC2002_DB4_B",
                        "FVC2004_DB1_B", "FVC2004_DB2_B", "FVC2004_DB3_B", "FVC2004_DB4_B"};
  std::vector<RealPrint> out;
  for (const char* set : sets)
    for (int finger = 101; finger <= 110; ++finger)
      for (int imp = 1; imp <= 8; ++imp) {
        const std::string name = std::to_string(finger) + "_" + std::to_string(imp);
        std::ifstream in(root + set + "/" + name + ".iso", std::ios::binary);
        if (!in) return {};
        const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const r7q_tool::ImportedRecord rec = r7q_tool::ImportMinutiae(b.data(), b.size(), {});
        out.push_back({std::string(set) + "/" + name, r7q_tool::WriteT9W(rec.print), rec.print.width,
                       rec.print.height});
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
