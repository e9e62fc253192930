// The accumulation pass of the pair-consistency matcher and the selection of
// the pairs near the peak, each in a baseline form and an AVX2 form.
#include "match/pair_pass.h"

#include <cstring>

#if R7Q_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace R7Q_6_6 {
namespace detail {
namespace {

#if defined(__GNUC__) || defined(__clang__)
#define R7Q_PASS_INLINE __attribute__((always_inline)) inline
#else
#define R7Q_PASS_INLINE inline
#endif

constexpr std::uint64_t kComparedBits = kEachByte01 * kStandardNbrMask;

// Per gallery minutia j (G <= 255, so 256 entries hold any gallery, and a
// group of eight starting below G too): the entries first[j] .. end[j] - 1
// of the probe minutiae taken twice in a row that its scan covers (none when
// equal), and the grid coordinates of a pair less the probe minutia's
// position.
struct PairRuns {
  static constexpr int kCapacity = 256;
  alignas(32) std::int32_t first[kCapacity];
  alignas(32) std::int32_t end[kCapacity];
  alignas(32) std::int32_t baseX[kCapacity];
  alignas(32) std::int32_t baseY[kCapacity];
};

// The scan of ScanCandidates as one run: no candidate (0xFFFF) or an entry
// that names no minutia gives none; else first..last, first..last + P when
// the scan wraps, and P entries from first when last is not below P.
inline int RunEnd(int first, int last, int P) {
  return first >= P ? first : last >= P ? first + P : last < first ? last + P + 1 : last + 1;
}

void RunsOf(const StraightInputs& in, PairRuns& runs) {
  for (int j = 0; j < in.G; ++j) {
    const unsigned char* gm = in.galleryMnt + 4 * j;
    const int a = gm[3] & 0x7F;
    const int first = ReadU16(in.probe + kIndexTableA1 + 2 * a);
    runs.first[j] = first;
    runs.end[j] = RunEnd(first, ReadU16(in.probe + kIndexTableB1 + 2 * a), in.P);
    runs.baseX[j] = in.offX - PackedX10(gm);
    runs.baseY[j] = in.offY - PackedY10(gm);
  }
}

// The counters of a pass, and the best pairs of the entries of the doubled
// probe minutiae (entry k and k + P are one minutia; a scan meets only one
// of them, so the larger word of the two is the minutia's best pair).
struct PassState {
  BestCell best;
  int E = 0;
  int S = 0;
  std::uint32_t pairs[2 * kCachedPositions + 16];
};

// The candidate at entry k of gallery minutia j (key = (255 - j) << 16),
// whose neighbour blocks agree in two bytes or more, (n + 16 e) = ne, with
// the grid coordinates (dx, dy): entered when on the grid; true for a
// strong pair, which ends the scan.
R7Q_PASS_INLINE bool EnterPair(PassState& st, Grid41& grid, int k, int dx, int dy, int ne,
                               std::uint32_t key) {
  if (static_cast<unsigned>(dx) > kStraightGridRange || static_cast<unsigned>(dy) > kStraightGridRange)
    return false;
  const int w = kStraightWeights<PairWeight::kPacked>.w[ne];
  const int cell = (dy >> 2) * Grid41::kSide + (dx >> 2);
  st.best.Note(cell, grid.Add(cell, w));
  const std::uint32_t word = static_cast<std::uint32_t>(w) << 24 | key | static_cast<std::uint32_t>(dy) << 8 |
                             static_cast<std::uint32_t>(dx);
  const std::uint32_t old = st.pairs[k];
  st.pairs[k] = word > old ? word : old;
  ++st.E;
  if (w > 3) {
    ++st.S;
    return true;
  }
  return false;
}

R7Q_PASS_INLINE std::uint32_t GalleryKey(int j) { return static_cast<std::uint32_t>(255 - j) << 16; }

}  // namespace

void PairProbe::Load(const unsigned char* minutiae, const unsigned char* nbr, int P) {
  for (int i = 0; i < P; ++i) {
    x[i] = x[P + i] = static_cast<std::int16_t>(PackedX10(minutiae + 4 * i));
    y[i] = y[P + i] = static_cast<std::int16_t>(PackedY10(minutiae + 4 * i));
    word[i] = word[P + i] = LoadNbrWord(nbr + 8 * i);
  }
  for (int k = 2 * P; k < 2 * P + kSpare; ++k) word[k] = 0, x[k] = y[k] = 0;
}

StraightPassResult PairPass(const StraightInputs& in, PairProbe& pr, Grid41& grid, std::uint32_t* bestPair) {
  const int P = in.P;
  pr.Load(in.probeMnt, in.probeNbr, P);
  PairRuns runs;
  RunsOf(in, runs);
  PassState st;
  for (int k = 0; k < 2 * P; ++k) st.pairs[k] = 0;
  for (int j = 0; j < in.G; ++j) {
    const int hi = runs.end[j];
    const std::uint64_t gw = LoadNbrWord(in.galleryNbr + 8 * j);
    const int baseX = runs.baseX[j], baseY = runs.baseY[j];
    const std::uint32_t key = GalleryKey(j);
    for (int k = runs.first[j]; k < hi; ++k) {
      const std::uint64_t x = pr.word[k] ^ gw;
      const std::uint64_t flags = ZeroByteFlags(x & kComparedBits);
      if ((flags & (flags - 1)) == 0) continue;  // fewer than two agreeing bytes
      if (EnterPair(st, grid, k, pr.x[k] + baseX, pr.y[k] + baseY,
                    AgreeingPlus16Equal(flags, ZeroByteFlags(x)), key))
        break;
    }
  }
  for (int i = 0; i < P; ++i) bestPair[i] = st.pairs[i] > st.pairs[P + i] ? st.pairs[i] : st.pairs[P + i];
  for (int i = P; i < BestPairEntries(P); ++i) bestPair[i] = 0;
  return {st.best.cell, st.E, st.S};
}

void SelectNearPeak(const std::uint32_t* bestPair, const std::int16_t* px, const std::int16_t* py, int n,
                    int offX, int offY, int peak, SelectedPairs& out) {
  const int row0 = peak / Grid41::kSide, col0 = peak % Grid41::kSide;
  int k = out.k;
  auto append = [&](int i) {
    const std::uint32_t b = bestPair[i];
    out.w[k] = static_cast<int>(b >> 24);
    out.px[k] = px[i];
    out.py[k] = py[i];
    out.gx[k] = px[i] + offX - static_cast<int>(b & 0xFF);
    out.gy[k] = py[i] + offY - static_cast<int>((b >> 8) & 0xFF);
    ++k;
  };
  // The kept minutiae of four found at once (a best-pair word is below
  // 2^31, so it reads as a signed lane), then written in order. A lane is
  // dropped when one of these is negative: weight - 1 (no pair), column -
  // (col0 - 2), (col0 + 2) - column, and the same for rows.
  const Lanes zero = {}, colLow = zero + (col0 - 2), rowLow = zero + (row0 - 2), four = zero + 4;
  for (int i = 0; i < n; i += 4) {
    Lanes b;
    LoadLanesAt(reinterpret_cast<const std::int32_t*>(bestPair + i), b);
    const Lanes dc = ((b & 0xFF) >> 2) - colLow, dr = ((b >> 8 & 0xFF) >> 2) - rowLow;
    const Lanes drop = ((b >> 24) - 1) | dc | (four - dc) | dr | (four - dr);
    unsigned mask = ~LaneMask(drop) & 15u;
    if (n - i < 4) mask &= (1u << (n - i)) - 1u;
    for (; mask != 0; mask &= mask - 1) append(i + __builtin_ctz(mask));
  }
  out.k = k;
}

#if R7Q_HAVE_AVX2_KERNELS
// Positions eight at a time, in 32-bit lanes packed to 16 bits; words four
// at a time.
R7Q_TARGET_AVX2 void PairProbe::LoadAvx2(const unsigned char* minutiae, const unsigned char* nbr, int P) {
  const __m256i low8 = _mm256_set1_epi32(0xFF), two = _mm256_set1_epi32(3), high8 = _mm256_set1_epi32(0x3FC);
  int i = 0;
  for (; i + 8 <= P; i += 8) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(minutiae + 4 * i));
    // x = 4 * byte 0 + bits 2, 3 of byte 2; y = 4 * byte 1 + bits 6, 7 of byte 2.
    const __m256i xs = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(r, low8), 2),
                                       _mm256_and_si256(_mm256_srli_epi32(r, 18), two));
    const __m256i ys = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(r, 6), high8),
                                       _mm256_and_si256(_mm256_srli_epi32(r, 22), two));
    // x0..3 y0..3 | x4..7 y4..7, reordered to x0..7 | y0..7.
    const __m256i xy = _mm256_permute4x64_epi64(_mm256_packs_epi32(xs, ys), 0xD8);
    const __m128i xl = _mm256_castsi256_si128(xy), yl = _mm256_extracti128_si256(xy, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), xl);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + P + i), xl);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), yl);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + P + i), yl);
  }
  for (; i < P; ++i) {
    x[i] = x[P + i] = static_cast<std::int16_t>(PackedX10(minutiae + 4 * i));
    y[i] = y[P + i] = static_cast<std::int16_t>(PackedY10(minutiae + 4 * i));
  }
  int k = 0;
  for (; k + 4 <= P; k += 4) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nbr + 8 * k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + k), w);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + P + k), w);
  }
  for (; k < P; ++k) word[k] = word[P + k] = LoadNbrWord(nbr + 8 * k);
  static_assert(kSpare == 8, "one store of each kind clears the spare entries");
  const __m256i zero = _mm256_setzero_si256();
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + 2 * P), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + 2 * P + 4), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(x + 2 * P), _mm256_castsi256_si128(zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * P), _mm256_castsi256_si128(zero));
}

