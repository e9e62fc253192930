// The quality score of a set of minutia correspondences: each paired probe
// minutia contributes its weight times a factor from the flag bits of the
// two partners, raised when the pairing is mutual.
#include <cstdint>

#include "format/sample.h"
#include "r7q.h"

namespace R7Q_6_6 {

float CR7QMatcher::CalculateQualityScore(const R7QXProbeHeader* pProbe, const short* pProbeMates,
                                         const short* pProbeWeights, const R7QXGalleryHeader* pGallery,
                                         const short* pGalleryMates, const short* /*pUnused*/) {
  const unsigned char* probe = reinterpret_cast<const unsigned char*>(pProbe);
  const unsigned char* gallery = reinterpret_cast<const unsigned char*>(pGallery);
  const int P = detail::ReadU16(probe + 2);
  const int G = detail::ReadU16(gallery + 2);
  std::uint32_t sum = 0;
  for (int i = 0; i < P; ++i) {
    const int g = pProbeMates[i];
    if (g < 0 || g >= G) continue;
    const bool probeFlag = probe[detail::kProbeBase + 4 * i + 3] & 0x80;
    const bool galleryFlag = gallery[detail::kGalleryBase + 4 * g + 3] & 0x80;
    int f = probeFlag && galleryFlag   ? m_nQualityWeightBothFlagged
            : probeFlag || galleryFlag ? m_nQualityWeightOneFlagged
                                       : m_nQualityWeightNoneFlagged;
    if (pGalleryMates[g] >= 0 && pGalleryMates[g] == i) f *= m_nQualityMutualFactor;
    sum += static_cast<std::uint32_t>(f) * static_cast<std::uint32_t>(static_cast<int>(pProbeWeights[i]));
  }
  const std::int32_t total = static_cast<std::int32_t>(sum);
  return total < 0 ? 0.0f : static_cast<float>(total);
}

}  // namespace R7Q_6_6
