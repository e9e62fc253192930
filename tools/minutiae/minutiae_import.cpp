// minutiae_import.cpp - ISO 19794-2:2005, ANSI 378-2004 and .xyt readers
// (see minutiae_import.h for the mapping).
#include "minutiae_import.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace r7q_tool {
namespace {

// Bounds-checked big-endian reader over [begin, end) of a record.
class Reader {
 public:
  // Needs begin <= end, since left() is an unsigned difference and would wrap otherwise. Positions
  // stay offsets into the whole record, so error messages name bytes of the file even when only
  // one area is being read.
  Reader(const unsigned char* data, size_t begin, size_t end) : data_(data), pos_(begin), end_(end) {}
  size_t pos() const { return pos_; }
  size_t left() const { return end_ - pos_; }
  // Throws without moving the position. Comparing n with the bytes left, rather than adding n to
  // the position, cannot overflow for a large n.
  void Need(size_t n, const std::string& what) const {
    if (left() < n)
      throw ImportError(what + " at byte " + std::to_string(pos_) + " needs " + std::to_string(n) +
                        " bytes, only " + std::to_string(left()) + " left");
  }
  unsigned U8(const std::string& what) {
    Need(1, what);
    return data_[pos_++];
  }
  unsigned U16(const std::string& what) {
    Need(2, what);
    const unsigned v = (data_[pos_] << 8) | data_[pos_ + 1];
    pos_ += 2;
    return v;
  }
  std::uint32_t U32(const std::string& what) {
    Need(4, what);
    // Each byte is widened before the shift; a plain byte promotes to int, and shifting one of
    // 0x80 or more by 24 would reach its sign bit.
    const std::uint32_t v = (std::uint32_t{data_[pos_]} << 24) | (std::uint32_t{data_[pos_ + 1]} << 16) |
                            (std::uint32_t{data_[pos_ + 2]} << 8) | data_[pos_ + 3];
    pos_ += 4;
    return v;
  }
  void Skip(size_t n, const std::string& what) {
    Need(n, what);
    pos_ += n;
  }

