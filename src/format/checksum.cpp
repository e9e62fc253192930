// Sample checksums: 13 times every little-endian 32-bit word from offset 2 up
// to the last two bytes of the sample, summed modulo 2^32, then mod 255.
#include <cstdint>
#include <cstring>

#include "format/sample.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

// Sum of the k words at p, modulo 2^32. Since 13*a + 13*b == 13*(a + b)
// modulo 2^32, the factor is applied once at the end; the words are summed
// two at a time from one 64-bit load each.
std::uint32_t SumWords(const unsigned char* p, int k) {
  std::uint64_t lo = 0, hi = 0;
  int i = 0;
  for (; i + 2 <= k; i += 2) {
    std::uint64_t v;
    std::memcpy(&v, p + 4 * i, 8);  // little-endian host: low half is word i
    lo += v & 0xFFFFFFFFu;
    hi += v >> 32;
  }
  std::uint32_t sum = static_cast<std::uint32_t>(lo) + static_cast<std::uint32_t>(hi);
  if (i < k) sum += ReadU32(p + 4 * i);
  return sum;
}

unsigned char SampleChecksum(const unsigned char* sample, int sampleSize) {
  // The sample is at least 24 bytes (header and trailing block), so k >= 5.
  // Bytes 0 and 1 (version, checksum) and the last two bytes are not covered.
  const int k = (sampleSize - 2) / 4;
  const std::uint32_t s = 13u * SumWords(sample + 2, k);
  return static_cast<unsigned char>(s % 255u);
}

}  // namespace
}  // namespace detail

unsigned char CR7QConverter::CalculateProbeChecksum(const unsigned char* pSample) {
  const detail::SampleView v(pSample, true);
  return detail::SampleChecksum(pSample, detail::ProbeSampleSize(v.count(), v.padding()));
}

unsigned char CR7QConverter::CalculateProbeChecksum(const R7QXProbeHeader* pHeader) {
  return CalculateProbeChecksum(reinterpret_cast<const unsigned char*>(pHeader));
}

unsigned char CR7QConverter::CalculateGalleryChecksum(const unsigned char* pSample) {
  const detail::SampleView v(pSample, false);
  return detail::SampleChecksum(pSample, detail::GallerySampleSize(v.count(), v.padding()));
}

unsigned char CR7QConverter::CalculateGalleryChecksum(const R7QXGalleryHeader* pHeader) {
  return CalculateGalleryChecksum(reinterpret_cast<const unsigned char*>(pHeader));
}

}  // namespace R7Q_6_6
