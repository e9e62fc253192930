// Interleaved neighbour bytes: every code's bits reordered so that numeric
// differences weigh the distance bin first; empty slots become 0x80.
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
  unsigned char block[8];
  for (int b = 0; b <= n; ++b) {
    BuildInterleavedNbrs(area + 8 * b, block, bEnable, bProbe);
    std::memcpy(area + 8 * b, block, 8);
  }
  return 0;
}

}  // namespace R7Q_6_6
