// Interleaved neighbour matching (flavor 12) and the two public operations on
// interleaved blocks.
#include "match/interleaved.h"

#include <algorithm>
#include <cstring>

#include "format/sample.h"
#include "match/candidate_scan.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {

// Scores one probe sample against a gallery by letting minutia pairs vote for a translation, and
// builds or compares single neighbour blocks. InterleavedMatch takes candidates from
// ScanCandidates, turns each block distance below a ceiling into a vote, and divides the fullest
// grid cell by the smaller minutia count. It reads blocks as stored, so they must already be
// interleaved. Levels are packed as complements, byte k at bit 8k: 0xF0 becomes 15.
InterleavedLevels MakeInterleavedLevels(const unsigned char* oneEmptyLevel,
                                        const unsigned char* bothEmptyLevel) {
  InterleavedLevels lv{0, 0};
  for (int k = 0; k < 8; ++k) {
    lv.oneEmpty |= static_cast<std::uint64_t>(0xFF - oneEmptyLevel[k]) << (8 * k);
    lv.bothEmpty |= static_cast<std::uint64_t>(0xFF - bothEmptyLevel[k]) << (8 * k);
  }
  return lv;
}

namespace {

constexpr int kGridSide = 41;
constexpr int kCoreOffset = 84;
constexpr int kMaxTranslation = 162;  // cells of 4 units: 0..40

// The last cell takes the (zero) additions of candidates that do not vote.
constexpr int kSpare = kGridSide * kGridSide;
typedef std::uint16_t InterleavedGrid[kSpare + 1];

// The scan of one gallery minutia that has candidates: its prepared block,
// its position and its run of probe entries (first < nP, length >= 1).
struct GalleryScan {
  PreparedBlock block;
  std::int32_t first, length, x, y;
};

// A prepared probe (at most 255 minutiae): the blocks' values and empty
// masks and the positions with the core offsets added, every minutia twice
// in a row so that a scan first .. first + length - 1 never wraps, and three
// entries of padding after them so that a step of four entries may start at
// a run's last one.
struct DoubledProbe {
  std::uint64_t value[2 * 255 + 3], empty[2 * 255 + 3];
  std::int32_t x[2 * 255 + 3], y[2 * 255 + 3];
};

// What a match's passes read.
struct InterleavedSides {
  SampleView probe;
  int nP, ox, oy;
  const GalleryScan* scans;
  int scanCount;
  const DoubledProbe* doubled;  // null for a probe of more than 255 minutiae
};

// One pass at threshold tau over a cleared grid, as the rule reads: after
// each addition the cell takes the best place when it holds more than the
// best cell. Returns grid[best].
// Rarely run (a wrapped cell), so kept out of line.
__attribute__((noinline)) int ExactInterleavedPass(const InterleavedSides& s, int tau, InterleavedGrid& grid,
                                                   const InterleavedLevels& lv) {
  int best = 0;
  const int strong = tau == 300 ? 150 : 400;
  for (int n = 0; n < s.scanCount; ++n) {
    const GalleryScan& g = s.scans[n];
    for (int k = 0, i = g.first; k < g.length; ++k) {
      const DoubledProbe* p = s.doubled;
      const PreparedBlock pb =
          p ? PreparedBlock{p->value[i], p->empty[i]} : PrepareBlock(ReadU64(s.probe.neighbours(i)));
      const int d = InterleavedDistance(g.block, pb, lv);
      const int tx = (p ? p->x[i] : s.probe.x(i) + s.ox) - g.x;
      const int ty = (p ? p->y[i] : s.probe.y(i) + s.oy) - g.y;
      // A candidate at or beyond tau, or off the grid, changes nothing: it
      // adds 0 to the spare cell, and the best cell stays.
      const int votes = (d < tau) & (static_cast<unsigned>(tx) <= kMaxTranslation) &
                        (static_cast<unsigned>(ty) <= kMaxTranslation);
      const int mask = -votes;
      const int v = (tau - d) & mask;
      const int cell = kSpare ^ ((kSpare ^ ((ty >> 2) * kGridSide + (tx >> 2))) & mask);
      const std::uint16_t value = static_cast<std::uint16_t>(grid[cell] + v);
      grid[cell] = value;
      best ^= (best ^ cell) & -(votes & (value > grid[best]));
      if (v > strong) break;  // a strong vote ends the scan of this gallery minutia
      if (++i == s.nP) i = 0;
    }
  }
  return grid[best];
}

// For each set of lanes holding a strong vote (bit k for lane k): the lanes
// up to and including the first of them, every lane when there is none.
alignas(16) constexpr std::int32_t kTakingLanes[16][4] = {
    {-1, -1, -1, -1}, {-1, 0, 0, 0}, {-1, -1, 0, 0},   {-1, 0, 0, 0}, {-1, -1, -1, 0}, {-1, 0, 0, 0},
    {-1, -1, 0, 0},   {-1, 0, 0, 0}, {-1, -1, -1, -1}, {-1, 0, 0, 0}, {-1, -1, 0, 0},  {-1, 0, 0, 0},
    {-1, -1, -1, 0},  {-1, 0, 0, 0}, {-1, -1, 0, 0},   {-1, 0, 0, 0}};

// Bit k set where lane k of m (0 or -1 in each lane) is -1.
inline unsigned LaneSigns(InterleavedQuad m) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(reinterpret_cast<__m128i>(m))));
#else
  return (m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8);
