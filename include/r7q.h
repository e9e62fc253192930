// r7q.h - the public interface of the R7Q fingerprint and palm-print template
// library: flavors and sizes, the template structures, the converter, the
// matcher and the reverse converter.
//
// All template formats are little-endian byte layouts owned by the caller.
// Nothing in the library throws; failures are negative int status codes.
#ifndef R7Q_H
#define R7Q_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define R7Q_API __declspec(dllexport)
#else
#define R7Q_API __attribute__((visibility("default")))
#endif

namespace R7Q_6_6 {

// ---------------------------------------------------------------------------
// Flavors
// ---------------------------------------------------------------------------

// A flavor is a matching method together with the template layout it needs.
// The value is stored in the high nibble of every sample's ucVersion byte.
enum R7Q_FLAVOR {
  R7Q_FLAVOR_STRAIGHT = 0,                 // 1 probe sample, straight matching
  R7Q_FLAVOR_STRAIGHT_MMX = 1,             // 1 probe sample, straight matching
  R7Q_FLAVOR_7SAMPLE = 2,                  // 7 samples, -27..27 degrees
  R7Q_FLAVOR_11SAMPLE = 3,                 // 11 samples, screened neighbour code
  R7Q_FLAVOR_360 = 4,                      // 40 samples, full-rotation search
  R7Q_FLAVOR_360_MMX = 5,                  // 40 samples, full-rotation search
  R7Q_FLAVOR_11SAMPLE_SELECT = 6,          // 11 samples, sample chosen by rotation
  R7Q_FLAVOR_11SAMPLE_SELECT_PAIRS = 7,    // 11 samples, plus pair histogram
  R7Q_FLAVOR_11SAMPLE_SELECT_ONEPASS = 8,  // 11 samples, one pass
  R7Q_FLAVOR_LATENT_360 = 9,               // 40 samples, latent prints
  R7Q_FLAVOR_PALM_360 = 10,                // 40 samples, palm prints (2550 minutiae)
  R7Q_FLAVOR_HYBRID = 11,                  // 1 sample, seed-and-align matching
  R7Q_FLAVOR_INTERLEAVED = 12,             // 1 sample, interleaved neighbours
  R7Q_FLAVOR_INTERLEAVED_360 = 13,         // 40 samples, interleaved neighbours
  R7Q_FLAVOR_FROM_TEMPLATE = 14            // only for LogProbeTemplateToFile
};

// ---------------------------------------------------------------------------
// R7Q template structures (stored format). Every structure is packed to its
// exact byte size; the static_asserts below pin sizes and offsets.
// ---------------------------------------------------------------------------
#pragma pack(push, 1)

// Two 12-bit values X and Y in three bytes. Readers use the upper ten bits:
// x = 4*ucX + ((ucXYLow >> 2) & 3), y = 4*ucY + (ucXYLow >> 6).
struct _tagR7QXPackedXY {
  unsigned char ucX;      // bits 4..11 of X
  unsigned char ucY;      // bits 4..11 of Y
  unsigned char ucXYLow;  // bits 0..3 of X in bits 0..3, bits 0..3 of Y in bits 4..7
};

// A minutia record: packed position and direction code (bits 0..6) with the
// attribute flag in bit 7.
struct _tagR7QXMinutiae {
  _tagR7QXPackedXY xyPosition;
  unsigned char ucAngle;
};

// The eight neighbour codes of one minutia, as bytes or as one 64-bit word.
struct _tagR7QXNeighbors {
  union {
    unsigned char aucNbrCode[8];
    std::uint64_t ullNbrCode;
  };
};

// The 16-byte header that starts every sample in the gallery layout.
struct R7QXGalleryHeader {
  unsigned char ucVersion;         // flavor << 4 | 0x08 probe layout | 0x02 flavor 10
  unsigned char ucCheckSum;        // checksum of the sample
  unsigned short usMntCount;       // number of minutiae n
  unsigned char ucRotUncertainty;  // in units of 2 degrees; 95 means 189 degrees
  signed char cRotOffset;          // in units of 2 degrees
  _tagR7QXPackedXY xyImageWidthHeight;
  _tagR7QXPackedXY xyCorePosition;
  _tagR7QXPackedXY xyMinutiaeExtents;
  unsigned char ucExtraOffsetToNeighbors;  // padding e = (-4n) mod 16
};

// The start of a sample in the probe layout: the header and the four index
// tables of 180 entries (entries 0..79 used, indexed by direction code).
struct R7QXProbeHeader {
  unsigned char ucVersion;
  unsigned char ucCheckSum;
  unsigned short usMntCount;
  unsigned char ucRotUncertainty;
  signed char cRotOffset;
  _tagR7QXPackedXY xyImageWidthHeight;
  _tagR7QXPackedXY xyCorePosition;
  _tagR7QXPackedXY xyMinutiaeExtents;
  unsigned char ucExtraOffsetToNeighbors;
  unsigned short ausIndexFirst1[180];  // first candidates, first tolerance
  unsigned short ausIndexLast1[180];   // last candidates, first tolerance
  unsigned short ausIndexFirst2[180];  // first candidates, second tolerance
  unsigned short ausIndexLast2[180];   // last candidates, second tolerance
};

// Working structures of the converter (never stored).
struct _tagR7QHeader {
  unsigned short usCoreX;    // core x on the quarter scale
  unsigned short usCoreY;    // core y on the quarter scale
  unsigned char ucAngleTol;  // rotation uncertainty in direction codes
  unsigned short usMntCount;
};
typedef _tagR7QHeader R7QGalleryHeader;
// The working header of a probe sample: the fields of _tagR7QHeader followed
// by the 8-bit index tables.
struct R7QProbeHeader {
  unsigned short usCoreX;
  unsigned short usCoreY;
  unsigned char ucAngleTol;
  unsigned short usMntCount;
  unsigned char aucIndexFirst[80];
  unsigned char aucIndexLast[80];
};

struct _tagR7QMinutia {
  unsigned short usX;   // x on the quarter scale
  unsigned short usY;   // y on the quarter scale
  unsigned char ucDir;  // direction code 0..79
  unsigned char ucAttribute;
  unsigned char aucNbrCode[8];
};

// ---------------------------------------------------------------------------
// T9W template structures (input of the converter, output of the reverse
// converter): a 20-byte header and fixed-size minutia records in one of three
// layouts that differ only in their neighbour area.
// ---------------------------------------------------------------------------
struct _tagT9WTemplateHeader {
  short sCoreX;
  short sCoreY;
  short sAngleOffset;
  unsigned char aucReserved[12];
  short sMntCount;
};

struct _tagT9WNeighbor {
  unsigned char ucDistance;   // rounded distance, capped at 255
  unsigned char ucAux;        // 15 in a filled entry
  unsigned char ucRelDir;     // direction of the neighbour relative to the minutia
  unsigned char ucSectorPos;  // position of the bearing inside the sector
};

// 108-byte record: 16 neighbours, 16-bit indices (converter input).
struct _tagT9WMinutia16Nbrs16Bit {
  short sX;
  short sY;
  unsigned char ucRadialDir;
  signed char cRelDir;
  unsigned char ucAux;
  unsigned char ucPad1;
  unsigned short usHalfRadius;
  unsigned char ucAttribute;
  unsigned char ucPad2;
  _tagT9WNeighbor aNbr[16];
  unsigned short ausNbrIndex[16];
};

// 60-byte record: 8 neighbours, 16-bit indices (the converter's working copy).
struct _tagT9WMinutia8Nbrs16Bit {
  short sX;
  short sY;
  unsigned char ucRadialDir;
  signed char cRelDir;
  unsigned char ucAux;
  unsigned char ucPad1;
  unsigned short usHalfRadius;
  unsigned char ucAttribute;
  unsigned char ucPad2;
  _tagT9WNeighbor aNbr[8];
  unsigned short ausNbrIndex[8];
};

// 52-byte record: 8 neighbours, 8-bit indices.
struct _tagT9WMinutia8Nbrs8Bit {
  short sX;
  short sY;
  unsigned char ucRadialDir;
  signed char cRelDir;
  unsigned char ucAux;
  unsigned char ucPad1;
  unsigned short usHalfRadius;
  unsigned char ucAttribute;
  unsigned char ucPad2;
  _tagT9WNeighbor aNbr[8];
  unsigned char aucNbrIndex[8];
};

// ---------------------------------------------------------------------------
// Caller-owned records of the matcher.
// ---------------------------------------------------------------------------

// Region of interest of palm matching, in percent of the gallery image.
struct _tagR7QRegionOfInterest {
  unsigned char ucEnabled;
  unsigned char ucLeftPercent;
  unsigned char ucTopPercent;
  unsigned char ucRightPercent;
  unsigned char ucBottomPercent;
};

// Alignment record written by the latent 360 and interleaved 360 flavors.
struct R7QMatcherData {
  int nOffsetX;
  int nOffsetY;
  int nRotationDegrees;
  int nSampleIndex;
  unsigned short ausMateIndex[256];
  unsigned char aucReserved1[512];
  int nPeakScore;
  int nReserved2;
  int nMinutiaBasis;
  int anReserved3[2];
  int anVoteGrid[31 * 31];
  int nGridWidth;
  int nGridHeight;
  int anNbrGridA[31 * 31];
  int anNbrGridB[31 * 31];
  int nPeakCell;
};

#pragma pack(pop)

static_assert(sizeof(_tagR7QXPackedXY) == 3, "packed position is 3 bytes");
static_assert(sizeof(_tagR7QXMinutiae) == 4, "minutia record is 4 bytes");
static_assert(offsetof(_tagR7QXMinutiae, ucAngle) == 3, "angle byte");
static_assert(sizeof(_tagR7QXNeighbors) == 8, "neighbour block is 8 bytes");
static_assert(offsetof(_tagR7QXPackedXY, ucXYLow) == 2, "low bits");
static_assert(offsetof(R7QXGalleryHeader, ucCheckSum) == 1, "checksum");
static_assert(offsetof(R7QXProbeHeader, usMntCount) == 2, "count");
static_assert(offsetof(R7QXProbeHeader, ucRotUncertainty) == 4, "uncertainty");
static_assert(offsetof(R7QXProbeHeader, xyCorePosition) == 9, "core");
static_assert(sizeof(R7QXGalleryHeader) == 16, "gallery header is 16 bytes");
static_assert(offsetof(R7QXGalleryHeader, usMntCount) == 2, "count");
static_assert(offsetof(R7QXGalleryHeader, ucRotUncertainty) == 4, "uncertainty");
static_assert(offsetof(R7QXGalleryHeader, cRotOffset) == 5, "offset");
static_assert(offsetof(R7QXGalleryHeader, xyImageWidthHeight) == 6, "image");
static_assert(offsetof(R7QXGalleryHeader, xyCorePosition) == 9, "core");
static_assert(offsetof(R7QXGalleryHeader, xyMinutiaeExtents) == 12, "extents");
static_assert(offsetof(R7QXGalleryHeader, ucExtraOffsetToNeighbors) == 15, "padding");
static_assert(sizeof(R7QXProbeHeader) == 1456, "probe header with index tables");
static_assert(offsetof(R7QXProbeHeader, ucExtraOffsetToNeighbors) == 15, "padding");
static_assert(offsetof(R7QXProbeHeader, ausIndexFirst1) == 16, "table A1");
static_assert(offsetof(R7QXProbeHeader, ausIndexLast1) == 376, "table B1");
static_assert(offsetof(R7QXProbeHeader, ausIndexFirst2) == 736, "table A2");
static_assert(offsetof(R7QXProbeHeader, ausIndexLast2) == 1096, "table B2");
static_assert(sizeof(_tagR7QHeader) == 7, "working header");
static_assert(offsetof(_tagR7QHeader, ucAngleTol) == 4, "angle tolerance");
static_assert(offsetof(_tagR7QHeader, usMntCount) == 5, "count");
static_assert(sizeof(R7QProbeHeader) == 167, "working probe header");
static_assert(offsetof(R7QProbeHeader, usMntCount) == 5, "count");
static_assert(offsetof(R7QProbeHeader, aucIndexFirst) == 7, "8-bit first table");
static_assert(offsetof(R7QProbeHeader, aucIndexLast) == 87, "8-bit last table");
static_assert(sizeof(_tagR7QMinutia) == 14, "working minutia");
static_assert(offsetof(_tagR7QMinutia, usY) == 2, "y");
static_assert(offsetof(_tagR7QMinutia, ucDir) == 4, "direction");
static_assert(offsetof(_tagR7QMinutia, ucAttribute) == 5, "attribute");
static_assert(offsetof(_tagR7QMinutia, aucNbrCode) == 6, "neighbour codes");
static_assert(sizeof(_tagT9WTemplateHeader) == 20, "T9W header is 20 bytes");
static_assert(offsetof(_tagT9WTemplateHeader, sAngleOffset) == 4, "angle offset");
static_assert(offsetof(_tagT9WTemplateHeader, aucReserved) == 6, "reserved");
static_assert(offsetof(_tagT9WTemplateHeader, sMntCount) == 18, "count");
static_assert(sizeof(_tagT9WNeighbor) == 4, "T9W neighbour entry is 4 bytes");
static_assert(sizeof(_tagT9WMinutia16Nbrs16Bit) == 108, "108-byte record");
static_assert(offsetof(_tagT9WMinutia16Nbrs16Bit, ucRadialDir) == 4, "radial");
static_assert(offsetof(_tagT9WMinutia16Nbrs16Bit, cRelDir) == 5, "relative");
static_assert(offsetof(_tagT9WMinutia16Nbrs16Bit, ucAux) == 6, "aux");
static_assert(offsetof(_tagT9WMinutia16Nbrs16Bit, usHalfRadius) == 8, "half radius");
static_assert(offsetof(_tagT9WMinutia16Nbrs16Bit, ucAttribute) == 10, "attribute");
static_assert(offsetof(_tagT9WMinutia16Nbrs16Bit, aNbr) == 12, "neighbours");
static_assert(offsetof(_tagT9WMinutia16Nbrs16Bit, ausNbrIndex) == 76, "indices");
static_assert(offsetof(_tagT9WMinutia16Nbrs16Bit, ucPad1) == 7, "pad");
static_assert(offsetof(_tagT9WMinutia16Nbrs16Bit, ucPad2) == 11, "pad");
static_assert(offsetof(_tagT9WNeighbor, ucAux) == 1, "neighbour aux");
static_assert(offsetof(_tagT9WNeighbor, ucRelDir) == 2, "neighbour direction");
static_assert(offsetof(_tagT9WNeighbor, ucSectorPos) == 3, "sector position");
static_assert(sizeof(_tagT9WMinutia8Nbrs16Bit) == 60, "60-byte record");
static_assert(offsetof(_tagT9WMinutia8Nbrs16Bit, ucAttribute) == 10, "attribute");
static_assert(offsetof(_tagT9WMinutia8Nbrs16Bit, aNbr) == 12, "neighbours");
static_assert(offsetof(_tagT9WMinutia8Nbrs8Bit, ucAttribute) == 10, "attribute");
static_assert(offsetof(_tagT9WMinutia8Nbrs8Bit, aNbr) == 12, "neighbours");
static_assert(offsetof(_tagT9WMinutia8Nbrs16Bit, ausNbrIndex) == 44, "indices");
static_assert(sizeof(_tagT9WMinutia8Nbrs8Bit) == 52, "52-byte record");
static_assert(offsetof(_tagT9WMinutia8Nbrs8Bit, aucNbrIndex) == 44, "indices");
static_assert(sizeof(_tagR7QRegionOfInterest) == 5, "region of interest");
static_assert(offsetof(R7QMatcherData, ausMateIndex) == 16, "mate index");
static_assert(offsetof(R7QMatcherData, aucReserved1) == 528, "reserved 1");
static_assert(offsetof(R7QMatcherData, nPeakScore) == 1040, "peak score");
static_assert(offsetof(R7QMatcherData, nMinutiaBasis) == 1048, "minutia basis");
static_assert(offsetof(R7QMatcherData, anVoteGrid) == 1060, "vote grid");
static_assert(offsetof(R7QMatcherData, nGridWidth) == 4904, "grid width");
static_assert(offsetof(R7QMatcherData, anNbrGridA) == 4912, "neighbour grid A");
static_assert(offsetof(R7QMatcherData, anNbrGridB) == 8756, "neighbour grid B");
static_assert(offsetof(R7QMatcherData, nPeakCell) == 12600, "peak cell");
static_assert(sizeof(R7QMatcherData) == 12604, "matcher data record");

// ---------------------------------------------------------------------------
// CR7QConverter: T9W -> R7Q conversion, sizes, checksums, text dump.
// ---------------------------------------------------------------------------
class R7Q_API CR7QConverter {
 public:
  // Allocates the scratch buffers (about 26.3 MB); a failed allocation
  // throws std::bad_alloc from the constructor, the only place that can.
  CR7QConverter();
  virtual ~CR7QConverter();
  // A converter owns its scratch buffers; copying is forbidden.
  CR7QConverter(const CR7QConverter&) = delete;
  CR7QConverter& operator=(const CR7QConverter&) = delete;

