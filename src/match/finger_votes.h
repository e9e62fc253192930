// The finger votes of one rotation of the 40-sample matchers: the probe
// sample and the gallery laid out for the candidate scans, the neighbour
// counts of eight candidates at once, the casting of a vote into the 31 x 31
// grid, and the gathering of the voting candidates into batches (the
// kernels in finger_gather.cpp).
#ifndef R7Q_SRC_MATCH_FINGER_VOTES_H
#define R7Q_SRC_MATCH_FINGER_VOTES_H

#include <cstdint>
#include <cstring>

#include "format/sample.h"
#include "match/candidate_scan.h"
#include "match/cpu_features.h"
#include "match/doubled_entries.h"
#include "match/kernels/lanes.h"
#include "match/mate_pair.h"
#include "match/probe_parts.h"
#include "match/vote_scan.h"

namespace R7Q_6_6 {
namespace detail {

// A probe sample of a finger template (at most 255 minutiae) laid out for
// the candidate scans of one rotation: the neighbour blocks and the decoded
// positions of the first n minutiae, each stored twice in a row, so a scan
// that wraps from n - 1 to 0 reads on at index n without a wrap test, and
// zero blocks after them, so the scans read whole groups of eight.
struct FingerSample {
  static constexpr int kCap = 255;
  static constexpr int kSlots = 2 * kCap + 8;
  alignas(16) unsigned char blocks[8 * kSlots];
  alignas(16) DoubledEntries<std::int16_t, kCap, 8> x;
  alignas(16) DoubledEntries<std::int16_t, kCap, 8> y;
  int n;

  // n at most kCap; parts as located by LocateProbeParts for n minutiae.
  void Load(const SampleParts& parts, int count) {
    n = count;
    std::memcpy(blocks, parts.neighbours, 8 * static_cast<size_t>(n));
    std::memcpy(blocks + 8 * n, parts.neighbours, 8 * static_cast<size_t>(n));
    std::memset(blocks + 16 * n, 0, 64);
    std::memset(x + 2 * n, 0, 16);
    std::memset(y + 2 * n, 0, 16);
    const unsigned char* rec = parts.records;
    int i = 0;
#if defined(__SSE2__)
    // Eight records per step, each read as a little-endian word r with the
    // packed pair in its low three bytes: x = (r & 0xFF) << 2 | (r >> 18) & 3,
    // y = (r >> 6) & 0x3FC | (r >> 22) & 3.
    const __m128i low8 = _mm_set1_epi32(0xFF), low2 = _mm_set1_epi32(3), high8 = _mm_set1_epi32(0x3FC);
    auto xOf = [&](__m128i r) {
      return _mm_or_si128(_mm_slli_epi32(_mm_and_si128(r, low8), 2),
                          _mm_and_si128(_mm_srli_epi32(r, 18), low2));
    };
    auto yOf = [&](__m128i r) {
      return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(r, 6), high8),
                          _mm_and_si128(_mm_srli_epi32(r, 22), low2));
    };
    for (; i + 8 <= n; i += 8, rec += 32) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 16));
      const __m128i xs = _mm_packs_epi32(xOf(r0), xOf(r1)), ys = _mm_packs_epi32(yOf(r0), yOf(r1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), xs);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i + n), xs);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), ys);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i + n), ys);
    }
#endif
    for (; i < n; ++i, rec += 4) {
      const std::int16_t xi = static_cast<std::int16_t>(PackedX10(rec));
      const std::int16_t yi = static_cast<std::int16_t>(PackedY10(rec));
      x.Set(i, n, xi);
      y.Set(i, n, yi);
    }
  }
};

// The vote of each agreement count a + 16 e (0 when a is 0).
struct VoteOfCountTable {
  unsigned char of[256];
  constexpr VoteOfCountTable() : of() {
    for (int c = 0; c < 256; ++c) of[c] = static_cast<unsigned char>(NeighbourVoteFromCounts(c & 15, c >> 4));
  }
};
inline constexpr VoteOfCountTable kVoteOfCount{};

// The probe minutia of each slot of a FingerSample of n minutiae (slot or
// slot - n), the same for every rotation of a match.
struct SlotMinutia {
  unsigned char of[2 * FingerSample::kCap];
  explicit SlotMinutia(int n) {  // n at most FingerSample::kCap; slots 0..2n-1
    for (int k = 0; k < n; ++k) of[k] = of[k + n] = static_cast<unsigned char>(k);
  }
};

