// ansi2004.cpp - ANSI INCITS 378-2004 finger minutiae records: a 26-byte
// header ("FMR\0", " 20\0", a 2-byte length, or 0 and a 4-byte length in a
// 30-byte header, CBEFF product owner and type, equipment, image size and
// resolution, view count), then the views (fmr20_views.cpp).
#include "records/common.h"

namespace r7q {
namespace records {

std::vector<Record> ReadAnsi2004(const unsigned char* data, std::size_t size, const ReadOptions&) {
  Cursor c(data, 0, size);
  ReadFmrMagic(c, " 20");
  std::size_t length = c.u16("record length");
  if (length == 0) length = c.u32("long record length");
  if (length != size)
    Fail("record length " + std::to_string(length) + " does not match the data size " + std::to_string(size));
  Record header;
  header.format = Format::ansi2004;
  c.u16("CBEFF product owner");
  c.u16("CBEFF product type");
  c.u16("capture equipment");
  header.width = static_cast<int>(c.u16("image width"));
  header.height = static_cast<int>(c.u16("image height"));
  const unsigned xres = c.u16("x resolution");
  const unsigned yres = c.u16("y resolution");
  SetPpcm(header, xres, yres);
  const int views = static_cast<int>(c.u8("number of finger views"));
  c.u8("reserved byte");
  return ReadFmr20Views(c, views, false, header);
}

Bytes WriteAnsi2004(const std::vector<Record>& views, const WriteOptions&) {
  CheckSameImage(views);
  const Record& first = views[0];
  ByteWriter body;
  WriteFmr20Views(body, views, false);
  // The 2-byte length when the record fits it, else 0 and a 4-byte one.
  const bool long_form = 26 + body.size() > 0xFFFF;
  const std::size_t length = (long_form ? 30 : 26) + body.size();
  ByteWriter w;
  w.raw("FMR\0 20\0", 8);
  if (long_form) {
    w.u16(0, "record length");
    w.u32(static_cast<long long>(length), "record length");
  } else {
    w.u16(static_cast<long long>(length), "record length");
  }
  w.u16(0, "CBEFF product owner");
  w.u16(0, "CBEFF product type");
  w.u16(0, "capture equipment");
  w.u16(first.width, "image width");
  w.u16(first.height, "image height");
  w.u16(PpcmX(first), "x resolution");
  w.u16(PpcmY(first), "y resolution");
  w.u8(static_cast<long long>(views.size()), "number of finger views");
  w.u8(0, "reserved byte");
  w.bytes.insert(w.bytes.end(), body.bytes.begin(), body.bytes.end());
  return std::move(w.bytes);
}

}  // namespace records
}  // namespace r7q
