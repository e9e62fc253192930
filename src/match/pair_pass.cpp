// The accumulation pass of the pair-consistency matcher written by hand for
// AVX2 (the baseline record's pass is the generic body kernels/pair_pass.inl,
// and so is the selection near the peak, kernels/pair_stage.inl).
#include "match/pair_pass.h"

#include "match/kernels/generic.h"
#include "match/set_bit_lanes.h"

#if R7Q_HAVE_AVX2_KERNELS
#include <immintrin.h>

#include "match/candidate_runs_avx2.h"
#endif

namespace R7Q_6_6 {
namespace detail {
namespace {

// Per gallery minutia j (G <= 255, so 256 entries hold any gallery, and a
// group of eight starting below G too): the length[j] entries from first[j]
// of the probe minutiae taken twice in a row that its scan covers (none when
// 0), the grid coordinates of a pair less the probe minutia's position
// (as PackedPosition, each half on its own), and the gallery minutia's part
// of a best-pair word, (255 - j) << 16.
struct PairRuns {
  static constexpr int kCapacity = 256;
  alignas(32) std::int32_t first[kCapacity];
  alignas(32) std::int32_t length[kCapacity];
  alignas(32) std::int32_t base[kCapacity];
  alignas(32) std::uint32_t key[kCapacity];
};

// The counters of a pass, and the best pairs of the entries of the doubled
// probe minutiae (entries k and k + P are one minutia; a scan meets only one
// of them, so the larger word of the two is the minutia's best pair).
struct PassState {
  int bestCell = 0;
  int bestValue = 0;
  int E = 0;
  int S = 0;
  std::uint32_t pairs[2 * kCachedPositions + 16];
};

}  // namespace

static_assert(Grid41::kSide == 41, "the selection kernels' grid side (kernels/pair_stage.inl)");

#if R7Q_HAVE_AVX2_KERNELS
// Positions and words eight at a time, the rest one by one.
R7Q_TARGET_AVX2 void PairProbe::LoadAvx2(const unsigned char* minutiae, const unsigned char* nbr, int P) {
  int i = 0;
  for (; i + 8 <= P; i += 8) {
    const __m256i v =
        PositionWordsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(minutiae + 4 * i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(xy + i), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(xy + P + i), v);
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nbr + 8 * i));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nbr + 8 * i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + i), w0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + i + 4), w1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + P + i), w0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + P + i + 4), w1);
  }
  for (; i < P; ++i) {
    xy.Set(i, P, PackedPosition(PackedX10(minutiae + 4 * i), PackedY10(minutiae + 4 * i)));
    word[i] = word[P + i] = LoadNbrWord(nbr + 8 * i);
  }
  static_assert(kSpare == 8, "one store of each kind clears the spare entries");
  const __m256i zero = _mm256_setzero_si256();
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + 2 * P), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + 2 * P + 4), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(xy + 2 * P), zero);
}

namespace {

// Eight gallery minutiae at a time (the records of a last group of fewer
// read under a mask): both index entries of each one's direction read, the
// run's end chosen by lane masks, and the base as the offsets less the
// position in each half.
R7Q_TARGET_AVX2 void RunsAvx2(const StraightInputs& in, PairRuns& runs) {
  const __m256i P = _mm256_set1_epi32(in.P);
  const __m256i low7 = _mm256_set1_epi32(0x7F);
  const __m256i offsets = _mm256_set1_epi32(PackedPosition(in.offX, in.offY));
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i keyStep = _mm256_set1_epi32(8 << 16);
  __m256i key = _mm256_sub_epi32(_mm256_set1_epi32(255 << 16), _mm256_slli_epi32(laneIndex, 16));
  for (int j = 0; j < in.G; j += 8) {
    const int* records = reinterpret_cast<const int*>(in.galleryMnt + 4 * j);
    const __m256i r =
        j + 8 <= in.G
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(records))
            : _mm256_maskload_epi32(records, _mm256_cmpgt_epi32(_mm256_set1_epi32(in.G - j), laneIndex));
    const __m256i a = _mm256_and_si256(_mm256_srli_epi32(r, 24), low7);
    __m256i first, end;
    CandidateRunsAvx2(in.probe, a, P, first, end);
    const __m256i base = _mm256_sub_epi16(offsets, PositionWordsAvx2(r));
    _mm256_store_si256(reinterpret_cast<__m256i*>(runs.first + j), first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(runs.length + j), _mm256_sub_epi32(end, first));
    _mm256_store_si256(reinterpret_cast<__m256i*>(runs.base + j), base);
    _mm256_store_si256(reinterpret_cast<__m256i*>(runs.key + j), key);
    key = _mm256_sub_epi32(key, keyStep);
  }
}

