// Probe minutiae held twice in a row: entries i and P + i of an array are
// minutia i of a sample of P, so that every candidate scan, wrapping or not,
// is one run of consecutive entries (first .. first + length - 1, see
// CandidateRunAt). Spare entries after the 2 P let the kernels read whole
// groups past a run's end. The decoded probe samples of the matchers
// (ProbePositions, PairProbe, RunProbe, FingerSample) are made of such
// columns.
#ifndef R7Q_SRC_MATCH_DOUBLED_ENTRIES_H
#define R7Q_SRC_MATCH_DOUBLED_ENTRIES_H

namespace R7Q_6_6 {
namespace detail {

// kCap minutiae at most, each held twice, and kSpare entries after them.
// The column reads as its array (x[k], x + k).
template <class T, int kCap, int kSpare = 0>
struct DoubledEntries {
  static constexpr int kEntries = 2 * kCap + kSpare;
  T v[kEntries];

  operator T*() { return v; }
  operator const T*() const { return v; }

  // Entry i and its copy at P + i (i below P, P at most kCap).
  void Set(int i, int P, T value) { v[i] = v[P + i] = value; }
  // The kSpare entries from 2 P on set to zero.
  void ClearSpare(int P) {
    for (int k = 2 * P; k < 2 * P + kSpare; ++k) v[k] = T{};
  }
};

}  // namespace detail
}  // namespace R7Q_6_6

#endif
