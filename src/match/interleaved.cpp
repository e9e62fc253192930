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

}  // namespace

namespace {

// What a match's passes read: both sides' samples and counts, the gallery
// blocks taking part, and the probe blocks and positions (core offsets
// added) when the probe has at most 255 minutiae.
struct InterleavedSides {
  InterleavedSides(const unsigned char* p, const unsigned char* g)
      : probeBytes(p), probe(p, true), gallery(g, false) {}

  const unsigned char* probeBytes;
  SampleView probe, gallery;
  int nP = 0, nG = 0, ox = 0, oy = 0;
  bool probePrepared = false;
  PreparedBlock galleryBlock[255];
  PreparedBlock probeBlock[255];
  std::int16_t probeX[255], probeY[255];

  PreparedBlock ProbeBlock(int i) const {
    return probePrepared ? probeBlock[i] : PrepareBlock(ReadU64(probe.neighbours(i)));
  }
  int ProbeX(int i) const { return probePrepared ? probeX[i] : probe.x(i) + ox; }
  int ProbeY(int i) const { return probePrepared ? probeY[i] : probe.y(i) + oy; }
};

// The last cell takes the (zero) additions of candidates that do not vote.
constexpr int kSpare = kGridSide * kGridSide;
typedef std::uint16_t InterleavedGrid[kSpare + 1];

// A prepared probe's blocks and positions with every minutia twice in a
// row: the scan first .. first + length - 1 never wraps.
// One entry of padding lets a pair of entries start at the run's last one.
struct DoubledProbe {
  std::uint64_t value[2 * 255 + 3], empty[2 * 255 + 3];
  std::int32_t x[2 * 255 + 3], y[2 * 255 + 3];
};

// One pass at threshold tau over a cleared grid, as the rule reads: after
// each addition the cell takes the best place when it holds more than the
// best cell. Returns grid[best].
int ExactInterleavedPass(const InterleavedSides& s, int tau, InterleavedGrid& grid,
                         const InterleavedLevels& lv) {
  int best = 0;
  const int strong = tau == 300 ? 150 : 400;
  for (int j = 0; j < s.nG; ++j) {
    const int g = s.gallery.angleByte(j) & 0x7F;
    const PreparedBlock& gb = s.galleryBlock[j];
    const int xg = s.gallery.x(j), yg = s.gallery.y(j);
    ScanCandidates(s.probeBytes, kIndexTableA1, kIndexTableB1, g, s.nP, [&](int i) {
      const int d = InterleavedDistance(gb, s.ProbeBlock(i), lv);
      const int tx = s.ProbeX(i) - xg;
      const int ty = s.ProbeY(i) - yg;
      // A candidate at or beyond tau, or off the grid, changes nothing: it
      // adds 0 to the spare cell, and the best cell stays. The choices are
      // masks, since branches on them would follow the data.
      const int votes = (d < tau) & (static_cast<unsigned>(tx) <= kMaxTranslation) &
                        (static_cast<unsigned>(ty) <= kMaxTranslation);
      const int mask = -votes;
      const int v = (tau - d) & mask;
      const int cell = kSpare ^ ((kSpare ^ ((ty >> 2) * kGridSide + (tx >> 2))) & mask);
      const std::uint16_t value = static_cast<std::uint16_t>(grid[cell] + v);
      grid[cell] = value;
      best ^= (best ^ cell) & -(votes & (value > grid[best]));
      return v <= strong;  // a strong vote ends the scan of this gallery minutia
    });
  }
  return grid[best];
}

// The same pass without following the best cell. While no cell goes past
// 65535 the cells only grow, so the best cell always holds the largest
// value reached so far (a cell takes the place exactly when it goes above
// that largest value), and grid[best] is the largest sum any addition made.
// That maximum is one instruction per candidate where the best cell's test
// is a load of grid[best] after each store. Returns -1 when some cell went
// past 65535 (then its wrapped value may have lost the best place, and only
// the exact pass tells). The probe must be prepared; its doubled entries
// make every scan one run.
int UnwrappedInterleavedPass(const InterleavedSides& s, const DoubledProbe& p, int tau, InterleavedGrid& grid,
                             const InterleavedLevels& lv) {
  int largest = 0, sums = 0;
  const int strong = tau == 300 ? 150 : 400;
  for (int j = 0; j < s.nG; ++j) {
    const CandidateRun run =
        CandidateRunAt(s.probeBytes, kIndexTableA1, kIndexTableB1, s.gallery.angleByte(j) & 0x7F, s.nP);
    if (run.length == 0) continue;
    const PreparedBlock gb = s.galleryBlock[j];
    const int xg = s.gallery.x(j), yg = s.gallery.y(j);
    // Four candidates per step: their votes and cells side by side, then
    // the four additions without a branch. The lanes past the run's end and
    // those after the step's first strong vote add 0 to the spare cell; one
    // test per step tells whether the scan goes on.
    const InterleavedQuad lane = {0, 1, 2, 3}, laneBit = {1, 2, 4, 8};
    for (int i = run.first, left = run.length;; i += 4, left -= 4) {
      const InterleavedQuad d = InterleavedDistanceQuad(gb, p.value + i, p.empty + i, lv);
      InterleavedQuad tx, ty;
      std::memcpy(&tx, p.x + i, sizeof tx);
      std::memcpy(&ty, p.y + i, sizeof ty);
      tx -= xg;
      ty -= yg;
      const InterleavedQuad votes = (lane < left) & (d < tau) & (tx >= 0) & (tx <= kMaxTranslation) & (ty >= 0) &
                                    (ty <= kMaxTranslation);
      InterleavedQuad v = (tau - d) & votes;
      const InterleavedQuad strongLanes = (v > strong) & laneBit;
      const unsigned strongBits =
          static_cast<unsigned>(strongLanes[0] | strongLanes[1] | strongLanes[2] | strongLanes[3]);
      // The lanes up to and including the first strong vote take part.
      const int taking = static_cast<int>(strongBits ^ (strongBits - 1));
      const InterleavedQuad takes = (taking & laneBit) != 0;
      v &= takes;
      const InterleavedQuad row = ty >> 2;
      const InterleavedQuad at = (row << 5) + (row << 3) + row + (tx >> 2);  // row * 41 + column
      const InterleavedQuad cell = kSpare ^ ((kSpare ^ at) & votes & takes);
      for (int k = 0; k < 4; ++k) {
        const int sum = grid[cell[k]] + v[k];
        grid[cell[k]] = static_cast<std::uint16_t>(sum);
        largest = std::max(largest, sum);
        sums |= sum;
      }
      if (strongBits != 0 || left <= 4) break;
    }
  }
  return sums > 0xFFFF ? -1 : largest;
}

}  // namespace

