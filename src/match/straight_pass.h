// One pass of the straight matcher, shared by the straight matchers, the
// strided screening form and the pair-consistency matcher: every taking-part
// gallery minutia is paired with the probe candidates of its direction, pairs
// whose neighbour blocks agree vote with their weight for their translation
// cell of a 41 x 41 grid.
#ifndef R7Q_SRC_MATCH_STRAIGHT_PASS_H
#define R7Q_SRC_MATCH_STRAIGHT_PASS_H

#include <cmath>
#include <cstdint>

#include "format/sample.h"
#include "match/candidate_scan.h"
#include "match/cpu_features.h"
#include "match/doubled_entries.h"
#include "match/nbr_compare.h"
#include "match/vote_grid.h"

namespace R7Q_6_6 {
namespace detail {

// Pair weights of the two forms of the straight matcher.
enum class PairWeight { kPlain, kPacked };

template <PairWeight W>
constexpr int StraightPairWeight(int n, int e) {
  return W == PairWeight::kPlain ? ((n + 2 * e) * n) / 4 : ((n + 3 * e + 1) * n) / 4;
}

// The weight of a pair from the one byte sum n + 16 e (n agreeing bytes, e
// equal bytes, both at most 8, so the sum is at most 136).
template <PairWeight W>
struct StraightWeightTable {
  std::uint8_t w[137];
  constexpr StraightWeightTable() : w() {
    for (int s = 0; s < 137; ++s) w[s] = static_cast<std::uint8_t>(StraightPairWeight<W>(s & 15, s >> 4));
  }
};
template <PairWeight W>
inline constexpr StraightWeightTable<W> kStraightWeights{};

// n + 16 e of a block pair from the 0x80 flags of its agreeing bytes and of
// its equal bytes: each byte contributes at most 1 + 16, so the byte sums of
// one multiplication never carry.
inline int AgreeingPlus16Equal(std::uint64_t agreeFlags, std::uint64_t equalFlags) {
  return static_cast<int>((((agreeFlags >> 7) + (equalFlags >> 3)) * kEachByte01) >> 56);
}

// Grid coordinates span 0..162 on each axis: a core-aligned displacement from
// -84 to +78 quarter-scale units, 4 units per cell.
constexpr int kStraightGridOffset = 84;
constexpr int kStraightGridRange = 162;

// Number of gallery minutiae taking part: the low byte of the stored count,
// lowered to the cap when the cap is smaller (a negative cap gives a
// negative number, which the matchers score as too few).
inline int LowByteGalleryCount(const unsigned char* gallery, short cap) {
  const int g = gallery[2];
  return cap < g ? cap : g;
}

// The bytes one pass reads, located once per call.
// Probe minutia positions and neighbour words decoded once per match, for
// samples of up to kCachedPositions minutiae (larger samples are decoded
// where read). Each array holds the P entries twice in a row, so that every
// candidate scan, wrapping or not, is one run of consecutive entries.
constexpr int kCachedPositions = 256;

struct alignas(64) ProbePositions {
  DoubledEntries<std::int16_t, kCachedPositions> x;
  DoubledEntries<std::int16_t, kCachedPositions> y;
  DoubledEntries<std::uint64_t, kCachedPositions> compared;  // GatherComparedBits of each neighbour word
  DoubledEntries<std::uint64_t, kCachedPositions> word;      // the neighbour words

  void Load(const unsigned char* minutiae, const unsigned char* nbr, int P) {
    for (int i = 0; i < P; ++i) {
      x.Set(i, P, static_cast<std::int16_t>(PackedX10(minutiae + 4 * i)));
      y.Set(i, P, static_cast<std::int16_t>(PackedY10(minutiae + 4 * i)));
      word.Set(i, P, LoadNbrWord(nbr + 8 * i));
      compared.Set(i, P, GatherComparedBits(word[i]));
    }
  }
};

// Gallery minutiae 0, stride, 2 * stride, ... below G with their direction
// code, position (x in the low 16 bits of xy, y in the high 16 bits) and
// neighbour word, the word's compared bits (the word masked with
// kStandardNbrMask in every byte) decoded once, for the passes of several
// probe samples against one gallery. G is at most 255 (a low byte, or a
// smaller cap). Directions are padded with zeros up to a multiple of
// kPadding entries, for kernels that read eight or sixteen at a time.
struct alignas(64) StridedGallery {
  static constexpr int kCapacity = 256;
  static constexpr int kPadding = 16;
  static_assert(kCapacity % kPadding == 0, "the padding stays inside the table");
  int count = -1;  // below 0 until loaded
  std::uint8_t a[kCapacity];
  std::uint32_t xy[kCapacity];
  std::uint64_t word[kCapacity];
  std::uint64_t compared[kCapacity];