#endif
}

// The same pass without following the best cell. While no cell goes past
// 65535 the cells only grow, so the best cell always holds the largest
// value reached so far (a cell takes the place exactly when it goes above
// that largest value), and grid[best] is the largest sum any addition made:
// a maximum per candidate, where following the best cell loads grid[best]
// after each store. Returns -1 when some cell went past 65535 (its wrapped
// value may then have lost the best place, and only the exact pass tells).
// The probe must be prepared.
__attribute__((noinline)) int UnwrappedInterleavedPass(const InterleavedSides& s, int tau,
                                                       InterleavedGrid& grid, const InterleavedLevels& lv) {
  const DoubledProbe& p = *s.doubled;
  int largest = 0;
  const int strong = tau == 300 ? 150 : 400;
  const InterleavedQuad lane = {0, 1, 2, 3};
  for (int n = 0; n < s.scanCount; ++n) {
    const GalleryScan& g = s.scans[n];
    // Four candidates per step: their distances, votes and cells side by
    // side, then the four additions without a branch. The lanes past the
    // run's end and those after the step's first strong vote add 0 to the
    // spare cell; one test per step tells whether the scan goes on.
    for (int i = g.first, left = g.length;; i += 4, left -= 4) {
      const InterleavedQuad d = InterleavedDistanceQuad(g.block, p.value + i, p.empty + i, lv);
      InterleavedQuad tx, ty;
      std::memcpy(&tx, p.x + i, sizeof tx);
      std::memcpy(&ty, p.y + i, sizeof ty);
      tx -= g.x;
      ty -= g.y;
      // 0 <= t <= 162 as one unsigned comparison.
      const InterleavedQuad votes = (lane < left) & (d < tau) &
                                    (reinterpret_cast<InterleavedUQuad&>(tx) <= kMaxTranslation) &
                                    (reinterpret_cast<InterleavedUQuad&>(ty) <= kMaxTranslation);
      InterleavedQuad v = (tau - d) & votes;
      const unsigned strongLanes = LaneSigns(v > strong);
      // The lanes up to and including the first strong vote take part.
      InterleavedQuad takes;
      std::memcpy(&takes, kTakingLanes[strongLanes], sizeof takes);
      v &= takes;
      const InterleavedQuad row = ty >> 2;
      const InterleavedQuad at = (row << 5) + (row << 3) + row + (tx >> 2);  // row * 41 + column
      const InterleavedQuad cell = kSpare ^ ((kSpare ^ at) & votes & takes);
      for (int k = 0; k < 4; ++k) {
        const int sum = grid[cell[k]] + v[k];
        grid[cell[k]] = static_cast<std::uint16_t>(sum);
        largest = std::max(largest, sum);
      }
      if (strongLanes != 0 || left <= 4) break;
    }
  }
  // Every sum is worked out before it is cut to 16 bits, so the largest one
  // tells whether any cell went past 65535.
  return largest > 0xFFFF ? -1 : largest;
}

}  // namespace

