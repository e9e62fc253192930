// The run kernels (the straight passes over candidate runs) of the 7-sample
// screening and the whole-sample straight scores: the candidate-by-candidate
// scans the generic ones are tested against, the probe entries, gallery
// tables and runs (baseline and AVX2 forms), and the two-pass scores.
#include "match/run_pass.h"

#include <cstring>
#include <type_traits>

#include "match/kernels/generic.h"
#include "match/kernels/kernel_set.h"
#include "match/probe_samples.h"

#if R7Q_HAVE_AVX2_KERNELS
#include <immintrin.h>

#include "match/candidate_runs_avx2.h"
#endif

namespace R7Q_6_6 {
namespace detail {
namespace {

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

// The low and high halves of a packed position, as signed values.
R7Q_FORCE_INLINE int LowHalf(std::uint32_t xy) { return static_cast<std::int16_t>(xy & 0xFFFF); }
R7Q_FORCE_INLINE int HighHalf(std::uint32_t xy) { return static_cast<std::int16_t>(xy >> 16); }

// Enters a pair of weight w into cell; the best cell as BestCell::Note
// moves it, without branches.
R7Q_FORCE_INLINE void EnterCell(ScanState& st, Grid41& grid, int cell, int w) {
  const int v = grid.Add(cell, w);
  // The best cell moves to a cell above its value, and its value follows
  // its own cell (wrapped or not).
  const bool moves = (cell == st.best.cell) | (v > st.best.value);
  st.best.cell = moves ? cell : st.best.cell;
  st.best.value = moves ? v : st.best.value;
  // Past the log's room the cells are written over earlier ones: the log
  // then counts as overflowed and the whole grid is cleared.
  st.log[st.entered & (PairLog::kCapacity - 1)] = static_cast<std::uint16_t>(cell);
  ++st.entered;
}

// Lists the cell of a single-agreement pair of weight 1 (past the room of
// the extras they count as overflowed, and their cells are not read).
R7Q_FORCE_INLINE void ListWeighted(ScanState& st, int cell) {
  st.extra[st.weighted & (RelaxedExtras::kCapacity - 1)] = static_cast<std::uint16_t>(cell);
  ++st.weighted;
}
static_assert((PairLog::kCapacity & (PairLog::kCapacity - 1)) == 0 &&
                  (RelaxedExtras::kCapacity & (RelaxedExtras::kCapacity - 1)) == 0,
              "the lists wrap at a power of two");

// The candidate whose neighbour blocks agree in (n + 16 e) = ne bytes, two
// or more (one or more for kRelaxed), with the grid coordinates (dx, dy):
// entered when on the grid; true for a strong pair, which ends the scan.
template <PairWeight W>
R7Q_FORCE_INLINE bool EnterPair(ScanState& st, Grid41& grid, int dx, int dy, int ne) {
  if (static_cast<unsigned>(dx) > kStraightGridRange || static_cast<unsigned>(dy) > kStraightGridRange)
    return false;
  const int cell = (dy >> 2) * Grid41::kSide + (dx >> 2);
  const int w = kStraightWeights<W>.w[ne];
  EnterCell(st, grid, cell, w);
  if (w > 3) {
    ++st.S;
    return true;
  }
  return false;
}

// A single-agreement candidate: counted when on the grid, and its cell
// listed when its agreeing byte is equal (ne above 15) and such a pair weighs.
template <PairWeight W>
R7Q_FORCE_INLINE void CountSingle(ScanState& st, int dx, int dy, int ne) {
  if (static_cast<unsigned>(dx) > kStraightGridRange || static_cast<unsigned>(dy) > kStraightGridRange)
    return;
  ++st.singles;
  if (kSinglesWeigh<W> && ne > 15) ListWeighted(st, (dy >> 2) * Grid41::kSide + (dx >> 2));
}

template <RunScan M>
R7Q_FORCE_INLINE ScanState StartScan(RunWork& work) {
  ScanState st;
  st.log = work.entered.cell;
  st.extra = work.extras.cell;
  st.weighted = work.extras.weighted;
  return st;
}

template <RunScan M>
R7Q_FORCE_INLINE StraightPassResult FinishScan(const ScanState& st, RunWork& work) {
  if (M == RunScan::kSingles) {
    work.extras.count += st.singles;
    work.extras.weighted = st.weighted;
  }
  if (M == RunScan::kSingles) return {0, 0, 0};
  work.entered.size = st.entered;
  return {st.best.cell, st.entered, st.S};
}

}  // namespace

void FillRuns(const StraightInputs& in, const StridedGallery& table, RunWork& work) {
  const int P = in.P;
  for (int q = 0; q < table.count; ++q) {
    const CandidateRun run = CandidateRunAt(in.probe, kIndexTableA1, kIndexTableB1, table.a[q], P);
    work.first[q] = static_cast<std::uint16_t>(run.first);
    work.end[q] = static_cast<std::uint16_t>(run.first + run.length);
  }
}

void RunProbe::Load(const StraightInputs& in) {
  const int P = in.P;
  for (int i = 0; i < P; ++i) {
    const unsigned char* m = in.probeMnt + 4 * i;
    const std::uint32_t x = static_cast<std::uint16_t>(PackedX10(m) + in.offX);
    const std::uint32_t y = static_cast<std::uint16_t>(PackedY10(m) + in.offY);
    xy.Set(i, P, x | y << 16);
    word.Set(i, P, LoadNbrWord(in.probeNbr + 8 * i));
    compared.Set(i, P, word[i] & kStandardComparedBits);
  }
  word.ClearSpare(P);
  compared.ClearSpare(P);
  xy.ClearSpare(P);
}

template <RunScan M, PairWeight W>
StraightPassResult RunPass(const RunProbe& pr, const StridedGallery& table, Grid41& grid,
                              RunWork& work) {
  ScanState st = StartScan<M>(work);
  for (int q = 0; q < table.count; ++q) {
    const int hi = work.end[q];
    const std::uint64_t gw = table.word[q];
    const int gx = LowHalf(table.xy[q]), gy = HighHalf(table.xy[q]);
    for (int k = work.first[q]; k < hi; ++k) {
      const std::uint64_t x = pr.word[k] ^ gw;
      const std::uint64_t flags = ZeroByteFlags(x & kStandardComparedBits);
      const int ne = AgreeingPlus16Equal(flags, ZeroByteFlags(x)), n = ne & 15;
      if (n == 0) continue;
      const int dx = LowHalf(pr.xy[k]) - gx, dy = HighHalf(pr.xy[k]) - gy;
      if (n == 1 && M != RunScan::kRelaxed) {
        if (M != RunScan::kStrict) CountSingle<W>(st, dx, dy, ne);
        continue;
      }
      if (M == RunScan::kSingles) continue;
      if (EnterPair<W>(st, grid, dx, dy, ne)) {
        if (M != RunScan::kRelaxed) work.end[q] = static_cast<std::uint16_t>(k + 1);
        break;
      }
    }
  }
  return FinishScan<M>(st, work);
}

#if R7Q_HAVE_AVX2_KERNELS
namespace {

// The positions of eight minutiae as x | y << 16, plus offsets (16-bit lanes).
R7Q_TARGET_AVX2 R7Q_FORCE_INLINE __m256i GridPositions(const unsigned char* minutiae, __m256i offsets) {
  return _mm256_add_epi16(PositionWordsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(minutiae))),
                          offsets);
}

}  // namespace