  void Load(const unsigned char* minutiae, const unsigned char* nbr, int G, int stride) {
    count = 0;
    for (int j = 0; j < G && count < kCapacity; j += stride, ++count) {
      const unsigned char* gm = minutiae + 4 * j;
      a[count] = static_cast<std::uint8_t>(gm[3] & 0x7F);
      xy[count] = static_cast<std::uint32_t>(PackedX10(gm)) | static_cast<std::uint32_t>(PackedY10(gm)) << 16;
      word[count] = LoadNbrWord(nbr + 8 * j);
      compared[count] = word[count] & kStandardComparedBits;
    }
    for (int q = count; q % kPadding != 0; ++q) a[q] = 0;
  }
};

struct StraightInputs {
  const unsigned char* probe;  // probe sample (probe layout)
  int P;
  const unsigned char* probeMnt;
  const unsigned char* probeNbr;
  const unsigned char* galleryMnt;
  const unsigned char* galleryNbr;  // from the full stored count and padding
  int G;
  int offX;  // gallery reference x - probe reference x + 84
  int offY;
};

inline StraightInputs MakeStraightInputs(const unsigned char* probe, int P, const unsigned char* gallery,
                                         int G, const unsigned char* probeRef,
                                         const unsigned char* galleryRef) {
  StraightInputs in;
  in.probe = probe;
  in.P = P;
  in.probeMnt = probe + kProbeBase;
  in.probeNbr = probe + kProbeBase + 4 * P + probe[15];
  in.galleryMnt = gallery + kGalleryBase;
  in.galleryNbr = gallery + kGalleryBase + 4 * ReadU16(gallery + 2) + gallery[15];
  in.G = G;
  in.offX = PackedX10(galleryRef) - PackedX10(probeRef) + kStraightGridOffset;
  in.offY = PackedY10(galleryRef) - PackedY10(probeRef) + kStraightGridOffset;
  return in;
}

struct StraightPassResult {
  int best;  // best cell, row * 41 + column
  int E;     // pairs entered into the grid
  int S;     // strong pairs (weight above 3)
};

// A cell list of the pairs a pass entered, for clearing the grid after it.
struct PairLog {
  static constexpr int kCapacity = 4096;
  int size = 0;
  std::uint16_t cell[kCapacity];

  bool overflow() const { return size > kCapacity; }
  void Append(int c) {
    if (size < kCapacity) cell[size] = static_cast<std::uint16_t>(c);
    ++size;
  }
};

// Clears the listed cells, or the whole grid when they did not all fit.
inline void ClearEntered(Grid41& grid, const PairLog& entered) {
  if (entered.overflow())
    grid.Clear();
  else
    grid.ClearCells(entered.cell, entered.size);
}

// What a relaxed pass adds to a strict pass's scans. A pair with a single
// agreeing byte is never strong, so both passes end every scan at the same
// pair, and the relaxed pass enters the strict pass's pairs plus the
// single-agreement pairs on the grid before each scan's end. Those weigh 0,
// or 1 in the packed form when the agreeing byte is equal; their count and
// the cells of the weighted ones, noted during the strict pass, give the
// relaxed pass without a second scan.
struct RelaxedExtras {
  static constexpr int kCapacity = 512;
  int count = 0;     // single-agreement pairs on the grid
  int weighted = 0;  // of them, those of weight above 0
  // Room for four entries past the list, for kernels that store four at a
  // time (those past the count are never read).
  std::uint16_t cell[kCapacity + 4];

