// The candidate scan through a probe sample's index tables: for a direction
// code a, the probe minutiae from entry a of a "first" table to entry a of
// the matching "last" table, in sorted order, wrapping from P - 1 to 0.
//
// This is the one statement of the scan's range. Every matcher takes it from
// here: as a visitor (ScanCandidates), or as a run of entries first ..
// first + length - 1 over probe arrays that hold each minutia twice in a row
// (CandidateRunLength), so that a wrapping scan is one range too. The eight-
// lane form (CandidateRunsAvx2, candidate_runs_avx2.h) is tested equal to it.
#ifndef R7Q_SRC_MATCH_CANDIDATE_SCAN_H
#define R7Q_SRC_MATCH_CANDIDATE_SCAN_H

#include "format/sample.h"

namespace R7Q_6_6 {
namespace detail {

#include "match/kernels/scan_range.inl"

// The scan's table entries for direction code a (a < 180, so the entries lie
// inside the 180-entry tables).
struct CandidateRun {
  int first;   // first entry; the run is first .. first + length - 1
  int length;  // CandidateRunLength: 0 for no candidate
};

inline CandidateRun CandidateRunAt(const unsigned char* sample, int firstTable, int lastTable, int a, int P) {
  const int first = ReadU16(sample + firstTable + 2 * a);
  return CandidateRun{first, CandidateRunLength(first, ReadU16(sample + lastTable + 2 * a), P)};
}

// Calls visit(i) for every candidate i of direction code a, in scan order
// (each index below P). visit returns false to end the scan after that
// candidate.
template <class Visit>
inline void ScanCandidates(const unsigned char* sample, int firstTable, int lastTable, int a, int P,
                           Visit&& visit) {
  const CandidateRun run = CandidateRunAt(sample, firstTable, lastTable, a, P);
  int i = run.first;
  for (int k = 0; k < run.length; ++k) {
    if (!visit(i)) return;
    if (++i == P) i = 0;
  }
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
