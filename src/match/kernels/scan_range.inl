// The length of a candidate scan, stated once. No include guard on purpose:
// candidate_scan.h includes it in namespace detail, and baseline.cpp and
// avx2.cpp include it in their instruction set's namespace, so that each
// kernel body calls a copy compiled for its own instruction set (an inline
// function compiled for AVX2 must never stand in for a baseline one).
//
// The number of candidates of a scan whose table entries are first and last,
// among P minutiae:
//  - none when first names no minutia (first >= P; kNoCandidate is such an
//    entry);
//  - P when last names no minutia (last >= P is never reached, and a scan
//    visits at most P minutiae);
//  - first..last, or first..P - 1, 0..last when the scan wraps (last <
//    first).
// Written as selections of values: which case applies is hard to predict.
constexpr int CandidateRunLength(int first, int last, int P) {
  const int span = last + 1 - first + (last < first ? P : 0);
  const int length = last >= P ? P : span;
  return first >= P ? 0 : length;
}