// The cells of a grid as one array (the grid's only member), then the
// padding up to its alignment, which is cleared with them.
static_assert(sizeof(Grid41) >= Grid41::kCells * sizeof(std::uint16_t) &&
                  sizeof(Grid41) < Grid41::kCells * sizeof(std::uint16_t) + alignof(Grid41),
              "a grid is its cells");

R7Q_TARGET_AVX2 void ClearGridAvx2(Grid41& grid) {
  unsigned char* const p = reinterpret_cast<unsigned char*>(&grid);
  constexpr int kBytes = static_cast<int>(sizeof(Grid41));
  const __m256i zero = _mm256_setzero_si256();
  int k = 0;
  for (; k + 128 <= kBytes; k += 128) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k + 32), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k + 64), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k + 96), zero);
  }
  for (; k + 32 <= kBytes; k += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), zero);
  // The last bytes by one store that ends at the grid's end.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + kBytes - 32), zero);
}

namespace {

// The gallery table (StridedGallery::Load) for strides 1 and 2 eight
// entries at a time.
R7Q_TARGET_AVX2 void LoadStridedGalleryAvx2(StridedGallery& table, const unsigned char* minutiae,
                                            const unsigned char* nbr, int G, int stride) {
  if (stride == 1 && G >= 8) {
    // Every minutia below G: groups of eight while eight are left, the rest
    // one by one.
    const int count = G < StridedGallery::kCapacity ? G : StridedGallery::kCapacity;
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kStandardComparedBits));
    int q = 0;
    for (; q + 8 <= count; q += 8) {
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(minutiae + 4 * q));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(table.xy + q), PositionWordsAvx2(r));
      const __m256i a = _mm256_and_si256(_mm256_srli_epi32(r, 24), _mm256_set1_epi32(0x7F));
      const __m128i a16 = _mm_packus_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(table.a + q), _mm_packus_epi16(a16, a16));
      for (int h = 0; h < 2; ++h) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nbr + 8 * q + 32 * h));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(table.word + q + 4 * h), w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(table.compared + q + 4 * h), _mm256_and_si256(w, mask));
      }
    }
    for (; q < count; ++q) {
      const unsigned char* gm = minutiae + 4 * q;
      table.a[q] = static_cast<std::uint8_t>(gm[3] & 0x7F);
      table.xy[q] = static_cast<std::uint32_t>(PackedX10(gm)) | static_cast<std::uint32_t>(PackedY10(gm)) << 16;
      table.word[q] = LoadNbrWord(nbr + 8 * q);
      table.compared[q] = table.word[q] & kStandardComparedBits;
    }
    table.count = count;
    for (; q % StridedGallery::kPadding != 0; ++q) table.a[q] = 0;
    return;
  }
  if (stride != 2 || G < 16) {
    table.Load(minutiae, nbr, G, stride);
    return;
  }
  // Entries 0, 2, 4, ... below G: groups of eight while sixteen minutiae
  // are left to read, the rest one by one.
  const int count = (G + 1) / 2 < StridedGallery::kCapacity ? (G + 1) / 2 : StridedGallery::kCapacity;
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kStandardComparedBits));
  int q = 0;
  for (; 2 * q + 16 <= G; q += 8) {
    const unsigned char* m = minutiae + 8 * q;
    // Minutiae 2q .. 2q + 15; the even ones to the low halves, then together.
    const __m256i r0 =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)), evens);
    const __m256i r1 =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32)), evens);
    const __m256i r = _mm256_permute2x128_si256(r0, r1, 0x20);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(table.xy + q), PositionWordsAvx2(r));
    // Direction codes: byte 3 of each, low seven bits.
    const __m256i a = _mm256_and_si256(_mm256_srli_epi32(r, 24), _mm256_set1_epi32(0x7F));
    const __m128i a16 = _mm_packus_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(table.a + q), _mm_packus_epi16(a16, a16));
    // Words 2q, 2q + 2, ...: the even qwords of four groups of four.
    const unsigned char* w = nbr + 16 * q;
    for (int h = 0; h < 2; ++h) {
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 64 * h));
      const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 64 * h + 32));
      // w0: 0 1 2 3, w1: 4 5 6 7 -> 0 4 2 6 -> 0 2 4 6.
      const __m256i ev = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(w0, w1), 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(table.word + q + 4 * h), ev);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(table.compared + q + 4 * h), _mm256_and_si256(ev, mask));
    }
  }
  for (; q < count; ++q) {
    const unsigned char* gm = minutiae + 8 * q;
    table.a[q] = static_cast<std::uint8_t>(gm[3] & 0x7F);
    table.xy[q] = static_cast<std::uint32_t>(PackedX10(gm)) | static_cast<std::uint32_t>(PackedY10(gm)) << 16;
    table.word[q] = LoadNbrWord(nbr + 16 * q);
    table.compared[q] = table.word[q] & kStandardComparedBits;
  }
  table.count = count;
  for (; q % StridedGallery::kPadding != 0; ++q) table.a[q] = 0;
}

