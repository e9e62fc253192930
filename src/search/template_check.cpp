// template_check.cpp - see template_check.h.
//
// Until the integrator layer's check_template is in this tree, a private
// check of the structure stands in for it: flavor nibble, kind bits, minutia
// count within the flavor's limit, padding byte, every sample header equal
// to the first, the size exactly what the header declares, and the sample
// checksums where the flavor's can be verified. It is replaced by a call of
// check_template when the layer lands.
#include "search/template_check.h"

#include <string>

#include "format/flavors.h"
#include "r7q.h"

namespace r7q {
namespace detail {
namespace {

Error Fail(int status, std::string reason) { return Error{status, std::move(reason)}; }

}  // namespace

Error CheckSearchTemplate(const void* data, std::size_t size, Flavor flavor, Kind kind, bool verify_checksum) {
  const unsigned char* t = static_cast<const unsigned char*>(data);
  const int f = static_cast<int>(flavor);
  if (size < 16) return Fail(kMalformed, std::to_string(size) + " bytes, too short for a template");
  const int stored = t[0] >> 4;
  if (stored != f)
    return Fail(kWrongFlavor, "template of flavor " + std::to_string(stored) + ", not " + std::to_string(f));
  const bool palm = flavor == Flavor::palm_360;
  const bool probe = kind == Kind::probe;
  const bool probeLayout = probe || palm;
  const unsigned bits = (probeLayout ? 0x08u : 0u) | (palm ? 0x02u : 0u);
  if ((t[0] & 0x0Fu) != bits)
    return Fail(kWrongKind, std::string("not a ") + (probe ? "probe" : "gallery") + " template (kind bits " +
                                std::to_string(t[0] & 0x0F) + ", expected " + std::to_string(bits) + ")");
  const std::size_t n = static_cast<std::size_t>(t[2]) | static_cast<std::size_t>(t[3]) << 8;
  const std::size_t limit = palm ? 2550 : 250;
  if (n > limit)
    return Fail(kMalformed, std::to_string(n) + " minutiae, more than the limit " + std::to_string(limit));
  const std::size_t e = (16 - (4 * n) % 16) % 16;
  const std::size_t sample = 12 * (n + (probeLayout ? 122 : 2)) + e;
  const std::size_t samples = probe ? static_cast<std::size_t>(R7Q_6_6::detail::Flavor(f).probeSamples) : 1;
  if (size != sample * samples)
    return Fail(kMalformed, std::to_string(size) + " bytes, but " + std::to_string(n) + " minutiae make " +
                                std::to_string(sample * samples));
  const bool verifiable = flavor != Flavor::interleaved && flavor != Flavor::interleaved_360;
  for (std::size_t s = 0; s < samples; ++s) {
    const unsigned char* h = t + sample * s;
    if (h[0] != t[0] || h[2] != t[2] || h[3] != t[3] || h[15] != e)
      return Fail(kMalformed, "sample " + std::to_string(s) + " header disagrees with sample 0");
    if (verify_checksum && verifiable) {
      const unsigned char sum = probeLayout ? R7Q_6_6::CR7QConverter::CalculateProbeChecksum(h)
                                            : R7Q_6_6::CR7QConverter::CalculateGalleryChecksum(h);
      if (sum != h[1])
        return Fail(kChecksumMismatch, "sample " + std::to_string(s) + " checksum " + std::to_string(h[1]) +
                                           ", computed " + std::to_string(sum));
    }
  }
  return Error{};
}

}  // namespace detail
}  // namespace r7q
