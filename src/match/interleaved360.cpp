// Interleaved 360 matching (flavor 13): a 40-sample probe against a gallery,
// both with interleaved neighbour blocks. The rotation is searched; each
// tried rotation votes for a translation with the margin of the interleaved
// distance below a ceiling and the neighbour vote together, and scores its
// peak with the mate-pair value.
#include "match/interleaved360.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "format/sample.h"
#include "match/candidate_scan.h"
#include "match/mate_pair.h"
#include "match/nbr_compare.h"
#include "match/rotation_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace R7Q_6_6 {
namespace detail {
namespace {

constexpr int kGrid = 31;
constexpr int kCells = kGrid * kGrid;
constexpr int kCellSize = 7;
constexpr int kCoreOffset = 96;
constexpr int kMaxTranslation = 216;  // 31 cells of 7 units
constexpr int kMaxN = kInterleaved360MaxMinutiae;

// t / 7 for t in 0..kMaxTranslation by one multiplication (293 / 2048 lies
// within 1 / 2050 of 1 / 7, close enough below t = 683); other t give some
// number (the callers use it only for translations on the grid).
constexpr unsigned CellOf(unsigned t) { return (t * 293u) >> 11; }
constexpr bool CellOfIsExact() {
  for (unsigned t = 0; t <= kMaxTranslation; ++t)
    if (CellOf(t) != t / kCellSize) return false;
  return true;
}
static_assert(CellOfIsExact(), "the multiplication divides every translation of the grid by 7");

struct Side {
  std::int16_t x[kMaxN];
  std::int16_t y[kMaxN];
  std::uint64_t stored[kMaxN];    // the blocks as stored (neighbour vote)
  PreparedBlock measured[kMaxN];  // the blocks the distance is taken on
};

// The block the distance is taken on, from the block as stored.
inline PreparedBlock MeasuredBlock(std::uint64_t stored, bool onTheFly) {
  return PrepareBlock(onTheFly ? InterleaveNbrWord(stored) : stored);
}

// Positions and stored blocks of n minutiae, and the measured blocks when
// `measured` (the candidates that look their values up need none).
void LoadSide(Side& s, const unsigned char* records, const unsigned char* nbrs, int n, bool onTheFly,
              bool measured = true) {
  for (int i = 0; i < n; ++i) {
    s.x[i] = static_cast<std::int16_t>(PackedX10(records + 4 * i));
    s.y[i] = static_cast<std::int16_t>(PackedY10(records + 4 * i));
    s.stored[i] = ReadU64(nbrs + 8 * i);
    if (measured) s.measured[i] = MeasuredBlock(s.stored[i], onTheFly);
  }
}

// The state of the rotation scored last.
struct RotationState {
  long long grid[kCells + 1];  // the last cell takes the additions of candidates that do not count
  // Per probe minutia, its best vote (low 16 bits), mate, column and row as
  // the four 16-bit fields of one word (PackCorrespondence's layout), which
  // the mate-pair value reads eight at a time (room for 256).
  std::uint64_t best[kMaxN + 1];
  int peakCell;
  long long h;  // grid term 3 * sum of the 3 x 3 block + 2 * peak
};

// The 40 samples of a probe hold the same minutiae turned, so the same
// neighbour blocks recur from sample to sample. What a candidate adds
// depends on the two blocks only: its value before the peak point,
// (ceiling - d) * distance weight + 100 * vote weight * neighbour vote, and
// whether it counts at all (a neighbour vote, or d below the ceiling). For
// every distinct probe block these are worked out with every gallery block
// when the block is first met, as one entry 2 * value + counts, and looked
// up for every later candidate. Rows are nG entries long, so the table holds
// kEntries / nG distinct blocks (at most 255); a block met once it is full
// has its entries worked out at each candidate. The entries are 32-bit, so
// the table serves only settings whose values stay within kEntryBound.
class PairMemo {
 public:
  static constexpr int kEntries = 16384;
  static constexpr long long kEntryBound = 1LL << 29;

