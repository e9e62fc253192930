// Screening kernels of the 7-sample matcher, in a baseline form that tests
// the candidates one by one and an AVX2 form that tests four at a time.
#include "match/sample_screen.h"

#include <cstring>

#if R7Q_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace R7Q_6_6 {
namespace detail {
namespace {

#if defined(__GNUC__) || defined(__clang__)
#define R7Q_SCREEN_INLINE __attribute__((always_inline)) inline
#else
#define R7Q_SCREEN_INLINE inline
#endif

constexpr std::uint64_t kComparedBits = kEachByte01 * kStandardNbrMask;

// The counters of one scan of either kernel.
struct ScanState {
  BestCell best;
  int S = 0;
  int entered = 0;   // pairs entered (E), listed in log while it has room
  int singles = 0;   // single-agreement pairs on the grid
  int weighted = 0;  // of them those of weight 1, listed in extra while it has room
  std::uint16_t* log;
  std::uint16_t* extra;
};

// The candidate whose neighbour blocks agree in (n + 16 e) = ne bytes, two
// or more (one or more for kRelaxed), with the grid coordinates (dx, dy):
// entered when on the grid; true for a strong pair, which ends the scan.
R7Q_SCREEN_INLINE bool EnterPair(ScanState& st, Grid41& grid, int dx, int dy, int ne) {
  if (static_cast<unsigned>(dx) > kStraightGridRange || static_cast<unsigned>(dy) > kStraightGridRange)
    return false;
  const int cell = (dy >> 2) * Grid41::kSide + (dx >> 2);
  const int w = kStraightWeights<PairWeight::kPacked>.w[ne];
  st.best.Note(cell, grid.Add(cell, w));
  if (st.entered < PairLog::kCapacity) st.log[st.entered] = static_cast<std::uint16_t>(cell);
  ++st.entered;
  if (w > 3) {
    ++st.S;
    return true;
  }
  return false;
}

// A single-agreement candidate: counted when on the grid, and its cell
// listed when its agreeing byte is equal (ne above 15).
R7Q_SCREEN_INLINE void CountSingle(ScanState& st, int dx, int dy, int ne) {
  if (static_cast<unsigned>(dx) > kStraightGridRange || static_cast<unsigned>(dy) > kStraightGridRange)
    return;
  const int cell = (dy >> 2) * Grid41::kSide + (dx >> 2);
  ++st.singles;
  if (ne > 15) {
    if (st.weighted < RelaxedExtras::kCapacity) st.extra[st.weighted] = static_cast<std::uint16_t>(cell);
    ++st.weighted;
  }
}

template <ScreenScan M>
R7Q_SCREEN_INLINE ScanState StartScan(ScreenWork& work) {
  ScanState st;
  st.log = work.entered.cell;
  st.extra = work.extras.cell;
  st.weighted = work.extras.weighted;
  return st;
}

template <ScreenScan M>
R7Q_SCREEN_INLINE StraightPassResult FinishScan(const ScanState& st, ScreenWork& work) {
  if (M == ScreenScan::kSingles || M == ScreenScan::kCounting) {
    work.extras.count += st.singles;
    work.extras.weighted = st.weighted;
  }
  if (M == ScreenScan::kSingles) return {0, 0, 0};
  work.entered.size = st.entered;
  return {st.best.cell, st.entered, st.S};
}

}  // namespace

void ScreenRuns(const StraightInputs& in, const StridedGallery& table, ScreenWork& work) {
  const int P = in.P;
  const unsigned char* const firstTable = in.probe + kIndexTableA1;
  const unsigned char* const lastTable = in.probe + kIndexTableB1;
  for (int q = 0; q < table.count; ++q) {
    const int a = table.a[q];
    const int first = ReadU16(firstTable + 2 * a);
    const int last = ReadU16(lastTable + 2 * a);
    // No candidate (0xFFFF), or an entry that names no minutia (P is at
    // most kCachedPositions); else first..last, first..last + P when the
    // scan wraps, and P entries from first when last is not below P.
    const int end = first >= P ? first : last >= P ? first + P : last < first ? last + P + 1 : last + 1;
    work.first[q] = static_cast<std::uint16_t>(first);
    work.end[q] = static_cast<std::uint16_t>(end);
    work.baseX[q] = static_cast<std::int16_t>(in.offX - table.x[q]);
    work.baseY[q] = static_cast<std::int16_t>(in.offY - table.y[q]);
  }
}

void ScreenProbe::Load(const unsigned char* minutiae, const unsigned char* nbr, int P) {
  for (int i = 0; i < P; ++i) {
    x[i] = x[P + i] = static_cast<std::int16_t>(PackedX10(minutiae + 4 * i));
    y[i] = y[P + i] = static_cast<std::int16_t>(PackedY10(minutiae + 4 * i));
  }
  const std::size_t bytes = 8 * static_cast<std::size_t>(P);
  std::memcpy(word, nbr, bytes);
  std::memcpy(word + P, nbr, bytes);
  for (int k = 2 * P; k < 2 * P + kSpare; ++k) word[k] = 0, x[k] = y[k] = 0;
}

template <ScreenScan M>
StraightPassResult ScreenPass(const ScreenProbe& pr, const StridedGallery& table, Grid41& grid,
                              ScreenWork& work) {
  ScanState st = StartScan<M>(work);
  for (int q = 0; q < table.count; ++q) {
    const int hi = work.end[q];
    const std::uint64_t gw = table.word[q];
    const int baseX = work.baseX[q], baseY = work.baseY[q];
    for (int k = work.first[q]; k < hi; ++k) {
      const std::uint64_t x = pr.word[k] ^ gw;
      const std::uint64_t flags = ZeroByteFlags(x & kComparedBits);
      const int ne = AgreeingPlus16Equal(flags, ZeroByteFlags(x)), n = ne & 15;
      if (n == 0) continue;
      if (n == 1 && M != ScreenScan::kRelaxed) {
        if (M != ScreenScan::kStrict) CountSingle(st, pr.x[k] + baseX, pr.y[k] + baseY, ne);
        continue;
      }
      if (M == ScreenScan::kSingles) continue;
      if (EnterPair(st, grid, pr.x[k] + baseX, pr.y[k] + baseY, ne)) {
        if (M != ScreenScan::kRelaxed) work.end[q] = static_cast<std::uint16_t>(k + 1);
        break;
      }
    }
  }
  return FinishScan<M>(st, work);
}

#if R7Q_HAVE_AVX2_KERNELS
// Positions decoded eight at a time, in 32-bit lanes, packed to 16 bits.
R7Q_TARGET_AVX2 void ScreenProbe::LoadAvx2(const unsigned char* minutiae, const unsigned char* nbr, int P) {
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
  for (k = 2 * P; k < 2 * P + kSpare; ++k) word[k] = 0, x[k] = y[k] = 0;
}

// Eight runs at a time: both index entries of each gallery minutia's
// direction gathered, the run's end chosen by lane masks; sixteen bases at a
// time. The table is padded to a multiple of sixteen entries.
R7Q_TARGET_AVX2 void ScreenRunsAvx2(const StraightInputs& in, const StridedGallery& table, ScreenWork& work) {
  const __m256i P = _mm256_set1_epi32(in.P), low16 = _mm256_set1_epi32(0xFFFF), one = _mm256_set1_epi32(1);
  const int* const firstTable = reinterpret_cast<const int*>(in.probe + kIndexTableA1);
  const int* const lastTable = reinterpret_cast<const int*>(in.probe + kIndexTableB1);
  for (int q = 0; q < table.count; q += 8) {
    const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table.a + q)));
    const __m256i first = _mm256_and_si256(_mm256_i32gather_epi32(firstTable, a, 2), low16);
    const __m256i last = _mm256_and_si256(_mm256_i32gather_epi32(lastTable, a, 2), low16);
    // last + 1, + P when the scan wraps; first + P when last is not below
    // P; first (no run) when first is not below P.
    __m256i end =
        _mm256_add_epi32(_mm256_add_epi32(last, one), _mm256_and_si256(_mm256_cmpgt_epi32(first, last), P));
    end = _mm256_blendv_epi8(_mm256_add_epi32(first, P), end, _mm256_cmpgt_epi32(P, last));
    end = _mm256_blendv_epi8(first, end, _mm256_cmpgt_epi32(P, first));
    // first0..3 end0..3 | first4..7 end4..7, reordered to first0..7 | end0..7.
    const __m256i runs = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, end), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work.first + q), _mm256_castsi256_si128(runs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work.end + q), _mm256_extracti128_si256(runs, 1));
  }
  const __m256i offX = _mm256_set1_epi16(static_cast<short>(in.offX));
  const __m256i offY = _mm256_set1_epi16(static_cast<short>(in.offY));
  for (int q = 0; q < table.count; q += 16) {
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(work.baseX + q),
        _mm256_sub_epi16(offX, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.x + q))));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(work.baseY + q),
        _mm256_sub_epi16(offY, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.y + q))));
  }
}