// The gallery side of a finger match over the 40 probe samples, gathered
// once for all rotations: for its first n minutiae (n at most 255) the
// positions, the translation origins (ox - x, oy - y) of the vote, the angle
// (the index table entry of its candidates) and the neighbour block.
struct FingerGallery {
  static constexpr int kCap = 255;
  std::int16_t x[kCap + 1], y[kCap + 1];
  int bx[kCap], by[kCap], angle[kCap];
  std::uint64_t block[kCap];

  // The same origins in eight 16-bit lanes, as the scans use them.
  alignas(16) std::int16_t bx8[kCap][8];
  alignas(16) std::int16_t by8[kCap][8];

  void Load(const SampleView& g, int n, int ox, int oy) {
    for (int j = 0; j < n; ++j)
      Set(j, g.x(j), g.y(j), ox, oy, g.angleByte(j) & 0x7F, ReadU64(g.neighbours(j)));
  }

  // Minutia j at (xj, yj) with angle entry a and block nb, for the
  // translation origin (ox, oy).
  void Set(int j, int xj, int yj, int ox, int oy, int a, std::uint64_t nb) {
    x[j] = static_cast<std::int16_t>(xj);
    y[j] = static_cast<std::int16_t>(yj);
    bx[j] = ox - xj;
    by[j] = oy - yj;
    angle[j] = a;
    block[j] = nb;
    for (int k = 0; k < 8; ++k) {
      bx8[j][k] = static_cast<std::int16_t>(bx[j]);
      by8[j][k] = static_cast<std::int16_t>(by[j]);
    }
  }
};

// Column and row of each cell of the 31 x 31 grid in the places of a packed
// correspondence (bits 32..47, 48..63).
struct CellPlaceTable {
  std::uint64_t of[31 * 31];
  constexpr CellPlaceTable() : of() {
    for (int c = 0; c < 31 * 31; ++c)
      of[c] = static_cast<std::uint64_t>(c % 31) << 32 | static_cast<std::uint64_t>(c / 31) << 48;
  }
};
inline constexpr CellPlaceTable kCellPlace{};

// One voting candidate (probe slot `slot` of a FingerSample, its minutia
// given by `minutia`, vote v, cell `cell`) cast into the 31 x 31 grid of one
// rotation, without branches on the data: a vote into the current peak cell
// counts one more, the cell is listed in `touched` when it was zero, and the
// peak moves to it when its value reaches the peak value. Returns the probe
// minutia, the vote as counted and the correspondence word without its mate
// (vote, column, row). The matchers skip the candidates of a gallery minutia
// whose scan a strong vote ended (they would change nothing); that test is a
// branch, nearly always passed, so no chain of data runs through it from one
// candidate to the next.
struct CastVote {
  int i, v;
  std::uint64_t placed;
};

inline CastVote CastFingerVote(int slot, int v, int cell, const SlotMinutia& minutia, int* grid, int* touched,
                               int& touchedCount, int& peakCell, int& peakValue) {
  const int i = minutia.of[slot];
  v += cell == peakCell;
  touched[touchedCount] = cell;
  const int old = grid[cell];
  touchedCount += old == 0;
  const int value = old + v;
  const std::uint64_t placed = static_cast<std::uint64_t>(v) | kCellPlace.of[cell];
  grid[cell] = value;
  // Selects the compiler makes conditional moves.
  const bool moves = value >= peakValue;
  peakValue = moves ? value : peakValue;
  peakCell = moves ? cell : peakCell;
  return CastVote{i, v, placed};
}

// Replaces the correspondence word `word` by `candidate` when the vote v is
// greater than the word's vote (one select).
inline void KeepGreaterVote(std::uint64_t& word, int v, std::uint64_t candidate) {
  const std::uint64_t old = word;
#if defined(__GNUC__)
  // A conditional move: the candidate is made ready first (the empty asm
  // keeps the compiler from building it only on one side of a branch), and
  // the choice is marked as likely one way as the other. Without the asm
  // flavors 4, 5 and 9 run 20 to 29 % slower (bench_match_real).
  __asm__("" : "+r"(candidate));
  const bool better = __builtin_expect_with_probability(v > CorrespondenceVote(old), 1, 0.5);
#else
  const bool better = v > CorrespondenceVote(old);
#endif
  word = better ? candidate : old;
}

