// Template sizes and minutia limits per flavor.
#include "format/flavors.h"
#include "r7q.h"

namespace R7Q_6_6 {

int CR7QConverter::GetMinutiaLimitForFlavor(R7Q_FLAVOR eFlavor) {
  return eFlavor == R7Q_FLAVOR_PALM_360 ? 2550 : 250;
}

int CR7QConverter::GetProbeTemplateSize(R7Q_FLAVOR eFlavor, int nMinutiae) {
  if (!detail::IsMatchingFlavor(eFlavor)) return 0;
  const detail::FlavorInfo& f = detail::Flavor(eFlavor);
  if (nMinutiae <= 0) return f.fixedProbeSize;
  return detail::ProbeSampleCapacity(nMinutiae) * f.probeSamples;
}

int CR7QConverter::GetGalleryTemplateSize(R7Q_FLAVOR eFlavor, int nMinutiae) {
  if (!detail::IsMatchingFlavor(eFlavor)) return 0;
  const bool probeLayout = detail::Flavor(eFlavor).galleryInProbeLayout;
  if (nMinutiae <= 0) return probeLayout ? detail::ProbeSampleCapacity(2550) : detail::GallerySampleCapacity(250);
  return probeLayout ? detail::ProbeSampleCapacity(nMinutiae) : detail::GallerySampleCapacity(nMinutiae);
}

unsigned char CR7QConverter::GetAngleTolerance(const unsigned char* pTemplate, bool /*bProbe*/) {
  const unsigned char stored = pTemplate[4];
  return stored == 95 ? 189 : static_cast<unsigned char>(2 * stored);
}

}  // namespace R7Q_6_6