// Four entries at a time: per 64-bit lane n + 16 e by summing the bytes
// 0x01 (agreeing) and 0x11 (equal), and the lanes of the kind M from the
// low four bits (n).
template <ScreenScan M>
R7Q_TARGET_AVX2 StraightPassResult ScreenPassAvx2(const ScreenProbe& pr, const StridedGallery& table,
                                                  Grid41& grid, ScreenWork& work) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i compared = _mm256_set1_epi8(static_cast<char>(kStandardNbrMask));
  const __m256i sixteen = _mm256_set1_epi8(0x10);
  const __m256i lowNibble = _mm256_set1_epi64x(15);
  // n above bound is entered: two agreeing bytes or more, one for kRelaxed.
  const __m256i one = _mm256_set1_epi64x(1), bound = M == ScreenScan::kRelaxed ? zero : one;
  const __m128i range = _mm_set1_epi32(kStraightGridRange);
  alignas(32) std::uint64_t ne[4];
  ScanState st = StartScan<M>(work);
  for (int q = 0; q < table.count; ++q) {
    const int hi = work.end[q];
    int k = work.first[q];
    if (k >= hi) continue;
    const __m256i g = _mm256_set1_epi64x(static_cast<long long>(table.word[q]));
    const int baseX = work.baseX[q], baseY = work.baseY[q];
    const __m128i base4X = _mm_set1_epi32(baseX), base4Y = _mm_set1_epi32(baseY);
    do {
      const __m256i x =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pr.word + k)), g);
      const __m256i agree = _mm256_cmpeq_epi8(_mm256_and_si256(x, compared), zero);
      const __m256i equal = _mm256_cmpeq_epi8(x, zero);
      const __m256i sums = _mm256_sad_epu8(_mm256_sub_epi8(_mm256_and_si256(equal, sixteen), agree), zero);
      _mm256_store_si256(reinterpret_cast<__m256i*>(ne), sums);
      const __m256i n = _mm256_and_si256(sums, lowNibble);
      // Lanes past the run dropped (the instruction reads only the low
      // byte of the count, so the count is kept at most 4).
      const unsigned left = static_cast<unsigned>(hi - k < 4 ? hi - k : 4);
      unsigned entering = 0, single = 0;
      if (M != ScreenScan::kSingles)
        entering = _bzhi_u32(
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(n, bound)))),
            left);
      if (M == ScreenScan::kCounting || M == ScreenScan::kSingles)
        single = _bzhi_u32(
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(n, one)))), left);
      // The entered pairs in order up to a strong one; the single-agreement
      // pairs before it (their order does not matter: they are counted).
      bool strong = false;
      for (; entering != 0; entering &= entering - 1) {
        const int lane = static_cast<int>(_tzcnt_u32(entering)), kk = k + lane;
        if (EnterPair(st, grid, pr.x[kk] + baseX, pr.y[kk] + baseY, static_cast<int>(ne[lane]))) {
          if (M != ScreenScan::kRelaxed) work.end[q] = static_cast<std::uint16_t>(kk + 1);
          single = _bzhi_u32(single, static_cast<unsigned>(lane));
          strong = true;
          break;
        }
      }
      if (single != 0) {
        // The single-agreement lanes on the grid counted at once; the cells
        // of those with an equal byte (few) listed one by one.
        const __m128i dx = _mm_add_epi32(
            _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pr.x + k))), base4X);
        const __m128i dy = _mm_add_epi32(
            _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pr.y + k))), base4Y);
        const __m128i onGrid = _mm_and_si128(_mm_cmpeq_epi32(_mm_min_epu32(dx, range), dx),
                                             _mm_cmpeq_epi32(_mm_min_epu32(dy, range), dy));
        const unsigned counted = single & static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(onGrid)));
        st.singles += static_cast<int>(_mm_popcnt_u32(counted));
        unsigned kept = counted & static_cast<unsigned>(_mm256_movemask_pd(
                                      _mm256_castsi256_pd(_mm256_cmpgt_epi64(sums, lowNibble))));
        for (; kept != 0; kept &= kept - 1) {
          const int kk = k + static_cast<int>(_tzcnt_u32(kept));
          const int cell = ((pr.y[kk] + baseY) >> 2) * Grid41::kSide + ((pr.x[kk] + baseX) >> 2);
          if (st.weighted < RelaxedExtras::kCapacity)
            st.extra[st.weighted] = static_cast<std::uint16_t>(cell);
          ++st.weighted;
        }
      }
      if (strong) break;
      k += 4;
    } while (k < hi);
  }
  return FinishScan<M>(st, work);
}
#else
void ScreenProbe::LoadAvx2(const unsigned char* minutiae, const unsigned char* nbr, int P) {
  Load(minutiae, nbr, P);
}