namespace {

// Eight gallery minutiae at a time (the records of a last group of fewer
// read under a mask): both index entries of each one's direction gathered,
// the run's end chosen by lane masks.
R7Q_TARGET_AVX2 void RunsAvx2(const StraightInputs& in, PairRuns& runs) {
  const __m256i P = _mm256_set1_epi32(in.P), low16 = _mm256_set1_epi32(0xFFFF), one = _mm256_set1_epi32(1);
  const __m256i low7 = _mm256_set1_epi32(0x7F), low8 = _mm256_set1_epi32(0xFF), two = _mm256_set1_epi32(3),
                high8 = _mm256_set1_epi32(0x3FC);
  const __m256i offX = _mm256_set1_epi32(in.offX), offY = _mm256_set1_epi32(in.offY);
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int* const firstTable = reinterpret_cast<const int*>(in.probe + kIndexTableA1);
  const int* const lastTable = reinterpret_cast<const int*>(in.probe + kIndexTableB1);
  for (int j = 0; j < in.G; j += 8) {
    const int* records = reinterpret_cast<const int*>(in.galleryMnt + 4 * j);
    const __m256i r =
        j + 8 <= in.G
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(records))
            : _mm256_maskload_epi32(records, _mm256_cmpgt_epi32(_mm256_set1_epi32(in.G - j), laneIndex));
    // Directions below 128, so the two bytes past an entry lie in its table.
    const __m256i a = _mm256_and_si256(_mm256_srli_epi32(r, 24), low7);
    const __m256i first = _mm256_and_si256(_mm256_i32gather_epi32(firstTable, a, 2), low16);
    const __m256i last = _mm256_and_si256(_mm256_i32gather_epi32(lastTable, a, 2), low16);
    __m256i end =
        _mm256_add_epi32(_mm256_add_epi32(last, one), _mm256_and_si256(_mm256_cmpgt_epi32(first, last), P));
    end = _mm256_blendv_epi8(_mm256_add_epi32(first, P), end, _mm256_cmpgt_epi32(P, last));
    end = _mm256_blendv_epi8(first, end, _mm256_cmpgt_epi32(P, first));
    const __m256i xs = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(r, low8), 2),
                                       _mm256_and_si256(_mm256_srli_epi32(r, 18), two));
    const __m256i ys = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(r, 6), high8),
                                       _mm256_and_si256(_mm256_srli_epi32(r, 22), two));
    _mm256_store_si256(reinterpret_cast<__m256i*>(runs.first + j), first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(runs.end + j), end);
    _mm256_store_si256(reinterpret_cast<__m256i*>(runs.baseX + j), _mm256_sub_epi32(offX, xs));
    _mm256_store_si256(reinterpret_cast<__m256i*>(runs.baseY + j), _mm256_sub_epi32(offY, ys));
  }
}

}  // namespace

