// Sample building: working minutiae from the trimmed copy (quarter scale,
// neighbour codes, directions, rotation, direction sort) and the bytes of one
// R7Q sample.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert/index.h"
#include "convert/neighbours.h"
#include "convert/sample_build.h"
#include "format/sample.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {

namespace {

// Fixed neighbour codes of empty and far slots.
constexpr unsigned char kStdEmptyProbe = 0x80, kStdEmptyGallery = 0xFF;
constexpr unsigned char kStdFarProbe = 0xAF, kStdFarGallery = 0x8F;
constexpr unsigned char kScrEmptyProbe = 0xC0, kScrEmptyGallery = 0xE0;
constexpr unsigned char kScrFarProbe = 0xD0, kScrFarGallery = 0xD2;

// The bins of a neighbour entry, one table per field and code form: the
// distance bin q = d / 13 (far above 10, else at most 7), the
// relative-direction bin a from ucRelDir, the sector-position bin k from
// ucSectorPos, already shifted into their bits.
struct CodeTables {
  bool far[256];
  unsigned char q[256], a[256], k[256];
  constexpr CodeTables(bool standard) : far(), q(), a(), k() {
    for (int v = 0; v < 256; ++v) {
      const int qv = v / 13;  // equal to floor(v / 13.0) for v >= 0
      far[v] = qv > 10;
      const int qc = qv > 7 ? 7 : qv;
      if (standard) {
        q[v] = static_cast<unsigned char>(qc);
        a[v] = static_cast<unsigned char>((v < 27 ? 0 : v < 54 ? 1 : 2) * 8);
        k[v] = static_cast<unsigned char>((v < 3 ? 0 : v < 7 ? 1 : 2) * 32);
      } else {
        q[v] = static_cast<unsigned char>(qc * 8);
        const int av = static_cast<int>(v * 3 / 80.0);  // truncation = floor for v >= 0
        a[v] = static_cast<unsigned char>((av > 2 ? 0 : av) * 64);
        const int kv = static_cast<int>(v * 3 / 10.0 + static_cast<double>(0.1f));
        k[v] = static_cast<unsigned char>((kv > 2 ? 0 : kv) * 2);
      }
    }
  }
};
constexpr CodeTables kStandard(true);
constexpr CodeTables kScreened(false);

unsigned char EmptyCode(bool standard, bool probe) {
  return standard ? (probe ? kStdEmptyProbe : kStdEmptyGallery) : (probe ? kScrEmptyProbe : kScrEmptyGallery);
}
unsigned char FarCode(bool standard, bool probe) {
  return standard ? (probe ? kStdFarProbe : kStdFarGallery) : (probe ? kScrFarProbe : kScrFarGallery);
}

void PackQuarter(_tagR7QXPackedXY& xy, int x, int y) {
  xy.ucX = static_cast<unsigned char>((x >> 2) & 0xFF);
  xy.ucY = static_cast<unsigned char>((y >> 2) & 0xFF);
  xy.ucXYLow = static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6));
}

}  // namespace