void ScreenRunsAvx2(const StraightInputs& in, const StridedGallery& table, ScreenWork& work) {
  ScreenRuns(in, table, work);
}

template <ScreenScan M>
StraightPassResult ScreenPassAvx2(const ScreenProbe& pr, const StridedGallery& table, Grid41& grid,
                                  ScreenWork& work) {
  return ScreenPass<M>(pr, table, grid, work);
}
#endif

#define R7Q_SCREEN_KERNELS(M)                                                                       \
  template StraightPassResult ScreenPass<M>(const ScreenProbe&, const StridedGallery&, Grid41&,     \
                                            ScreenWork&);                                           \
  template StraightPassResult ScreenPassAvx2<M>(const ScreenProbe&, const StridedGallery&, Grid41&, \
                                                ScreenWork&);
R7Q_SCREEN_KERNELS(ScreenScan::kStrict)
R7Q_SCREEN_KERNELS(ScreenScan::kCounting)
R7Q_SCREEN_KERNELS(ScreenScan::kSingles)
R7Q_SCREEN_KERNELS(ScreenScan::kRelaxed)
#undef R7Q_SCREEN_KERNELS

namespace {

template <ScreenScan M>
StraightPassResult RunScreenPass(const ScreenProbe& pr, const StridedGallery& table, Grid41& grid,
                                 ScreenWork& work, bool avx2) {
  return avx2 ? ScreenPassAvx2<M>(pr, table, grid, work) : ScreenPass<M>(pr, table, grid, work);
}

}  // namespace

