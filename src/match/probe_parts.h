// Where the minutia records and neighbour blocks of a probe sample start,
// safe against a damaged header.
#ifndef R7Q_SRC_MATCH_PROBE_PARTS_H
#define R7Q_SRC_MATCH_PROBE_PARTS_H

#include "format/sample.h"

namespace R7Q_6_6 {
namespace detail {

// Minutia records and neighbour blocks of the sample at `sample`, in the
// probe layout, for the first nUse minutiae (nUse at most the count of
// sample 0). The sample's own count and padding place its neighbour blocks;
// when they would put the blocks of nUse minutiae, and the block after them
// (read alongside the last one), beyond the sample's slot of `stride` bytes
// (a damaged header), the count n0 and padding e0 of sample 0 place them
// instead, so every read stays inside the slot.
struct SampleParts {
  const unsigned char* records;
  const unsigned char* neighbours;
};

inline SampleParts LocateProbeParts(const unsigned char* sample, int nUse, int stride, int n0, int e0) {
  int n = ReadU16(sample + 2);
  int e = sample[15];
  if (kProbeBase + 4 * n + e + 8 * (nUse + 1) > stride) {
    n = n0;
    e = e0;
  }
  return SampleParts{sample + kProbeBase, sample + kProbeBase + 4 * n + e};
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
