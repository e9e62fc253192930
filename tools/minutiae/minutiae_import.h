// minutiae_import.h - readers of standard finger minutiae records that turn
// them into T9W prints (see t9w_writer.h):
//   ISO/IEC 19794-2:2005 finger minutiae records (big-endian, "FMR\0" " 20\0"),
//   ANSI INCITS 378-2004 finger minutiae records (same magic, other header),
//   NIST .xyt text (one "x y theta [quality]" line per minutia).
//
// The mapping (also in the README):
// - Positions: pixels with the origin at the top-left, y downward, scaled to
//   500 ppi when the record states another resolution: v' = v * 197 / ppcm
//   rounded half up (197 pixels/cm is the standard rendering of 500 ppi; a
//   stated resolution of 0 counts as 197). Image width and height are scaled
//   the same way. For .xyt, v' = v * 500 / ppi.
// - Directions: T9W codes (4.5-degree steps from +x toward +y, that is
//   clockwise as displayed), rounded half up, modulo 80:
//     ISO 2005, a in 1/256 turn counter-clockwise:  D = ((256 - a) * 5 / 16) mod 80
//     ANSI 2004, a in 2-degree units:               D = ((180 - a) * 4 / 9) mod 80
//     .xyt, NIST default (y up, direction pointing away from the minutia):
//       row = H - y, D = ((360 - theta) / 4.5 + 40) mod 80
//     .xyt, m1 convention (top-left origin, ISO meaning, whole degrees):
//       row = y, D = ((360 - theta) / 4.5) mod 80
// - Reference point: the first core of the view's core-and-delta area when
//   there is one, else the centroid of the minutiae.
// - Type and quality go into ucAttribute (AttributeByte): type in bits 7..6
//   (0 other, 1 ridge ending, 2 bifurcation; the reserved type 3 reads as
//   other), quality 0..100 (values above 100 read as 100) scaled to 0..63.
//   .xyt carries no type: other. A missing .xyt quality reads as 50.
// - Multi-view records: one view is imported, by 0-based position.
//
// Every length, count and offset is checked against the data before it is
// used; a record that does not add up is refused with a one-line reason.
#ifndef R7Q_TOOLS_MINUTIAE_MINUTIAE_IMPORT_H
#define R7Q_TOOLS_MINUTIAE_MINUTIAE_IMPORT_H

#include <cstddef>
#include <stdexcept>
#include <string>

#include "t9w_writer.h"

namespace r7q_tool {

enum class MinutiaeFormat { kUnknown, kIso2005, kAnsi2004, kXyt };
enum class XytConvention { kNist, kM1 };

const char* FormatName(MinutiaeFormat format);

struct ImportOptions {
  MinutiaeFormat format = MinutiaeFormat::kUnknown;  // kUnknown: detect from the content
  int view = 0;                                      // 0-based finger view
  int xytWidth = 0;                                  // .xyt image size in the file's pixels (required)
  int xytHeight = 0;
  int xytPpi = 500;
  XytConvention xytConvention = XytConvention::kNist;
};

struct ImportedRecord {
  MinutiaeFormat format = MinutiaeFormat::kUnknown;
  int views = 1;
  T9WPrint print;  // at 500 ppi
};

class ImportError : public std::runtime_error {
 public:
  explicit ImportError(const std::string& what) : std::runtime_error(what) {}
};

// The format the content looks like: a record starting with "FMR\0" is ISO
// 2005 or ANSI 2004 (told apart by the length field at offset 8); text made
// only of digits, signs and white space is .xyt; anything else is kUnknown.
MinutiaeFormat DetectFormat(const unsigned char* data, size_t size);

// Reads a record; throws ImportError with a one-line reason on malformed
// input or when the format cannot be determined.
ImportedRecord ImportMinutiae(const unsigned char* data, size_t size, const ImportOptions& options);

// The angle conversions of the mapping above, exposed for tests.
int IsoAngleToCode(int a);
int AnsiAngleToCode(int a);
int XytAngleToCode(int theta, XytConvention convention);

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_MINUTIAE_MINUTIAE_IMPORT_H
