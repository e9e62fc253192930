// The candidate scan through a probe sample's index tables: for a direction
// code a, the probe minutiae from entry a of a "first" table to entry a of
// the matching "last" table, in sorted order, wrapping from P - 1 to 0.
#ifndef R7Q_SRC_MATCH_CANDIDATE_SCAN_H
#define R7Q_SRC_MATCH_CANDIDATE_SCAN_H

#include "format/sample.h"

namespace R7Q_6_6 {
namespace detail {

// Calls visit(i) for every candidate i of direction code a (a < 180, so the
// entry lies inside the 180-entry table). visit returns false to end the
// scan after that candidate.
//
// A first entry of 0xFFFF means no candidate. A first entry at or beyond P
// names no minutia of the sample, and is taken as no candidate. A last entry
// at or beyond P is never reached; the scan then ends after P minutiae. So a
// scan visits at most P minutiae, each index below P.
template <class Visit>
inline void ScanCandidates(const unsigned char* sample, int firstTable, int lastTable, int a, int P,
                           Visit&& visit) {
  const unsigned first = ReadU16(sample + firstTable + 2 * a);
  if (first == kNoCandidate || first >= static_cast<unsigned>(P)) return;
  const unsigned last = ReadU16(sample + lastTable + 2 * a);
  unsigned i = first;
  for (int visited = 0; visited < P; ++visited) {
    if (!visit(static_cast<int>(i))) return;
    if (i == last) return;
    if (++i == static_cast<unsigned>(P)) i = 0;
  }
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
