// Sample building: working minutiae from the trimmed copy (quarter scale,
// neighbour codes, directions, rotation, direction sort) and the bytes of one
// R7Q sample.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "convert/index.h"
#include "convert/neighbours.h"
#include "format/sample.h"
#include "r7q.h"

namespace R7Q_6_6 {

namespace {

// Fixed neighbour codes of empty and far slots.
constexpr unsigned char kStdEmptyProbe = 0x80, kStdEmptyGallery = 0xFF;
constexpr unsigned char kStdFarProbe = 0xAF, kStdFarGallery = 0x8F;
constexpr unsigned char kScrEmptyProbe = 0xC0, kScrEmptyGallery = 0xE0;
constexpr unsigned char kScrFarProbe = 0xD0, kScrFarGallery = 0xD2;

unsigned char StandardCode(const unsigned char* e, bool probe) {
  if ((e[0] | e[1] | e[2] | e[3]) == 0) return probe ? kStdEmptyProbe : kStdEmptyGallery;
  int q = e[0] / 13;
  if (q > 10) return probe ? kStdFarProbe : kStdFarGallery;
  if (q > 7) q = 7;
  const int r = e[2], p = e[3];
  const int a = r < 27 ? 0 : r < 54 ? 1 : 2;
  const int k = p < 3 ? 0 : p < 7 ? 1 : 2;
  return static_cast<unsigned char>(k * 32 + a * 8 + q);
}

unsigned char ScreenedCode(const unsigned char* e, bool probe) {
  if ((e[0] | e[1] | e[2] | e[3]) == 0) return probe ? kScrEmptyProbe : kScrEmptyGallery;
  int q = static_cast<int>(std::floor(e[0] / 13.0));
  if (q > 10) return probe ? kScrFarProbe : kScrFarGallery;
  if (q > 7) q = 7;
  int a = static_cast<int>(std::floor(e[2] * 3 / 80.0));
  if (a > 2) a = 0;
  int k = static_cast<int>(std::floor(e[3] * 3 / 10.0 + static_cast<double>(0.1f)));
  if (k > 2) k = 0;
  return static_cast<unsigned char>(a * 64 + q * 8 + k * 2);
}

void PackQuarter(_tagR7QXPackedXY& xy, int x, int y) {
  xy.ucX = static_cast<unsigned char>((x >> 2) & 0xFF);
  xy.ucY = static_cast<unsigned char>((y >> 2) & 0xFF);
  xy.ucXYLow = static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6));
}

int ConvertedCount(const unsigned char* pT9W) {
  const int n = detail::T9WCount(pT9W);
  return n < 0 ? 0 : n > detail::kMaxConvertMinutiae ? detail::kMaxConvertMinutiae : n;
}

}  // namespace