 private:
  const unsigned char* data_;
  size_t pos_;
  size_t end_;
};

// Has no bounds check of its own: callers make sure beforehand that two bytes are there.
unsigned BE16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

// v * num / den rounded half up, for v >= 0 and num, den > 0.
int ScaleRound(long long v, long long num, long long den) {
  // Doubling both sides turns the added half into a whole number. For v = 100, num = 197, den = 98
  // this is (39400 + 98) / 196 = 201. long long keeps the products from overflowing int.
  return static_cast<int>((2 * v * num + den) / (2 * den));
}

int ClampQuality(int q) { return q > 100 ? 100 : q; }

// Applied after scaling, so the limit holds for template units and not for record units. Only the
// upper side is tested because coordinates reach this point non-negative.
void CheckCoordinate(int v, const std::string& what) {
  if (v > 4095) throw ImportError(what + " " + std::to_string(v) + " exceeds 4095 at 500 ppi");
}

// Held in record units until ReadFmr scales it. The flag is needed because (0, 0) is a valid core
// position.
struct Core {
  bool found = false;
  int x = 0;
  int y = 0;
};

// Finds the first core of a core-and-delta area; deltas are not needed.
Core ReadCoreArea(const unsigned char* data, size_t begin, size_t end, bool iso) {
  Reader r(data, begin, end);
  const unsigned head = r.U8("core count");
  // The ANSI layout announces angles once for the whole area in this bit, while the ISO layout
  // marks each core in the top two bits of its x word.
  const bool ansiAngles = !iso && (head & 0x40);
  const unsigned count = iso ? (head & 0x3F) : (head & 0x0F);
  Core core;
  for (unsigned k = 0; k < count; ++k) {
    const unsigned wx = r.U16("core " + std::to_string(k));
    const unsigned wy = r.U16("core " + std::to_string(k));
    const bool angle = iso ? ((wx >> 14) == 1) : ansiAngles;
    // The angle is not used, but its byte must be stepped over or the next core would be read one
    // byte early.
    if (angle) r.Skip(1, "core angle");
    // Later cores are still read after the first is kept, so a count that exceeds the area's data
    // raises an error.
    if (!core.found) {
      core.found = true;
      core.x = static_cast<int>(iso ? (wx & 0x3FFF) : wx);
      core.y = static_cast<int>(iso ? (wy & 0x3FFF) : wy);
    }
  }
  return core;
}

// Offsets are absolute within the record and leave out the 4-byte area header, so they can go
// straight to ReadCoreArea.
struct Area {
  unsigned type;
  size_t begin, end;  // the area's data
};

// Splits an extended data block [begin, end) into its areas.
// headerIncluded: an area's length counts its own 4-byte header. Returns
// false when the areas do not add up exactly to the block.
bool SplitAreas(const unsigned char* data, size_t begin, size_t end, bool headerIncluded,
                std::vector<Area>* out) {
  // The caller may retry with the other length rule on the same vector, so areas left by a failed
  // attempt must go.
  out->clear();
  size_t p = begin;
  while (p < end) {
    if (end - p < 4) return false;
    const unsigned type = BE16(data + p);
    const size_t len = BE16(data + p + 2);
    const size_t total = headerIncluded ? len : len + 4;
    // A total below 4 could not even hold the header, and a zero total would keep the loop from
    // advancing. For one area filling a 10-byte block, the length field is 10 when it counts the
    // header and 6 when it does not.
    if (total < 4 || total > end - p) return false;
    out->push_back({type, p + 4, p + total});
    p += total;
  }
  return true;
}

struct View {
  std::vector<T9WMinutia> minutiae;  // in record units, not yet scaled
  Core core;
};

// Reads `views` finger views from r (ISO 2005 and ANSI 2004 share the view
// layout) and returns the one at `wanted`.
View ReadViews(const unsigned char* data, Reader& r, int views, int wanted, bool iso) {
  View chosen;
  // Views have variable length, so the wanted one can only be found by walking those before it.
  // Those after it are parsed too, which means a malformed view anywhere rejects the record.
  for (int v = 0; v < views; ++v) {
    const std::string vname = "finger view " + std::to_string(v);
    r.Need(4, vname + " header");
    r.U8(vname);  // finger position
    r.U8(vname);  // view number and impression type
    r.U8(vname);  // finger quality
    const unsigned count = r.U8(vname);
    // Checks the whole minutiae array at once, 6 bytes each, so a wrong count is reported for the
    // view and not for some minutia in the middle.
    r.Need(6 * static_cast<size_t>(count), vname + " with " + std::to_string(count) + " minutiae");
    View view;
    for (unsigned k = 0; k < count; ++k) {
      const std::string mname = "minutia " + std::to_string(k);
      const unsigned wx = r.U16(mname);
      const unsigned wy = r.U16(mname);
      const int angle = static_cast<int>(r.U8(mname));
      const int quality = static_cast<int>(r.U8(mname));
      T9WMinutia m;
      const unsigned type = wx >> 14;
      // The two type bits share a word with the 14-bit x. Value 3 is folded to 0; the others pass
      // through unchanged.
      m.type = type == 3 ? 0 : static_cast<int>(type);
      m.x = static_cast<int>(wx & 0x3FFF);
      m.y = static_cast<int>(wy & 0x3FFF);
      // ANSI angles are in units of 2 degrees, so 179 is the largest. An ISO angle uses the full
      // byte range and needs no check.
      if (!iso && angle > 179)
        throw ImportError(vname + " " + mname + ": angle " + std::to_string(angle) + " is outside 0..179");
      m.direction = iso ? IsoAngleToCode(angle) : AnsiAngleToCode(angle);
      m.quality = ClampQuality(quality);
      view.minutiae.push_back(m);
    }
    const size_t blockLen = r.U16(vname + " extended data length");
    // Must precede the area parsing: SplitAreas and ReadCoreArea trust that end lies inside the
    // record.
    r.Need(blockLen, vname + " extended data block");
    const size_t begin = r.pos(), end = begin + blockLen;
    if (blockLen > 0) {
      // ISO readers differ on whether an area length counts the area header;
      // accept the reading under which the areas fill the block exactly.
      std::vector<Area> areas;
      // The length that counts its header is tried first for both formats; only ISO gets the
      // second reading. SplitAreas refills areas on each attempt, so the loop below sees the
      // reading that was accepted.
      if (!SplitAreas(data, begin, end, true, &areas) &&
          !(iso && SplitAreas(data, begin, end, false, &areas)))
        throw ImportError(vname + ": extended data areas do not add up to the block length " +
                          std::to_string(blockLen));
      for (const Area& a : areas) {
        if (a.type == 0x0002) {
          view.core = ReadCoreArea(data, a.begin, a.end, iso);
          break;
        }
      }
    }
    // The areas were read through offsets and a separate Reader, so r still stands at the start of
    // the block and has to be moved to the next view.
    r.Skip(blockLen, vname + " extended data block");
    if (v == wanted) chosen = view;
  }
  // Together with the bounds checks this makes the views account for every byte of the record.
  if (r.left() != 0) throw ImportError(std::to_string(r.left()) + " bytes follow the last finger view");
  return chosen;
}

ImportedRecord ReadFmr(const unsigned char* data, size_t size, const ImportOptions& options, bool iso) {
  // The size test comes first so that both memcmp calls have their 8 bytes.
  if (size < 8 || std::memcmp(data, "FMR\0", 4) != 0)
    throw ImportError("no finger minutiae record magic \"FMR\"");
  if (std::memcmp(data + 4, " 20\0", 4) != 0)
    throw ImportError("unsupported record version (expected \" 20\")");
  Reader r(data, 8, size);
  size_t length;
  if (iso) {
    length = r.U32("record length");
  } else {
    length = r.U16("record length");
    // ANSI uses a 16-bit length, and zero there means that a 32-bit length follows. The later
    // fields then start 4 bytes further on, which the sequential reader handles by itself.
    if (length == 0) length = r.U32("long record length");
  }
  if (length != size)
    throw ImportError("record length " + std::to_string(length) + " does not match the file size " +
                      std::to_string(size));
  // These two fields exist only in the ANSI header and must be consumed to keep the shared fields
  // below aligned.
  if (!iso) {
    r.U16("CBEFF product owner");
    r.U16("CBEFF product type");
  }
  r.U16("capture equipment");
  const int width = static_cast<int>(r.U16("image width"));
  const int height = static_cast<int>(r.U16("image height"));
  int xres = static_cast<int>(r.U16("x resolution"));
  int yres = static_cast<int>(r.U16("y resolution"));
  const int views = static_cast<int>(r.U8("number of finger views"));
  r.U8("reserved byte");
  if (views == 0) throw ImportError("the record holds no finger view");
  if (options.view < 0 || options.view >= views)
    throw ImportError("view " + std::to_string(options.view) + " requested, the record holds " +
                      std::to_string(views) + " (0.." + std::to_string(views - 1) + ")");
  // Resolutions are in pixels per centimetre, and 197 is about 500 ppi. Replacing zero avoids a
  // division by zero in ScaleRound and leaves the coordinates unscaled.
  if (xres == 0) xres = 197;
  if (yres == 0) yres = 197;
  View view = ReadViews(data, r, views, options.view, iso);

  ImportedRecord rec;
  rec.format = iso ? MinutiaeFormat::kIso2005 : MinutiaeFormat::kAnsi2004;
  rec.views = views;
  T9WPrint& p = rec.print;
  // Each axis uses its own resolution, so records with unequal x and y resolution come out with
  // square pixels.
  p.width = ScaleRound(width, 197, xres);
  p.height = ScaleRound(height, 197, yres);
  for (T9WMinutia m : view.minutiae) {
    m.x = ScaleRound(m.x, 197, xres);
    m.y = ScaleRound(m.y, 197, yres);
    CheckCoordinate(m.x, "minutia x");
    CheckCoordinate(m.y, "minutia y");
    p.minutiae.push_back(m);
  }
  // Without a core area the print keeps its default core fields.
  if (view.core.found) {
    p.hasCore = true;
    p.coreX = ScaleRound(view.core.x, 197, xres);
    p.coreY = ScaleRound(view.core.y, 197, yres);
    CheckCoordinate(p.coreX, "core x");
    CheckCoordinate(p.coreY, "core y");
  }
  return rec;
}

// No decimal point or letter is accepted, so a file with fractional coordinates is not detected as
// .xyt.
bool IsXytChar(unsigned char c) {
  return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-' || c == '+';
}

ImportedRecord ReadXyt(const unsigned char* data, size_t size, const ImportOptions& options) {
  // Both checks come before any scaling: the size is needed to validate and flip coordinates, and
  // ppi is the divisor in ScaleRound.
  if (options.xytWidth <= 0 || options.xytHeight <= 0)
    throw ImportError(".xyt carries no image size: give it with --image WxH");
  if (options.xytPpi <= 0)
    throw ImportError("resolution " + std::to_string(options.xytPpi) + " ppi is not positive");
  ImportedRecord rec;
  rec.format = MinutiaeFormat::kXyt;
  T9WPrint& p = rec.print;
  p.width = ScaleRound(options.xytWidth, 500, options.xytPpi);
  p.height = ScaleRound(options.xytHeight, 500, options.xytPpi);
  size_t pos = 0;
  int line = 0;
  while (pos < size) {
    ++line;
    size_t eol = pos;
    while (eol < size && data[eol] != '\n') ++eol;
    std::vector<long long> values;
    size_t i = pos;
    while (i < eol) {
      const unsigned char c = data[i];
      // Treating a carriage return as a blank lets files with CRLF line ends parse like those with
      // LF.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      bool negative = false;
      if (c == '-' || c == '+') {
        negative = c == '-';
        ++i;
      }
      // A sign must be followed directly by a digit, so a lone "-" or "- 5" is an error.
      if (i >= eol || data[i] < '0' || data[i] > '9')
        throw ImportError("line " + std::to_string(line) + ": expected an integer");
      long long v = 0;
      while (i < eol && data[i] >= '0' && data[i] <= '9') {
        // Tested before each further digit, so v stays at or below 10000009 and cannot overflow
        // however long the digit string is.
        if (v > 1000000) throw ImportError("line " + std::to_string(line) + ": number out of range");
        v = 10 * v + (data[i] - '0');
        ++i;
      }
      // Numbers must be separated by blanks; "12-3" is rejected and not split into 12 and -3.
      if (i < eol && !(data[i] == ' ' || data[i] == '\t' || data[i] == '\r'))
        throw ImportError("line " + std::to_string(line) + ": unexpected character");
      values.push_back(negative ? -v : v);
    }
    // A last line without a newline leaves pos at size + 1, which still ends the loop.
    pos = eol + 1;
    // Blank lines are skipped but have been counted, so line numbers in messages match the file.
    if (values.empty()) continue;
    const std::string where = "line " + std::to_string(line) + ": ";
    if (values.size() < 3 || values.size() > 4)
      throw ImportError(where + "expected \"x y theta [quality]\", found " + std::to_string(values.size()) +
                        " numbers");
    const long long x = values[0], y = values[1], theta = values[2];
    // A line with three numbers carries no quality and gets 50.
    const long long quality = values.size() == 4 ? values[3] : 50;
    // The far edge is allowed, for x as for y, so x may equal the width. For y this keeps the flip
    // below within 0..height.
    if (x < 0 || x > options.xytWidth)
      throw ImportError(where + "x " + std::to_string(x) + " is outside the image");
    if (y < 0 || y > options.xytHeight)
      throw ImportError(where + "y " + std::to_string(y) + " is outside the image");
    if (theta < 0 || theta > 359)
      throw ImportError(where + "theta " + std::to_string(theta) + " is outside 0..359");
    if (quality < 0 || quality > 100)
      throw ImportError(where + "quality " + std::to_string(quality) + " is outside 0..100");
    if (p.minutiae.size() >= static_cast<size_t>(kT9WMaxMinutiae))
      throw ImportError("more than " + std::to_string(kT9WMaxMinutiae) + " minutiae");
    // NIST rows count upward from the bottom edge, while the template counts downward. With height
    // 374, y = 100 becomes row 274. The flip is done in file units, before scaling.
    const long long row = options.xytConvention == XytConvention::kNist ? options.xytHeight - y : y;
    T9WMinutia m;
    m.x = ScaleRound(x, 500, options.xytPpi);
    m.y = ScaleRound(row, 500, options.xytPpi);
    CheckCoordinate(m.x, where + "x");
    CheckCoordinate(m.y, where + "y");
    m.direction = XytAngleToCode(static_cast<int>(theta), options.xytConvention);
    // The format has no type column, so each minutia gets type 0.
    m.type = 0;
    m.quality = static_cast<int>(quality);
    p.minutiae.push_back(m);
  }
  return rec;
}

}  // namespace

