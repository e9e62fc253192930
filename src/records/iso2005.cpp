// iso2005.cpp - ISO/IEC 19794-2:2005 finger minutiae records: a 24-byte
// header ("FMR\0", " 20\0", 4-byte length, equipment, image size and
// resolution, view count), then the views (fmr20_views.cpp).
#include <cstring>

#include "records/common.h"

namespace r7q {
namespace records {

// Handles the header of ISO 2005 records and leaves the views to the shared view code. Reading
// checks magic, version and total length before it uses any other field; writing puts 0 in the
// length field and patches it once the views are in place. ReadFmrMagic and SetPpcm also serve the
// ISO 2011 reader.
void ReadFmrMagic(Cursor& c, const char version[4]) {
  c.need(8, "record header");
  const unsigned char* d = c.data() + c.pos();
  if (std::memcmp(d, "FMR\0", 4) != 0) Fail("no finger minutiae record magic \"FMR\" at byte 0");
  // Four bytes are compared, so the NUL that ends the version has to match too; the literals " 20"
  // and "030" supply it as their terminator.
  if (std::memcmp(d + 4, version, 4) != 0) {
    std::string seen;
    for (int k = 4; k < 7; ++k) seen += (d[k] >= 32 && d[k] < 127) ? static_cast<char>(d[k]) : '?';
    Fail("record version \"" + seen + "\" at byte 4 is not \"" + std::string(version, 3) + "\"");
  }
  c.skip(8, "record header");
}

void SetPpcm(Record& r, unsigned xres, unsigned yres) {
  // A resolution of 0 is taken as 197 pixels per cm, which gives 500 ppi: 197 * 2.54 = 500.38.
  r.ppcm_x = xres == 0 ? 197 : static_cast<int>(xres);
  r.ppcm_y = yres == 0 ? 197 : static_cast<int>(yres);
  r.ppi_x = static_cast<int>(RoundHalfUp(r.ppcm_x * 2.54));
  r.ppi_y = static_cast<int>(RoundHalfUp(r.ppcm_y * 2.54));
}

std::vector<Record> ReadIso2005(const unsigned char* data, std::size_t size, const ReadOptions&) {
  Cursor c(data, 0, size);
  ReadFmrMagic(c, " 20");
  const std::uint32_t length = c.u32("record length");
  if (length != size)
    Fail("record length " + std::to_string(length) + " does not match the data size " + std::to_string(size));
  Record header;
  header.format = Format::iso2005;
  c.u16("capture equipment");
  header.width = static_cast<int>(c.u16("image width"));
  header.height = static_cast<int>(c.u16("image height"));
  const unsigned xres = c.u16("x resolution");
  const unsigned yres = c.u16("y resolution");
  SetPpcm(header, xres, yres);
  const int views = static_cast<int>(c.u8("number of finger views"));
  c.u8("reserved byte");
  return ReadFmr20Views(c, views, true, header);
}

Bytes WriteIso2005(const std::vector<Record>& views, const WriteOptions&) {
  // Has to run before views[0] is touched, because it refuses an empty list.
  CheckSameImage(views);
  const Record& first = views[0];
  ByteWriter w;
  w.raw("FMR\0 20\0", 8);
  w.u32(0, "record length");
  w.u16(0, "capture equipment");
  w.u16(first.width, "image width");
  w.u16(first.height, "image height");
  w.u16(PpcmX(first), "x resolution");
  w.u16(PpcmY(first), "y resolution");
  w.u8(static_cast<long long>(views.size()), "number of finger views");
  w.u8(0, "reserved byte");
  WriteFmr20Views(w, views, true);
  // The length field sits at offset 8, behind magic and version, and counts the whole record.
  w.set32(8, static_cast<long long>(w.size()), "record length");
  // The vector is a member of w, so a plain return would copy it.
  return std::move(w.bytes);
}

}  // namespace records
}  // namespace r7q