  PairMemo(const Side& gallery, int nG, const Interleaved360Settings& s)
      : gallery_(gallery),
        nG_(nG),
        maxBlocks_(std::min(255, kEntries / std::max(nG, 1))),
        s_(s),
        voteTerm_(static_cast<long long>(s.voteWeight) * 100) {
    std::memset(slot_, 0, sizeof slot_);
  }

  // Whether the entries of these settings fit 32 bits (with the largest
  // distance, 2040, and the largest neighbour vote, 67) and every block of
  // nP minutiae per sample could find room, were all the blocks of the
  // samples different (a hint only: Intern checks).
  bool Serves(int nP) const {
    constexpr long long kLimit = 1LL << 20;
    if (std::abs(static_cast<long long>(s_.distanceCeiling)) > kLimit ||
        std::abs(static_cast<long long>(s_.distanceWeight)) > kLimit ||
        std::abs(static_cast<long long>(s_.voteWeight)) > kLimit)
      return false;
    const long long bound = (std::abs(static_cast<long long>(s_.distanceCeiling)) + 2040) *
                                std::abs(static_cast<long long>(s_.distanceWeight)) +
                            std::abs(voteTerm_) * 67;
    return bound < kEntryBound && nP <= maxBlocks_;
  }

  // The entry of gallery minutia j with a probe block.
  std::int32_t Entry(int j, std::uint64_t stored, const PreparedBlock& measured) const {
    const int d = InterleavedDistance(gallery_.measured[j], measured, s_.levels);
    const int nv = Vote(CompareNbrWords<kStandardNbrMask>(gallery_.stored[j], stored));
    const long long value = static_cast<long long>(s_.distanceCeiling - d) * s_.distanceWeight + voteTerm_ * nv;
    return static_cast<std::int32_t>(value * 2 + ((nv != 0 || d < s_.distanceCeiling) ? 1 : 0));
  }

  // The row of probe block `stored` (interned on first sight); null when
  // the table is full.
  const std::int32_t* Intern(std::uint64_t stored) {
    unsigned h = static_cast<unsigned>((stored * 0x9E3779B97F4A7C15ULL) >> 55);  // 9 bits
    for (;; h = (h + 1) & (kSlots - 1)) {
      const int at = slot_[h];
      if (at == 0) break;
      if (keys_[at - 1] == stored) return values_ + static_cast<std::ptrdiff_t>(at - 1) * nG_;
    }
    if (count_ == maxBlocks_) return nullptr;
    const int id = count_++;
    keys_[id] = stored;
    slot_[h] = static_cast<std::uint8_t>(id + 1);
    std::int32_t* row = values_ + static_cast<std::ptrdiff_t>(id) * nG_;
    FillRow(row, stored, MeasuredBlock(stored, s_.interleaveOnTheFly));
    return row;
  }