  // Minutia pruning methods: the order in which trimming keeps minutiae.
  enum MNT_PRUNE_METHODS {
    MNT_PRUNE_CENTER_DISTANCE = 0,  // nearest to the template centre first
    MNT_PRUNE_QUALITY = 1,          // most isolated (highest grade) first
    MNT_PRUNE_QUALITY_CENTER = 2,   // highest 4 * grade - distance to the centre first
    MNT_PRUNE_UNIFORM = 3           // an evenly spaced subset in stored order
  };

  // --- conversion ---

  // Converts a T9W template (20-byte header, 108-byte minutia records) into
  // an R7Q gallery template (bProbe false, one sample) or probe template
  // (bProbe true, 1, 7, 11 or 40 samples by flavor) of eFlavor.
  //   pT9W                   the T9W template; only the header and the first
  //                          12 bytes of each of its records are read
  //   pR7Q                   output; the caller provides GetProbeTemplateSize
  //                          or GetGalleryTemplateSize(eFlavor, b) bytes, b
  //                          being the minutia budget (usMaxMinutiae is enough
  //                          when it is 0 or at least 3)
  //   pnR7QSize              receives the number of bytes written
  //   usMaxMinutiae          minutiae kept at most; 0 means the flavor's limit,
  //                          values above the limit become the limit, values
  //                          below 3 become 3
  //   sRotationOffset        degrees; stored halved, clamped to -90..90
  //   ucRotationUncertainty  degrees; stored halved (189 is stored as 95)
  //   nImageWidth/Height     image size in T9W units, stored in every sample
  // Status, checked in this order:
  //    -101  the working buffer is missing
  //    -105  pT9W is null (checked before anything is read)
  //    -106  the T9W header declares more than 2550 minutiae, the size of the
  //          work areas (checked before anything is written)
  //    -102  the T9W header declares a negative minutia count
  //    -103  pR7Q is null
  //    -104  pnR7QSize is null
  //     -2   the trimmed-copy buffer could not be enlarged (inputs of more than
  //          255 minutiae); the next call tries again
  //     -1   eFlavor is not 0..13
  //      0   success
  // On every failure *pnR7QSize and the output bytes are left unchanged. A
  // template of 0 minutiae converts to samples of 0 minutiae whose extents
  // are 0 and whose trailing neighbour block holds the sample's empty-slot
  // code. Allocates nothing, except that the trimmed-copy buffer grows once
  // to 20 + 60 * n bytes for an input of n > 255 minutiae. The work areas of
  // a call are on the stack (about 100 KB at most). Calls on one object must
  // not overlap; separate objects are independent.
  int TemplateFromT9W(const unsigned char* pT9W, unsigned char* pR7Q, int* pnR7QSize, R7Q_FLAVOR eFlavor,
                      bool bProbe, unsigned short usMaxMinutiae, short sRotationOffset,
                      unsigned char ucRotationUncertainty, int nImageWidth, int nImageHeight);

