// Palm matching over the 40 rotations: a 251 x 251 grid of 4 x 4 cells in
// the matcher's own block, a region of interest on the gallery, candidates
// from the gallery's index tables when it has them, and the mate-pair value
// taken from both sides.
#include "match/palm360.h"

#include <algorithm>
#include <cstring>

#include "format/sample.h"
#include "match/mate_pair.h"
#include "match/palm_grid.h"
#include "match/rot_common.h"
#include "match/rotation_search.h"
#include "match/run_votes.h"

namespace R7Q_6_6 {
namespace detail {

namespace {

constexpr int kSpan = 1003;  // translations 0..1003 lie on the grid

// The cells a rotation entered, for clearing them before the next one: up
// to kPalmCellLogSize are listed (the entry after them takes the cells
// beyond), and a rotation that entered more clears the whole grid.
class CellLog {
 public:
  // The grid needs a full clear first unless its clean word is set; the
  // word is cleared while the cells change.
  explicit CellLog(std::uint32_t* grid)
      : grid_(grid),
        cells_(reinterpret_cast<std::int32_t*>(grid + kPalmCellBytes / 4)),
        count_(grid[kPalmCleanWord] == kPalmGridClean ? 0 : kPalmCellLogSize) {
    grid[kPalmCleanWord] = 0;
  }
  // Leaves every cell zero and says so.
  ~CellLog() {
    Clear();
    grid_[kPalmCleanWord] = kPalmGridClean;
  }
  void Note(int cell) {
    cells_[count_] = cell;
    count_ = std::min(count_ + 1, kPalmCellLogSize);
  }
  // Clears the noted cells, or the whole grid when the list overflowed (and
  // before the first rotation, when the grid holds what it held on entry).
  void Clear() {
    if (count_ == kPalmCellLogSize) {
      std::memset(grid_, 0, kPalmCellBytes);
    } else {
      for (int k = 0; k < count_; ++k) grid_[cells_[k]] = 0;
    }
    count_ = 0;
  }

