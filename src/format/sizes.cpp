// Template sizes and minutia limits per flavor.
#include <climits>
#include <cstdint>

#include "format/flavors.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace {

// Capacities in 64 bits, saturated at INT_MAX: a size that does not fit in
// an int is never wrapped into a small (or negative) buffer size.
std::int64_t ProbeCapacity64(int n) { return ((12 * std::int64_t{n} + 1479) & ~std::int64_t{15}) + 16; }
std::int64_t GalleryCapacity64(int n) { return ((12 * std::int64_t{n} + 39) & ~std::int64_t{15}) + 16; }
int Saturate(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

int CR7QConverter::GetMinutiaLimitForFlavor(R7Q_FLAVOR eFlavor) {
  // Values outside the table get the finger limit.
  return detail::IsMatchingFlavor(eFlavor) ? detail::Flavor(eFlavor).minutiaLimit : detail::kFingerMinutiaLimit;
}

int CR7QConverter::GetProbeTemplateSize(R7Q_FLAVOR eFlavor, int nMinutiae) {
  if (!detail::IsMatchingFlavor(eFlavor)) return 0;
  const detail::FlavorInfo& f = detail::Flavor(eFlavor);
  if (nMinutiae <= 0) return f.fixedProbeSize;
  return Saturate(ProbeCapacity64(nMinutiae) * f.probeSamples);
}

int CR7QConverter::GetGalleryTemplateSize(R7Q_FLAVOR eFlavor, int nMinutiae) {
  if (!detail::IsMatchingFlavor(eFlavor)) return 0;
  const detail::FlavorInfo& f = detail::Flavor(eFlavor);
  const bool probeLayout = f.galleryInProbeLayout;
  if (nMinutiae <= 0)
    return probeLayout ? detail::ProbeSampleCapacity(f.minutiaLimit) : detail::GallerySampleCapacity(f.minutiaLimit);
  return Saturate(probeLayout ? ProbeCapacity64(nMinutiae) : GalleryCapacity64(nMinutiae));
}

unsigned char CR7QConverter::GetAngleTolerance(const unsigned char* pTemplate, bool /*bProbe*/) {
  const unsigned char stored = pTemplate[4];
  return stored == 95 ? 189 : static_cast<unsigned char>(2 * stored);
}

}  // namespace R7Q_6_6
