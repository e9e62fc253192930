// The real impressions of the evaluation data (16 sets: the .xyt minutiae of
// the 8 FVC "B" sets and the ISO 19794-2 records of the same impressions), as
// T9W templates read by the library (read_record, then to_t9w). Shared by the tests
// and the benchmarks.
#ifndef R7Q_TESTS_SUPPORT_REAL_PRINTS_H
#define R7Q_TESTS_SUPPORT_REAL_PRINTS_H

#include <string>
#include <vector>

namespace r7qtest {

struct RealPrint {
  std::vector<unsigned char> t9w;
  int width = 0;  // image size at 500 ppi, as the importer reports it
  int height = 0;
  int finger = 0;      // 101..110
  int impression = 0;  // 1..8
};

struct RealSet {
  std::string name;  // e.g. "FVC2002_DB1_B.xyt"
  std::vector<RealPrint> prints;  // finger-major, 80 per set
};

// The data directory: $R7Q_DATA_DIR when set, else the build's default;
// the impressions are under <dir>/fingerprints.
std::string RealDataDir();

// The eight FVC set names, in the order the loaders use.
const std::vector<std::string>& RealSetNames();

// One set (0..15: 0..7 the .xyt sets, 8..15 the ISO records of the same
// sets); impressions restricts the load to impressions 1..impressions of each
// finger. Empty when a file is missing; throws the importer's error on a
// record that does not read.
RealSet LoadRealSet(int index, int impressions = 8);

// All 16 sets; empty when the data is absent.
std::vector<RealSet> LoadRealSets(int impressions = 8);

}  // namespace r7qtest

#endif
