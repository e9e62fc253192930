/*
 * Derives the sample's size from its own header bytes, then folds the whole words after offset 2
 * into one byte.
 */
#include "reference/checksum.h"

#include <cstdint>

namespace r7qref {

unsigned char ReferenceChecksum(const unsigned char* sample, bool probeLayout) {
  const unsigned n = sample[2] | (sample[3] << 8);
  const unsigned e = sample[15];
  const unsigned z = probeLayout ? 12 * (n + 122) + e : 12 * (n + 2) + e;
  // Whole words only: a gallery sample with n = 10 and e = 0 has z = 144, so k = 142 / 4 = 35.
  const unsigned k = (z - 2) / 4;
  std::uint32_t s = 0;
  for (unsigned i = 0; i < k; ++i) {
    const unsigned char* w = sample + 2 + 4 * i;
    const std::uint32_t word = static_cast<std::uint32_t>(w[0]) | (static_cast<std::uint32_t>(w[1]) << 8) |
                               (static_cast<std::uint32_t>(w[2]) << 16) |
                               (static_cast<std::uint32_t>(w[3]) << 24);
    s += 13u * word;
  }
  return static_cast<unsigned char>(s % 255u);
}

}  // namespace r7qref