int InterleavedMatch(const unsigned char* probeBytes, const unsigned char* galleryBytes, int b,
                     const InterleavedLevels& lv) {
  const SampleView probe(probeBytes, true);
  const SampleView gallery(galleryBytes, false);
  const int nP = probe.count();
  if (nP < 2) return 0;
  int nG = gallery.count() & 0xFF;
  if (b < nG) nG = b;
  if (nG < 2) return 0;

  const int ox = PackedX10(gallery.core()) - PackedX10(probe.core()) + kCoreOffset;
  const int oy = PackedY10(gallery.core()) - PackedY10(probe.core()) + kCoreOffset;

  // Both sides prepared once for both passes: the gallery minutiae that have
  // candidates, in order, with their runs; the probe doubled when it has at
  // most 255 minutiae.
  GalleryScan scans[255];
  int scanCount = 0;
  for (int j = 0; j < nG; ++j) {
    const CandidateRun run =
        CandidateRunAt(probeBytes, kIndexTableA1, kIndexTableB1, gallery.angleByte(j) & 0x7F, nP);
    scans[scanCount] = GalleryScan{PrepareBlock(ReadU64(gallery.neighbours(j))), run.first, run.length,
                                   gallery.x(j), gallery.y(j)};
    scanCount += run.first < nP;  // as run.length != 0
  }
  DoubledProbe doubled;
  const bool prepared = nP <= 255;
  if (prepared) {
    for (int i = 0; i < nP; ++i) {
      const PreparedBlock pb = PrepareBlock(ReadU64(probe.neighbours(i)));
      doubled.value[i] = doubled.value[i + nP] = pb.value;
      doubled.empty[i] = doubled.empty[i + nP] = pb.empty;
      doubled.x[i] = doubled.x[i + nP] = probe.x(i) + ox;
      doubled.y[i] = doubled.y[i + nP] = probe.y(i) + oy;
    }
    for (int i = 2 * nP; i < 2 * nP + 3; ++i) {
      doubled.value[i] = doubled.empty[i] = 0;
      doubled.x[i] = doubled.y[i] = 0;
    }
  }
  const InterleavedSides s{probe, nP, ox, oy, scans, scanCount, prepared ? &doubled : nullptr};

  InterleavedGrid grid;
  int bestValue = 0;
  for (int tau = 300;;) {
    std::memset(grid, 0, sizeof grid);
    bestValue = prepared ? UnwrappedInterleavedPass(s, tau, grid, lv) : -1;
    if (bestValue < 0) {
      std::memset(grid, 0, sizeof grid);
      bestValue = ExactInterleavedPass(s, tau, grid, lv);
    }
    if (tau == 300 && bestValue > 1000) {
      tau = 600;
      continue;
    }
    break;
  }
  return bestValue * 10 / std::min(nP, nG);
}

}  // namespace detail

int CR7QMatcher::BuildInterleavedNbrs(const unsigned char* pA, const unsigned char* pB, unsigned char* pOutA,
                                      unsigned char* pOutB, bool bEnable) {
  if (!bEnable) {
    std::memset(pOutA, 0x80, 8);
    std::memset(pOutB, 0x80, 8);
    return 0;
  }
  const std::uint64_t a = detail::InterleaveNbrWord(detail::ReadU64(pA));
  const std::uint64_t b = detail::InterleaveNbrWord(detail::ReadU64(pB));
  std::memcpy(pOutA, &a, 8);
  std::memcpy(pOutB, &b, 8);
  return 0;
}

int CR7QMatcher::MatchInterleavedNbrs(const unsigned char* pA, const unsigned char* pB, int* pDistance,
                                      int* /*pReserved1*/, int* /*pReserved2*/) {
  // With the constructor's levels, a wholly empty block against one without empty bytes gives 8 *
  // 15 = 120, and two empty blocks give 8 * 7 = 56.
  const detail::InterleavedLevels lv =
      detail::MakeInterleavedLevels(m_abNbrOneEmptyLevel, m_abNbrBothEmptyLevel);
  const int d = detail::InterleavedDistance(detail::ReadU64(pA), detail::ReadU64(pB), lv);
  if (pDistance != nullptr) *pDistance = d;
  return d;
}

int CR7QMatcher::InterleavedMatcher(const unsigned char* pProbe, const unsigned char* pGallery,
                                    short /*sMaxRotation*/, short sMaxGalleryMinutiae) {
  return detail::InterleavedMatch(pProbe, pGallery, sMaxGalleryMinutiae,
                                  detail::MakeInterleavedLevels(m_abNbrOneEmptyLevel, m_abNbrBothEmptyLevel));
}

}  // namespace R7Q_6_6