// Positions decoded eight at a time in 32-bit lanes; neighbour words copied
// and masked eight at a time. The positions are written in whole groups of
// eight: the group that passes P reads into the neighbour words that follow
// the minutiae, and its extra lanes, written over the start of the second
// copy, are written over again by the first group's second copy; the last
// second copy writes into the spare entries, which are cleared last.

R7Q_TARGET_AVX2 R7Q_FORCE_INLINE void LoadProbeAvx2(RunProbe& pr, const StraightInputs& in) {
  std::uint64_t* const word = pr.word;
  std::uint64_t* const compared = pr.compared;
  std::uint32_t* const xy = pr.xy;
  const int P = in.P;
  const unsigned char* const minutiae = in.probeMnt;
  if (P >= 4) {
    // The group that passes P reads at most 28 bytes past the minutiae,
    // inside the 8 P bytes of words that follow them.
    const __m256i offsets =
        _mm256_set1_epi32(static_cast<int>((in.offX & 0xFFFF) | static_cast<unsigned>(in.offY) << 16));
    const __m256i v0 = GridPositions(minutiae, offsets);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(xy), v0);
    for (int i = 8; i < P; i += 8) {
      const __m256i v = GridPositions(minutiae + 4 * i, offsets);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(xy + i), v);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(xy + P + i), v);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(xy + P), v0);
  } else {
    for (int i = 0; i < P; ++i) {
      const unsigned char* m = minutiae + 4 * i;
      const std::uint32_t x = static_cast<std::uint16_t>(PackedX10(m) + in.offX);
      const std::uint32_t y = static_cast<std::uint16_t>(PackedY10(m) + in.offY);
      xy[i] = xy[P + i] = x | y << 16;
    }
  }
  // Read through a local pointer: the vector stores may alias in.
  const unsigned char* const nbr = in.probeNbr;
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kStandardComparedBits));
  int k = 0;
  for (; k + 8 <= P; k += 8) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nbr + 8 * k));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nbr + 8 * k + 32));
    const __m256i c0 = _mm256_and_si256(w0, mask), c1 = _mm256_and_si256(w1, mask);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + k), w0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + k + 4), w1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + P + k), w0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + P + k + 4), w1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(compared + k), c0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(compared + k + 4), c1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(compared + P + k), c0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(compared + P + k + 4), c1);
  }
  if (k + 4 <= P) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nbr + 8 * k));
    const __m256i c0 = _mm256_and_si256(w0, mask);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + k), w0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + P + k), w0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(compared + k), c0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(compared + P + k), c0);
    k += 4;
  }
  for (; k < P; ++k) {
    word[k] = word[P + k] = LoadNbrWord(nbr + 8 * k);
    compared[k] = compared[P + k] = word[k] & kStandardComparedBits;
  }
  const __m256i zero = _mm256_setzero_si256();
  // Written out: as a loop GCC makes it two string stores, which take
  // longer to start than the eight stores take.
  static_assert(RunProbe::kSpare == 16, "the spare entries are cleared in groups");
  std::uint64_t* const wordSpare = word + 2 * P;
  std::uint64_t* const comparedSpare = compared + 2 * P;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(wordSpare), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(wordSpare + 4), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(wordSpare + 8), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(wordSpare + 12), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(comparedSpare), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(comparedSpare + 4), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(comparedSpare + 8), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(comparedSpare + 12), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(xy + 2 * P), zero);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(xy + 2 * P + 8), zero);
}

}  // namespace


