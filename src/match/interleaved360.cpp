// Interleaved 360 matching (flavor 13): a 40-sample probe against a gallery,
// both with interleaved neighbour blocks. The rotation is searched; each
// tried rotation votes for a translation with the margin of the interleaved
// distance below a ceiling and the neighbour vote together, and scores its
// peak with the mate-pair value.
#include "match/interleaved360.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "format/sample.h"
#include "match/candidate_scan.h"
#include "match/mate_pair.h"
#include "match/nbr_compare.h"
#include "match/rotation_search.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

constexpr int kGrid = 31;
constexpr int kCells = kGrid * kGrid;
constexpr int kCellSize = 7;
constexpr int kCoreOffset = 96;
constexpr int kMaxTranslation = 216;  // 31 cells of 7 units
constexpr int kMaxN = kInterleaved360MaxMinutiae;

struct Side {
  int x[kMaxN];
  int y[kMaxN];
  std::uint64_t stored[kMaxN];    // the blocks as stored (neighbour vote)
  PreparedBlock measured[kMaxN];  // the blocks the distance is taken on
};

void LoadSide(Side& s, const unsigned char* records, const unsigned char* nbrs, int n, bool onTheFly) {
  for (int i = 0; i < n; ++i) {
    s.x[i] = PackedX10(records + 4 * i);
    s.y[i] = PackedY10(records + 4 * i);
    s.stored[i] = ReadU64(nbrs + 8 * i);
    s.measured[i] = PrepareBlock(onTheFly ? InterleaveBlock(s.stored[i]) : s.stored[i]);
  }
}

// The state of the rotation scored last.
struct RotationState {
  long long grid[kCells + 1];  // the last cell takes the additions of candidates that do not count
  std::int16_t bestVote[kMaxN];
  std::int16_t mate[kMaxN];
  std::int16_t column[kMaxN];
  std::int16_t row[kMaxN];
  int peakCell;
  long long h;  // grid term 3 * sum of the 3 x 3 block + 2 * peak
};

// The 40 samples of a probe hold the same minutiae turned, so the same
// neighbour blocks recur from sample to sample. The distance and the
// neighbour vote of every gallery block with every distinct probe block are
// computed once, when the probe block is first met, and looked up for every
// later candidate. Both depend on the two blocks only, so the values are the
// same. The rows of the table are nG entries long, so it holds as many
// distinct blocks as kEntries / nG (at most 255); a block met once the table
// is full is worked out at each candidate.
class PairMemo {
 public:
  static constexpr int kEntries = 8192;

  PairMemo(const Side& gallery, int nG, const InterleavedLevels& levels)
      : gallery_(gallery), nG_(nG), maxBlocks_(std::min(255, kEntries / std::max(nG, 1))), levels_(levels) {
    std::memset(slot_, 0, sizeof slot_);
  }

  // Whether every block of nP minutiae per sample could find room, were all
  // the blocks of the samples different; a hint only (Intern checks).
  bool Worthwhile(int nP) const { return nP <= maxBlocks_; }

  // The id of probe block i of the side (interned on first sight); -1 when
  // the table is full.
  int Intern(const Side& probe, int i) {
    const std::uint64_t key = probe.stored[i];
    unsigned h = static_cast<unsigned>((key * 0x9E3779B97F4A7C15ULL) >> 55);  // 9 bits
    for (;; h = (h + 1) & (kSlots - 1)) {
      const int at = slot_[h];
      if (at == 0) break;
      if (keys_[at - 1] == key) return at - 1;
    }
    if (count_ == maxBlocks_) return -1;
    const int id = count_++;
    keys_[id] = key;
    slot_[h] = static_cast<std::uint8_t>(id + 1);
    std::uint32_t* row = values_ + static_cast<std::ptrdiff_t>(id) * nG_;
    for (int j = 0; j < nG_; ++j) {
      const int d = InterleavedDistance(gallery_.measured[j], probe.measured[i], levels_);
      const NbrAgreement agree = CompareNbrWords<kStandardNbrMask>(gallery_.stored[j], key);
      row[j] = static_cast<std::uint32_t>(d) | (static_cast<std::uint32_t>(Vote(agree)) << 16);
    }
    return id;
  }
  // The row of block id, indexed by gallery minutia.
  const std::uint32_t* Row(int id) const { return values_ + static_cast<std::ptrdiff_t>(id) * nG_; }

  // The neighbour vote ((1 + n + 3e) * n >> 2) + 1, or 0 when no byte agrees
  // (n = 0 makes the product 0), without a branch.
  static int Vote(const NbrAgreement& a) { return (((1 + a.n + 3 * a.e) * a.n) >> 2) + (a.n != 0); }