  // --- sizes and limits (no state) ---

  // Bytes a caller provides for a probe template of flavor f with at most n
  // minutiae per sample; n <= 0 gives the size for the flavor's limit.
  // Returns 0 for a flavor outside 0..13. A size too large for an int (n in
  // the millions) is returned as INT_MAX rather than wrapped.
  static int GetProbeTemplateSize(R7Q_FLAVOR eFlavor, int nMinutiae);
  // The same for a gallery template.
  static int GetGalleryTemplateSize(R7Q_FLAVOR eFlavor, int nMinutiae);
  // 2550 for R7Q_FLAVOR_PALM_360, 250 for every other value.
  static int GetMinutiaLimitForFlavor(R7Q_FLAVOR eFlavor);
  // Rotation uncertainty of the sample at pTemplate in degrees (byte 4 times
  // two; 95 stands for 189). bProbe is not used.
  static unsigned char GetAngleTolerance(const unsigned char* pTemplate, bool bProbe);

  // --- checksums ---
  // Checksum of the sample starting at the pointer: 13 times each
  // little-endian 32-bit word from offset 2 to the sample's last two bytes,
  // summed modulo 2^32, then modulo 255 (0..254). The sample size comes from
  // the header's usMntCount n and ucExtraOffsetToNeighbors e as they stand:
  // 12*(n+122)+e bytes for the probe layout (probe samples and flavor-10
  // galleries), 12*(n+2)+e for the gallery layout. The caller provides that
  // many readable bytes; nothing is checked, compared or written (verify a
  // sample by comparing the result with its ucCheckSum byte). The overloads
  // taking bytes and taking the header structure are the same. No state,
  // no allocation; calls may overlap freely.
  static unsigned char CalculateProbeChecksum(const R7QXProbeHeader* pHeader);
  static unsigned char CalculateProbeChecksum(const unsigned char* pSample);
  static unsigned char CalculateGalleryChecksum(const R7QXGalleryHeader* pHeader);
  static unsigned char CalculateGalleryChecksum(const unsigned char* pSample);

