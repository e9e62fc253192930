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

  // The gallery blocks taking part, and the probe blocks when there are at
  // most 255 of them, prepared once for both passes.
  PreparedBlock galleryBlock[255];
  for (int j = 0; j < nG; ++j) galleryBlock[j] = PrepareBlock(ReadU64(gallery.neighbours(j)));
  // With them, the probe positions with the core offsets added.
  PreparedBlock probeBlock[255];
  std::int16_t probeX[255], probeY[255];
  const bool probePrepared = nP <= 255;
  if (probePrepared) {
    for (int i = 0; i < nP; ++i) {
      probeBlock[i] = PrepareBlock(ReadU64(probe.neighbours(i)));
      probeX[i] = static_cast<std::int16_t>(probe.x(i) + ox);
      probeY[i] = static_cast<std::int16_t>(probe.y(i) + oy);
    }
  }

  // The last cell takes the (zero) additions of candidates that do not vote.
  constexpr int kSpare = kGridSide * kGridSide;
  std::uint16_t grid[kSpare + 1];
  int best = 0;
  for (int tau = 300;;) {
    std::memset(grid, 0, sizeof grid);
    best = 0;
    const int strong = tau == 300 ? 150 : 400;
    for (int j = 0; j < nG; ++j) {
      const int g = gallery.angleByte(j) & 0x7F;
      const PreparedBlock& gb = galleryBlock[j];
      const int xg = gallery.x(j), yg = gallery.y(j);
      ScanCandidates(probeBytes, kIndexTableA1, kIndexTableB1, g, nP, [&](int i) {
        const int d = InterleavedDistance(
            gb, probePrepared ? probeBlock[i] : PrepareBlock(ReadU64(probe.neighbours(i))), lv);
        const int tx = (probePrepared ? probeX[i] : probe.x(i) + ox) - xg;
        const int ty = (probePrepared ? probeY[i] : probe.y(i) + oy) - yg;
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
    if (tau == 300 && grid[best] > 1000) {
      tau = 600;
      continue;
    }
    break;
  }
  return grid[best] * 10 / std::min(nP, nG);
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
