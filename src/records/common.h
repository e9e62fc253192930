// common.h - what the record readers and writers share: angle units, the
// image check, the extended data block with its core-and-delta area, and
// the per-format entry points that records.cpp and detect.cpp dispatch to.
#ifndef R7Q_SRC_RECORDS_COMMON_H
#define R7Q_SRC_RECORDS_COMMON_H

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "r7q/records.h"
#include "records/cursor.h"

namespace r7q {
namespace records {

using Bytes = std::vector<unsigned char>;

// floor(v + 0.5).
long long RoundHalfUp(double v);
// The direction brought into [0, 360).
double NormalizeDegrees(double degrees);
// Angles of the binary formats: ISO in 1/256 turn, ANSI in 2-degree units;
// the writers round half up and wrap.
inline double IsoAngleDegrees(unsigned a) { return a * 360.0 / 256.0; }
inline double AnsiAngleDegrees(unsigned a) { return 2.0 * a; }
unsigned IsoAngleOf(double degrees);   // 0..255

// A minutia of the ISO and ANSI records from its two position words (type in
// bits 15..14 of the first, the reserved type 3 read as other; 14-bit x and
// y), its direction in degrees and its quality as stored.
inline Minutia MinutiaFromWords(unsigned wx, unsigned wy, double direction, int quality) {
  Minutia m;
  const unsigned type = wx >> 14;
  m.type = type == 3 ? MinutiaType::other : static_cast<MinutiaType>(type);
  m.x = static_cast<int>(wx & 0x3FFF);
  m.y = static_cast<int>(wy & 0x3FFF);
  m.direction = direction;
  m.quality = quality;
  return m;
}

// Writes the two position words of a minutia (type in bits 15..14 of the
// first), the inverse of MinutiaFromWords.
inline void WriteMinutiaWords(ByteWriter& w, const Minutia& m, const std::string& minutia_name) {
  w.u16((static_cast<int>(m.type) << 14) | m.x, minutia_name + " x");
  w.u16(m.y, minutia_name + " y");
}

// The qualities of the 2011 and 2009 records: 0..100, or 254 (not
// reported) and 255 (not computed). Anything else fails with `status`
// (kMalformed for a record read, kInvalidArgument for one to be written).
inline void CheckQuality(int quality, const std::string& field, int status = kMalformed) {
  if ((quality < 0 || quality > 100) && quality != kQualityNotReported && quality != kQualityNotComputed)
    Fail(field + " " + std::to_string(quality) + " is outside 0..100 (254, 255 special)", status);
}
unsigned AnsiAngleOf(double degrees);  // 0..179

// A direction to be written: any finite angle, written modulo a turn. NaN
// and the infinities name no direction and are refused (kInvalidArgument),
// rather than written as 0.
inline void CheckDirection(double degrees, const std::string& field) {
  if (!std::isfinite(degrees)) Fail(field + " " + std::to_string(degrees) + " is not a finite angle", kInvalidArgument);
}

// "view 2" or "view 2 minutia 7".
std::string ViewName(int view);
std::string MinutiaName(int view, int k);

// Refuses a minutia outside the stated image (x < width, y < height; no
// check along an axis whose size is 0, not stated).
void CheckInsideImage(const Record& r, const std::string& view_name);

// Writers: the fields every binary format shares, checked.
void CheckWritable(const Record& r, const std::string& view_name, int max_coordinate);
// The resolution a writer stores, pixels per cm: the stated one, else the
// ppi rounded (500 ppi is 197).
int PpcmX(const Record& r);
int PpcmY(const Record& r);

// The core-and-delta area layouts.
enum class PointLayout {
  iso2005,   // count byte low 6 bits; per point type bits 01 = angle present; 1/256 turn
  iso2011,   // count byte whole; per point type bits; 1/256 turn
  ansi2004,  // count byte bit 6 = angles, bits 3..0 count; x/y words whole; 2-degree units
  ansi2009,  // as 2004, x/y words 14 bits
};

// Reads an extended data block (its 2-byte length, then the areas) from c
// into r's cores and deltas (the first core-and-delta area; other areas are
// skipped by their length). header_included: area lengths count their
// 4-byte header; iso2005 tries both readings.
void ReadExtendedData(Cursor& c, PointLayout layout, Record* r, const std::string& view_name);
// Writes the block: empty, or one core-and-delta area.
void WriteExtendedData(ByteWriter& w, PointLayout layout, const Record& r, const std::string& view_name);

// The finger views of ISO 2005 and ANSI 2004: the same layout (4-byte view
// header, 6-byte minutiae, extended data), another angle unit. `header`
// carries what the record header states (size, resolution).
std::vector<Record> ReadFmr20Views(Cursor& c, int views, bool iso, const Record& header);
void WriteFmr20Views(ByteWriter& w, const std::vector<Record>& views, bool iso);
// Refuses an empty list, or views of differing size or resolution.
void CheckSameImage(const std::vector<Record>& views);
// The header fields of ISO 2005 / ANSI 2004 records up to the version.
void ReadFmrMagic(Cursor& c, const char version[4]);
// Stores a stated resolution in pixels per cm (0 reads as 197) and its ppi.
void SetPpcm(Record& r, unsigned xres, unsigned yres);

// Reads the view at `view` from the list of every view of a record.
Record PickView(std::vector<Record>&& views, int view);

// The readers: every view of the record, or RecordError.
std::vector<Record> ReadIso2005(const unsigned char* data, std::size_t size, const ReadOptions& options);
std::vector<Record> ReadAnsi2004(const unsigned char* data, std::size_t size, const ReadOptions& options);
std::vector<Record> ReadIso2011(const unsigned char* data, std::size_t size, const ReadOptions& options);
std::vector<Record> ReadAnsi2009(const unsigned char* data, std::size_t size, const ReadOptions& options);
std::vector<Record> ReadXyt(const unsigned char* data, std::size_t size, const ReadOptions& options);
std::vector<Record> ReadT9W(const unsigned char* data, std::size_t size, const ReadOptions& options);

// The writers, or RecordError (kInvalidArgument).
Bytes WriteIso2005(const std::vector<Record>& views, const WriteOptions& options);
Bytes WriteAnsi2004(const std::vector<Record>& views, const WriteOptions& options);
Bytes WriteIso2011(const std::vector<Record>& views, const WriteOptions& options);
Bytes WriteAnsi2009(const std::vector<Record>& views, const WriteOptions& options);
Bytes WriteXyt(const std::vector<Record>& views, const WriteOptions& options);
T9WTemplate WriteT9W(const Record& record);

// Detection (detect.cpp).
Format Detect(const unsigned char* data, std::size_t size);
bool LooksLikeXyt(const unsigned char* data, std::size_t size);
// The T9W record size (108 or 52) the bytes have, or 0.
int T9WRecordSize(const unsigned char* data, std::size_t size);

constexpr int kT9WHeaderSize = 20;
constexpr int kT9WMaxMinutiae = 2550;  // the converter's largest template

}  // namespace records
}  // namespace r7q

#endif  // R7Q_SRC_RECORDS_COMMON_H