  bool overflow() const { return weighted > kCapacity; }
  void AppendWeighted(int c) {
    if (weighted < kCapacity) cell[weighted] = static_cast<std::uint16_t>(c);
    ++weighted;
  }
};

// Weight of a single-agreement pair whose agreeing byte is equal; one that
// differs in the masked-out bits weighs 0 in both forms.
template <PairWeight W>
constexpr int kSingleEqualWeight = StraightPairWeight<W>(1, 1);
template <PairWeight W>
constexpr bool kSinglesWeigh = StraightPairWeight<W>(1, 1) != 0;
static_assert(StraightPairWeight<PairWeight::kPlain>(1, 0) == 0 &&
                  StraightPairWeight<PairWeight::kPacked>(1, 0) == 0,
              "a single agreeing byte that differs weighs nothing");

// Entries of a pass below which no cell can wrap: each weighs at most 66.
constexpr int kEntriesWithoutWrap = 65535 / StraightPairWeight<PairWeight::kPacked>(8, 8);

struct NoPairHook {
  void operator()(int, int, int, int, int) const {}
};

// One pass on a clear grid, strict (kStrict: a pair needs two agreeing bytes) or relaxed (one), scanning
// gallery minutiae 0, stride, 2 * stride, ... below G. The best cell moves when a cell's new value exceeds
// the current value of the best cell. onEntered(i, j, w, row, col) is told of every entered pair. kCounting
// (a strict pass, t = 1) also notes in extras the single-agreement pairs a relaxed pass would add.
template <PairWeight W, bool kCached, bool kCounting, bool kStrict, class OnEntered>
inline StraightPassResult RunStraightPassWith(const StraightInputs& in, const ProbePositions& pos, int stride,
                                              Grid41& grid, RelaxedExtras* extras, OnEntered&& onEntered) {
  BestCell best;
  int E = 0, S = 0;
  int singles = 0;  // single-agreement pairs counted for the extras
  const unsigned char* const pm = in.probeMnt;
  const unsigned char* const pn = in.probeNbr;
  const int P = in.P;
  // A counting pass looks at every pair with an agreeing byte (the extras
  // take those with one), a strict one only at those with two.
  static_assert(!kCounting || kStrict, "extras are counted during a strict pass");
  constexpr bool kScanStrict = kStrict && !kCounting;
  for (int j = 0; j < in.G; j += stride) {
    const unsigned char* gm = in.galleryMnt + 4 * j;
    const int a = gm[3] & 0x7F;
    const std::uint64_t gw = LoadNbrWord(in.galleryNbr + 8 * j);
    const std::uint64_t gc = GatherComparedBits(gw);
    const int baseX = in.offX - PackedX10(gm);
    const int baseY = in.offY - PackedY10(gm);
    // The candidates as one run k = first .. stop - 1 of the probe minutiae
    // taken twice in a row. The cached arrays hold the entries twice; the
    // template is read at k modulo P.
    const CandidateRun run = CandidateRunAt(in.probe, kIndexTableA1, kIndexTableB1, a, P);
    const int first = run.first, stop = run.first + run.length;
    for (int k = first; k < stop; ++k) {
      const int i = kCached || k < P ? k : k - P;
      // Blocks that agree in too few bytes are passed over before the
      // count: no flag, or for a strict scan at most one.
      const std::uint64_t flags = kCached
                                      ? GatheredAgreementFlags(pos.compared[i] ^ gc)
                                      : ZeroByteFlags((LoadNbrWord(pn + 8 * i) ^ gw) & kStandardComparedBits);
      if ((kScanStrict ? flags & (flags - 1) : flags) == 0) continue;
      const int dx = (kCached ? pos.x[i] : PackedX10(pm + 4 * i)) + baseX;
      const int dy = (kCached ? pos.y[i] : PackedY10(pm + 4 * i)) + baseY;
      if (static_cast<unsigned>(dx) > kStraightGridRange || static_cast<unsigned>(dy) > kStraightGridRange)
        continue;
      const int row = dy >> 2, col = dx >> 2;
      const int cell = row * Grid41::kSide + col;
      const std::uint64_t equalFlags = ZeroByteFlags((kCached ? pos.word[i] : LoadNbrWord(pn + 8 * i)) ^ gw);
      if constexpr (kCounting) {
        if ((flags & (flags - 1)) == 0) {
          ++singles;
          if (kSinglesWeigh<W> && equalFlags != 0) extras->AppendWeighted(cell);
          continue;
        }
      }
      const int w = kStraightWeights<W>.w[AgreeingPlus16Equal(flags, equalFlags)];
      best.Note(cell, grid.Add(cell, w));
      onEntered(kCached && i >= P ? i - P : i, j, w, row, col);
      ++E;
      if (w > 3) {
        ++S;
        break;
      }
    }
  }
  if constexpr (kCounting) extras->count += singles;
  return {best.cell, E, S};
}

// The pass above with its counting and threshold fixed, the probe positions
// taken from pos when the sample is small enough to have them cached (pos
// must then be loaded).
template <PairWeight W, bool kCounting, bool kStrict, class OnEntered>
R7Q_FORCE_INLINE StraightPassResult RunStraightPassCachedOrNot(const StraightInputs& in,
                                                               const ProbePositions& pos, int stride,
                                                               Grid41& grid, RelaxedExtras* extras,
                                                               OnEntered&& onEntered) {
  return in.P <= kCachedPositions
             ? RunStraightPassWith<W, true, kCounting, kStrict>(in, pos, stride, grid, extras, onEntered)
             : RunStraightPassWith<W, false, kCounting, kStrict>(in, pos, stride, grid, extras, onEntered);
}

// The pass above with threshold t.
template <PairWeight W, class OnEntered>
inline StraightPassResult RunStraightPass(const StraightInputs& in, const ProbePositions& pos, int t,
                                          int stride, Grid41& grid, OnEntered&& onEntered) {
  return t == 0 ? RunStraightPassCachedOrNot<W, false, false>(in, pos, stride, grid, nullptr, onEntered)
                : RunStraightPassCachedOrNot<W, false, true>(in, pos, stride, grid, nullptr, onEntered);
}

// Two-pass score of the straight matcher (the strict pass, and above 300 the
// relaxed one) on a clear grid, which is left clear again; with leaveClear
// false, the grid is left with the votes of the last pass (for a grid that is
// discarded after the call). Defined in straight.cpp for both weights.
template <PairWeight W>
int TwoPassStraightScore(const StraightInputs& in, const ProbePositions& pos, int stride, Grid41& grid,
                         bool leaveClear = true);

// The relaxed pass's best cell from the strict pass's grid with the
// weighted single-agreement pairs added, or -1 when only the order of the
// additions could tell. With no cell wrapped, the best cell always holds the
// largest value, so the relaxed pass ends on the cell that first reached the
// largest final value. Cells without extras keep the strict values and
// reach them in the strict order, after the strict best cell: the strict
// best cell stays the best unless a cell with extras reaches its value, and
// a single cell with extras above it becomes the best; equal values in
// cells with extras depend on when each was reached.
inline int RelaxedBestCell(Grid41& grid, int strictBest, const RelaxedExtras& extras, int weight) {
  for (int k = 0; k < extras.weighted; ++k) grid.Add(extras.cell[k], weight);
  int best = strictBest, top = grid.Value(strictBest);
  bool tied = false;
  for (int k = 0; k < extras.weighted; ++k) {
    const int c = extras.cell[k];
    if (c == best) continue;
    const int v = grid.Value(c);
    if (v > top) {
      best = c;
      top = v;
      tied = false;
    } else if (v == top) {
      tied = true;
    }
  }
  return tied ? -1 : best;
}

// The relaxed pass's best cell from a strict pass (result strict) and the
// extras it counted, with the weighted extras added to the grid; -1 when a
// second scan must decide (a cell may have wrapped, the extras did not all
// fit, or the order of additions decides the best cell). The relaxed pass's
// E is strict.E + extras.count and its S that of the strict pass.
inline int RelaxedBestFromExtras(Grid41& grid, const StraightPassResult& strict, const RelaxedExtras& extras,
                                 int weight) {
  if (strict.E + extras.count > kEntriesWithoutWrap || extras.overflow()) return -1;
  return extras.weighted == 0 ? strict.best : RelaxedBestCell(grid, strict.best, extras, weight);
}

// MatchTemplatesMMXWithStride on a clear grid, which is left clear again, so
// that the samples of a 7-sample probe share one grid. table, when given, is
// filled on first use (table->count < 0 marks it unfilled) with the gallery
// minutiae of this gallery, cap and stride, and then reused: every call with
// one table must pass the same gallery, cap and stride. A sample of up to
// kCachedPositions minutiae with a table is scored by the run kernels
// (run_pass.h).
int StridedScreeningScore(const unsigned char* sample, const unsigned char* gallery, int stride, short cap,
                          Grid41& grid, StridedGallery* table = nullptr);

// trunc((4C + 2N + M1 + M2) * 128 / sqrt(P*G - E) + 8S) in double precision;
// 0 when every possible pair was entered.
inline int StraightScore(const PeakTerms& pk, int P, int G, int E, int S) {
  const long long d = static_cast<long long>(P) * G - E;
  if (d <= 0) return 0;
  const int raw = (4 * pk.C + 2 * pk.N + pk.M1 + pk.M2) * 128;
  return static_cast<int>(raw / std::sqrt(static_cast<double>(d)) + 8.0 * S);
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