// Four entries at a time: per 64-bit lane n + 16 e by summing the bytes
// 0x01 (agreeing) and 0x11 (equal), and the lanes with two agreeing bytes or
// more from the low four bits (n).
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
  const __m256i compared = _mm256_set1_epi8(static_cast<char>(kStandardNbrMask));
  const __m256i sixteen = _mm256_set1_epi8(0x10);
  const __m256i lowNibble = _mm256_set1_epi64x(15), one = _mm256_set1_epi64x(1);
  alignas(32) std::uint64_t ne[4];
  for (int j = 0; j < in.G; ++j) {
    int k = runs.first[j];
    const int hi = runs.end[j];
    if (k >= hi) continue;
    const __m256i g = _mm256_set1_epi64x(static_cast<long long>(LoadNbrWord(in.galleryNbr + 8 * j)));
    const int baseX = runs.baseX[j], baseY = runs.baseY[j];
    const std::uint32_t key = GalleryKey(j);
    do {
      const __m256i x =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pr.word + k)), g);
      const __m256i agree = _mm256_cmpeq_epi8(_mm256_and_si256(x, compared), zero);
      const __m256i equal = _mm256_cmpeq_epi8(x, zero);
      const __m256i sums = _mm256_sad_epu8(_mm256_sub_epi8(_mm256_and_si256(equal, sixteen), agree), zero);
      _mm256_store_si256(reinterpret_cast<__m256i*>(ne), sums);
      // Lanes past the run dropped (the instruction reads only the low
      // byte of the count, so the count is kept at most 4).
      const unsigned left = static_cast<unsigned>(hi - k < 4 ? hi - k : 4);
      unsigned entering = _bzhi_u32(static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(
                                        _mm256_cmpgt_epi64(_mm256_and_si256(sums, lowNibble), one)))),
                                    left);
      bool strong = false;
      for (; entering != 0; entering &= entering - 1) {
        const int kk = k + static_cast<int>(_tzcnt_u32(entering));
        if (EnterPair(st, grid, kk, pr.x[kk] + baseX, pr.y[kk] + baseY, static_cast<int>(ne[kk - k]), key)) {
          strong = true;
          break;
        }
      }
      if (strong) break;
      k += 4;
    } while (k < hi);
  }
  // The larger word of the two entries of each minutia; 0 past P.
  const __m256i count = _mm256_set1_epi32(P), laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < P; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.pairs + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.pairs + P + i));
    const __m256i inside = _mm256_cmpgt_epi32(count, _mm256_add_epi32(laneIndex, _mm256_set1_epi32(i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bestPair + i),
                        _mm256_and_si256(_mm256_max_epu32(a, b), inside));
  }
  return {st.best.cell, st.E, st.S};
}