// The voting candidates of all gallery minutiae of one rotation, in scan
// order (gallery minutia by gallery minutia), gathered into one run so the
// matcher goes through them in one loop. Candidates come in groups of eight
// consecutive slots of one gallery minutia: per group its first slot in the
// FingerSample, its gallery minutia, its lanes within the scan and the eight
// agreement counts and cells; the candidates that vote (and lie on the grid
// and within the scan) are listed
// in order by their place 8 * group + lane, so the matcher's loop runs once
// per listed candidate and never tests the others.
struct VoteBatch {
  static constexpr int kGroups = 256;              // groups gathered before they are handed on
  static constexpr int kRoom = kGroups + 32 + 8;   // a gallery minutia adds at most 32 groups
  alignas(16) unsigned char agreement[8 * kRoom];  // counts a + 16 e, votes by kVoteOfCount
  alignas(16) std::int16_t cell[8 * kRoom];
  unsigned char owner[kRoom];
  unsigned char lanes[kRoom];  // per group a bit per lane within its scan
  std::int16_t slot[kRoom];
  std::uint16_t listed[8 * kRoom + 8];  // eight spare: each group writes eight places
  int groups;
  int count;  // listed candidates

  // Lists the candidates of group g whose bits are set in `bits` (bit k for
  // lane k) at listed + count, and returns the new count.
  int List(int g, unsigned bits, int count) {
    StoreSetLanes16(listed + count, 8 * g, bits);
    return count + kBitCount.n[bits];
  }

  // visit(slot, owner, vote, cell) for every listed candidate, in order.
  template <class Visit>
  void ForEach(Visit&& visit) {
    for (int t = 0; t < count; ++t) {
      const int c = listed[t];
      const int group = c >> 3;
      visit(slot[group] + (c & 7), static_cast<int>(owner[group]),
            static_cast<int>(kVoteOfCount.of[agreement[c]]), static_cast<int>(cell[c]));
    }
  }
};

// t / 5 for t = 0..154 as (t * 13108) >> 16, the form OnGridOfEight uses.
constexpr bool FifthByMultiplyIsExact() {
  for (int t = 0; t <= 154; ++t)
    if (((t * 13108) >> 16) != t / 5) return false;
  return true;
}
static_assert(FifthByMultiplyIsExact(), "t * 13108 >> 16 must equal t / 5 on the grid");

// Gathers into b the candidates of gallery minutiae j0, j0 + 1, ... of
// `gal` (nG at most 255) against the FingerSample: for each, the candidates
// of entry gal.angle[j] of the sample's index tables at `tables` as
// ForEachVote scans them, of which those that vote and whose translation
// lies on the grid are listed (the others change nothing). Stops when all
// nG are gathered or the batch is full, and returns the first gallery
// minutia not gathered. b.groups and b.count are set.
int GatherFingerVotes(const unsigned char* tables, const FingerGallery& gal, int j0, int nG,
                      const FingerSample& s, VoteBatch& b);
// The same for the AVX2 dispatch record: the scans laid out as above
// (compiled for AVX2 too), the groups' counts and cells by the generic body
// compiled for AVX2 (kernels/finger_gather.inl). Call only through that
// record.
R7Q_TARGET_AVX2 int GatherFingerVotesAvx2(const unsigned char* tables, const FingerGallery& gal, int j0,
                                          int nG, const FingerSample& s, VoteBatch& b);

using FingerGatherFn = int (*)(const unsigned char*, const FingerGallery&, int, int, const FingerSample&,
                               VoteBatch&);

// The gathering kernel for this processor (looked up once per match).
FingerGatherFn ChooseFingerGather();

// Gathers all nG gallery minutiae with `gather`, handing each full batch,
// then the rest, to process(batch).
template <class Process>
inline void CollectFingerVotes(FingerGatherFn gather, const unsigned char* tables, const FingerGallery& gal,
                               int nG, const FingerSample& s, VoteBatch& b, Process&& process) {
  int j = 0;
  do {
    j = gather(tables, gal, j, nG, s, b);
    process(b);
  } while (j < nG);
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