int ScreenedTwoPassScore(const StraightInputs& in, const ScreenProbe& pr, StridedGallery& table, Grid41& grid,
                         bool avx2) {
  ScreenWork work;
  const auto runs = [&]() {
    if (avx2)
      ScreenRunsAvx2(in, table, work);
    else
      ScreenRuns(in, table, work);
  };
  runs();
  // After a sample whose first score was above 300 the strict pass also
  // counts the single-agreement pairs (samples of nearby rotations score
  // alike); else they are scanned for only when the score asks for them.
  const bool counted = table.expectRelaxed;
  StraightPassResult r = counted ? RunScreenPass<ScreenScan::kCounting>(pr, table, grid, work, avx2)
                                 : RunScreenPass<ScreenScan::kStrict>(pr, table, grid, work, avx2);
  PeakTerms peak = grid.Peak(r.best);
  int score = StraightScore(peak, in.P, in.G, r.E, r.S);
  table.expectRelaxed = score > 300;
  if (score <= 300) {
    ClearEntered(grid, work.entered);
    return score;
  }
  // The relaxed pass ends every scan where the strict one did (a
  // single-agreement pair is never strong) and adds the single-agreement
  // pairs on the grid before each scan's end.
  if (!counted) RunScreenPass<ScreenScan::kSingles>(pr, table, grid, work, avx2);
  const RelaxedExtras& extras = work.extras;
  const int best = RelaxedBestFromExtras(grid, r, extras, kSingleEqualWeight<PairWeight::kPacked>);
  if (best < 0) {
    // The order of the additions decides the best cell: the relaxed pass
    // itself, over the whole runs.
    grid.Clear();
    runs();
    r = RunScreenPass<ScreenScan::kRelaxed>(pr, table, grid, work, avx2);
    score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
    ClearEntered(grid, work.entered);
    return score;
  }
  if (extras.weighted != 0) peak = grid.Peak(best);
  score = StraightScore(peak, in.P, in.G, r.E + extras.count, r.S);
  ClearEntered(grid, work.entered);
  grid.ClearCells(extras.cell, extras.weighted);
  return score;
}

}  // namespace detail
}  // namespace R7Q_6_6