int ConvertMinutiae(const unsigned char* pT9W, _tagR7QHeader* pHeader, _tagR7QMinutia* pMinutiae,
                    _tagR7QXPackedXY* pPackedXY, bool probe, bool standardCode,
                    unsigned char rotationUncertainty) {
  int n = T9WCount(pT9W);
  n = n < 0 ? 0 : n > kMaxConvertMinutiae ? kMaxConvertMinutiae : n;
  const unsigned char* const records = pT9W + kT9WHeaderSize;
  constexpr int kRec = kT9WWorkRecordSize;

  // Core: the T9W core on the quarter scale when inside 6..122, else the
  // mean minutia position (at most 255); either keeps its low 8 bits.
  int coreX = T9WShort(pT9W) / 4;
  int coreY = T9WShort(pT9W + 2) / 4;
  if (coreX < 6 || coreX > 122 || coreY < 6 || coreY > 122) {
    int sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
      sx += T9WShort(records + i * kRec);
      sy += T9WShort(records + i * kRec + 2);
    }
    coreX = n == 0 ? 0 : (sx / n) / 4;
    coreY = n == 0 ? 0 : (sy / n) / 4;
    if (coreX > 255) coreX = 255;
    if (coreY > 255) coreY = 255;
  }
  pHeader->usCoreX = static_cast<unsigned short>(coreX & 0xFF);
  pHeader->usCoreY = static_cast<unsigned short>(coreY & 0xFF);
  pHeader->ucAngleTol = static_cast<unsigned char>(std::floor(rotationUncertainty / 4.5 + 0.5));
  pHeader->usMntCount = static_cast<unsigned short>(n);

  const CodeTables& codes = standardCode ? kStandard : kScreened;
  const unsigned char empty = EmptyCode(standardCode, probe);
  const unsigned char far = FarCode(standardCode, probe);
  const int angleOffset = T9WShort(pT9W + 4);
  for (int i = 0; i < n; ++i) {
    const unsigned char* rec = records + i * kRec;
    const int sx = T9WShort(rec), sy = T9WShort(rec + 2);
    _tagR7QMinutia& m = pMinutiae[i];
    m.usX = static_cast<unsigned short>((sx / 4) & 0xFF);
    m.usY = static_cast<unsigned short>((sy / 4) & 0xFF);
    pPackedXY[i].ucX = static_cast<unsigned char>((sx >> 4) & 0xFF);
    pPackedXY[i].ucY = static_cast<unsigned char>((sy >> 4) & 0xFF);
    pPackedXY[i].ucXYLow = static_cast<unsigned char>((sx & 15) | ((sy & 15) << 4));
    m.ucAttribute = rec[10];
    for (int j = 0; j < 8; ++j) {
      const unsigned char* e = rec + kT9WNeighbourOffset + 4 * j;
      m.aucNbrCode[j] = (e[0] | e[1] | e[2] | e[3]) == 0 ? empty
                        : codes.far[e[0]]
                            ? far
                            : static_cast<unsigned char>(codes.k[e[3]] | codes.a[e[2]] | codes.q[e[0]]);
    }
    // R7Q counts directions in the opposite sense; both bytes read signed.
    m.ucDir = static_cast<unsigned char>(
        Mod80(angleOffset - static_cast<signed char>(rec[4]) - static_cast<signed char>(rec[5])));
  }
  return n;
}

void RotateMinutiae(const _tagR7QHeader& header, _tagR7QMinutia* pMinutiae, _tagR7QXPackedXY* pPackedXY,
                    int n, float fRotation) {
  if (!(std::fabs(fRotation) > 0.01f)) return;
  // The angle factor is 3.14159 / 180; cosine and sine are rounded to single
  // precision before scaling (so 90 degrees gives a sine of exactly 1024).
  const double theta = static_cast<double>(fRotation) * 0.017453277777777776;
  const int fc = static_cast<int>(static_cast<float>(std::cos(theta)) * 1024.0f);
  const int fs = static_cast<int>(static_cast<float>(std::sin(theta)) * 1024.0f);
  const double shift = static_cast<double>(fRotation) * 40.0 / 180.0;
  const int cx = header.usCoreX, cy = header.usCoreY;
  // A whole shift of less than 80 codes (every rotation of the schedules, 9
  // degrees being 2 codes) is exact in single precision for every code 0..255,
  // so the direction is integer arithmetic then.
  const int whole = static_cast<int>(shift);
  const bool integral = std::fabs(shift) < 80.0 && static_cast<double>(whole) == shift;
  for (int i = 0; i < n; ++i) {
    _tagR7QMinutia& m = pMinutiae[i];
    const int dx = m.usX - cx, dy = m.usY - cy;
    const int x = (dx * fc + dy * fs) / 1024 + cx;
    const int y = (dy * fc - dx * fs) / 1024 + cy;
    m.usX = static_cast<unsigned short>(x);
    m.usY = static_cast<unsigned short>(y);
    if (integral) {
      int w = m.ucDir + whole;
      w = w < 0 ? w + 80 : w;
      w = w > 79 ? w - 80 : w;
      m.ucDir = static_cast<unsigned char>(w);
    } else {
      float w = static_cast<float>(static_cast<double>(m.ucDir) + shift);
      if (w < 0) w = static_cast<float>(w + 80.0);
      if (w > 79) w = static_cast<float>(w - 80.0);
      m.ucDir = static_cast<unsigned char>(static_cast<int>(w));
    }
    PackQuarter(pPackedXY[i], x, y);
  }
}