// Constants of the AVX2 pass, each built once and hidden from the compiler
// (an empty statement that may change it), so that it is kept in a register
// or read back where it is used instead of being built again for every
// gallery minutia (without it PairPass/1/40 takes 7 % longer in bench_stages
// and flavor 7 runs 3 % slower in bench_match_real; flavor 2 is unchanged).
template <class V>
R7Q_TARGET_AVX2 R7Q_FORCE_INLINE V Opaque(V v) {
  asm("" : "+x"(v));
  return v;
}

struct AvxConstants {
  __m256i compared, oneByte, sixteen;
  __m128i range, cellFactors, lowFactors;
};

// What the AVX2 pass keeps while it scans.
struct AvxPass {
  AvxPass(const PairProbe& probe, const PairRuns& r, const AvxConstants& constants, Grid41& g,
          std::uint32_t* p)
      : pr(probe), runs(r), c(constants), grid(g), pairs(p) {}
  const PairProbe& pr;
  const PairRuns& runs;
  const AvxConstants& c;
  Grid41& grid;
  std::uint32_t* pairs;
  int bestCell = 0, bestValue = 0, E = 0, S = 0;
  alignas(32) std::uint64_t ne[4];
  alignas(16) std::int32_t cells[4];
  alignas(16) std::uint32_t lows[4];
};

// The lanes of entering (on the grid or not) of the group at entry k of
// gallery minutia j, with the XOR x of its words and its agreeing-byte
// marks: true when a strong pair ends the scan.
R7Q_TARGET_AVX2 R7Q_FORCE_INLINE bool EnterGroup(AvxPass& s, int j, int k, unsigned entering, __m256i x,
                                                 __m256i agree) {
  const __m256i zero = _mm256_setzero_si256();
  const AvxConstants& c = s.c;
  const __m128i d = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.pr.xy + k)),
                                  _mm_set1_epi32(s.runs.base[j]));
  const __m128i range = c.range;
  entering &=
      static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_min_epu16(d, range), d))));
  if (entering == 0) return false;
  const __m256i equal = _mm256_cmpeq_epi8(x, zero);
  const __m256i sixteen = c.sixteen;
  _mm256_store_si256(reinterpret_cast<__m256i*>(s.ne),
                     _mm256_sad_epu8(_mm256_sub_epi8(_mm256_and_si256(equal, sixteen), agree), zero));
  _mm_store_si128(reinterpret_cast<__m128i*>(s.cells), _mm_madd_epi16(_mm_srli_epi16(d, 2), c.cellFactors));
  _mm_store_si128(
      reinterpret_cast<__m128i*>(s.lows),
      _mm_or_si128(_mm_madd_epi16(d, c.lowFactors), _mm_set1_epi32(static_cast<int>(s.runs.key[j]))));
  std::uint32_t* const pairs = s.pairs + k;
  int bestCell = s.bestCell, bestValue = s.bestValue, E = s.E;
  bool strong = false;
  do {
    const unsigned lane = _tzcnt_u32(entering);
    const int w = kStraightWeights<PairWeight::kPacked>.w[s.ne[lane]];
    const int cell = s.cells[lane];
    const int v = s.grid.Add(cell, w);
    const bool moves = cell == bestCell || v > bestValue;
    bestCell = moves ? cell : bestCell;
    bestValue = moves ? v : bestValue;
    const std::uint32_t word = static_cast<std::uint32_t>(w) << 24 | s.lows[lane];
    const std::uint32_t old = pairs[lane];
    pairs[lane] = word > old ? word : old;
    ++E;
    if (w > 3) {
      strong = true;
      break;
    }
    entering &= entering - 1;
  } while (entering != 0);
  s.bestCell = bestCell;
  s.bestValue = bestValue;
  s.E = E;
  s.S += strong;
  return strong;
}

}  // namespace

