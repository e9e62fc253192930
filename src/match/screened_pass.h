// The screened 11-sample matcher's kernels (flavor 3): the screening that
// estimates the rotation and the one pass on the translation grid, each scan
// testing its candidates eight at a time by their neighbour words alone (a
// handful of the pairs of a match agree in enough bytes to be looked at).
// Types and constants only, so that the kernels compiled for AVX2
// (kernels/avx2.cpp) can take them; the bodies are in kernels/screened.inl.
#ifndef R7Q_SRC_MATCH_SCREENED_PASS_H
#define R7Q_SRC_MATCH_SCREENED_PASS_H

#include <cstdint>

namespace R7Q_6_6 {
namespace detail {

// Samples of up to this many minutiae run on the kernels; larger ones (only
// malformed templates claim them) on the matcher's scalar form.
constexpr int kScreenedCapacity = 256;

// The neighbour words of a probe sample masked with 0xF8 in every byte (the
// screened code compares the five high bits of each neighbour byte), each
// held twice in a row, so that every candidate scan is one run of
// consecutive entries; kSpare zero entries after the 2 P let a group of eight
// that starts inside a run stay inside the array.
struct alignas(64) ScreenedWords {
  static constexpr int kSpare = 8;
  std::uint64_t compared[2 * kScreenedCapacity + kSpare];
  int P = -1;  // the sample loaded (below 0: none)
  const unsigned char* sample = nullptr;
};

// A probe sample (probe layout) and a gallery as the kernels read them.
struct ScreenedInputs {
  const unsigned char* sample;      // the probe sample: header and index tables
  const unsigned char* probeMnt;    // its minutia records
  const unsigned char* probeNbr;    // its neighbour blocks
  int P;                            // its count, 2..kScreenedCapacity
  const unsigned char* galleryMnt;  // the gallery's minutia records
  const unsigned char* galleryNbr;  // its neighbour blocks (located from the full stored count)
  int G;                            // gallery minutiae taking part, at least 2
};

// What the screening gathers: the weights of the pairs of four agreeing bytes
// or more by rotation bin, and the count and sum of the weights above 5.
struct ScreenedHistogram {
  int bins[40];
  int strongCount;
  int strongSum;
};

// What the pass gives besides the grid: the best cell (row * 41 + column)
// and the count S of strong pairs (weight above 7).
struct ScreenedPassResult {
  int best;
  int S;
};

}  // namespace detail
}  // namespace R7Q_6_6

#endif
