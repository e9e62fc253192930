// The accumulation pass of the pair-consistency matcher: the strict straight
// pass (pairs need two agreeing neighbour bytes) over every gallery minutia,
// which also keeps the best pair of each probe minutia. For samples whose
// minutiae are decoded once (PairProbe); larger samples take the shared
// straight pass.
#ifndef R7Q_SRC_MATCH_PAIR_PASS_H
#define R7Q_SRC_MATCH_PAIR_PASS_H

#include <cstdint>
#include <cstring>

#include "match/cpu_features.h"
#include "match/straight_pass.h"

namespace R7Q_6_6 {
namespace detail {

// Probe minutiae of a sample of up to kCachedPositions, decoded once: the
// positions and the gathered compared bits of the neighbour words, with
// kSpare zero words past the last minutia so that a group of four
// candidates starting at any minutia stays inside the array.
struct PairProbe {
  static constexpr int kSpare = 3;
  std::int16_t x[kCachedPositions];
  std::int16_t y[kCachedPositions];
  std::uint64_t compared[kCachedPositions + kSpare];

  // Eight records or four words at a time with vector types (reading only
  // whole records and words below P), the rest one by one.
  void Load(const unsigned char* minutiae, const unsigned char* nbr, int P) {
    typedef std::uint32_t Quads __attribute__((vector_size(32)));
    typedef std::int16_t Halves __attribute__((vector_size(16)));
    typedef std::uint64_t Words __attribute__((vector_size(32)));
    int i = 0;
    for (; i + 8 <= P; i += 8) {
      Quads v;  // minutia records, little-endian: x, y, low bits, angle
      std::memcpy(&v, minutiae + 4 * i, sizeof v);
      const Halves hx = __builtin_convertvector((v & 0xFF) << 2 | (v >> 18 & 3), Halves);
      const Halves hy = __builtin_convertvector((v >> 6 & 0x3FC) | (v >> 22 & 3), Halves);
      std::memcpy(x + i, &hx, sizeof hx);
      std::memcpy(y + i, &hy, sizeof hy);
    }
    for (; i < P; ++i) {
      x[i] = static_cast<std::int16_t>(PackedX10(minutiae + 4 * i));
      y[i] = static_cast<std::int16_t>(PackedY10(minutiae + 4 * i));
    }
    for (i = 0; i + 4 <= P; i += 4) {
      Words w;
      std::memcpy(&w, nbr + 8 * i, sizeof w);
      const Words c = (w & kEachByte1F) | (w & kEachByte80) >> 2;  // GatherComparedBits
      std::memcpy(compared + i, &c, sizeof c);
    }
    for (; i < P; ++i) compared[i] = GatherComparedBits(LoadNbrWord(nbr + 8 * i));
    for (i = P; i < P + kSpare; ++i) compared[i] = 0;
  }
};

// The best pair of a probe minutia as one word: weight << 24 | dy << 8 | dx,
// with (dx, dy) the pair's grid coordinates (0..162 each); 0 when the
// minutia has no entered pair (every entered pair weighs at least 1).
inline std::uint32_t BestPairWord(int w, int dx, int dy) {
  return static_cast<std::uint32_t>(w) << 24 | static_cast<std::uint32_t>(dy) << 8 |
         static_cast<std::uint32_t>(dx);
}

// The pass on a clear grid, for in.P <= kCachedPositions: loads pr, and
// gives the best cell, E and S as the strict straight pass gives them, and
// in bestPair[i] (i < in.P, cleared by the caller) the first of the heaviest
// entered pairs of probe minutia i. The baseline kernel tests the candidates
// one by one, the AVX2 one four at a time (call it only when CpuHasAvx2());
// both give the same results.
StraightPassResult PairPass(const StraightInputs& in, PairProbe& pr, Grid41& grid, std::uint32_t* bestPair);
R7Q_TARGET_AVX2 StraightPassResult PairPassAvx2(const StraightInputs& in, PairProbe& pr, Grid41& grid,
                                                std::uint32_t* bestPair);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
