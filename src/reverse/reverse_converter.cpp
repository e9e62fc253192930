// Reverse conversion: an R7Q template back to a T9W template. Positions,
// directions and the flag bit come from the R7Q minutia records; the
// reference point becomes the centroid, the polar fields are computed around
// it and the neighbour areas are selected afresh.
#include <cstring>

#include "convert/neighbours.h"
#include "format/sample.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

// Record-base offsets shared by every T9W record layout.
constexpr int kRecX = 0, kRecY = 2, kRecRadialDir = 4, kRecRelDir = 5, kRecAux = 6, kRecHalfRadius = 8,
              kRecAttribute = 10;

constexpr unsigned char kAttributeFlagged = 31;  // low six bits 31 >= 30: the flag comes back
constexpr unsigned char kAttributePlain = 138;   // low six bits 10 < 30

void Reverse(const unsigned char* pR7Q, bool bProbe, unsigned char* pT9W, unsigned int* pnSize,
             NbrLayout layout) {
  const NbrLayoutInfo info = LayoutInfo(layout);
  const bool writeAttribute = layout == NbrLayout::k16Nbrs16Bit;

  // 1-2. Zeroed header carrying the count; the loops read it as signed.
  std::memset(pT9W, 0, kT9WHeaderSize);
  const int stored = ReadU16(pR7Q + 2);
  PutT9WShort(pT9W + 18, stored);
  const int n = T9WCount(pT9W);

  // 3. Full-resolution positions; the T9W direction 80 - angle is held in the
  // relative-direction byte until the reference point is known.
  const unsigned char* minutiae = pR7Q + (bProbe ? kProbeBase : kGalleryBase);
  unsigned char* const records = pT9W + kT9WHeaderSize;
  int sumX = 0, sumY = 0;
  for (int k = 0; k < n; ++k) {
    const unsigned char* m = minutiae + 4 * k;
    unsigned char* rec = records + static_cast<std::size_t>(k) * info.recordSize;
    const int x = PackedX12(m), y = PackedY12(m);
    PutT9WShort(rec + kRecX, x);
    PutT9WShort(rec + kRecY, y);
    rec[kRecAux] = 15;
    rec[kRecRelDir] = static_cast<unsigned char>(80 - (m[3] & 0x7F));
    if (writeAttribute) rec[kRecAttribute] = (m[3] & 0x80) ? kAttributeFlagged : kAttributePlain;
    sumX += x;
    sumY += y;
  }

  // 4. Reference point: the centroid, truncated; no angle offset.
  const int coreX = n > 0 ? sumX / n : 0;
  const int coreY = n > 0 ? sumY / n : 0;
  PutT9WShort(pT9W + 0, coreX);
  PutT9WShort(pT9W + 2, coreY);

  // 5. Polar fields around the reference point.
  for (int k = 0; k < n; ++k) {
    unsigned char* rec = records + static_cast<std::size_t>(k) * info.recordSize;
    const int dx = T9WShort(rec + kRecX) - coreX;
    const int dy = T9WShort(rec + kRecY) - coreY;
    const int direction = static_cast<signed char>(rec[kRecRelDir]);
    const int theta = VectorDirection(static_cast<short>(dx), static_cast<short>(dy));
    rec[kRecRelDir] = static_cast<unsigned char>(static_cast<signed char>(WrapDirection(direction - theta)));
    rec[kRecRadialDir] = static_cast<unsigned char>(theta >= 80 ? theta - 80 : theta);
    PutT9WShort(rec + kRecHalfRadius, PointDistance(dx, dy) / 2);
  }

  // 6-7. Neighbours in the layout's sectors; the size value is twenty times
  // the record size per minutia, with the count read as signed.
  SelectNeighbors(pT9W, layout);
  *pnSize = static_cast<unsigned int>(n * 20 * info.recordSize);
}

}  // namespace
}  // namespace detail

CR7QReverseConverter::CR7QReverseConverter() {}

CR7QReverseConverter::~CR7QReverseConverter() {}

CR7QReverseConverter& CR7QReverseConverter::operator=(const CR7QReverseConverter&) { return *this; }

int CR7QReverseConverter::T9W_from_R7Q_8Nbrs_8BitNbrIndices(const unsigned char* pR7Q, R7Q_FLAVOR /*eFlavor*/,
                                                            bool bProbe, unsigned char* pT9W,
                                                            unsigned int* pnSize) {
  detail::Reverse(pR7Q, bProbe, pT9W, pnSize, detail::NbrLayout::k8Nbrs8Bit);
  return 0;
}

int CR7QReverseConverter::T9W_from_R7Q_16Nbrs_16BitNbrIndices(const unsigned char* pR7Q,
                                                              R7Q_FLAVOR /*eFlavor*/, bool bProbe,
                                                              unsigned char* pT9W, unsigned int* pnSize) {
  detail::Reverse(pR7Q, bProbe, pT9W, pnSize, detail::NbrLayout::k16Nbrs16Bit);
  return 0;
}

}  // namespace R7Q_6_6