  // --- text dump ---
  // Writes a text dump of the gallery-layout sample at pTemplate to the file
  // at pszPath (created or truncated): a size line, the header fields and
  // one line per minutia with its neighbour codes. The template is read as
  // the gallery layout whatever its version bits say, so the caller provides
  // 12*(n+2)+e readable bytes. Returns 0 when the whole dump reached the
  // file; -3 when the file cannot be opened (nothing is written; a null
  // pszPath is treated as such a file) or when a write or the closing of
  // the file fails (the file may then hold part of the dump). Reads the
  // template only; no state. Calls may overlap when they write different
  // files.
  int LogGalleryTemplateToFile(const char* pszPath, const unsigned char* pTemplate);
  // Writes a text dump of every sample of a probe template: N samples (1, 7,
  // 11 or 40 by flavor), each in the probe layout and of the size of sample
  // 0, with its header, its 80 used index entries of the four tables and its
  // minutiae. eFlavor R7Q_FLAVOR_FROM_TEMPLATE (14) takes the flavor from the
  // high nibble of byte 0. Returns -1, without opening any file, when the
  // flavor is not 0..13; -3 when the file cannot be opened (or pszPath is
  // null; nothing is written) or when a write or the closing of the file
  // fails (the file may then hold part of the dump); otherwise 0, the whole
  // dump written. The caller provides
  // N * (12*(n0+122)+e0) readable bytes and nothing beyond them is read: a
  // later sample whose own count or padding reaches past them (a damaged
  // template) has only the minutiae that lie inside listed. A flavor-10
  // gallery, one sample in the probe layout, has no matching dump (flavor 10
  // expects 40 samples).
  int LogProbeTemplateToFile(const char* pszPath, const unsigned char* pTemplate, R7Q_FLAVOR eFlavor);

 protected:
  static const int ms_nDefaultMaxT9WTemplateSize = 15320;  // 20 + 255 * 60

  // --- conversion members ---
  bool m_bStandardNbrCode;
  int m_nTrimmedT9WSize;
  unsigned char* m_pTrimmedT9W;
  int m_nWorkT9WSize;
  unsigned char* m_pWorkT9W;
  int* m_pDistanceMatrix;

  // --- conversion stages ---

  // Orders the minutiae of a 60-byte-record template by eMethod and keeps the
  // best maxMinutiae (< 1: 250, or 2550 when bPalm). pSource and pDest may be
  // the same buffer; pDest holds 20 + 60 * count bytes. A template of more
  // than 2550 minutiae is copied unchanged (the grading work areas hold 2550);
  // of a negative count only the header is copied.
  void TrimT9W(const unsigned char* pSource, unsigned char* pDest, int nXOffset, int nYOffset,
               int nMaxMinutiae, MNT_PRUNE_METHODS eMethod, bool bPalm);
  // Grades every minutia of a 60-byte-record template by the sum of its three
  // smallest Chebyshev distances to the others, using m_pDistanceMatrix.
  // Returns 0. A template of more than 2550 minutiae is not graded (the
  // matrix holds 2550 x 2550) and pnQuality is left unwritten.
  int CalculateQuality(const _tagT9WTemplateHeader* pT9W, int* pnQuality);

  // Writes one sample of the trimmed template pT9W at pSample and its size
  // through pnSampleSize. The probe layout is used when bProbe or bPalmFlavor
  // is set. Returns 0. At most 2550 minutiae are converted (the work areas'
  // size); a negative count is taken as 0.
  int BuildR7QSample(const unsigned char* pT9W, unsigned char* pSample, int* pnSampleSize, R7Q_FLAVOR eFlavor,
                     bool bProbe, unsigned short usMaxMinutiae, short sRotationOffset,
                     unsigned char ucRotationUncertainty, int nImageWidth, int nImageHeight, bool bUnused,
                     bool bPalmFlavor, float fRotation, int nIndexTolerance1, int nIndexTolerance2,
                     bool bKeepOrder);
  // Converts the minutiae of pT9W into working records: quarter scale,
  // neighbour codes, direction codes, rotation by fRotation degrees about the
  // core, and for probes the sort by direction. pMinutiae and pPackedXY hold
  // min(count, 2550) entries. Returns 0.
  int TemplateFromT9W(const unsigned char* pT9W, _tagR7QHeader* pHeader, _tagR7QMinutia* pMinutiae,
                      int nUnused1, int nUnused2, bool bProbe, float fRotation,
                      unsigned char ucRotationUncertainty, _tagR7QXPackedXY* pPackedXY, bool bKeepOrder);
  int GalleryTemplateFromT9W(const unsigned char* pT9W, R7QGalleryHeader* pHeader, _tagR7QMinutia* pMinutiae,
                             int nUnused1, int nUnused2, float fRotation, unsigned char ucRotationUncertainty,
                             _tagR7QXPackedXY* pPackedXY);
  // As the gallery form with the probe flag, then (unless bKeepOrder) fills
  // the 8-bit index tables of pHeader.
  int ProbeTemplateFromT9W(const unsigned char* pT9W, R7QProbeHeader* pHeader, _tagR7QMinutia* pMinutiae,
                           int nUnused1, int nUnused2, float fRotation, unsigned char ucRotationUncertainty,
                           _tagR7QXPackedXY* pPackedXY, bool bKeepOrder);

  // Index tables over direction-sorted working minutiae: for each direction
  // code g the first and last position of the minutiae within nTolerance of g
  // (0xFFFF when none). Exactly 80 entries are written; with no minutiae the
  // first 2 * nTolerance + 80 entries (at most the 180 of a stored table) are
  // set to 0xFFFF. nTolerance is clamped to 0..79. When no direction code
  // 0..79 occurs at all (direction bytes of 128 and more read as negative),
  // every entry is 0xFFFF. Returns 0.
  int GenerateIndex(R7QProbeHeader* pHeader, _tagR7QMinutia* pMinutiae, unsigned short* pusFirst,
                    unsigned short* pusLast, int nTolerance);
  // The 8-bit form with tolerance 4 (0xFF when none); positions of samples of
  // more than 255 minutiae are stored modulo 256. Returns 0.
  int GenerateIndex(R7QProbeHeader* pHeader, _tagR7QMinutia* pMinutiae, unsigned char* pucFirst,
                    unsigned char* pucLast);