 private:
  std::uint32_t* grid_;
  std::int32_t* cells_;
  int count_;
};

void Unpack(const std::uint64_t* best, int n, std::int16_t* vote, std::int16_t* mate, std::int16_t* column,
            std::int16_t* row) {
  for (int i = 0; i < n; ++i) {
    vote[i] = static_cast<std::int16_t>(best[i] & 0xFFFF);
    mate[i] = static_cast<std::int16_t>((best[i] >> 16) & 0xFFFF);
    column[i] = static_cast<std::int16_t>((best[i] >> 32) & 0xFFFF);
    row[i] = static_cast<std::int16_t>(best[i] >> 48);
  }
}

// The per-minutia arrays of one palm match, in the matcher's block from
// kPalmScratchOffset on (so that a match needs little stack). The best words
// (PackCorrespondence's layout) are read eight at a time by the mate-pair
// value, so they have room up to the next multiple of 8.
constexpr int kPalmWords = (kPalmLimit + 7) & ~7;
struct PalmScratch {
  std::uint64_t pBest[kPalmWords], gBest[kPalmWords];
  // The neighbour blocks of the side the candidates come from, held twice in
  // a row (so that a scan that wraps is one run) and one more past them.
  std::uint64_t runBlocks[2 * kPalmLimit + kRunSlack];
  std::uint64_t gBlock[kPalmLimit];
  std::int16_t gx[kPalmLimit], gy[kPalmLimit];  // translation origin less the gallery position
  std::int16_t pX[kPalmLimit], pY[kPalmLimit];  // the sample's and the gallery's 10-bit positions
  std::int16_t gX[kPalmLimit], gY[kPalmLimit];
  // The unpacked words, for the mate-pair value of sides above 256 minutiae.
  std::int16_t pVote[kPalmLimit], pMate[kPalmLimit], pColumn[kPalmLimit], pRow[kPalmLimit];
  std::int16_t gVote[kPalmLimit], gMate[kPalmLimit], gColumn[kPalmLimit], gRow[kPalmLimit];
  MateListScratch lists;
  std::uint8_t gAngle[kPalmLimit];
  bool inRegion[kPalmLimit];
};
static_assert(sizeof(PalmScratch) <= kPalmScratchBytes, "the palm arrays fit the matcher's block");
static_assert(kPalmScratchOffset % alignof(PalmScratch) == 0, "the palm arrays are aligned in the block");

// Sides of up to this many minutiae take the mate-pair value of words (the
// dispatch record's kernel); larger ones the general stage.
constexpr int kWordSideLimit = 256;

}  // namespace

int PalmScore(const unsigned char* probe, const unsigned char* gallery, int a,
              const _tagR7QRegionOfInterest* region, std::uint32_t* grid) {
  const SampleView p0(probe, true);
  const bool galleryIndexed = (gallery[0] & 0x02) != 0;
  const SampleView g(gallery, galleryIndexed);
  const int nG = std::min(g.count(), kPalmLimit);
  if (nG < 2) return 0;
  const int nP = std::min(p0.count(), kPalmLimit);
  if (nP < 2) return 0;
  const int n0 = p0.count(), e0 = p0.padding();
  const int stride = ProbeSampleSize(n0, e0);
  const int ox = PackedX10(g.core()) - PackedX10(p0.core()) + 504;
  const int oy = PackedY10(g.core()) - PackedY10(p0.core()) + 504;
  const int m = std::min(nP, nG);

  PalmScratch& w =
      *reinterpret_cast<PalmScratch*>(reinterpret_cast<unsigned char*>(grid) + kPalmScratchOffset);
  // Gallery side: region flags, translation origin, angle and block.
  bool* const inRegion = w.inRegion;
  std::fill(inRegion, inRegion + nG, true);
  const int width = PackedX10(g.imageSize()), height = PackedY10(g.imageSize());
  if (region && region->ucEnabled && width >= 1 && height >= 1) {
    const int left = RegionBound(region->ucLeftPercent, width),
              right = RegionBound(region->ucRightPercent, width);
    const int top = RegionBound(region->ucTopPercent, height),
              bottom = RegionBound(region->ucBottomPercent, height);
    for (int j = 0; j < nG; ++j) {
      const int x = g.x(j), y = g.y(j);
      if (x < left || x > right || y < top || y > bottom) inRegion[j] = false;
    }
  }
  std::int16_t* const gx = w.gx;
  std::int16_t* const gy = w.gy;
  std::uint8_t* const gAngle = w.gAngle;
  std::uint64_t* const gBlock = w.gBlock;
  for (int j = 0; j < nG; ++j) {
    w.gX[j] = static_cast<std::int16_t>(g.x(j));
    w.gY[j] = static_cast<std::int16_t>(g.y(j));
    gx[j] = static_cast<std::int16_t>(ox - g.x(j));
    gy[j] = static_cast<std::int16_t>(oy - g.y(j));
    gAngle[j] = static_cast<std::uint8_t>(g.angleByte(j) & 0x7F);
    gBlock[j] = ReadU64(g.neighbours(j));
  }

  // Per minutia of each side, its best vote (low 16 bits), mate, column and
  // row as the four 16-bit fields of one word.
  std::uint64_t* const pBest = w.pBest;
  std::uint64_t* const gBest = w.gBest;
  const bool pWords = nP <= kWordSideLimit, gWords = nG <= kWordSideLimit;
  CellLog entered(grid);
  // The gallery's blocks for the scans through its own tables.
  if (galleryIndexed) DoubleBlocks(g.neighbours(0), nG, w.runBlocks);

  auto scoreRotation = [&](int r) {
    const unsigned char* sample = probe + static_cast<long>(SampleOfRotation(r)) * stride;
    const SampleParts parts = LocateProbeParts(sample, nP, stride, n0, e0);
    entered.Clear();
    // Cleared up to the next multiple of 8, which the mate-pair value reads.
    std::memset(pBest, 0, sizeof(pBest[0]) * ((nP + 7) & ~7));
    std::memset(gBest, 0, sizeof(gBest[0]) * ((nG + 7) & ~7));
    int peakCell = 0;
    std::uint32_t peakValue = 0;
    // One voting pair of probe minutia i and gallery minutia j; returns false
    // when the scan of the outer minutia ends. The selections are masks: as
    // conditional moves the compiler turns them into branches, which follow
    // the data.
    auto vote = [&](int i, int j, int v, int tx, int ty) {
      if (static_cast<unsigned>(tx) > kSpan || static_cast<unsigned>(ty) > kSpan) return true;
      const int col = tx >> 2, rw = ty >> 2;
      const int cell = rw * kPalmGrid + col;
      entered.Note(cell);
      v += cell == peakCell;
      const std::uint32_t value = grid[cell] + static_cast<std::uint32_t>(v);
      grid[cell] = value;
      const std::uint32_t peakMask = 0u - static_cast<std::uint32_t>(value >= peakValue);
      peakValue ^= (peakValue ^ value) & peakMask;
      peakCell ^= (peakCell ^ cell) & static_cast<int>(peakMask);
      // Votes are at most 68 and positive, so they compare as the words'
      // low fields.
      const std::uint64_t cellWord =
          static_cast<std::uint64_t>(v) | (static_cast<std::uint64_t>(col) << 32) | (static_cast<std::uint64_t>(rw) << 48);
      const std::uint64_t pNow = cellWord | (static_cast<std::uint64_t>(j) << 16), pWas = pBest[i];
      pBest[i] = pWas ^ ((pWas ^ pNow) & (0 - static_cast<std::uint64_t>(v > static_cast<int>(pWas & 0xFFFF))));
      const std::uint64_t gNow = cellWord | (static_cast<std::uint64_t>(i) << 16), gWas = gBest[j];
      gBest[j] = gWas ^ ((gWas ^ gNow) & (0 - static_cast<std::uint64_t>(v > static_cast<int>(gWas & 0xFFFF))));
      return v <= 6;
    };
    if (galleryIndexed) {
      // Outer probe minutia i, candidates from the gallery's own tables.
      for (int i = 0; i < nP; ++i) {
        const unsigned char* rec = parts.records + 4 * i;
        const int bx = PackedX10(rec) + ox, by = PackedY10(rec) + oy;
        ForEachRunVote(
            gallery, rec[3] & 0x7F, nG, w.runBlocks, ReadU64(parts.neighbours + 8 * i),
            [&](int j, int v) { return !inRegion[j] || vote(i, j, v, bx + gx[j] - ox, by + gy[j] - oy); });
      }
    } else {
      DoubleBlocks(parts.neighbours, nP, w.runBlocks);
      for (int j = 0; j < nG; ++j) {
        if (!inRegion[j]) continue;
        const int bx = gx[j], by = gy[j];
        ForEachRunVote(sample, gAngle[j], nP, w.runBlocks, gBlock[j], [&](int i, int v) {
          const unsigned char* rec = parts.records + 4 * i;
          return vote(i, j, v, PackedX10(rec) + bx, PackedY10(rec) + by);
        });
      }
    }
    const PeakBlock peak = AnalysePeak(grid, kPalmGrid, peakCell);
    // The mate-pair value of each side: of the words over decoded positions
    // for sides of up to 256 minutiae, else of the unpacked arrays. A word
    // with a positive vote has its mate set with it, as the former needs.
    if (pWords || gWords) {
      for (int i = 0; i < nP; ++i) {
        w.pX[i] = static_cast<std::int16_t>(PackedX10(parts.records + 4 * i));
        w.pY[i] = static_cast<std::int16_t>(PackedY10(parts.records + 4 * i));
      }
    }
    long long mp1, mp2;
    if (pWords) {
      mp1 = MatePairValueOfWords(w.pX, w.pY, nP, w.gX, w.gY, nG, pBest, peak.column, peak.row);
    } else {
      Unpack(pBest, nP, w.pVote, w.pMate, w.pColumn, w.pRow);
      mp1 = MatePairValue(parts.records, nP, g.minutia(0), nG, w.pMate, w.pVote, w.pColumn, w.pRow,
                          peak.column, peak.row, w.lists);
    }
    if (gWords) {
      mp2 = MatePairValueOfWords(w.gX, w.gY, nG, w.pX, w.pY, nP, gBest, peak.column, peak.row);
    } else {
      Unpack(gBest, nG, w.gVote, w.gMate, w.gColumn, w.gRow);
      mp2 = MatePairValue(g.minutia(0), nG, parts.records, nP, w.gMate, w.gVote, w.gColumn, w.gRow,
                          peak.column, peak.row, w.lists);
    }
    const long long q = 200 * (peak.neighbourMax + 2 * (peak.sum9 + peak.peak)) / m;
    return SaturateToInt(7 * q + 3 * (mp1 + mp2));
  };

  const RotationWindow window =
      SearchWindow(p0.rotOffset(), g.rotOffset(), a, p0.rotUncertainty(), g.rotUncertainty());
  return SearchRotations(window, FineBounds::kClampSilently, scoreRotation).bestScore >> 1;
}

}  // namespace detail
}  // namespace R7Q_6_6

namespace R7Q_6_6 {

namespace detail {
void* (*PalmGridAllocator)() = &AllocatePalmGrid;
}  // namespace detail

float CR7QMatcher::MatchPalm360(const unsigned char* pProbe, const unsigned char* pGallery,
                                short sMaxRotation, _tagR7QRegionOfInterest* pRegion,
                                R7QMatcherData* /*pData*/) {
  if (m_pPalmAccumulator == nullptr) m_pPalmAccumulator = detail::PalmGridAllocator();
  if (m_pPalmAccumulator == nullptr) return -1.0f;
  return static_cast<float>(detail::PalmScore(pProbe, pGallery, sMaxRotation, pRegion,
                                              static_cast<std::uint32_t*>(m_pPalmAccumulator)));
}

}  // namespace R7Q_6_6
