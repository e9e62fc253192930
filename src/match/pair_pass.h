// The accumulation pass of the pair-consistency matcher: the strict straight
// pass (pairs need two agreeing neighbour bytes) over every gallery minutia,
// which also keeps the best pair of each probe minutia, and the selection of
// the best pairs near the peak cell that the pair-consistency term works on.
// The pass is for samples whose minutiae are decoded once (PairProbe); larger
// samples take the shared straight pass.
#ifndef R7Q_SRC_MATCH_PAIR_PASS_H
#define R7Q_SRC_MATCH_PAIR_PASS_H

#include <cstdint>

#include "match/cpu_features.h"
#include "match/couple_histogram.h"
#include "match/pair_lists.h"
#include "match/straight_pass.h"

namespace R7Q_6_6 {
namespace detail {

// Probe minutiae of a sample of up to kCachedPositions, decoded once: the
// positions (x in the low half of a word, y in the high half) and the
// neighbour words, each held twice in a row so that every candidate scan is
// one run of consecutive entries. Past the 2 P entries, kSpare zero entries
// of each, so that a group of four entries starting inside a run, and a
// group of eight positions starting below P, stay inside the arrays.
// The pass fills it: the generic body (kernels/pair_pass.inl) as plain
// stores, LoadAvx2 (the hand-written AVX2 pass's, only when CpuHasAvx2())
// with vector loads and stores.
struct alignas(64) PairProbe {
  static constexpr int kSpare = 8;
  DoubledEntries<std::uint64_t, kCachedPositions, kSpare> word;
  DoubledEntries<std::int32_t, kCachedPositions, kSpare> xy;

  R7Q_TARGET_AVX2 void LoadAvx2(const unsigned char* minutiae, const unsigned char* nbr, int P);
};

// x (low half) and y (high half) of a position word, each taken modulo 2^16.
inline std::int32_t PackedPosition(int x, int y) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(x) & 0xFFFF) | static_cast<std::uint32_t>(y)
                                                                                  << 16);
}
inline int PositionX(std::int32_t xy) { return static_cast<std::int16_t>(xy & 0xFFFF); }
inline int PositionY(std::int32_t xy) { return xy >> 16; }

// The best pair of a probe minutia as one word: weight << 24 | (255 - j)
// << 16 | dy << 8 | dx, with j the gallery minutia (below 255) and (dx, dy)
// the pair's grid coordinates (0..162 each); 0 when the minutia has no
// entered pair (every entered pair weighs at least 1, at most 66). Of two
// pairs of one probe minutia the larger word is the heavier one, or of equal
// weight the one entered first (gallery minutiae are scanned in order, and
// each scan meets a probe minutia at most once), so the best pair is the
// largest word.
inline std::uint32_t BestPairWord(int w, int j, int dx, int dy) {
  return static_cast<std::uint32_t>(w) << 24 | static_cast<std::uint32_t>(255 - j) << 16 |
         static_cast<std::uint32_t>(dy) << 8 | static_cast<std::uint32_t>(dx);
}

// Entries of bestPair a pass writes for P probe minutiae: P rounded up to a
// group of eight, the entries past P 0 (no pair), so that the selection reads
// whole groups.
inline int BestPairEntries(int P) { return (P + 7) & ~7; }

// The pass on a clear grid, for in.P <= kCachedPositions and in.G <= 255:
// loads pr, and gives the best cell, E and S as the strict straight pass
// gives them, and in bestPair[i] (i < in.P) the best pair of probe minutia i
// (the heaviest entered pair, the first of equal ones), 0 for the entries
// from in.P to BestPairEntries(in.P). Nothing is allocated (pr and grid are
// the caller's; the pass keeps its runs and best pairs on the stack, at most about
// 6 KiB); calls may overlap when their pr, grid and bestPair differ.
//
// Two forms give the same results: the generic body PairPass
// (kernels/pair_pass.inl, compiled for the baseline and for AVX2; the
// baseline record's pairPass), and PairPassAvx2 below, written by hand for
// AVX2 (call it only when CpuHasAvx2(); the AVX2 record's pairPass). The
// hand-written form stays while it beats the generic body compiled for
// AVX2: on the real prints flavor 2 matches about 9 % and flavor 7 about
// 25 % faster with it, and bench_stages times it at 0.6 of the generic body
// (docs/benchmarks.md, "The pair pass as a generic body"). Its runs are the
// eight-lane CandidateRunsAvx2, and its pairs are entered from vectors of
// four cells, words and weights at once.
R7Q_TARGET_AVX2 StraightPassResult PairPassAvx2(const StraightInputs& in, PairProbe& pr, Grid41& grid,
                                                std::uint32_t* bestPair);

// Appends, in probe order, the probe minutiae i < n (n <= kMaxSelectable)
// whose best pair lies within 2 cells of the peak cell on both axes, with
// the pair's weight, the probe position (xy[i], as PackedPosition) and the
// gallery position it comes back from: dx = px - gx + offX. bestPair and xy
// are read in whole groups of eight up to BestPairEntries(n) (entries past
// n: bestPair 0, any position), and values of no meaning may be written to
// the eight entries past the k in use. The generic body
// (kernels/pair_stage.inl), called through the dispatch record's
// selectNearPeak; the AVX2 one handles eight minutiae at once.

}  // namespace detail
}  // namespace R7Q_6_6

#endif