  // Rewrites the n + 1 neighbour blocks of a sample in the interleaved form
  // (the empty-slot code of the side becomes 0x80). eFlavor is not read.
  // Returns 0.
  int InterleaveNeighborData(unsigned char* pSample, R7Q_FLAVOR eFlavor, bool bProbe, bool bEnable);
  // One block: pDest[k] = interleaved pSource[k], or 0x80 everywhere when
  // bEnable is false. Returns 0.
  int BuildInterleavedNbrs(const unsigned char* pSource, unsigned char* pDest, bool bEnable, bool bProbe);
};

// ---------------------------------------------------------------------------
// CR7QMatcher: compares one probe template with one gallery template.
//
// Some matcher stages have a second kernel compiled for AVX2, used when the
// processor has AVX2, BMI1/2 and POPCNT (looked up once per process, by the
// first match that reaches such a stage); the scores are the same with either
// kernel. A non-empty environment variable R7Q_DISABLE_AVX2 at that moment
// keeps every stage on its x86-64 baseline kernel.
// ---------------------------------------------------------------------------
class R7Q_API CR7QMatcher {
 public:
  CR7QMatcher();
  virtual ~CR7QMatcher();
  // A copy takes every setting and starts without a palm grid of its own, so
  // no block is ever released twice.
  CR7QMatcher(const CR7QMatcher& other);
  CR7QMatcher& operator=(const CR7QMatcher& other);

  // Compares a probe template with a gallery template of the given flavor.
  // Status: 0 success; -205 probe byte 0 has neither bit 3 nor bit 1;
  // -206 gallery byte 0 has bit 3 without bit 1; -1 flavor outside 0..13;
  // -207 palm flavor with sMaxGalleryMinutiae >= 0. fScore is 0 after every
  // failure.
  // Every flavor 0..13 is matched (flavors 11 to 13 give their int scores
  // as floats); R7Q_FLAVOR_FROM_TEMPLATE (14) is not a matching flavor and
  // returns -1. A negative sMaxGalleryMinutiae scores 0 with flavors 0 to 9,
  // 12 and 13; flavor 11 has no gallery cap and ignores it.
  int MatchTemplates(const unsigned char* pProbe, const unsigned char* pGallery, R7Q_FLAVOR eFlavor,
                     float& fScore, short sMaxRotation, short sMaxGalleryMinutiae,
                     _tagR7QRegionOfInterest* pRegion, R7QMatcherData* pData);

  // ==== matcher members: fixed-rotation flavors (0, 1, 2, 3, 6, 7, 8) ====
  // ==== end fixed-rotation ====

  // ==== matcher members: rotation search, latent, palm (4, 5, 9, 10) ====
  // Neighbour vote of two 8-byte neighbour blocks, each given as two 32-bit
  // words: a byte agrees when it is equal under the mask 0x9F, and is exact
  // when equal; with a agreeing and e exact bytes the vote is
  // (((1 + a + 3e) * a) >> 2) + 1, from 1 to 67. Returns 1 and stores the
  // vote in *pnVote when a >= 1; returns 0 and leaves *pnVote alone
  // otherwise. Reads 8 bytes from each pointer; no state, calls may overlap.
  int Latent360NbrMatch(const unsigned int* pProbeNbrs, const unsigned int* pGalleryNbrs, int* pnVote);
  // ==== end rotation search ====

  // ==== matcher members: interleaved and hybrid (11, 12, 13) ====
  // Interleaves two plain 8-byte neighbour blocks: with bEnable each output
  // byte is the input byte with its bits reordered (output bits 0..7 take
  // input bits 5, 0, 6, 3, 4, 1, 2, 7), and every input byte with bit 7 set
  // becomes 0x80 (empty); without bEnable all 16 output bytes are 0x80.
  // Returns 0. No state; calls may overlap.
  int BuildInterleavedNbrs(const unsigned char* pA, const unsigned char* pB, unsigned char* pOutA,
                           unsigned char* pOutB, bool bEnable);
  // Distance of two interleaved blocks, 0..2040: the sum over the 8 byte
  // positions k of |a[k] - b[k]| when neither byte is 0x80, 0xFF -
  // m_abNbrOneEmptyLevel[k] when exactly one is, 0xFF -
  // m_abNbrBothEmptyLevel[k] when both are. Returns the distance and stores
  // it through pDistance when that is not null; the two other pointers are
  // not used. Calls may overlap.
  int MatchInterleavedNbrs(const unsigned char* pA, const unsigned char* pB, int* pDistance, int* pReserved1,
                           int* pReserved2);
  // ==== end interleaved ====

 protected:
  // Settings, fixed by the constructor.
  bool m_bSelectByRotOffset;
  void* m_pPalmAccumulator;
  int m_nQualityWeightBothFlagged;
  int m_nQualityWeightOneFlagged;
  int m_nQualityWeightNoneFlagged;
  int m_nQualityMutualFactor;
  int m_nGridWeight;
  int m_nMatePairWeight;
  int m_nPairDistTolerance;
  int m_nPairAngleTolerance;
  int m_nPairDistWeight;
  int m_nPairAngleWeight;
  int m_nPairWeightDivisor;
  int m_nConcurrencyVoteWeight;
  int m_nConcurrencyPeakRadius;
  int m_nConcurrencyMateRadius;
  unsigned char m_abNbrOneEmptyLevel[8];
  unsigned char m_abNbrBothEmptyLevel[8];
  int m_nNbrDistanceCeiling;
  bool m_bInterleaveOnTheFly;
  // Weights of the neighbour vote and of the distance margin of the
  // interleaved 360 matcher (the constructor gives the reason for them).
  int m_nNbrVoteWeight;      // 192, chosen with m_nNbrDistanceWeight (see the constructor)
  int m_nNbrDistanceWeight;  // 768

  // ==== protected: fixed-rotation flavors ====
  // The matchers of the fixed-rotation flavors. Each returns a score of 0 or
  // more; a probe sample or a gallery with fewer than two minutiae taking part
  // scores 0. None of them allocates memory, writes a member or keeps state,
  // so several may run at once on one object.
  //
  // Common rules, for every matcher below:
  // - G, the gallery minutiae taking part, is the gallery's count (its low
  //   byte in the straight and rotation-sample matchers) lowered to
  //   sMaxGalleryMinutiae when that is smaller; a negative sMaxGalleryMinutiae
  //   therefore scores 0. The gallery's neighbour blocks are always located
  //   from its full stored count.
  // - Index-table entries: a first entry of 0xFFFF, or one at or beyond the
  //   sample's count, gives no candidate; a last entry at or beyond the count
  //   ends the scan after P minutiae. A scan never visits more than P probe
  //   minutiae and reads only inside the sample as its header describes it.
  // - Minutia angles are read as 7 bits (0..127); entries 80..179 of the index
  //   tables are read as stored.
  // - In a multi-sample probe, sample s starts at s * Z, Z being the size of
  //   sample 0. A sample whose own header describes more than Z bytes is not
  //   read and scores 0 (Match7SampleMMX skips it).