// Eight runs at a time: both index entries of each gallery minutia's
// direction read, the run's end chosen by lane masks. The table is
// padded to a multiple of sixteen entries.
namespace {

R7Q_TARGET_AVX2 inline void RunsAvx2(const StraightInputs& in, const StridedGallery& table,
                                     RunWork& work) {
  const __m256i P = _mm256_set1_epi32(in.P);
  for (int q = 0; q < table.count; q += 8) {
    const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table.a + q)));
    __m256i first, end;
    CandidateRunsAvx2(in.probe, a, P, first, end);
    // first0..3 end0..3 | first4..7 end4..7, reordered to first0..7 | end0..7.
    const __m256i runs = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, end), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work.first + q), _mm256_castsi256_si128(runs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work.end + q), _mm256_extracti128_si256(runs, 1));
  }
}

}  // namespace

R7Q_TARGET_AVX2 void PrepareRunsAvx2(const StraightInputs& in, int stride, StridedGallery& table, RunProbe& pr,
                                     RunWork& work) {
  if (table.count < 0) LoadStridedGalleryAvx2(table, in.galleryMnt, in.galleryNbr, in.G, stride);
  LoadProbeAvx2(pr, in);
  RunsAvx2(in, table, work);
}
#else
void ClearGridAvx2(Grid41& grid) { grid.Clear(); }

void PrepareRunsAvx2(const StraightInputs& in, int stride, StridedGallery& table, RunProbe& pr, RunWork& work) {
  if (table.count < 0) table.Load(in.galleryMnt, in.galleryNbr, in.G, stride);
  pr.Load(in);
  FillRuns(in, table, work);
}
#endif

template StraightPassResult RunPass<RunScan::kStrict, PairWeight::kPacked>(const RunProbe&, const StridedGallery&,
                                                                           Grid41&, RunWork&);
template StraightPassResult RunPass<RunScan::kSingles, PairWeight::kPacked>(const RunProbe&,
                                                                            const StridedGallery&, Grid41&,
                                                                            RunWork&);
template StraightPassResult RunPass<RunScan::kRelaxed, PairWeight::kPacked>(const RunProbe&,
                                                                            const StridedGallery&, Grid41&,
                                                                            RunWork&);
template StraightPassResult RunPass<RunScan::kStrict, PairWeight::kPlain>(const RunProbe&, const StridedGallery&,
                                                                          Grid41&, RunWork&);