const char* FormatName(MinutiaeFormat format) {
  switch (format) {
    case MinutiaeFormat::kIso2005:
      return "ISO/IEC 19794-2:2005";
    case MinutiaeFormat::kAnsi2004:
      return "ANSI INCITS 378-2004";
    case MinutiaeFormat::kXyt:
      return "NIST .xyt";
    default:
      return "unknown";
  }
}

// Turns 256 units per circle into 80 codes (5/16), rounded to nearest. Subtracting from 256
// reverses the turning sense and keeps the dividend positive: a = 64 gives 968 / 16 = 60. An angle
// of 0 gives 80, which the modulo brings back to 0.
int IsoAngleToCode(int a) { return (((256 - a) * 5 + 8) / 16) % 80; }
// The same reversal for 180 units per circle, where 80/180 = 8/18. An angle of 45, that is 90
// degrees, gives 1089 / 18 = 60.
int AnsiAngleToCode(int a) { return (((180 - a) * 8 + 9) / 18) % 80; }
int XytAngleToCode(int theta, XytConvention convention) {
  // Whole degrees map to codes by 4/18 after the sense is reversed. The NIST convention also needs
  // a half turn, 40 codes: theta 90 gives d = 60, hence 20 for NIST and 60 otherwise.
  const int d = ((360 - theta) * 4 + 9) / 18;
  return (convention == XytConvention::kNist ? d + 40 : d) % 80;
}