  // One probe sample against a gallery at a single rotation: pairs through
  // the probe's first index tables, 41 x 41 translation grid, peak score
  // trunc((4C + 2N + M1 + M2) * 128 / sqrt(P*G - E) + 8S). bTwoPass: strict
  // first pass (more than one agreeing neighbour byte) and a relaxed second
  // pass when the first scores above 300; false runs one relaxed pass.
  // MatchStraight weighs a pair ((n + 2e) * n) / 4, MatchStraightMMX
  // ((n + 3e + 1) * n) / 4. sMaxRotation is not read.
  float MatchStraight(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                      bool bTwoPass, short sMaxGalleryMinutiae);
  float MatchStraightMMX(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                         bool bTwoPass, short sMaxGalleryMinutiae);

  // The sample of an 11-sample probe for the difference of the cRotOffset
  // fields. Rotation steps 6..34 (+54 to +306 degrees) have no sample; the
  // nearest rotation is chosen: sample 5 (+45) for steps 6..20, sample 6
  // (-45) for steps 21..34. The result always points at one of samples 0..10.
  const unsigned char* Select11SampleProbeRot(const unsigned char* pProbe, const unsigned char* pGallery);

  // Seven-sample probe: the sample with the best MatchTemplatesMMXWithStride
  // score (stride 2; ties keep the lower sample) is scored by
  // MatchTemplatesMMXPlusPairs. sMaxRotation is not read.
  float Match7SampleMMX(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                        short sMaxGalleryMinutiae);
  // MatchStraightMMX with two passes, the image sizes as reference points, and
  // only every nStride-th gallery minutia scanned (P*G - E still uses the full
  // G). An nStride below 1 is taken as 1.
  float MatchTemplatesMMXWithStride(const unsigned char* pProbe, const unsigned char* pGallery, int nStride,
                                    short sMaxGalleryMinutiae);
  // One strict pass of MatchStraightMMX plus a pair-consistency term over the
  // best pairs of probe minutiae that lie within 2 cells of the peak. Only the
  // first 2550 probe minutiae can be selected.
  float MatchTemplatesMMXPlusPairs(const unsigned char* pProbe, const unsigned char* pGallery,
                                   short sMaxGalleryMinutiae);

  // Eleven-sample probe with the screened neighbour code: the sample comes
  // from ScreenTemplates (its bin when it scores 600 or more, else sample 0)
  // or, when m_bSelectByRotOffset is set, from the cRotOffset difference; a
  // step without a sample is mapped as in Select11SampleProbeRot. The sample
  // is scored by MatchTemplatesXMMX. sMaxRotation is not read.
  float Match11SampleR7QX(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                          short sMaxGalleryMinutiae);
  // Rotation estimate from a histogram of angle differences of pairs found
  // through sample 0's second index tables (mask 0xF8, about 15 gallery
  // minutiae used). Writes the chosen bin 0..39 to *pBin (0 when none is
  // chosen or the call ends early). An angle difference outside 0..79, which
  // only angles of 80 or more produce, is taken modulo 80.
  float ScreenTemplates(const unsigned char* pProbe, const unsigned char* pGallery, int* pBin,
                        short sMaxGalleryMinutiae);
  // Sample nSample of an 11-sample probe against the gallery (mask 0xF8, one
  // pass), score ((3M1 + 4C + M2 + 2.5N) * 60 + 150S) / sqrt(G*P). nSample is
  // clamped to 0..10, the samples an 11-sample probe holds.
  float MatchTemplatesXMMX(const unsigned char* pProbe, const unsigned char* pGallery, int nSample,
                           short sMaxGalleryMinutiae);

  // Weighted sum over the probe minutiae with a gallery partner: the weight of
  // probe minutia i times a factor from the flag bits of the two minutiae
  // (m_nQualityWeight*), times m_nQualityMutualFactor when the pairing is
  // mutual; 0 when negative. pProbeMates and pProbeWeights hold one entry per
  // probe minutia, pGalleryMates one per gallery minutia; the sixth pointer is
  // not read. A probe mate that is negative or not below the gallery's count
  // names no partner and is skipped. Sums wrap modulo 2^32.
  float CalculateQualityScore(const R7QXProbeHeader* pProbe, const short* pProbeMates,
                              const short* pProbeWeights, const R7QXGalleryHeader* pGallery,
                              const short* pGalleryMates, const short* pUnused);
  // ==== end protected fixed-rotation ====