template StraightPassResult RunPass<RunScan::kSingles, PairWeight::kPlain>(const RunProbe&, const StridedGallery&,
                                                                           Grid41&, RunWork&);
template StraightPassResult RunPass<RunScan::kRelaxed, PairWeight::kPlain>(const RunProbe&, const StridedGallery&,
                                                                           Grid41&, RunWork&);

namespace {

// The two-pass strided score of the sample of in with the kernels of k: the
// gallery table filled first when it is not yet (for stride), the probe
// entries and the runs, the strict scan, and for a first score above 300
// the relaxed pass from the single-agreement pairs (or scanned itself when
// only the order of the additions can tell its best cell).
template <PairWeight W>
int TwoPassRuns(const KernelSet& k, const StraightInputs& in, StridedGallery& table, Grid41& grid, int stride) {
  constexpr bool kPlain = W == PairWeight::kPlain;
  RunProbe pr;
  RunWork work;
  k.prepareRuns(in, stride, table, pr, work);
  StraightPassResult r = k.scanRuns(pr, table, grid, work, RunScan::kStrict, kPlain);
  // The peak is read cell by cell: right after the scan, a vector load of
  // cells just written one by one cannot take them from the pending stores
  // and waits until they reach the cache.
  PeakTerms peak = grid.Peak(r.best);
  int score = StraightScore(peak, in.P, in.G, r.E, r.S);
  if (score <= 300) {
    ClearEntered(grid, work.entered);
    return score;
  }
  // The relaxed pass ends every scan where the strict one did (a
  // single-agreement pair is never strong) and adds the single-agreement
  // pairs on the grid before each scan's end.
  k.scanRuns(pr, table, grid, work, RunScan::kSingles, kPlain);
  const RelaxedExtras& extras = work.extras;
  const int best = RelaxedBestFromExtras(grid, r, extras, kSingleEqualWeight<W>);
  if (best < 0) {
    // The order of the additions decides the best cell: the relaxed pass
    // itself, over the whole runs.
    grid.Clear();
    FillRuns(in, table, work);
    r = k.scanRuns(pr, table, grid, work, RunScan::kRelaxed, kPlain);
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

template <PairWeight W>
int RelaxedRuns(const KernelSet& k, const StraightInputs& in, Grid41& grid) {
  StridedGallery table;
  RunProbe pr;
  RunWork work;
  k.prepareRuns(in, 1, table, pr, work);
  const StraightPassResult r = k.scanRuns(pr, table, grid, work, RunScan::kRelaxed, W == PairWeight::kPlain);
  const int score = StraightScore(grid.Peak(r.best), in.P, in.G, r.E, r.S);
  ClearEntered(grid, work.entered);
  return score;
}

}  // namespace

int StridedSampleOf(const KernelSet& k, const StraightInputs& in, StridedGallery& table, Grid41& grid,
                    int stride) {
  return TwoPassRuns<PairWeight::kPacked>(k, in, table, grid, stride);
}

int StraightSampleOf(const KernelSet& k, const StraightInputs& in, Grid41& grid, bool plainWeight) {
  StridedGallery table;
  return plainWeight ? TwoPassRuns<PairWeight::kPlain>(k, in, table, grid, 1)
                     : TwoPassRuns<PairWeight::kPacked>(k, in, table, grid, 1);
}

int RelaxedSampleOf(const KernelSet& k, const StraightInputs& in, Grid41& grid, bool plainWeight) {
  return plainWeight ? RelaxedRuns<PairWeight::kPlain>(k, in, grid) : RelaxedRuns<PairWeight::kPacked>(k, in, grid);
}

int BestOfSevenScreeningsOf(const KernelSet& k, const unsigned char* probe, int sampleStride,
                            const unsigned char* gallery, short cap, Grid41& grid) {
  float best = -1.0f;
  int chosen = 0;
  StridedGallery table;
  const int G = LowByteGalleryCount(gallery, cap);
  for (int s = 0; s < 7; ++s) {
    const unsigned char* sample = probe + s * sampleStride;
    if (!SampleFitsSlot(sample, sampleStride)) continue;
    const int P = ReadU16(sample + 2);
    int score = 0;
    if (P > kRunPositions)
      score = StridedScreeningScore(sample, gallery, 2, cap, grid, &table);
    else if (P >= 2 && G >= 2)
      score = TwoPassRuns<PairWeight::kPacked>(k, MakeStraightInputs(sample, P, gallery, G, sample + 6, gallery + 6),
                                               table, grid, 2);
    const float v = static_cast<float>(score);
    if (v > best) {
      best = v;
      chosen = s;
    }
  }
  return chosen;
}

}  // namespace detail
}  // namespace R7Q_6_6
