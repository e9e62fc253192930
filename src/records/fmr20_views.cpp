// fmr20_views.cpp - the finger views of ISO 19794-2:2005 and ANSI INCITS
// 378-2004 records, which share their layout: finger position, view number
// and impression type nibbles, finger quality, minutia count, 6-byte
// minutiae, extended data. Only the angle unit and the core-and-delta area
// differ.
#include <algorithm>

#include "records/common.h"

namespace r7q {
namespace records {

// Reads the finger views that follow a parsed record header into Record values, and writes them
// back in the same field order. The reader starts each view as a copy of the header, so image size
// and resolution reach all of them, and it requires the last view to end exactly where the cursor
// ends. The iso flag picks the angle unit and the extended data layout in both directions. The
// header states size and resolution once, so CheckSameImage has to accept the views before a
// header is built from the first one.
std::vector<Record> ReadFmr20Views(Cursor& c, int views, bool iso, const Record& header) {
  std::vector<Record> out;
  for (int v = 0; v < views; ++v) {
    const std::string name = ViewName(v);
    Record r = header;
    c.need(4, name + " header");
    r.finger_position = static_cast<int>(c.u8(name + " finger position"));
    // One byte carries two numbers: 0x23 is view 2 with impression type 3.
    const unsigned number = c.u8(name + " view number");
    r.view_number = static_cast<int>(number >> 4);
    r.impression_type = static_cast<int>(number & 0x0F);
    // Bytes 101..255 become 100, which keeps the value inside the range WriteFmr20Views accepts.
    r.finger_quality = std::min(100, static_cast<int>(c.u8(name + " finger quality")));
    const unsigned count = c.u8(name + " minutia count");
    // A count too large for the data fails here, before memory is reserved; 255 minutiae need 1530
    // bytes.
    c.need(6 * std::size_t{count}, name + " with " + std::to_string(count) + " minutiae");
    r.minutiae.reserve(count);
    for (unsigned k = 0; k < count; ++k) {
      const std::string mname = MinutiaName(v, static_cast<int>(k));
      const unsigned wx = c.u16(mname + " x");
      const unsigned wy = c.u16(mname + " y");
      const unsigned angle = c.u8(mname + " angle");
      const unsigned quality = c.u8(mname + " quality");
      // ISO takes any byte as an angle; in the ANSI reading 180..255 have no meaning.
      if (!iso && angle > 179) Fail(mname + ": angle " + std::to_string(angle) + " is outside 0..179");
      r.minutiae.push_back(MinutiaFromWords(wx, wy, iso ? IsoAngleDegrees(angle) : AnsiAngleDegrees(angle),
                                            std::min(100, static_cast<int>(quality))));
    }
    ReadExtendedData(c, iso ? PointLayout::iso2005 : PointLayout::ansi2004, &r, name);
    CheckInsideImage(r, name);
    out.push_back(std::move(r));
  }
  if (!c.at_end()) Fail(std::to_string(c.left()) + " bytes follow the last finger view");
  return out;
}

void WriteFmr20Views(ByteWriter& w, const std::vector<Record>& views, bool iso) {
  const char* format = iso ? "ISO 19794-2:2005" : "ANSI 378-2004";
  for (std::size_t v = 0; v < views.size(); ++v) {
    const Record& r = views[v];
    const std::string name = ViewName(static_cast<int>(v));
    CheckWritable(r, name, 0x3FFF);
    // Each half is held to 4 bits before the shift. Impression type 16 with view 0 would otherwise
    // pass u8 as 0x10 and read back as view 1.
    ByteWriter::check(r.view_number, 15, name + " view number");
    ByteWriter::check(r.impression_type, 15, name + " impression type");
    ByteWriter::check(r.finger_quality, 100, name + " finger quality");
    w.u8(r.finger_position, name + " finger position");
    w.u8((r.view_number << 4) | r.impression_type, name + " view number");
    w.u8(r.finger_quality, name + " finger quality");
    // The count has one byte, so u8 refuses more than 255 minutiae.
    w.u8(static_cast<long long>(r.minutiae.size()), name + " minutia count");
    for (std::size_t k = 0; k < r.minutiae.size(); ++k) {
      const Minutia& m = r.minutiae[k];
      const std::string mname = MinutiaName(static_cast<int>(v), static_cast<int>(k));
      // u8 alone would let 101..255 through, and the reader would turn them into 100.
      if (m.quality < 0 || m.quality > 100)
        Fail(mname + " quality " + std::to_string(m.quality) + ": " + format + " holds 0..100", kInvalidArgument);
      WriteMinutiaWords(w, m, mname);
      w.u8(iso ? IsoAngleOf(m.direction) : AnsiAngleOf(m.direction), mname + " angle");
      w.u8(m.quality, mname + " quality");
    }
    WriteExtendedData(w, iso ? PointLayout::iso2005 : PointLayout::ansi2004, r, name);
  }
}

// The record header fields one ISO 2005 / ANSI 2004 record states for all
// of its views.
void CheckSameImage(const std::vector<Record>& views) {
  // Callers go on to use views[0], so an empty list has to end here.
  if (views.empty()) Fail("no finger view to write", kInvalidArgument);
  for (std::size_t v = 1; v < views.size(); ++v) {
    const std::string name = ViewName(static_cast<int>(v));
    if (views[v].width != views[0].width || views[v].height != views[0].height)
      Fail(name + " image size differs from view 0 (one size per record)", kInvalidArgument);
    if (PpcmX(views[v]) != PpcmX(views[0]) || PpcmY(views[v]) != PpcmY(views[0]))
      Fail(name + " resolution differs from view 0 (one resolution per record)", kInvalidArgument);
  }
}

}  // namespace records
}  // namespace r7q