  // ==== protected: rotation search, latent, palm ====
  // Mate-pair value of the correspondences from side A (pA, nA records) to
  // side B (pB, nB records). The four arrays are indexed by side-A minutia
  // and hold at least nA entries: mate (side-B index), vote (<= 0: none),
  // column and row of the vote's cell. Keeps the correspondences within two
  // cells of the peak cell (nPeakColumn, nPeakRow) and scores every pair of
  // them; returns 4*Q / min(nA, nB) + 2*P, with Q the sum of the pair scores
  // and P the number of consistent pairs. psUnused is not read.
  // Q and the result are computed in 64 bits and the result is saturated at
  // 2147483647, so strong matches of many minutiae never wrap to a small or
  // negative value; below that the value is the plain 32-bit one.
  // Safe choices: nA or nB below 1 gives 0; at most the first 2550 side-A
  // entries are examined (all four arrays are read for each of them); a mate
  // outside 0..nB-1 is not kept. No state; calls may overlap.
  int MatePairMatching(const _tagR7QXMinutiae* pA, int nA, const _tagR7QXMinutiae* pB, int nB,
                       const short* psMate, const short* psVote, const short* psColumn, const short* psRow,
                       int nPeakColumn, int nPeakRow, const short* psUnused);
  // Pair test with tolerances and weights from the settings: 0 when the two
  // correspondences (A1 -> B1, A2 -> B2) differ in Manhattan distance by more
  // than m_nPairDistTolerance or in direction by more than
  // m_nPairAngleTolerance degrees; otherwise nPairs is incremented and the
  // result is q * (nVote1 + nVote2)^2 with
  // q = max(1, (m_nPairDistWeight * (D - diff)^2 + m_nPairAngleWeight * (A - |delta|)^2) / den),
  // den = (D^2 + A^2) / m_nPairWeightDivisor. A (angle) and D (distance) are
  // process-wide: the first call of any object that passes both tolerance
  // tests fixes them to that object's m_nPairAngleTolerance and
  // m_nPairDistTolerance, exactly once even when threads race for it.
  // Either pair on one point (distance 0) gives 0 and is not counted.
  // Safe choices: a den below 1 is taken as 1, and the result is computed in
  // 64 bits and saturated to the int range. Coordinates and votes may be any
  // int: distances and directions are taken in 64 bits, and a vote sum whose
  // square leaves the int range gives 2147483647.
  int PairMatchMultiplier(int xA1, int yA1, int xA2, int yA2, int xB1, int yB1, int xB2, int yB2, int nVote1,
                          int nVote2, int& nPairs);
  // Full-rotation matching of a 40-sample probe against a gallery (flavors 4
  // and 5; both give the same score for every input). The rotation index r
  // (-40..79, naming probe sample r mod 40) is searched in a window around
  // r0 = (80 * dRot + 20) / 360, dRot = probe cRotOffset - gallery
  // cRotOffset, of half-width w = min(20, (40U + 20) / 360), U = sMaxRotation
  // when 0 <= sMaxRotation < 180, 180 above, and twice the sum of the two
  // ucRotUncertainty fields when sMaxRotation < 0: a coarse pass with step 2
  // (1 when w = 0), then the two neighbours of the best rotation; the first of
  // equal scores wins. Only the first min(255, sMaxGalleryMinutiae) gallery
  // minutiae and the first 255 probe minutiae take part; fewer than two on
  // either side give 0. Result: the best rotation score halved (rounded down).
  // The fine-pass bounds are clamped into -40..79; Match360 prints one line
  // to standard output per clamped bound, the upper bound first:
  // "end out of range low : %d\n" / "end out of range hight: %d\n", then
  // "start out of range low : %d\n" / "start out of range hight: %d\n", with
  // the unclamped bound. Match360MMX prints nothing.
  // Rotation scores and the mate-pair value are computed in 64 bits and
  // saturated at 2147483647, so a strong match of many minutiae never wraps.
  // Safe choices for damaged or extreme input:
  // - indices of the first window below -40 (dRot strongly negative with a
  //   wide window) are brought into range by adding 40, so -41 is scored and
  //   flagged as -1, sample 39, the sample it stands for;
  // - an index-table entry naming no taking-part minutia (>= the count) gives
  //   no candidates as a first entry and is never reached as a last entry: a
  //   scan visits at most as many minutiae as the side has;
  // - a probe sample whose own header would place its neighbour blocks outside
  //   its slot is read with the count and padding of sample 0.
  // No allocation, no member state; calls may overlap.
  float Match360(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                 short sMaxGalleryMinutiae);
  float Match360MMX(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                    short sMaxGalleryMinutiae);
  // Latent matching of a 40-sample probe (flavor 9): the search of Match360
  // with an unclamped fine pass and no output, per-rotation scores
  // 10*MP1 + 3*MP2 + 9*(100*peakTerm / m) from the mate-pair values taken
  // from both sides; result the best score halved. When pData is not null it
  // is written at every new best rotation: nOffsetX, nOffsetY,
  // nRotationDegrees = (360r + 180) / 40, nSampleIndex, ausMateIndex (0xFFFF
  // for none and beyond the probe's count), nPeakScore, nMinutiaBasis,
  // anVoteGrid, nGridWidth, nGridHeight; no other field is touched, and
  // nothing at all when a side has fewer than two minutiae.
  // Safe choices: fine-pass and first-window indices outside -40..79 are
  // brought into range by adding or subtracting 40 (-41 is scored, flagged
  // and recorded as -1, sample 39; 80 as 40), never clamped, which would
  // score another rotation; index entries as in Match360. Scores in 64 bits,
  // saturated. No allocation; calls may overlap.
  float LatentMatch360(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                       short sMaxGalleryMinutiae, R7QMatcherData* pData);
  // Palm matching (flavor 10): the search of Match360 (fine bounds clamped
  // silently; w = 0 scores r0 alone) over a 251 x 251 grid of 4 x 4 cells held
  // in m_pPalmAccumulator, allocated (514176 bytes, 64-byte aligned: the
  // 252016 bytes of the grid, then a log of the cells a rotation entered and
  // the match's working arrays, so that a palm match takes about 8 KB of
  // stack) on the first palm match of the object and released by the
  // destructor. Returns
  // -1 when that allocation fails (the pointer stays null and the next call
  // tries again). The gallery has the probe layout when bit 0x02 of its
  // byte 0 is set, and then supplies the candidates from its own index tables.
  // The region of interest, when pRegion is not null and ucEnabled is not 0
  // and the gallery image is at least 1 x 1, keeps the gallery minutiae with
  // (percent * size + 50) / 100 bounds on the quarter scale, edges included.
  // Only the first 2550 gallery minutiae take part. pData is not used.
  // Rotation scores 7*(200*(M + 2*(S9 + K)) / m) + 3*(MP1 + MP2) in 64 bits,
  // saturated, so a self-match of a large palm never wraps.
  // Safe choices: a probe of more than 2550 minutiae takes part with its
  // first 2550 only, as the gallery does; indices and index entries as in
  // Match360. Two palm matches on one object must not overlap.
  float MatchPalm360(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                     _tagR7QRegionOfInterest* pRegion, R7QMatcherData* pData);
  // ==== end protected rotation search ====

