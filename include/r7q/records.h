// r7q/records.h - standard finger minutiae records, read and written.
//
// One reader and one writer per format version: ISO/IEC 19794-2:2005 and
// :2011, ANSI INCITS 378-2004 and -2009, NIST .xyt text (both conventions),
// and the T9W template the converter takes. Every reader checks each length,
// count and offset against the data before it uses it.
#ifndef R7Q_RECORDS_H
#define R7Q_RECORDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "r7q/status.h"

namespace r7q {

enum class Format : int { unknown = 0, iso2005, iso2011, ansi2004, ansi2009, xyt, t9w };
// "iso2005", "iso2011", "ansi2004", "ansi2009", "xyt", "t9w", "unknown".
R7Q_API const char* format_name(Format format) noexcept;

enum class MinutiaType : int { other = 0, ridge_ending = 1, bifurcation = 2 };

// One minutia in the common form every format is read into: pixels of the
// record's image with the origin at the top-left and y growing downward;
// the direction in degrees [0, 360), counter-clockwise as displayed, with
// the meaning the ISO and ANSI records give it; quality 0..100.
struct Minutia {
  int x = 0;
  int y = 0;
  double direction = 0.0;
  MinutiaType type = MinutiaType::other;
  int quality = 0;
};

// A singular point of the core-and-delta data.
struct SingularPoint {
  int x = 0;
  int y = 0;
  bool has_direction = false;
  double direction = 0.0;  // degrees, as Minutia::direction
};

// One finger view of a record, in the common form.
struct Record {
  Format format = Format::unknown;  // the format it was read from (or is to be written as)
  int view = 0;                     // 0-based position of this view in its record
  int views = 1;                    // views in the record
  int width = 0;                    // image size in the record's pixels (0: not stated)
  int height = 0;
  int ppi_x = 500;                  // resolution in pixels per inch (0: not stated)
  int ppi_y = 500;
  int finger_position = 0;          // 0 unknown, 1..10 as the standards number them
  int impression_type = 0;
  int finger_quality = 0;           // 0..100
  std::vector<Minutia> minutiae;
  std::vector<SingularPoint> cores;
  std::vector<SingularPoint> deltas;
};

enum class XytConvention : int { nist = 0, m1 = 1 };

struct ReadOptions {
  Format format = Format::unknown;  // unknown: detect from the content
  int view = 0;                     // 0-based finger view of a multi-view record
  int width = 0;                    // .xyt (and T9W without a size): image size; required for .xyt
  int height = 0;
  int ppi = 0;                      // .xyt: resolution (0: 500)
  XytConvention xyt_convention = XytConvention::nist;
  bool xyt_two_degree_units = false;  // angles written in 2-degree units (mindtct -m1 of NBIS 5.0.0)
};

// The format the bytes look like (no full check); unknown when none fits.
R7Q_API Format detect_format(const void* data, std::size_t size) noexcept;

// Reads one view of a record. Fails with kUnknownFormat, kMalformed (the
// reason names the field and offset) or kInvalidArgument. A record with no
// minutiae reads successfully (check record.minutiae.empty()).
R7Q_API Result<Record> read_record(const void* data, std::size_t size, const ReadOptions& options = {}) noexcept;
R7Q_API Result<Record> read_record_file(const std::string& path, const ReadOptions& options = {}) noexcept;

struct WriteOptions {
  XytConvention xyt_convention = XytConvention::nist;
};

// Writes a record in `format` (every format but unknown). Values the
// format cannot hold are refused with kInvalidArgument naming the field.
R7Q_API Result<std::vector<unsigned char>> write_record(const Record& record, Format format,
                                                       const WriteOptions& options = {}) noexcept;

// The T9W template the converter takes (108-byte records), at 500 ppi, with
// the image size the converter is to be told.
struct T9WTemplate {
  std::vector<unsigned char> bytes;
  int width = 0;   // image size at 500 ppi
  int height = 0;
};
// The record as a T9W template (positions scaled to 500 ppi).
R7Q_API Result<T9WTemplate> to_t9w(const Record& record) noexcept;

}  // namespace r7q

#endif  // R7Q_RECORDS_H
