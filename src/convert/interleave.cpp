// Interleaved neighbour bytes: every code's bits reordered so that numeric
// differences weigh the distance bin first; empty slots become 0x80.
#include <cstdint>
#include <cstring>

#include "format/nbr_interleave.h"
#include "format/sample.h"
#include "r7q.h"

namespace R7Q_6_6 {

int CR7QConverter::BuildInterleavedNbrs(const unsigned char* pSource, unsigned char* pDest, bool bEnable,
                                        bool bProbe) {
  const unsigned char empty = bProbe ? 0x80 : 0xFF;
  for (int k = 0; k < 8; ++k)
    pDest[k] = !bEnable ? 0x80 : pSource[k] == empty ? 0x80 : detail::InterleaveNbrByte(pSource[k]);
  return 0;
}

int CR7QConverter::InterleaveNeighborData(unsigned char* pSample, R7Q_FLAVOR /*eFlavor*/, bool bProbe,
                                          bool bEnable) {
  const int n = detail::ReadU16(pSample + 2);
  unsigned char* area = pSample + (bProbe ? detail::kProbeBase : detail::kGalleryBase) + pSample[15] + 4 * n;
  if (!bEnable) {
    std::memset(area, 0x80, static_cast<std::size_t>(8) * static_cast<std::size_t>(n + 1));
    return 0;
  }
  // A block as one word, each byte on its own (so the byte order of the
  // load does not matter): the permuted bytes, and 0x80 where a byte is the
  // side's empty code, as BuildInterleavedNbrs writes them.
  constexpr std::uint64_t kEach = 0x0101010101010101ULL;
  constexpr std::uint64_t kLow7 = kEach * 0x7F;
  const std::uint64_t empty = kEach * (bProbe ? 0x80u : 0xFFu);
  for (int b = 0; b <= n; ++b) {
    std::uint64_t x;
    std::memcpy(&x, area + 8 * b, 8);
    // The permutation keeps bit 7; the word form permutes the other bits.
    const std::uint64_t p = detail::InterleaveNbrWord(x & kLow7) | (x & (kEach * 0x80));
    const std::uint64_t t = x ^ empty;
    // Bit 7 of a byte set exactly when that byte of t is zero.
    const std::uint64_t zero = ~(((t & kLow7) + kLow7) | t | kLow7);
    const std::uint64_t mask = (zero >> 7) * 0xFF;
    const std::uint64_t y = (p & ~mask) | (kEach * 0x80 & mask);
    std::memcpy(area + 8 * b, &y, 8);
  }
  return 0;
}

}  // namespace R7Q_6_6