int CR7QConverter::TemplateFromT9W(const unsigned char* pT9W, _tagR7QHeader* pHeader,
                                   _tagR7QMinutia* pMinutiae, int /*nUnused1*/, int /*nUnused2*/, bool bProbe,
                                   float fRotation, unsigned char ucRotationUncertainty,
                                   _tagR7QXPackedXY* pPackedXY, bool bKeepOrder) {
  const int n = ConvertedCount(pT9W);
  const unsigned char* const records = pT9W + detail::kT9WHeaderSize;
  constexpr int kRec = detail::kT9WWorkRecordSize;

  // Core: the T9W core on the quarter scale when inside 6..122, else the
  // mean minutia position (at most 255); either keeps its low 8 bits.
  int coreX = detail::T9WShort(pT9W) / 4;
  int coreY = detail::T9WShort(pT9W + 2) / 4;
  if (coreX < 6 || coreX > 122 || coreY < 6 || coreY > 122) {
    int sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
      sx += detail::T9WShort(records + i * kRec);
      sy += detail::T9WShort(records + i * kRec + 2);
    }
    coreX = n == 0 ? 0 : (sx / n) / 4;
    coreY = n == 0 ? 0 : (sy / n) / 4;
    if (coreX > 255) coreX = 255;
    if (coreY > 255) coreY = 255;
  }
  pHeader->usCoreX = static_cast<unsigned short>(coreX & 0xFF);
  pHeader->usCoreY = static_cast<unsigned short>(coreY & 0xFF);
  pHeader->ucAngleTol = static_cast<unsigned char>(std::floor(ucRotationUncertainty / 4.5 + 0.5));
  pHeader->usMntCount = static_cast<unsigned short>(n);

  const int angleOffset = detail::T9WShort(pT9W + 4);
  for (int i = 0; i < n; ++i) {
    const unsigned char* rec = records + i * kRec;
    const int sx = detail::T9WShort(rec), sy = detail::T9WShort(rec + 2);
    _tagR7QMinutia& m = pMinutiae[i];
    m.usX = static_cast<unsigned short>((sx / 4) & 0xFF);
    m.usY = static_cast<unsigned short>((sy / 4) & 0xFF);
    pPackedXY[i].ucX = static_cast<unsigned char>((sx >> 4) & 0xFF);
    pPackedXY[i].ucY = static_cast<unsigned char>((sy >> 4) & 0xFF);
    pPackedXY[i].ucXYLow = static_cast<unsigned char>((sx & 15) | ((sy & 15) << 4));
    m.ucAttribute = rec[10];
    for (int j = 0; j < 8; ++j) {
      const unsigned char* e = rec + detail::kT9WNeighbourOffset + 4 * j;
      m.aucNbrCode[j] = m_bStandardNbrCode ? StandardCode(e, bProbe) : ScreenedCode(e, bProbe);
    }
    // R7Q counts directions in the opposite sense; both bytes read signed.
    m.ucDir = static_cast<unsigned char>(
        detail::Mod80(angleOffset - static_cast<signed char>(rec[4]) - static_cast<signed char>(rec[5])));
  }

  if (std::fabs(fRotation) > 0.01f) {
    const double theta = static_cast<double>(fRotation) * 0.017453277777777776;
    const int fc = static_cast<int>(static_cast<float>(std::cos(theta)) * 1024.0f);
    const int fs = static_cast<int>(static_cast<float>(std::sin(theta)) * 1024.0f);
    const float shift = static_cast<float>(static_cast<double>(fRotation) * 40.0 / 180.0);
    const int cx = pHeader->usCoreX, cy = pHeader->usCoreY;
    for (int i = 0; i < n; ++i) {
      _tagR7QMinutia& m = pMinutiae[i];
      const int dx = m.usX - cx, dy = m.usY - cy;
      const int x = (dx * fc + dy * fs) / 1024 + cx;
      const int y = (dy * fc - dx * fs) / 1024 + cy;
      m.usX = static_cast<unsigned short>(x);
      m.usY = static_cast<unsigned short>(y);
      float w = static_cast<float>(static_cast<double>(m.ucDir) + static_cast<double>(shift));
      if (w < 0) w = static_cast<float>(w + 80.0);
      if (w > 79) w = static_cast<float>(w - 80.0);
      m.ucDir = static_cast<unsigned char>(static_cast<int>(w));
      PackQuarter(pPackedXY[i], x, y);
    }
  }

  if (bProbe && !bKeepOrder) {
    // Selection sort by direction: the first smallest value from i upward;
    // its order among equal directions is part of the stored bytes.
    for (int i = 0; i < n; ++i) {
      int best = i;
      for (int k = i + 1; k < n; ++k)
        if (static_cast<signed char>(pMinutiae[k].ucDir) < static_cast<signed char>(pMinutiae[best].ucDir))
          best = k;
      if (best != i) {
        const _tagR7QMinutia tm = pMinutiae[i];
        pMinutiae[i] = pMinutiae[best];
        pMinutiae[best] = tm;
        const _tagR7QXPackedXY tp = pPackedXY[i];
        pPackedXY[i] = pPackedXY[best];
        pPackedXY[best] = tp;
      }
    }
  }
  return 0;
}

int CR7QConverter::GalleryTemplateFromT9W(const unsigned char* pT9W, R7QGalleryHeader* pHeader,
                                          _tagR7QMinutia* pMinutiae, int nUnused1, int nUnused2,
                                          float fRotation, unsigned char ucRotationUncertainty,
                                          _tagR7QXPackedXY* pPackedXY) {
  return TemplateFromT9W(pT9W, pHeader, pMinutiae, nUnused1, nUnused2, false, fRotation,
                         ucRotationUncertainty, pPackedXY, false);
}