// Four entries at a time: the lanes with two agreeing bytes or more (a byte
// sum above 255 of the 0xFF marks of the agreeing bytes) first; for a group
// with such lanes, their positions on the grid, cells and best-pair words
// at once, and n + 16 e by summing the bytes 0x01 (agreeing) and 0x11
// (equal); then the pairs entered in order. A run's groups before its last
// need no mask for the entries past its end.
R7Q_TARGET_AVX2 StraightPassResult PairPassAvx2(const StraightInputs& in, PairProbe& pr, Grid41& grid,
                                                std::uint32_t* bestPair) {
  const int P = in.P;
  pr.LoadAvx2(in.probeMnt, in.probeNbr, P);
  PairRuns runs;
  RunsAvx2(in, runs);
  PassState st;
  const __m256i zero = _mm256_setzero_si256();
  // Cleared past 2 P as far as the reading of the second entries of a last
  // group of eight.
  for (int k = 0; k < 2 * P + 8; k += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(st.pairs + k), zero);
  const AvxConstants c = {Opaque(_mm256_set1_epi8(static_cast<char>(kStandardNbrMask))),
                          Opaque(_mm256_set1_epi64x(255)),
                          Opaque(_mm256_set1_epi8(16)),
                          Opaque(_mm_set1_epi16(kStraightGridRange)),
                          Opaque(_mm_set1_epi32(Grid41::kSide << 16 | 1)),
                          Opaque(_mm_set1_epi32(256 << 16 | 1))};
  AvxPass s(pr, runs, c, grid, st.pairs);
  const unsigned char* const galleryNbr = in.galleryNbr;
  for (int j = 0; j < in.G; ++j) {
    int k = runs.first[j];
    int left = runs.length[j];
    if (left <= 0) continue;
    const __m256i g = _mm256_set1_epi64x(static_cast<long long>(LoadNbrWord(galleryNbr + 8 * j)));
    for (;; k += 4, left -= 4) {
      const __m256i x =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pr.word + k)), g);
      const __m256i agree = _mm256_cmpeq_epi8(_mm256_and_si256(x, c.compared), zero);
      unsigned entering = static_cast<unsigned>(_mm256_movemask_pd(
          _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_sad_epu8(agree, zero), c.oneByte))));
      if (left <= 4) {
        // The last group: lanes past the run dropped.
        entering = _bzhi_u32(entering, static_cast<unsigned>(left));
        if (entering != 0) EnterGroup(s, j, k, entering, x, agree);
        break;
      }
      if (entering != 0 && EnterGroup(s, j, k, entering, x, agree)) break;
    }
  }
  const int bestCell = s.bestCell, E = s.E, S = s.S;
  // The larger word of the two entries of each minutia; 0 past P.
  const __m256i count = _mm256_set1_epi32(P), laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < P; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.pairs + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.pairs + P + i));
    const __m256i inside = _mm256_cmpgt_epi32(count, _mm256_add_epi32(laneIndex, _mm256_set1_epi32(i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bestPair + i),
                        _mm256_and_si256(_mm256_max_epu32(a, b), inside));
  }
  return {bestCell, E, S};
}

#else
StraightPassResult PairPassAvx2(const StraightInputs& in, PairProbe& pr, Grid41& grid,
                                std::uint32_t* bestPair) {
  return baseline::PairPass(in, pr, grid, bestPair);
}
#endif

}  // namespace detail
}  // namespace R7Q_6_6