  // The entries of one probe block with every gallery block: two at a time
  // in the 64-bit lanes of SSE2 registers, the last one alone. A lane does
  // Entry's arithmetic: the distance as the byte sums of |A - B| and of the
  // fixed terms, the agreeing and equal bytes as byte sums of compare masks,
  // and the value in 32 bits (the low half of an unsigned product is that of
  // the signed one, and the bound keeps the value inside 32 bits).
  void FillRow(std::int32_t* row, std::uint64_t stored, const PreparedBlock& measured) const {
    int j = 0;
#if defined(__SSE2__)
    const auto lanes = [](std::uint64_t v) { return _mm_set1_epi64x(static_cast<long long>(v)); };
    const __m128i pv = lanes(measured.value), pe = lanes(measured.empty), ps = lanes(stored);
    const __m128i one = lanes(s_.levels.oneEmpty), both = lanes(s_.levels.bothEmpty);
    const __m128i compared = _mm_set1_epi8(static_cast<char>(kStandardNbrMask));
    const __m128i zero = _mm_setzero_si128(), ones8 = _mm_set1_epi8(1), ones16 = _mm_set1_epi16(1);
    const __m128i ceiling = _mm_set1_epi32(s_.distanceCeiling), weight = _mm_set1_epi32(s_.distanceWeight);
    const __m128i voteTerm = _mm_set1_epi32(static_cast<int>(voteTerm_));
    for (; j + 2 <= nG_; j += 2) {
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&gallery_.measured[j]));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&gallery_.measured[j + 1]));
      const __m128i gv = _mm_unpacklo_epi64(b0, b1), ge = _mm_unpackhi_epi64(b0, b1);
      const __m128i fixed =
          _mm_or_si128(_mm_and_si128(one, _mm_xor_si128(ge, pe)), _mm_and_si128(both, _mm_and_si128(ge, pe)));
      const __m128i d = _mm_add_epi64(_mm_sad_epu8(_mm_andnot_si128(pe, gv), _mm_andnot_si128(ge, pv)),
                                      _mm_sad_epu8(fixed, zero));
      const __m128i x =
          _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&gallery_.stored[j])), ps);
      const __m128i n = _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(x, compared), zero), ones8), zero);
      const __m128i e = _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(x, zero), ones8), zero);
      // Vote: ((1 + n + 3e) * n >> 2) + (n != 0), in 16-bit lanes (at most
      // 33 * 8); the lanes above each count stay 0.
      const __m128i t = _mm_add_epi16(_mm_add_epi16(ones16, n), _mm_add_epi16(e, _mm_add_epi16(e, e)));
      const __m128i nv = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(t, n), 2),
                                       _mm_andnot_si128(_mm_cmpeq_epi16(n, zero), ones16));
      const __m128i value = _mm_add_epi32(_mm_mul_epu32(_mm_sub_epi32(ceiling, d), weight),
                                          _mm_mul_epu32(nv, voteTerm));
      const __m128i live = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi32(nv, zero), ones8),
                                        _mm_and_si128(_mm_cmplt_epi32(d, ceiling), ones8));
      const __m128i entry = _mm_add_epi32(_mm_add_epi32(value, value), _mm_and_si128(live, _mm_set1_epi32(1)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + j), _mm_shuffle_epi32(entry, _MM_SHUFFLE(3, 1, 2, 0)));
    }
#endif
    for (; j < nG_; ++j) row[j] = Entry(j, stored, measured);
  }

  // The neighbour vote ((1 + n + 3e) * n >> 2) + 1, or 0 when no byte agrees
  // (n = 0 makes the product 0), without a branch.
  static int Vote(const NbrAgreement& a) { return (((1 + a.n + 3 * a.e) * a.n) >> 2) + (a.n != 0); }

 private:
  static constexpr int kSlots = 512;  // more than twice the 255 ids
  const Side& gallery_;
  int nG_;
  int maxBlocks_;
  const Interleaved360Settings& s_;
  long long voteTerm_;
  int count_ = 0;
  std::uint8_t slot_[kSlots];
  std::uint64_t keys_[255];
  std::int32_t values_[kEntries];
};

}  // namespace