int CR7QConverter::ProbeTemplateFromT9W(const unsigned char* pT9W, R7QProbeHeader* pHeader,
                                        _tagR7QMinutia* pMinutiae, int nUnused1, int nUnused2,
                                        float fRotation, unsigned char ucRotationUncertainty,
                                        _tagR7QXPackedXY* pPackedXY, bool bKeepOrder) {
  // R7QProbeHeader begins with the fields of _tagR7QHeader.
  _tagR7QHeader header;
  const int status = TemplateFromT9W(pT9W, &header, pMinutiae, nUnused1, nUnused2, true, fRotation,
                                     ucRotationUncertainty, pPackedXY, bKeepOrder);
  pHeader->usCoreX = header.usCoreX;
  pHeader->usCoreY = header.usCoreY;
  pHeader->ucAngleTol = header.ucAngleTol;
  pHeader->usMntCount = header.usMntCount;
  if (status != 0) return status;
  if (!bKeepOrder) GenerateIndex(pHeader, pMinutiae, pHeader->aucIndexFirst, pHeader->aucIndexLast);
  return 0;
}

int CR7QConverter::BuildR7QSample(const unsigned char* pT9W, unsigned char* pSample, int* pnSampleSize,
                                  R7Q_FLAVOR eFlavor, bool bProbe, unsigned short /*usMaxMinutiae*/,
                                  short sRotationOffset, unsigned char ucRotationUncertainty, int nImageWidth,
                                  int nImageHeight, bool /*bUnused*/, bool bPalmFlavor, float fRotation,
                                  int nIndexTolerance1, int nIndexTolerance2, bool bKeepOrder) {
  const bool probeLayout = bProbe || bPalmFlavor;
  const int base = probeLayout ? detail::kProbeBase : detail::kGalleryBase;

  R7QProbeHeader header;
  _tagR7QMinutia minutiae[detail::kMaxConvertMinutiae];
  _tagR7QXPackedXY packed[detail::kMaxConvertMinutiae];
  _tagR7QHeader work;
  if (probeLayout) {
    TemplateFromT9W(pT9W, &work, minutiae, 0, 0, true, fRotation, ucRotationUncertainty, packed, bKeepOrder);
  } else {
    TemplateFromT9W(pT9W, &work, minutiae, 0, 0, false, 0.0f, ucRotationUncertainty, packed, false);
  }
  header.usCoreX = work.usCoreX;
  header.usCoreY = work.usCoreY;
  header.ucAngleTol = work.ucAngleTol;
  header.usMntCount = work.usMntCount;

  const int n = header.usMntCount;
  const int e = detail::PaddingFor(n);
  // ucVersion: flavor in the high nibble, bit 0 kept; probe layout sets bit 3
  // and, for the palm flavor, bit 1.
  const int version = (pSample[0] & 0x0F) + static_cast<int>(eFlavor) * 16;
  if (probeLayout) {
    const int v = (version & 0xFB) | 0x08;
    pSample[0] = static_cast<unsigned char>(bPalmFlavor ? v | 0x02 : v & ~0x02);
  } else {
    pSample[0] = static_cast<unsigned char>(version & 0xF1);
  }
  pSample[1] = 0;
  detail::WriteU16(pSample + 2, static_cast<unsigned>(n));
  pSample[4] = ucRotationUncertainty == 189   ? 95
               : ucRotationUncertainty >= 180 ? 90
                                              : static_cast<unsigned char>(ucRotationUncertainty / 2);
  pSample[5] = static_cast<unsigned char>(sRotationOffset >= 180    ? 90
                                          : sRotationOffset <= -180 ? -90
                                                                    : sRotationOffset / 2);
  pSample[6] = static_cast<unsigned char>((nImageWidth >> 4) & 0xFF);
  pSample[7] = static_cast<unsigned char>((nImageHeight >> 4) & 0xFF);
  pSample[8] = static_cast<unsigned char>((nImageWidth & 15) | ((nImageHeight & 15) << 4));
  pSample[15] = static_cast<unsigned char>(e);
  std::memset(pSample + base + 4 * n, 0xFF, static_cast<std::size_t>(e));

  unsigned char* rec = pSample + base;
  for (int i = 0; i < n; ++i, rec += 4) {
    rec[0] = packed[i].ucX;
    rec[1] = packed[i].ucY;
    rec[2] = packed[i].ucXYLow;
    rec[3] = static_cast<unsigned char>((minutiae[i].ucDir & 0x7F) |
                                        ((minutiae[i].ucAttribute & 0x3F) >= 30 ? 0x80 : 0));
  }

  const int cx = header.usCoreX, cy = header.usCoreY;
  pSample[9] = static_cast<unsigned char>(cx >> 2);
  pSample[10] = static_cast<unsigned char>(cy >> 2);
  pSample[11] = static_cast<unsigned char>(((cx & 3) << 2) | ((cy & 3) << 6));

  // Extents: the farther of the extreme positions from the core on each
  // axis; 0 for a sample without minutiae.
  int ex = 0, ey = 0;
  if (n > 0) {
    int maxX = minutiae[0].usX, minX = maxX, maxY = minutiae[0].usY, minY = maxY;
    for (int i = 1; i < n; ++i) {
      const int x = minutiae[i].usX, y = minutiae[i].usY;
      if (x > maxX) maxX = x;
      if (x < minX) minX = x;
      if (y > maxY) maxY = y;
      if (y < minY) minY = y;
    }
    ex = std::max(std::abs(cx - maxX), std::abs(cx - minX));
    ey = std::max(std::abs(cy - maxY), std::abs(cy - minY));
  }
  pSample[12] = static_cast<unsigned char>((ex >> 2) & 0xFF);
  pSample[13] = static_cast<unsigned char>((ey >> 2) & 0xFF);
  pSample[14] = static_cast<unsigned char>(((ex & 3) << 2) | ((ey & 3) << 6));

  // Neighbour area: one block per minutia, then minutia 0's block again (the
  // sample's empty-slot code when there is no minutia).
  unsigned char* nbr = pSample + base + 4 * n + e;
  for (int i = 0; i < n; ++i) std::memcpy(nbr + 8 * i, minutiae[i].aucNbrCode, 8);
  if (n > 0) {
    std::memcpy(nbr + 8 * n, minutiae[0].aucNbrCode, 8);
  } else {
    const unsigned char empty = m_bStandardNbrCode ? (probeLayout ? kStdEmptyProbe : kStdEmptyGallery)
                                                   : (probeLayout ? kScrEmptyProbe : kScrEmptyGallery);
    std::memset(nbr, empty, 8);
  }
  if (!bProbe && bPalmFlavor) {
    // A palm gallery is built through the probe path but carries gallery codes.
    for (int k = 0; k < 8 * (n + 1); ++k) {
      unsigned char& c = nbr[k];
      if (m_bStandardNbrCode) {
        c = c == kStdEmptyProbe ? kStdEmptyGallery : c == kStdFarProbe ? kStdFarGallery : c;
      } else {
        c = c == kScrEmptyProbe ? kScrEmptyGallery : c == kScrFarProbe ? kScrFarGallery : c;
      }
    }
  }

  int size;
  if (probeLayout) {
    // The tables are written byte by byte: a sample may start at any address.
    detail::WriteIndexTables(minutiae, n, pSample + detail::kIndexTableA1, pSample + detail::kIndexTableB1,
                             nIndexTolerance1);
    detail::WriteIndexTables(minutiae, n, pSample + detail::kIndexTableA2, pSample + detail::kIndexTableB2,
                             nIndexTolerance2);
    size = detail::ProbeSampleSize(n, e);
    pSample[1] = CalculateProbeChecksum(pSample);
  } else {
    size = detail::GallerySampleSize(n, e);
    pSample[1] = CalculateGalleryChecksum(pSample);
  }
  *pnSampleSize = size;
  return 0;
}

}  // namespace R7Q_6_6