 private:
  static constexpr int kSlots = 512;  // more than twice the 255 ids
  const Side& gallery_;
  int nG_;
  int maxBlocks_;
  InterleavedLevels levels_;
  int count_ = 0;
  std::uint8_t slot_[kSlots];
  std::uint64_t keys_[255];
  std::uint32_t values_[kEntries];  // distance | vote << 16, nG per block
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

  PairMemo memo(G, nG, s.levels);
  const bool memoize = memo.Worthwhile(nP);
  int blockId[kMaxN];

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
    LoadSide(P, records, records + 4 * n + e, nP, s.interleaveOnTheFly);
    for (int i = 0; i < nP; ++i) blockId[i] = memoize ? memo.Intern(P, i) : -1;

    std::memset(st.grid, 0, sizeof st.grid);
    std::memset(st.bestVote, 0, sizeof(std::int16_t) * nP);
    std::memset(st.mate, 0xFF, sizeof(std::int16_t) * nP);
    std::memset(st.column, 0, sizeof(std::int16_t) * nP);
    std::memset(st.row, 0, sizeof(std::int16_t) * nP);
    int peakCell = 0;
    long long peakValue = 0;
    const int ceiling = s.distanceCeiling;
    const long long distanceWeight = s.distanceWeight;
    const long long voteTerm = static_cast<long long>(s.voteWeight) * 100;
    const InterleavedLevels levels = s.levels;
    long long* const grid = st.grid;
    for (int j = 0; j < nG; ++j) {
      const std::uint64_t gStored = G.stored[j];
      const PreparedBlock gMeasured = G.measured[j];
      const int bx = ox - G.x[j], by = oy - G.y[j];
      ScanCandidates(sample, kIndexTableA1, kIndexTableB1, gAngle[j], nP, [&](int i) {
        int d, nv;
        if (blockId[i] >= 0) {
          const std::uint32_t known = memo.Row(blockId[i])[j];
          d = static_cast<int>(known & 0xFFFF);
          nv = static_cast<int>(known >> 16);
        } else {
          d = InterleavedDistance(gMeasured, P.measured[i], levels);
          nv = PairMemo::Vote(CompareNbrWords<kStandardNbrMask>(gStored, P.stored[i]));
        }
        // A candidate without a neighbour vote at or above the ceiling, or
        // off the grid, changes nothing; the updates below are written
        // without branches and leave everything as it was for such a one
        // (its additions go to a spare cell and select the old values).
        const int tx = P.x[i] + bx, ty = P.y[i] + by;
        const bool counts = (nv != 0 || d < ceiling) && static_cast<unsigned>(tx) <= kMaxTranslation &&
                            static_cast<unsigned>(ty) <= kMaxTranslation;
        const int column = tx / kCellSize, row = ty / kCellSize;
        const int cell = counts ? row * kGrid + column : kCells;
        const long long v = (ceiling - d) * distanceWeight + voteTerm * nv + (cell == peakCell ? 1 : 0);
        const long long value = grid[cell] + v;
        grid[cell] = value;
        const bool newPeak = counts && value >= peakValue;
        peakValue = newPeak ? value : peakValue;
        peakCell = newPeak ? cell : peakCell;
        const long long q = v / 100;
        const bool better = counts && q > st.bestVote[i];
        // The arrays are 16-bit: a larger best vote keeps its low 16 bits.
        st.bestVote[i] = better ? static_cast<std::int16_t>(q) : st.bestVote[i];
        st.mate[i] = better ? static_cast<std::int16_t>(j) : st.mate[i];
        st.column[i] = better ? static_cast<std::int16_t>(column) : st.column[i];
        st.row[i] = better ? static_cast<std::int16_t>(row) : st.row[i];
        return true;  // every candidate of the list is visited
      });
    }

    const int pr = peakCell / kGrid, pc = peakCell % kGrid;
    long long sum9 = 0;
    for (int rr = std::max(pr - 1, 0); rr <= std::min(pr + 1, kGrid - 1); ++rr) {
      for (int cc = std::max(pc - 1, 0); cc <= std::min(pc + 1, kGrid - 1); ++cc)
        sum9 += st.grid[rr * kGrid + cc];
    }
    st.peakCell = peakCell;
    st.h = 3 * sum9 + 2 * st.grid[peakCell];
    const long long mp =
        MatePairValue(records, nP, gv.minutia(0), nG, st.mate, st.bestVote, st.column, st.row, pc, pr);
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
