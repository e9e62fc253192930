// r7q/records.h - standard finger minutiae records, read and written.
//
// One reader and one writer per format version: ISO/IEC 19794-2:2005 and
// :2011, ANSI INCITS 378-2004 and -2009 (with its 2010 amendment), NIST .xyt
// text (both conventions), and the T9W template the converter takes. Every
// reader checks each length, count and offset against the data before it
// uses it, and refuses what does not add up with a one-line reason naming
// the field. docs/records.md maps every field of every format version to
// the common form below and to T9W.
//
// Common to every call of this header:
//   - Nothing throws: every failure is a Result holding a negative status
//     and a one-line reason (an allocation failure is kOutOfMemory).
//   - The results own their memory (std::vector, std::string): the calls
//     allocate it, nothing else. No state is kept between calls: calls may
//     overlap freely on different (or the same, read-only) inputs.
#ifndef R7Q_RECORDS_H
#define R7Q_RECORDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "r7q/status.h"

namespace r7q {

// The format versions. ansi2009 covers both "030" records and the "035"
// records of its 2010 amendment (Record::amendment1 tells them apart).
enum class Format : int { unknown = 0, iso2005, iso2011, ansi2004, ansi2009, xyt, t9w };
// "iso2005", "iso2011", "ansi2004", "ansi2009", "xyt", "t9w", "unknown" (also
// for values outside the enumeration). A static string; no allocation.
R7Q_API const char* format_name(Format format) noexcept;

enum class MinutiaType : int { other = 0, ridge_ending = 1, bifurcation = 2 };

// Minutia quality values with a meaning of their own (ISO 2011, ANSI 2009).
constexpr int kQualityNotReported = 254;  // also what a 5-byte ISO 2011 minutia reads as
constexpr int kQualityNotComputed = 255;

// One minutia in the common form every format is read into: pixels of the
// record's image with the origin at the top-left and y growing downward;
// the direction in degrees [0, 360), counter-clockwise as displayed, with
// the meaning the ISO and ANSI records give it (along the ridge for an
// ending); quality 0..100, or kQualityNotReported / kQualityNotComputed.
struct Minutia {
  int x = 0;
  int y = 0;
  double direction = 0.0;
  MinutiaType type = MinutiaType::other;  // the formats' reserved type 3 reads as other
  int quality = 0;
};

// A singular point of the core-and-delta data.
struct SingularPoint {
  int x = 0;
  int y = 0;
  bool has_direction = false;
  double direction = 0.0;    // degrees, as Minutia::direction
  double direction_2 = 0.0;  // deltas: their second and third directions
  double direction_3 = 0.0;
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
  // The resolution as ISO and ANSI records state it, pixels per cm (0: the
  // record states none; ppi_x/ppi_y count then). A stated 0 reads as 197,
  // the standard rendering of 500 ppi. When non-zero, it is what positions
  // are scaled by (exactly, v * 197 / ppcm) and what the writers store.
  int ppcm_x = 0;
  int ppcm_y = 0;
  int finger_position = 0;          // 0 unknown, 1..10 as the standards number them (ISO 2011 and ANSI
                                    // 2009 amendment: also 13..15, 40..50)
  int view_number = 0;              // the view (representation) number the record gives this view
  int impression_type = 0;
  int finger_quality = 0;           // 0..100 (ISO 2011, ANSI 2009: also 254, 255)
  bool amendment1 = false;          // ANSI 2009 only: the record carries the amendment's version "035"
  std::vector<Minutia> minutiae;
  std::vector<SingularPoint> cores;
  std::vector<SingularPoint> deltas;
};

// The two .xyt conventions: nist, what mindtct writes by default (origin
// bottom-left, y up, y = height - row so that y runs 1..height, direction
// pointing away from the minutia); m1, top-left origin, y = row, the ISO
// meaning of the direction.
enum class XytConvention : int { nist = 0, m1 = 1 };

struct ReadOptions {
  Format format = Format::unknown;  // unknown: detect from the content
  int view = 0;                     // 0-based finger view of a multi-view record
  int width = 0;                    // .xyt: the image size, required (> 0); T9W: the size when the
  int height = 0;                   //   template carries no "r7qi" tag (0: not stated)
  int ppi = 0;                      // .xyt: resolution (0: 500)
  XytConvention xyt_convention = XytConvention::nist;
  bool xyt_two_degree_units = false;  // angles written in 2-degree units (0..179), as mindtct -m1 of
                                      // NBIS 5.0.0 writes them
};

// The format the bytes are, told by content alone:
//   "FMR\0" " 20\0": ISO 2005 or ANSI 2004 by the length field at offset 8
//     (26 or more: ANSI; 1..25: ISO; 0: the word at 10, 24 or more ISO,
//     else ANSI's long length form); records too short to tell: iso2005;
//   "FMR\0" "030\0": iso2011 when the record walks as ISO 2011, else
//     ansi2009 when it walks as ANSI 2009 (21- or 20-byte header), else
//     iso2011 (read_record then names what fails in both);
//   "FMR\0" "035\0": ansi2009;
//   text of digits, signs and white space with at least one digit: xyt;
//   exactly 20 + 108 n or 20 + 52 n bytes where n is the T9W header's count
//     (0..2550): t9w;
//   anything else (another FMR version, e.g. "020\0"): unknown.
// Parameters: the bytes and their count (data may be null when size is 0).
// No allocation beyond the walk of a "030" record; calls may overlap.
R7Q_API Format detect_format(const void* data, std::size_t size) noexcept;

// Reads one view of a record (options.view, by 0-based position) into the
// common form, after checking the whole record: every view is walked, and
// the record must end exactly where its last view does.
//   data, size  the record; options as above.
// Result: the record, with format, view and views filled in. Statuses:
//   kUnknownFormat    the format is not given and cannot be told;
//   kMalformed        a length, count, offset or value does not add up with
//                     the data (the reason names the field, the view and the
//                     minutia); a minutia outside the stated image (x must
//                     be < width and y < height when the size is stated, in
//                     every format); a record with no view at all;
//   kInvalidArgument  options.view is not a view of the record, .xyt
//                     without a size, a negative resolution, view > 0 for
//                     .xyt or T9W;
//   kOutOfMemory.
// A record with zero minutiae reads successfully: callers decide (check
// record.minutiae.empty()).
// Decisions of this library, per format (docs/records.md has the tables):
//   - ISO 2005 / ANSI 2004 qualities above 100 read as 100; ISO 2011 and
//     ANSI 2009 keep 254 and 255 and refuse 101..253.
//   - ISO 2005 extended areas: readers differ on whether an area length
//     counts its 4-byte header; the reading under which the areas fill the
//     block exactly is taken. Every other version counts the header.
//   - ANSI 2009: the 21-byte header is tried first, then the 20-byte one of
//     the NIST readers; the one whose view walk ends at the end of the data
//     is kept. The stated record length must equal the data size, or be one
//     byte short (the published example is).
//   - T9W: both the 108-byte records and the 52-byte records of the reverse
//     converter; direction (radial + relative - angle offset) mod 80; the
//     quality bits 0..63 scaled back to 0..100; the "r7qi" tag in reserved
//     bytes 6..13 gives the image size (positions up to and including it:
//     to_t9w rounds the size and the positions alike, so a position can
//     round onto the size); positions 0..4095; the reference point reads as a core
//     unless it is the centroid of the minutiae (the default reference).
//   - .xyt: at most 2550 minutiae (the converter's largest template); a
//     missing quality reads as 50; no type (other).
R7Q_API Result<Record> read_record(const void* data, std::size_t size, const ReadOptions& options = {}) noexcept;
// The same on a file's content; kIoError when the file cannot be opened or
// read (a folder among them), kMalformed when it holds more than
// kMaxRecordFileBytes: no record of any format comes near (255 views of the
// largest ISO or ANSI view are under 18 MB), and the bound keeps a device or
// pipe without end (/dev/zero) from taking every byte of memory. Reads a pipe
// or device to its end otherwise; allocates the file's bytes and the record.
constexpr std::size_t kMaxRecordFileBytes = std::size_t{64} << 20;
R7Q_API Result<Record> read_record_file(const std::string& path, const ReadOptions& options = {}) noexcept;

struct WriteOptions {
  XytConvention xyt_convention = XytConvention::nist;
  bool xyt_two_degree_units = false;   // write .xyt angles in 2-degree units
  bool ansi2009_amendment1 = false;    // write ANSI 2009 as the amendment's "035"
};

// Writes a record of one view in `format` (every format but unknown).
// Directions are rounded half up to the format's unit; positions are
// written as they are (T9W: scaled to 500 ppi as to_t9w does). Fields the
// format has no room for are not written (ISO 2011 writes no capture date,
// ANSI its CBEFF owner as 0x0103, "unknown"). Statuses:
//   kInvalidArgument  format unknown, or a value the format cannot hold
//                     (the reason names the field: a coordinate beyond the
//                     format's bits or outside the image, too many minutiae,
//                     cores or views, a quality the format has no code for,
//                     a direction that is NaN or infinite (any finite
//                     direction is written modulo 360 degrees),
//                     views of one ISO 2005 / ANSI 2004 record with another
//                     image size or resolution, .xyt nist without a height);
//   kOutOfMemory.
// What a writer writes, its reader reads back (the fuzz targets check it).
R7Q_API Result<std::vector<unsigned char>> write_record(const Record& record, Format format,
                                                       const WriteOptions& options = {}) noexcept;
// Writes several views as one record (ISO and ANSI formats; one view only
// for .xyt and T9W). The views are written in the order given.
R7Q_API Result<std::vector<unsigned char>> write_record_views(const std::vector<Record>& views, Format format,
                                                             const WriteOptions& options = {}) noexcept;

// The T9W template the converter takes (108-byte records), at 500 ppi, with
// the image size the converter is to be told.
struct T9WTemplate {
  std::vector<unsigned char> bytes;
  int width = 0;   // image size at 500 ppi (0: the record states none)
  int height = 0;
};
// The record as a T9W template: the mapping of `r7q import`.
//   - Positions scaled to 500 ppi, rounded half up: v * 197 / ppcm when the
//     record states pixels per cm, else v * 500 / ppi (no scaling when the
//     resolution is 0). The image size is scaled the same way and written
//     into reserved bytes 6..13 as "r7qi" + width + height (16-bit LE) when
//     both are non-zero.
//   - Direction code D = round_half_up((360 - direction) / 4.5) mod 80.
//   - Reference point: the first core, else the centroid of the minutiae
//     (sums divided, truncated); angle offset 0; ucRadialDir the vector
//     direction from the reference point, cRelDir D - radial in -39..40,
//     usHalfRadius half the rounded distance, ucAux 15.
//   - ucAttribute: type in bits 7..6, quality (0..100; above 100 as 100;
//     254 and 255 as 50, like a missing .xyt quality) scaled to 0..63.
//   - The neighbour area empty (zero entries, index 0x00FF).
// Statuses: kInvalidArgument for more than 2550 minutiae, a position or
// core that is negative or beyond 4095 at 500 ppi, or a minutia direction
// that is NaN or infinite (the reason names it);
// kOutOfMemory.
R7Q_API Result<T9WTemplate> to_t9w(const Record& record) noexcept;

}  // namespace r7q

#endif  // R7Q_RECORDS_H