int Interleaved360Score(const unsigned char* probe, const unsigned char* gallery, int a, int b,
                        const Interleaved360Settings& s, R7QMatcherData* data) {
  const int n0 = ReadU16(probe + 2);
  const int e0 = probe[15];
  const int nP = std::min(n0, kMaxN);
  const int cG = ReadU16(gallery + 2);
  const int nG = std::min(std::min(cG, kMaxN), b);
  if (nP < 2 || nG < 2) return 0;
  const int stride = ProbeSampleSize(n0, e0);

  const SampleView gv(gallery, false);
  Side G;
  LoadSide(G, gv.minutia(0), gv.neighbours(0), nG, s.interleaveOnTheFly);
  int gAngle[kMaxN];
  for (int j = 0; j < nG; ++j) gAngle[j] = gv.angleByte(j) & 0x7F;

  const int gcx = PackedX10(gv.core()), gcy = PackedY10(gv.core());
  const int pcx = PackedX10(probe + 9), pcy = PackedY10(probe + 9);
  const int ox = gcx - pcx + kCoreOffset;
  const int oy = gcy - pcy + kCoreOffset;
  const int m = std::min(nP, nG);

  PairMemo memo(G, nG, s);
  const bool memoize = memo.Serves(nP);
  const std::int32_t* rowOf[kMaxN];

  Side P;
  RotationState st;
  auto scoreRotation = [&](int r) -> int {
    const unsigned char* sample = probe + static_cast<std::ptrdiff_t>(SampleOfRotation(r)) * stride;
    // The sample's own count and padding place its blocks, unless they would
    // put the blocks of nP minutiae outside its slot (a damaged header):
    // then those of sample 0 do, so every read stays inside the slot.
    int n = ReadU16(sample + 2), e = sample[15];
    if (kProbeBase + 4 * n + e + 8 * nP > stride) {
      n = n0;
      e = e0;
    }
    const unsigned char* records = sample + kProbeBase;
    LoadSide(P, records, records + 4 * n + e, nP, s.interleaveOnTheFly, !memoize);
    if (memoize) {
      for (int i = 0; i < nP; ++i) {
        rowOf[i] = memo.Intern(P.stored[i]);
        if (rowOf[i] == nullptr) P.measured[i] = MeasuredBlock(P.stored[i], s.interleaveOnTheFly);
      }
    }

    std::memset(st.grid, 0, sizeof st.grid);
    // Vote 0, mate -1; the words up to the next multiple of 8 are read too.
    for (int i = 0; i < ((nP + 7) & ~7); ++i) st.best[i] = std::uint64_t{0xFFFF} << 16;
    int peakCell = 0;
    long long peakValue = 0;
    long long* const grid = st.grid;
    // Enters candidate i of gallery minutia j at translation (tx, ty) with
    // its value before the peak point (32 or 64 bits) when it counts at all
    // (live). A candidate that is not live, or off the grid, changes
    // nothing; the updates are written without branches and leave
    // everything as it was for such a one (its additions go to a spare cell
    // and select the old values).
    auto enter = [&](int i, int j, auto base, bool live, int tx, int ty) {
      const bool counts =
          live && static_cast<unsigned>(tx) <= kMaxTranslation && static_cast<unsigned>(ty) <= kMaxTranslation;
      const unsigned column = CellOf(static_cast<unsigned>(tx)), row = CellOf(static_cast<unsigned>(ty));
      const int cell = counts ? static_cast<int>(row * kGrid + column) : kCells;
      const auto v = base + (cell == peakCell ? 1 : 0);
      const long long value = grid[cell] + v;
      grid[cell] = value;
      // The selections are masks: as conditional moves the compiler turns
      // them into branches, which follow the data.
      const bool newPeak = counts && value >= peakValue;
      const std::uint64_t peakMask = 0 - static_cast<std::uint64_t>(newPeak);
      peakValue = static_cast<long long>(static_cast<std::uint64_t>(peakValue) ^
                                         ((static_cast<std::uint64_t>(peakValue) ^ static_cast<std::uint64_t>(value)) &
                                          peakMask));
      peakCell ^= (peakCell ^ cell) & static_cast<int>(peakMask);
      const auto q = v / 100;
      const std::uint64_t was = st.best[i];
      const bool better = counts && q > static_cast<std::int16_t>(was & 0xFFFF);
      // The arrays are 16-bit: a larger best vote keeps its low 16 bits.
      const std::uint64_t now = static_cast<std::uint16_t>(q) | (static_cast<std::uint64_t>(j) << 16) |
                                (static_cast<std::uint64_t>(column) << 32) | (static_cast<std::uint64_t>(row) << 48);
      st.best[i] = was ^ ((was ^ now) & (0 - static_cast<std::uint64_t>(better)));
    };
    if (memoize) {
      for (int j = 0; j < nG; ++j) {
        const int bx = ox - G.x[j], by = oy - G.y[j];
        ScanCandidates(sample, kIndexTableA1, kIndexTableB1, gAngle[j], nP, [&](int i) {
          const std::int32_t* known = rowOf[i];
          const std::int32_t entry = known != nullptr ? known[j] : memo.Entry(j, P.stored[i], P.measured[i]);
          enter(i, j, entry >> 1, (entry & 1) != 0, P.x[i] + bx, P.y[i] + by);
          return true;  // every candidate of the list is visited
        });
      }
    } else {
      const int ceiling = s.distanceCeiling;
      const long long distanceWeight = s.distanceWeight;
      const long long voteTerm = static_cast<long long>(s.voteWeight) * 100;
      for (int j = 0; j < nG; ++j) {
        const std::uint64_t gStored = G.stored[j];
        const PreparedBlock gMeasured = G.measured[j];
        const int bx = ox - G.x[j], by = oy - G.y[j];
        ScanCandidates(sample, kIndexTableA1, kIndexTableB1, gAngle[j], nP, [&](int i) {
          const int d = InterleavedDistance(gMeasured, P.measured[i], s.levels);
          const int nv = PairMemo::Vote(CompareNbrWords<kStandardNbrMask>(gStored, P.stored[i]));
          enter(i, j, (ceiling - d) * distanceWeight + voteTerm * nv, nv != 0 || d < ceiling, P.x[i] + bx,
                P.y[i] + by);
          return true;
        });
      }
    }
    const int pr = peakCell / kGrid, pc = peakCell % kGrid;
    long long sum9 = 0;
    for (int rr = std::max(pr - 1, 0); rr <= std::min(pr + 1, kGrid - 1); ++rr) {
      for (int cc = std::max(pc - 1, 0); cc <= std::min(pc + 1, kGrid - 1); ++cc)
        sum9 += st.grid[rr * kGrid + cc];
    }
    st.peakCell = peakCell;
    st.h = 3 * sum9 + 2 * st.grid[peakCell];
    // A word with a positive vote has its mate (a gallery minutia) set with
    // it, as the mate-pair value of words requires.
    const long long mp = MatePairValueOfWords(P.x, P.y, nP, G.x, G.y, nG, st.best, pc, pr);
    // Votes can be negative, so the grid term and the sum can be too: a sum
    // of 0 or less scores 0 (read as unsigned it would be a huge score).
    const long long total = mp * s.matePairWeight + static_cast<long long>(s.gridWeight) * st.h;
    return total <= 0 ? 0 : SaturateToInt(total / 100);
  };

  auto writeRecord = [&](int r, int /*score*/) {
    if (data == nullptr) return;
    const int pr = st.peakCell / kGrid, pc = st.peakCell % kGrid;
    data->nOffsetX = 4 * (kCellSize * pc - gcx + pcx - kCoreOffset);
    data->nOffsetY = 4 * (kCellSize * pr - gcy + pcy - kCoreOffset);
    data->nRotationDegrees = RotationIndexDegrees(r);
    data->nSampleIndex = SampleOfRotation(r);
    for (unsigned short& mi : data->ausMateIndex) mi = 0xFFFF;
    data->nPeakScore = SaturateToInt(st.h);
    data->nMinutiaBasis = m;
    for (int c = 0; c < kCells; ++c) data->anVoteGrid[c] = SaturateToInt(st.grid[c]);
    data->nGridWidth = kGrid;
    data->nGridHeight = kGrid;
    std::memset(data->anNbrGridA, 0, sizeof data->anNbrGridA);
    std::memset(data->anNbrGridB, 0, sizeof data->anNbrGridB);
    data->nPeakCell = st.peakCell;
  };

  const RotationWindow window = SearchWindow(static_cast<signed char>(probe[5]),
                                             static_cast<signed char>(gallery[5]), a, probe[4], gallery[4]);
  const RotationSearchResult result =
      SearchRotations(window, FineBounds::kClampSilently, scoreRotation, writeRecord);
  return result.bestScore / 2;
}

}  // namespace detail

int CR7QMatcher::Interleaved360Matcher(const unsigned char* pProbe, const unsigned char* pGallery,
                                       short sMaxRotation, short sMaxGalleryMinutiae, R7QMatcherData* pData) {
  const detail::Interleaved360Settings settings = {
      m_nNbrDistanceCeiling,
      m_nNbrDistanceWeight,
      m_nNbrVoteWeight,
      m_nGridWeight,
      m_nMatePairWeight,
      m_bInterleaveOnTheFly,
      detail::MakeInterleavedLevels(m_abNbrOneEmptyLevel, m_abNbrBothEmptyLevel)};
  return detail::Interleaved360Score(pProbe, pGallery, sMaxRotation, sMaxGalleryMinutiae, settings, pData);
}

}  // namespace R7Q_6_6