  // ==== protected: interleaved and hybrid ====
  // Interleaved matching of flavor 12: a one-sample probe against a gallery,
  // both with interleaved neighbour blocks; translation voting with the
  // margin below a distance threshold of 300, repeated with 600 when the
  // first pass's best cell exceeds 1000. Returns the score: 0 when the probe
  // holds fewer than 2 minutiae, or the low byte of the gallery count capped
  // by sMaxGalleryMinutiae is below 2 (every cap below 2 gives 0).
  // sMaxRotation is not used. An index entry naming no probe minutia (at or
  // above the count) lists no candidate, and a scan never visits more
  // candidates than the probe holds.
  int InterleavedMatcher(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                         short sMaxGalleryMinutiae);
  // Interleaved 360 matching of flavor 13: a 40-sample probe against a
  // gallery, both with interleaved neighbour blocks. The rotation is searched
  // within sMaxRotation degrees of the estimate from the two cRotOffset
  // fields (negative: the two ucRotUncertainty fields decide); each tried
  // rotation votes for a translation with the distance margin below
  // m_nNbrDistanceCeiling and the neighbour vote, weighted by
  // m_nNbrDistanceWeight and m_nNbrVoteWeight, and is scored by its grid
  // peak and its mate-pair value. Returns the best rotation's score halved;
  // 0 when fewer than 2 minutiae take part on either side (probe: its count
  // up to 255; gallery: its count up to 255, capped by sMaxGalleryMinutiae).
  // When pData is not null it describes the winning rotation after the call
  // (written at every new best rotation, the first scored included).
  // Decisions: the per-rotation sum of the mate-pair and grid terms is taken
  // in 64 bits; a sum of 0 or less scores 0 (votes, and so the grid term, can
  // be negative), a positive one is divided by 100 and saturated at
  // 2147483647; nPeakScore and the vote grid are saturated to 32 bits. The
  // per-probe-minutia best votes are kept in 16 bits (a best vote above
  // 32767, which the default weights never reach, keeps its low 16 bits). A
  // probe of up to 255 minutiae takes part in full (more: the first 255). A
  // first search window below rotation index -40 is brought into range by
  // steps of 40, so each index still names its own sample. Index entries
  // naming no minutia list no candidate, and a scan visits at most the
  // probe's count. The working data (about 90 KB, the mate-pair stage
  // included) is on the caller's stack; no allocation; calls may overlap.
  int Interleaved360Matcher(const unsigned char* pProbe, const unsigned char* pGallery, short sMaxRotation,
                            short sMaxGalleryMinutiae, R7QMatcherData* pData);
  // Hybrid matching of flavor 11: locates the parts of a one-sample probe and
  // a gallery and returns HyrbidMatchPass(..., nAngleToleranceDegrees,
  // nDivisor, 7, 255, nReserved). nReserved and sMaxGalleryMinutiae are not
  // read (flavor 11 has no gallery cap). MatchTemplates passes 0, 30, 1.
  int HybridMatchTemplates(const unsigned char* pProbe, const unsigned char* pGallery, int nReserved,
                           int nAngleToleranceDegrees, int nDivisor, short sMaxGalleryMinutiae);
  // One seed-and-align pass; returns the score, 0 when fewer than 5 minutiae
  // of either side take part. Each side takes part with c / nDivisor of its c
  // minutiae, raised to min(c, nMinCount), capped by nMaxCount and always by
  // 255; an nDivisor of 0 is read as 1. The last argument is not read.
  // The candidate table is never shared between two matches running at the
  // same time: pairs of up to 2048 probe x gallery minutiae keep it on the
  // stack of the call (6 KB), larger pairs use a table of 65536 entries
  // (192 KB) owned by the calling thread, allocated on its first such match
  // and released when the thread ends. If that allocation fails the score
  // is 0. The rest of the working data (about 30 KB) is on the caller's
  // stack. Calls may overlap freely, on one matcher object or on several.
  int HyrbidMatchPass(const R7QXProbeHeader* pProbeHeader, const _tagR7QXMinutiae* pProbeMinutiae,
                      const _tagR7QXNeighbors* pProbeNbrs, const R7QXGalleryHeader* pGalleryHeader,
                      const _tagR7QXMinutiae* pGalleryMinutiae, const _tagR7QXNeighbors* pGalleryNbrs,
                      int nToleranceDegrees, int nDivisor, int nMinCount, int nMaxCount, int nReserved);
  // Concurrency re-scoring of candidate correspondences. Each first-side
  // minutia k (0..nA-1) brings two candidate partners pMate1[k], pMate2[k]
  // on the second side with votes and vote cells; the score is computed from
  // the pair settings, as documented for each form. The arrays hold at least
  // min(nA, 256) entries. Decisions: only the first 256 first-side minutiae
  // take part (a call with nA above 256 gives exactly the result of nA =
  // 256, normalisation included); a mate outside 0..nB-1 gives its candidate
  // no support and is never a seed; sums are taken in 64 bits and the score
  // saturates to the int range. The nbr-scoring forms return 0 when
  // m_nPairWeightDivisor or the derived support divisor is 0. Calls may
  // overlap freely.
  // Best seed total over the seeds of both lists, divided by min(nA, nB).
  int ConcurrencyMatching(const _tagR7QXMinutiae* pA, int nA, const _tagR7QXMinutiae* pB, int nB,
                          const short* pMate1, const short* pVote1, const short* pCol1, const short* pRow1,
                          const short* pMate2, const short* pVote2, const short* pCol2, const short* pRow2,
                          int nPeakCol, int nPeakRow);
  // Seeds from the first list near the peak; 100 x the vote sum weighted by
  // the best seed's supports, divided by min(nA, nB).
  int ConcurrencyMatchingWithNbrScoring(const _tagR7QXMinutiae* pA, int nA, const _tagR7QXMinutiae* pB,
                                        int nB, const short* pMate1, const short* pVote1, const short* pCol1,
                                        const short* pRow1, const short* pMate2, const short* pVote2,
                                        const short* pCol2, const short* pRow2, int nPeakCol, int nPeakRow);
  // The same result as ConcurrencyMatchingWithNbrScoring, faster.
  int ConcurrencyMatchingWithNbrScoringFast(const _tagR7QXMinutiae* pA, int nA, const _tagR7QXMinutiae* pB,
                                            int nB, const short* pMate1, const short* pVote1,
                                            const short* pCol1, const short* pRow1, const short* pMate2,
                                            const short* pVote2, const short* pCol2, const short* pRow2,
                                            int nPeakCol, int nPeakRow);
  // ==== end protected interleaved ====
};

// ---------------------------------------------------------------------------
// CR7QReverseConverter: rebuilds a T9W template from an R7Q template.
// ---------------------------------------------------------------------------
// ==== reverse converter ====
// Rebuilds a T9W template from the minutia records of an R7Q template: the
// positions at full resolution, the direction (T9W direction = 80 - R7Q
// angle) and, in the 16-neighbour layout, the flag bit as ucAttribute 31
// (flag set) or 138. The reference point becomes the centroid of the
// minutiae (sAngleOffset 0, reserved bytes 0), ucRadialDir, cRelDir and
// usHalfRadius are computed around it, and every neighbour area is selected
// afresh, nearest neighbour first, one per sector. Neither the R7Q neighbour
// blocks nor the index tables nor any other header field are read.
//
// Parameters of both operations, in order:
//   pR7Q    the R7Q template; its usMntCount (bytes 2..3) and the minutia
//           records of its first sample are read: 16 + 4*n bytes for a
//           gallery, 1456 + 4*n bytes for a probe (further samples ignored).
//   eFlavor accepted and not read.
//   bProbe  true: records at offset 1456 (probe layout, first sample);
//           false: records at offset 16 (gallery layout). The template's
//           own layout bits are not consulted.
//   pT9W    output, room for 20 + 52*n bytes (8-neighbour operation) or
//           20 + 108*n bytes (16-neighbour operation), n = usMntCount.
//   pnSize  receives n * 1040 or n * 2160 (twenty times the record size per
//           minutia, not the byte length of the output).
// Result: always 0. Nothing is checked: null pointers, a truncated template
// or a short output buffer are the caller's fault. A usMntCount of 32768 or
// more is stored as a negative sMntCount: the output is then the zeroed
// header alone and *pnSize the product with that negative count.
//
// Decisions of this library:
//   - The pad bytes of every record (offsets 7 and 11) and, in the
//     8-neighbour output, ucAttribute are not written: they keep whatever the
//     caller's buffer held. Zero the buffer first for fully defined bytes.
//   - In the 8-bit-index output a template of more than 255 minutiae cannot
//     be represented faithfully: each index keeps the low 8 bits of the
//     neighbour's record number; record 255 then has the index of an empty
//     sector (255), though its entry, never all zero, still tells them apart.
// No state, no allocation: one object (or several) may serve any number of
// calls at once on different output buffers.
class R7Q_API CR7QReverseConverter {
 public:
  CR7QReverseConverter();   // does nothing: the class has no data
  ~CR7QReverseConverter();  // does nothing
  CR7QReverseConverter(const CR7QReverseConverter&) = default;
  CR7QReverseConverter& operator=(const CR7QReverseConverter& other);  // does nothing

  // 52-byte records: 8 sectors of 10 direction codes (offset 5), 8-bit
  // neighbour indices.
  int T9W_from_R7Q_8Nbrs_8BitNbrIndices(const unsigned char* pR7Q, R7Q_FLAVOR eFlavor, bool bProbe,
                                        unsigned char* pT9W, unsigned int* pnSize);
  // 108-byte records (the converter's input layout): 16 sectors of 5 codes
  // (offset 2), 16-bit neighbour indices, ucAttribute written.
  int T9W_from_R7Q_16Nbrs_16BitNbrIndices(const unsigned char* pR7Q, R7Q_FLAVOR eFlavor, bool bProbe,
                                          unsigned char* pT9W, unsigned int* pnSize);
};
// ==== end reverse converter ====

}  // namespace R7Q_6_6

#endif  // R7Q_H