namespace {

// The selection sort's swaps on keys and permutation for up to kSetSort
// positions. Step i takes the smallest key of positions i..n-1 and the first
// position holding it: with the unsorted positions of each key value kept as
// a bit set (and the values present as one), both are a lowest set bit, and
// a swap moves one bit in each of two sets. The same swaps as the quadratic
// scan, in n steps of a few words.
constexpr int kSetSort = 256;
bool SelectionSwapsBySets(signed char* key, unsigned short* perm, int n) {
  constexpr int kWords = kSetSort / 64;
  const int words = (n + 63) / 64;
  std::uint64_t at[256][kWords];  // at[v + 128]: unsorted positions holding v
  std::uint64_t present[4] = {};  // values with an unsorted position
  for (int i = 0; i < n; ++i) {
    const int v = key[i] + 128;
    if ((present[v >> 6] >> (v & 63) & 1) == 0) {
      present[v >> 6] |= std::uint64_t{1} << (v & 63);
      for (int w = 0; w < words; ++w) at[v][w] = 0;
    }
    at[v][i >> 6] |= std::uint64_t{1} << (i & 63);
  }
  bool moved = false;
  for (int i = 0; i < n; ++i) {
    int p = 0;
    while (present[p] == 0) ++p;
    const int v = p * 64 + __builtin_ctzll(present[p]);
    std::uint64_t* const set = at[v];
    int w = i >> 6;  // positions below i are sorted and in no set
    while (set[w] == 0) ++w;
    const int best = w * 64 + __builtin_ctzll(set[w]);
    set[w] &= set[w] - 1;
    if (best != i) {
      // Position i holds another value (else best would be i), and i is
      // the lowest bit of that value's set: the bit moves to best.
      std::uint64_t* const other = at[key[i] + 128];
      other[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
      other[best >> 6] |= std::uint64_t{1} << (best & 63);
      std::swap(key[i], key[best]);
      std::swap(perm[i], perm[best]);
      moved = true;
    }
    bool empty = true;
    for (int k = w; k < words; ++k) empty &= set[k] == 0;
    if (empty) present[v >> 6] &= ~(std::uint64_t{1} << (v & 63));
  }
  return moved;
}

// The same swaps for up to 64 positions: each set is one word.
bool SelectionSwapsOneWord(signed char* key, unsigned short* perm, int n) {
  std::uint64_t at[256];          // at[v + 128]: unsorted positions holding v
  std::uint64_t present[4] = {};  // values with an unsorted position
  for (int i = 0; i < n; ++i) {
    const int v = key[i] + 128;
    const std::uint64_t bit = std::uint64_t{1} << (v & 63);
    if ((present[v >> 6] & bit) == 0) {
      present[v >> 6] |= bit;
      at[v] = 0;
    }
    at[v] |= std::uint64_t{1} << i;
  }
  bool moved = false;
  for (int i = 0; i < n; ++i) {
    int p = 0;
    while (present[p] == 0) ++p;
    const int v = p * 64 + __builtin_ctzll(present[p]);
    std::uint64_t set = at[v];
    const int best = __builtin_ctzll(set);
    set &= set - 1;
    at[v] = set;
    if (set == 0) present[v >> 6] &= ~(std::uint64_t{1} << (v & 63));
    // Without a branch (whether position i already holds the smallest value
    // follows the data): when best != i, position i holds another value and
    // its bit moves to best; when best == i the mask leaves every set as it
    // is and the swaps change nothing.
    const std::uint64_t mask = best != i ? ~std::uint64_t{0} : 0;
    const int other = key[i] + 128;
    at[other] = (at[other] & ~((std::uint64_t{1} << i) & mask)) | ((std::uint64_t{1} << best) & mask);
    const signed char ki = key[i];
    key[i] = key[best];
    key[best] = ki;
    const unsigned short pi = perm[i];
    perm[i] = perm[best];
    perm[best] = pi;
    moved |= best != i;
  }
  return moved;
}

}  // namespace

void SortByDirection(_tagR7QMinutia* pMinutiae, _tagR7QXPackedXY* pPackedXY, int n) {
  // The swaps of the selection sort are made on a key array and a
  // permutation; the records are then gathered once.
  signed char key[kMaxConvertMinutiae];
  unsigned short perm[kMaxConvertMinutiae];
  for (int i = 0; i < n; ++i) {
    key[i] = static_cast<signed char>(pMinutiae[i].ucDir);
    perm[i] = static_cast<unsigned short>(i);
  }
  bool moved = false;
  if (n <= 64) {
    moved = SelectionSwapsOneWord(key, perm, n);
  } else if (n <= kSetSort) {
    moved = SelectionSwapsBySets(key, perm, n);
  } else {
    for (int i = 0; i < n; ++i) {
      // The smallest key from i on, then the first position holding it.
      signed char smallest = key[i];
      for (int k = i + 1; k < n; ++k) smallest = key[k] < smallest ? key[k] : smallest;
      int best = i;
      while (key[best] != smallest) ++best;
      if (best != i) {
        std::swap(key[i], key[best]);
        std::swap(perm[i], perm[best]);
        moved = true;
      }
    }
  }
  if (!moved) return;
  // Record i takes the record that was at perm[i]: gathered into a copy
  // without branches, then copied back.
  _tagR7QMinutia gathered[kMaxConvertMinutiae];
  _tagR7QXPackedXY gatheredPacked[kMaxConvertMinutiae];
  for (int i = 0; i < n; ++i) {
    gathered[i] = pMinutiae[perm[i]];
    gatheredPacked[i] = pPackedXY[perm[i]];
  }
  std::memcpy(pMinutiae, gathered, sizeof(_tagR7QMinutia) * static_cast<std::size_t>(n));
  std::memcpy(pPackedXY, gatheredPacked, sizeof(_tagR7QXPackedXY) * static_cast<std::size_t>(n));
}

int WriteSample(const _tagR7QHeader& header, const _tagR7QMinutia* pMinutiae,
                const _tagR7QXPackedXY* pPackedXY, unsigned char* pSample, const SampleParams& params) {
  const bool probeLayout = params.probe || params.palm;
  const int base = probeLayout ? kProbeBase : kGalleryBase;
  const int n = header.usMntCount;
  const int e = PaddingFor(n);

  // ucVersion: flavor in the high nibble, bit 0 kept; probe layout sets bit 3
  // and, for the palm flavor, bit 1.
  const int version = (pSample[0] & 0x0F) + params.flavor * 16;
  if (probeLayout) {
    const int v = (version & 0xFB) | 0x08;
    pSample[0] = static_cast<unsigned char>(params.palm ? v | 0x02 : v & ~0x02);
  } else {
    pSample[0] = static_cast<unsigned char>(version & 0xF1);
  }
  pSample[1] = 0;
  WriteU16(pSample + 2, static_cast<unsigned>(n));
  const int unc = params.rotationUncertainty;
  pSample[4] = static_cast<unsigned char>(unc == 189 ? 95 : unc >= 180 ? 90 : unc / 2);
  const int off = params.rotationOffset;
  pSample[5] = static_cast<unsigned char>(off >= 180 ? 90 : off <= -180 ? -90 : off / 2);
  pSample[6] = static_cast<unsigned char>((params.imageWidth >> 4) & 0xFF);
  pSample[7] = static_cast<unsigned char>((params.imageHeight >> 4) & 0xFF);
  pSample[8] = static_cast<unsigned char>((params.imageWidth & 15) | ((params.imageHeight & 15) << 4));
  pSample[15] = static_cast<unsigned char>(e);
  std::memset(pSample + base + 4 * n, 0xFF, static_cast<std::size_t>(e));

  unsigned char* rec = pSample + base;
  for (int i = 0; i < n; ++i, rec += 4) {
    rec[0] = pPackedXY[i].ucX;
    rec[1] = pPackedXY[i].ucY;
    rec[2] = pPackedXY[i].ucXYLow;
    rec[3] = static_cast<unsigned char>((pMinutiae[i].ucDir & 0x7F) |
                                        ((pMinutiae[i].ucAttribute & 0x3F) >= 30 ? 0x80 : 0));
  }

  const int cx = header.usCoreX, cy = header.usCoreY;
  pSample[9] = static_cast<unsigned char>(cx >> 2);
  pSample[10] = static_cast<unsigned char>(cy >> 2);
  pSample[11] = static_cast<unsigned char>(((cx & 3) << 2) | ((cy & 3) << 6));

  // Extents: the farther of the extreme positions from the core on each
  // axis; 0 for a sample without minutiae.
  int ex = 0, ey = 0;
  if (n > 0) {
    int maxX = pMinutiae[0].usX, minX = maxX, maxY = pMinutiae[0].usY, minY = maxY;
    for (int i = 1; i < n; ++i) {
      const int x = pMinutiae[i].usX, y = pMinutiae[i].usY;
      maxX = std::max(maxX, x);
      minX = std::min(minX, x);
      maxY = std::max(maxY, y);
      minY = std::min(minY, y);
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
  for (int i = 0; i < n; ++i) std::memcpy(nbr + 8 * i, pMinutiae[i].aucNbrCode, 8);
  if (n > 0) {
    std::memcpy(nbr + 8 * n, pMinutiae[0].aucNbrCode, 8);
  } else {
    std::memset(nbr, EmptyCode(params.standardCode, probeLayout), 8);
  }
  if (!params.probe && params.palm) {
    // A palm gallery is built through the probe path but carries gallery codes.
    const unsigned char emptyP = EmptyCode(params.standardCode, true),
                        farP = FarCode(params.standardCode, true);
    const unsigned char emptyG = EmptyCode(params.standardCode, false),
                        farG = FarCode(params.standardCode, false);
    for (int k = 0; k < 8 * (n + 1); ++k) {
      unsigned char& c = nbr[k];
      c = c == emptyP ? emptyG : c == farP ? farG : c;
    }
  }

  int size;
  if (probeLayout) {
    // The tables are written byte by byte: a sample may start at any address.
    WriteIndexTablePair(pMinutiae, n, pSample + kIndexTableA1, pSample + kIndexTableB1, params.tolerance1,
                        pSample + kIndexTableA2, pSample + kIndexTableB2, params.tolerance2);
    size = ProbeSampleSize(n, e);
    pSample[1] = CR7QConverter::CalculateProbeChecksum(pSample);
  } else {
    size = GallerySampleSize(n, e);
    pSample[1] = CR7QConverter::CalculateGalleryChecksum(pSample);
  }
  return size;
}

}  // namespace detail

int CR7QConverter::TemplateFromT9W(const unsigned char* pT9W, _tagR7QHeader* pHeader,
                                   _tagR7QMinutia* pMinutiae, int /*nUnused1*/, int /*nUnused2*/, bool bProbe,
                                   float fRotation, unsigned char ucRotationUncertainty,
                                   _tagR7QXPackedXY* pPackedXY, bool bKeepOrder) {
  const int n = detail::ConvertMinutiae(pT9W, pHeader, pMinutiae, pPackedXY, bProbe, m_bStandardNbrCode,
                                        ucRotationUncertainty);
  detail::RotateMinutiae(*pHeader, pMinutiae, pPackedXY, n, fRotation);
  if (bProbe && !bKeepOrder) detail::SortByDirection(pMinutiae, pPackedXY, n);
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
  _tagR7QHeader header;
  _tagR7QMinutia minutiae[detail::kMaxConvertMinutiae];
  _tagR7QXPackedXY packed[detail::kMaxConvertMinutiae];
  // The probe layout converts as a probe (probe fixed codes, rotation,
  // sort); a palm gallery's codes are turned into gallery codes when written.
  if (probeLayout) {
    TemplateFromT9W(pT9W, &header, minutiae, 0, 0, true, fRotation, ucRotationUncertainty, packed,
                    bKeepOrder);
  } else {
    TemplateFromT9W(pT9W, &header, minutiae, 0, 0, false, 0.0f, ucRotationUncertainty, packed, false);
  }
  const detail::SampleParams params{
      static_cast<int>(eFlavor), bProbe,      bPalmFlavor,  m_bStandardNbrCode, sRotationOffset,
      ucRotationUncertainty,     nImageWidth, nImageHeight, nIndexTolerance1,   nIndexTolerance2};
  *pnSampleSize = detail::WriteSample(header, minutiae, packed, pSample, params);
  return 0;
}

}  // namespace R7Q_6_6