namespace {

// For each mask of eight lanes, the indices of its set lanes in order, one
// per byte, for gathering the kept lanes to the front with one permutation.
struct CompressTable {
  std::uint64_t lanes[256];
  constexpr CompressTable() : lanes() {
    for (int m = 0; m < 256; ++m) {
      int n = 0;
      for (int l = 0; l < 8; ++l)
        if (m >> l & 1) lanes[m] |= static_cast<std::uint64_t>(l) << (8 * n++);
    }
  }
};
constexpr CompressTable kCompress{};

R7Q_TARGET_AVX2 R7Q_PASS_INLINE void StoreKept(std::int32_t* p, __m256i v, __m256i order) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permutevar8x32_epi32(v, order));
}

}  // namespace

// Eight minutiae at a time: the kept lanes tested with unsigned minima, and
// each value's kept lanes moved to the front and stored as a whole group.
R7Q_TARGET_AVX2 void SelectNearPeakAvx2(const std::uint32_t* bestPair, const std::int16_t* px,
                                        const std::int16_t* py, int n, int offX, int offY, int peak,
                                        SelectedPairs& out) {
  const int row0 = peak / Grid41::kSide, col0 = peak % Grid41::kSide;
  const __m256i colLow = _mm256_set1_epi32(col0 - 2), rowLow = _mm256_set1_epi32(row0 - 2);
  const __m256i four = _mm256_set1_epi32(4), low8 = _mm256_set1_epi32(0xFF), low6 = _mm256_set1_epi32(0x3F);
  const __m256i noPair = _mm256_set1_epi32(0xFFFFFF);
  const __m256i vOffX = _mm256_set1_epi32(offX), vOffY = _mm256_set1_epi32(offY);
  int k = out.k;
  for (int i = 0; i < n; i += 8) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bestPair + i));
    const __m256i dx = _mm256_and_si256(b, low8), dy = _mm256_and_si256(_mm256_srli_epi32(b, 8), low8);
    // Column - (col0 - 2) and row - (row0 - 2) in 0..4 (as unsigned), and a
    // pair at all.
    const __m256i dc = _mm256_sub_epi32(_mm256_srli_epi32(dx, 2), colLow);
    const __m256i dr = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(b, 10), low6), rowLow);
    const __m256i near = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(dc, four), dc),
                                          _mm256_cmpeq_epi32(_mm256_min_epu32(dr, four), dr));
    const __m256i kept = _mm256_and_si256(near, _mm256_cmpgt_epi32(b, noPair));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(kept)));
    const __m256i order =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompress.lanes + mask)));
    const __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i)));
    const __m256i y = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(py + i)));
    StoreKept(out.w + k, _mm256_srli_epi32(b, 24), order);
    StoreKept(out.px + k, x, order);
    StoreKept(out.py + k, y, order);
    StoreKept(out.gx + k, _mm256_sub_epi32(_mm256_add_epi32(x, vOffX), dx), order);
    StoreKept(out.gy + k, _mm256_sub_epi32(_mm256_add_epi32(y, vOffY), dy), order);
    k += _mm_popcnt_u32(mask);
  }
  out.k = k;
}
#else
void PairProbe::LoadAvx2(const unsigned char* minutiae, const unsigned char* nbr, int P) {
  Load(minutiae, nbr, P);
}

StraightPassResult PairPassAvx2(const StraightInputs& in, PairProbe& pr, Grid41& grid,
                                std::uint32_t* bestPair) {
  return PairPass(in, pr, grid, bestPair);
}

void SelectNearPeakAvx2(const std::uint32_t* bestPair, const std::int16_t* px, const std::int16_t* py, int n,
                        int offX, int offY, int peak, SelectedPairs& out) {
  SelectNearPeak(bestPair, px, py, n, offX, offY, peak, out);
}
#endif

}  // namespace detail
}  // namespace R7Q_6_6
