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

namespace R7Q_6_6 {
namespace detail {

namespace {

constexpr int kSpan = 1003;  // translations 0..1003 lie on the grid
constexpr int kRowBytes = kPalmGrid * 4;
constexpr int kGridBytes = 252016;

// Clears grid rows lo..hi-1, widened to whole 16-byte blocks; the bytes
// beyond those rows are zero already, since only touched rows ever change.
void ClearRows(std::uint32_t* grid, int lo, int hi) {
  if (lo >= hi) return;
  const int from = (lo * kRowBytes) & ~15;
  const int to = std::min(kGridBytes, (hi * kRowBytes + 15) & ~15);
  std::memset(reinterpret_cast<unsigned char*>(grid) + from, 0, static_cast<size_t>(to - from));
}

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

  // Gallery side: region flags, translation origin, angle and block.
  bool inRegion[kPalmLimit];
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
  std::int16_t gx[kPalmLimit], gy[kPalmLimit];
  std::uint8_t gAngle[kPalmLimit];
  std::uint64_t gBlock[kPalmLimit];
  for (int j = 0; j < nG; ++j) {
    gx[j] = static_cast<std::int16_t>(ox - g.x(j));
    gy[j] = static_cast<std::int16_t>(oy - g.y(j));
    gAngle[j] = static_cast<std::uint8_t>(g.angleByte(j) & 0x7F);
    gBlock[j] = ReadU64(g.neighbours(j));
  }

  std::int16_t pVote[kPalmLimit], pMate[kPalmLimit], pColumn[kPalmLimit], pRow[kPalmLimit];
  std::int16_t gVote[kPalmLimit], gMate[kPalmLimit], gColumn[kPalmLimit], gRow[kPalmLimit];
  int rowLo = 0, rowHi = kPalmGrid;  // rows touched by the previous rotation; all of them before the first

  auto scoreRotation = [&](int r) {
    const unsigned char* sample = probe + static_cast<long>(SampleOfRotation(r)) * stride;
    const SampleParts parts = LocateProbeParts(sample, nP, stride, n0, e0);
    ClearRows(grid, rowLo, rowHi);
    rowLo = kPalmGrid;
    rowHi = 0;
    std::memset(pVote, 0, sizeof(pVote[0]) * nP);
    std::memset(gVote, 0, sizeof(gVote[0]) * nG);
    for (std::int16_t* a : {pMate, pColumn, pRow}) std::memset(a, 0, sizeof(a[0]) * nP);
    for (std::int16_t* a : {gMate, gColumn, gRow}) std::memset(a, 0, sizeof(a[0]) * nG);
    int peakCell = 0;
    std::uint32_t peakValue = 0;
    // One voting pair of probe minutia i and gallery minutia j; returns false
    // when the scan of the outer minutia ends.
    auto vote = [&](int i, int j, int v, int tx, int ty) {
      if (static_cast<unsigned>(tx) > kSpan || static_cast<unsigned>(ty) > kSpan) return true;
      const int col = tx >> 2, rw = ty >> 2;
      const int cell = rw * kPalmGrid + col;
      rowLo = std::min(rowLo, rw);
      rowHi = std::max(rowHi, rw + 1);
      if (cell == peakCell) ++v;
      grid[cell] += static_cast<std::uint32_t>(v);
      if (grid[cell] >= peakValue) {
        peakValue = grid[cell];
        peakCell = cell;
      }
      if (v > pVote[i]) {
        pVote[i] = static_cast<std::int16_t>(v);
        pMate[i] = static_cast<std::int16_t>(j);
        pColumn[i] = static_cast<std::int16_t>(col);
        pRow[i] = static_cast<std::int16_t>(rw);
      }
      if (v > gVote[j]) {
        gVote[j] = static_cast<std::int16_t>(v);
        gMate[j] = static_cast<std::int16_t>(i);
        gColumn[j] = static_cast<std::int16_t>(col);
        gRow[j] = static_cast<std::int16_t>(rw);
      }
      return v <= 6;
    };
    if (galleryIndexed) {
      // Outer probe minutia i, candidates from the gallery's own tables.
      const unsigned char* gNbrs = g.neighbours(0);
      for (int i = 0; i < nP; ++i) {
        const unsigned char* rec = parts.records + 4 * i;
        const int bx = PackedX10(rec) + ox, by = PackedY10(rec) + oy;
        ForEachVote(
            gallery, rec[3] & 0x7F, nG, gNbrs, LoadBlock(ReadU64(parts.neighbours + 8 * i)),
            [&](int j, int v) { return !inRegion[j] || vote(i, j, v, bx + gx[j] - ox, by + gy[j] - oy); });
      }
    } else {
      for (int j = 0; j < nG; ++j) {
        if (!inRegion[j]) continue;
        const int bx = gx[j], by = gy[j];
        ForEachVote(sample, gAngle[j], nP, parts.neighbours, LoadBlock(gBlock[j]), [&](int i, int v) {
          const unsigned char* rec = parts.records + 4 * i;
          return vote(i, j, v, PackedX10(rec) + bx, PackedY10(rec) + by);
        });
      }
    }
    const PeakBlock peak = AnalysePeak(grid, kPalmGrid, peakCell);
    const long long mp1 = MatePairValue(parts.records, nP, g.minutia(0), nG, pMate, pVote, pColumn, pRow,
                                        peak.column, peak.row);
    const long long mp2 = MatePairValue(g.minutia(0), nG, parts.records, nP, gMate, gVote, gColumn, gRow,
                                        peak.column, peak.row);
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