MinutiaeFormat DetectFormat(const unsigned char* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "FMR\0", 4) == 0) {
    if (size < 12) return MinutiaeFormat::kIso2005;  // too short for either; the reader says why
    // Bytes 8 and 9 are the whole 16-bit length of an ANSI record but only the upper half of a
    // 32-bit ISO length. An ANSI header alone takes 26 bytes, so smaller non-zero values are read
    // as ISO records of 65536 bytes or more.
    const unsigned at8 = BE16(data + 8);
    if (at8 >= 26) return MinutiaeFormat::kAnsi2004;
    if (at8 >= 1) return MinutiaeFormat::kIso2005;
    // With zero in bytes 8 and 9, the next two are either the low half of an ISO length, at least
    // 24 for its header, or the high half of a long ANSI length. A high half of 24 would mean more
    // than 1.5 million bytes, so ISO is chosen from there on.
    return BE16(data + 10) >= 24 ? MinutiaeFormat::kIso2005 : MinutiaeFormat::kAnsi2004;
  }
  // At least one digit is required, so an empty or blank file is not taken for .xyt.
  bool digit = false;
  for (size_t i = 0; i < size; ++i) {
    if (!IsXytChar(data[i])) return MinutiaeFormat::kUnknown;
    digit = digit || (data[i] >= '0' && data[i] <= '9');
  }
  return digit ? MinutiaeFormat::kXyt : MinutiaeFormat::kUnknown;
}

ImportedRecord ImportMinutiae(const unsigned char* data, size_t size, const ImportOptions& options) {
  MinutiaeFormat format = options.format;
  // Detection runs only when the caller names no format; a named one goes directly to its reader,
  // which reports any mismatch by throwing ImportError.
  if (format == MinutiaeFormat::kUnknown) format = DetectFormat(data, size);
  switch (format) {
    case MinutiaeFormat::kIso2005:
      return ReadFmr(data, size, options, true);
    case MinutiaeFormat::kAnsi2004:
      return ReadFmr(data, size, options, false);
    case MinutiaeFormat::kXyt:
      return ReadXyt(data, size, options);
    default:
      throw ImportError("not an ISO 19794-2, ANSI 378 or .xyt minutiae record");
  }
}

}  // namespace r7q_tool
