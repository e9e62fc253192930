// ansi2009.cpp - ANSI INCITS 378-2009 finger minutiae records ("030") and
// those of its 2010 amendment ("035"): a 21-byte header (4-byte length,
// CBEFF product owner and type, device certification and type, view
// count), then views of 17 bytes each carrying its image size and
// resolution, 6-byte minutiae in 2-degree units, and extended data. The
// NIST readers know a 20-byte header (a 2-byte device word); it is read too.
#include <cstring>

#include "records/common.h"

namespace r7q {
namespace records {
namespace {

// Parses everything after the 8 bytes of magic and version, with a cursor of its own, so
// ReadAnsi2009 can call it twice on the same data and each attempt starts afresh. header_size
// decides only how the device field is read: one byte plus a word for 21, a single word otherwise.
std::vector<Record> Walk(const unsigned char* data, std::size_t size, int header_size, bool amendment1) {
  Cursor c(data, 8, size);
  const std::uint32_t length = c.u32("record length");
  // The published example states one byte less than it holds.
  if (length != size && std::size_t{length} + 1 != size)
    Fail("record length " + std::to_string(length) + " does not match the data size " + std::to_string(size));
  c.u16("CBEFF product owner");
  c.u16("CBEFF product type");
  if (header_size == 21) {
    c.u8("capture device certification");
    c.u16("capture device type");
  } else {
    c.u16("capture equipment");
  }
  const unsigned views = c.u8("number of finger views");
  const unsigned reserved = c.u8("reserved byte");
  // The cursor has already passed the byte, hence pos() - 1. This check also exposes a 20-byte
  // header read as 21: its reserved 0 is taken as the view count and the first view's finger
  // position lands here, failing unless that is 0.
  if (reserved != 0) Fail("reserved byte " + std::to_string(reserved) + " at " + std::to_string(c.pos() - 1) + " is not 0");
  std::vector<Record> out;
  for (unsigned v = 0; v < views; ++v) {
    const std::string name = ViewName(static_cast<int>(v));
    Record r;
    r.format = Format::ansi2009;
    r.amendment1 = amendment1;
    // 17 is four single bytes, six words and the count byte.
    c.need(17, name + " header");
    r.finger_position = static_cast<int>(c.u8(name + " finger position"));
    r.view_number = static_cast<int>(c.u8(name + " view number"));
    r.impression_type = static_cast<int>(c.u8(name + " impression type"));
    const unsigned fq = c.u8(name + " finger quality");
    CheckQuality(static_cast<int>(fq), name + " finger quality");
    r.finger_quality = static_cast<int>(fq);
    c.u16(name + " quality vendor");
    c.u16(name + " quality algorithm");
    r.width = static_cast<int>(c.u16(name + " image width"));
    r.height = static_cast<int>(c.u16(name + " image height"));
    const unsigned xres = c.u16(name + " x resolution");
    const unsigned yres = c.u16(name + " y resolution");
    SetPpcm(r, xres, yres);
    const unsigned count = c.u8(name + " minutia count");
    // Each minutia takes 6 bytes: two words, angle and quality. The demand is made before the
    // reserve and the loop, so a short record is reported for the view as a whole.
    c.need(6 * std::size_t{count}, name + " with " + std::to_string(count) + " minutiae");
    r.minutiae.reserve(count);
    for (unsigned k = 0; k < count; ++k) {
      const std::string mname = MinutiaName(static_cast<int>(v), static_cast<int>(k));
      const unsigned wx = c.u16(mname + " x");
      const unsigned wy = c.u16(mname + " y");
      const unsigned angle = c.u8(mname + " angle");
      const unsigned quality = c.u8(mname + " quality");
      // Angles are 2-degree units, so 179 stands for 358 degrees and 180 would be a full turn.
      if (angle > 179) Fail(mname + ": angle " + std::to_string(angle) + " is outside 0..179");
      CheckQuality(static_cast<int>(quality), mname + " quality");
      r.minutiae.push_back(MinutiaFromWords(wx, wy, AnsiAngleDegrees(angle), static_cast<int>(quality)));
    }
    // Every view has this block, if only as a length of 0, so it must be read before the next view
    // header can be found.
    ReadExtendedData(c, PointLayout::ansi2009, &r, name);
    CheckInsideImage(r, name);
    out.push_back(std::move(r));
  }
  // A view count that is too low ends here, including the 0 views that a 20-byte header can show
  // when read as 21.
  if (!c.at_end()) Fail(std::to_string(c.left()) + " bytes follow the last finger view");
  return out;
}

}  // namespace

std::vector<Record> ReadAnsi2009(const unsigned char* data, std::size_t size, const ReadOptions&) {
  Cursor c(data, 0, size);
  c.need(8, "record header");
  // Reads bytes 4..7 directly, past the cursor's own checks, so the need(8) above must come first.
  const bool amendment1 = std::memcmp(data + 4, "035\0", 4) == 0;
  ReadFmrMagic(c, amendment1 ? "035" : "030");
  try {
    return Walk(data, size, 21, amendment1);
  } catch (const RecordError& e21) {
    // The 20-byte header is tried for "030" only; an amendment record keeps its first error.
    if (amendment1) throw;
    try {
      return Walk(data, size, 20, false);
    } catch (const RecordError& e20) {
      // Both reasons are reported, but the status is that of the 21-byte attempt.
      Fail(e21.reason + " (with the 20-byte header: " + e20.reason + ")", e21.status);
    }
  }
}

Bytes WriteAnsi2009(const std::vector<Record>& views, const WriteOptions& options) {
  if (views.empty()) Fail("no finger view to write", kInvalidArgument);
  ByteWriter w;
  // The literals are split because "\0" followed by the digits 03 would be read as the single
  // octal escape \003.
  w.raw(options.ansi2009_amendment1 ? "FMR\0" "035\0" : "FMR\0" "030\0", 8);
  // Placeholder, overwritten once all the views are written and the size is known.
  w.u32(0, "record length");
  w.u16(0x0103, "CBEFF product owner");  // "unknown"
  w.u16(0, "CBEFF product type");
  w.u8(0, "capture device certification");
  w.u16(0, "capture device type");
  w.u8(static_cast<long long>(views.size()), "number of finger views");
  w.u8(0, "reserved byte");
  for (std::size_t v = 0; v < views.size(); ++v) {
    const Record& r = views[v];
    const std::string name = ViewName(static_cast<int>(v));
    // 0x3FFF leaves the top two bits of the x word free for the type, so the OR in
    // WriteMinutiaWords cannot mix the two.
    CheckWritable(r, name, 0x3FFF);
    if (r.finger_quality < 0 || (r.finger_quality > 100 && r.finger_quality != kQualityNotReported &&
                                 r.finger_quality != kQualityNotComputed))
      Fail(name + " finger quality " + std::to_string(r.finger_quality) + " is outside 0..100 (254, 255 special)",
           kInvalidArgument);
    w.u8(r.finger_position, name + " finger position");
    w.u8(r.view_number, name + " view number");
    w.u8(r.impression_type, name + " impression type");
    w.u8(r.finger_quality, name + " finger quality");
    w.u16(0, name + " quality vendor");
    w.u16(0, name + " quality algorithm");
    w.u16(r.width, name + " image width");
    w.u16(r.height, name + " image height");
    w.u16(PpcmX(r), name + " x resolution");
    w.u16(PpcmY(r), name + " y resolution");
    w.u8(static_cast<long long>(r.minutiae.size()), name + " minutia count");
    for (std::size_t k = 0; k < r.minutiae.size(); ++k) {
      const Minutia& m = r.minutiae[k];
      const std::string mname = MinutiaName(static_cast<int>(v), static_cast<int>(k));
      // The value comes from the caller and not from record bytes, hence kInvalidArgument in place
      // of the default kMalformed.
      CheckQuality(m.quality, mname + " quality", kInvalidArgument);
      WriteMinutiaWords(w, m, mname);
      w.u8(AnsiAngleOf(m.direction), mname + " angle");
      w.u8(m.quality, mname + " quality");
    }
    WriteExtendedData(w, PointLayout::ansi2009, r, name);
  }
  // Offset 8 is the length field after magic and version; the size counts the whole record, those
  // 8 bytes included.
  w.set32(8, static_cast<long long>(w.size()), "record length");
  // A member of a local is not moved implicitly on return, so without std::move the bytes would be
  // copied.
  return std::move(w.bytes);
}

}  // namespace records
}  // namespace r7q