int InterleavedMatch(const unsigned char* probeBytes, const unsigned char* galleryBytes, int b,
                     const InterleavedLevels& lv) {
  InterleavedSides s(probeBytes, galleryBytes);
  s.nP = s.probe.count();
  if (s.nP < 2) return 0;
  s.nG = s.gallery.count() & 0xFF;
  if (b < s.nG) s.nG = b;
  if (s.nG < 2) return 0;

  s.ox = PackedX10(s.gallery.core()) - PackedX10(s.probe.core()) + kCoreOffset;
  s.oy = PackedY10(s.gallery.core()) - PackedY10(s.probe.core()) + kCoreOffset;

  // The gallery blocks taking part, and the probe blocks when there are at
  // most 255 of them, prepared once for both passes; with them, the probe
  // positions with the core offsets added.
  for (int j = 0; j < s.nG; ++j) s.galleryBlock[j] = PrepareBlock(ReadU64(s.gallery.neighbours(j)));
  s.probePrepared = s.nP <= 255;
  if (s.probePrepared) {
    for (int i = 0; i < s.nP; ++i) {
      s.probeBlock[i] = PrepareBlock(ReadU64(s.probe.neighbours(i)));
      s.probeX[i] = static_cast<std::int16_t>(s.probe.x(i) + s.ox);
      s.probeY[i] = static_cast<std::int16_t>(s.probe.y(i) + s.oy);
    }
  }

  DoubledProbe doubled;
  if (s.probePrepared) {
    for (int i = 0; i < s.nP; ++i) {
      doubled.value[i] = doubled.value[i + s.nP] = s.probeBlock[i].value;
      doubled.empty[i] = doubled.empty[i + s.nP] = s.probeBlock[i].empty;
      doubled.x[i] = doubled.x[i + s.nP] = s.probeX[i];
      doubled.y[i] = doubled.y[i + s.nP] = s.probeY[i];
    }

    for (int pad = 2 * s.nP; pad < 2 * s.nP + 3; ++pad) {
      doubled.value[pad] = doubled.empty[pad] = 0;
      doubled.x[pad] = doubled.y[pad] = 0;
    }
  }

  InterleavedGrid grid;
  int bestValue = 0;
  for (int tau = 300;;) {
    std::memset(grid, 0, sizeof grid);
    bestValue = s.probePrepared ? UnwrappedInterleavedPass(s, doubled, tau, grid, lv) : -1;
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
  return bestValue * 10 / std::min(s.nP, s.nG);
}

}  // namespace detail

int CR7QMatcher::BuildInterleavedNbrs(const unsigned char* pA, const unsigned char* pB, unsigned char* pOutA,
                                      unsigned char* pOutB, bool bEnable) {
  if (!bEnable) {
    std::memset(pOutA, 0x80, 8);
    std::memset(pOutB, 0x80, 8);
    return 0;
  }
  const std::uint64_t a = detail::InterleaveBlock(detail::ReadU64(pA));
  const std::uint64_t b = detail::InterleaveBlock(detail::ReadU64(pB));
  std::memcpy(pOutA, &a, 8);
  std::memcpy(pOutB, &b, 8);
  return 0;
}

int CR7QMatcher::MatchInterleavedNbrs(const unsigned char* pA, const unsigned char* pB, int* pDistance,
                                      int* /*pReserved1*/, int* /*pReserved2*/) {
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
