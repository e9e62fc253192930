// iso2011.cpp - ISO/IEC 19794-2:2011 finger minutiae records: a 15-byte
// header ("FMR\0", "030\0", 4-byte length, representation count,
// certification flag), then representations that each carry their own
// length, capture date and device, quality and certification blocks, image
// size and resolution, and 5- or 6-byte minutiae.
#include "records/common.h"

namespace r7q {
namespace records {

// Parses and builds records whose representations each carry their own header. The reader compares
// the outer length with the data size, then cuts one bounded cursor per representation, so a wrong
// count inside one cannot reach into the next; both cursors have to end exactly at their limits.
// The writer follows the same field order and patches each representation's length, then the
// record's, once the bytes exist. Capture details and certification blocks are read past without
// being kept, so they do not survive reading and writing a record.
std::vector<Record> ReadIso2011(const unsigned char* data, std::size_t size, const ReadOptions&) {
  Cursor c(data, 0, size);
  ReadFmrMagic(c, "030");
  const std::uint32_t length = c.u32("record length");
  if (length != size)
    Fail("record length " + std::to_string(length) + " does not match the data size " + std::to_string(size));
  const unsigned reps = c.u16("number of finger representations");
  // A successful read therefore returns at least one Record.
  if (reps == 0) Fail("number of finger representations is 0");
  const unsigned flag = c.u8("certification flag");
  if (flag > 1) Fail("certification flag " + std::to_string(flag) + " is neither 0 nor 1");
  std::vector<Record> out;
  for (unsigned v = 0; v < reps; ++v) {
    const std::string name = ViewName(static_cast<int>(v));
    const std::uint32_t rep_length = c.u32(name + " representation length");
    // The fixed fields read below take 32 bytes together with the length itself, which leaves 2
    // for the extended data; a set flag adds the certification count byte. The test also keeps
    // rep_length - 4 from wrapping around: a length of 3 would become 4294967295.
    if (rep_length < 34 + flag)
      Fail(name + " representation length " + std::to_string(rep_length) + " is below the smallest, " +
           std::to_string(34 + flag));
    // The length includes its own 4 bytes, which are already consumed. This call moves c to the
    // next representation at once, however much of r is parsed afterwards.
    Cursor r = c.sub(rep_length - 4, name + " representation of " + std::to_string(rep_length) + " bytes");
    Record rec;
    rec.format = Format::iso2011;
    r.skip(9, name + " capture date and time");
    r.u8(name + " capture device technology");
    r.u16(name + " capture device vendor");
    r.u16(name + " capture device type");
    const unsigned quality_blocks = r.u8(name + " number of quality blocks");
    // This value stays when the representation has no quality block.
    rec.finger_quality = kQualityNotReported;
    // A block is 5 bytes: value, vendor and algorithm. The values of all blocks are checked, but
    // the first one alone becomes the finger quality.
    for (unsigned q = 0; q < quality_blocks; ++q) {
      const std::string qname = name + " quality block " + std::to_string(q);
      const unsigned value = r.u8(qname);
      if (value > 100 && value != kQualityNotComputed)
        Fail(qname + " quality " + std::to_string(value) + " is outside 0..100 (255 special)");
      r.u16(qname + " vendor");
      r.u16(qname + " algorithm");
      if (q == 0) rec.finger_quality = static_cast<int>(value);
    }
    // The count byte exists only when the record header sets the flag; reading it otherwise would
    // shift every later field by one byte.
    if (flag == 1) {
      const unsigned certs = r.u8(name + " number of certification blocks");
      r.skip(3 * std::size_t{certs}, name + " " + std::to_string(certs) + " certification blocks");
    }
    rec.finger_position = static_cast<int>(r.u8(name + " finger position"));
    rec.view_number = static_cast<int>(r.u8(name + " representation number"));
    const unsigned xres = r.u16(name + " horizontal sampling rate");
    const unsigned yres = r.u16(name + " vertical sampling rate");
    SetPpcm(rec, xres, yres);
    rec.impression_type = static_cast<int>(r.u8(name + " impression type"));
    rec.width = static_cast<int>(r.u16(name + " image width"));
    rec.height = static_cast<int>(r.u16(name + " image height"));
    // WriteIso2011 applies the same limit to width and height, so a size accepted here can be
    // written again.
    if (rec.width > 0x3FFF) Fail(name + " image width " + std::to_string(rec.width) + " exceeds 16383");
    if (rec.height > 0x3FFF) Fail(name + " image height " + std::to_string(rec.height) + " exceeds 16383");
    const unsigned field = r.u8(name + " minutia field length");
    // The high nibble is the number of bytes per minutia, the low one the ridge ending type: 0x60
    // means 6 bytes and type 0.
    const unsigned stride = field >> 4;
    if (stride != 5 && stride != 6)
      Fail(name + " minutia field length " + std::to_string(stride) + " is neither 5 nor 6");
    if ((field & 0x0F) > 1)
      Fail(name + " ridge ending type " + std::to_string(field & 0x0F) + " is neither 0 nor 1");
    const unsigned count = r.u8(name + " minutia count");
    // Checked against this representation's own bytes, so a count that does not fit fails before
    // anything is reserved. 40 minutiae of 5 bytes need 200.
    r.need(stride * std::size_t{count}, name + " with " + std::to_string(count) + " minutiae");
    rec.minutiae.reserve(count);
    for (unsigned k = 0; k < count; ++k) {
      const std::string mname = MinutiaName(static_cast<int>(v), static_cast<int>(k));
      const unsigned wx = r.u16(mname + " x");
      const unsigned wy = r.u16(mname + " y");
      const unsigned angle = r.u8(mname + " angle");
      // 5-byte minutiae have no quality byte. Reading one would take the first byte of the next
      // minutia.
      const unsigned quality = stride == 6 ? r.u8(mname + " quality") : unsigned{kQualityNotReported};
      CheckQuality(static_cast<int>(quality), mname + " quality");
      rec.minutiae.push_back(MinutiaFromWords(wx, wy, IsoAngleDegrees(angle), static_cast<int>(quality)));
    }
    ReadExtendedData(r, PointLayout::iso2011, &rec, name);
    // A representation length that is too long is caught here; one that is too short has already
    // failed in one of the reads on r.
    if (!r.at_end())
      Fail(name + ": " + std::to_string(r.left()) + " bytes follow its extended data inside the representation length");
    CheckInsideImage(rec, name);
    out.push_back(std::move(rec));
  }
  if (!c.at_end()) Fail(std::to_string(c.left()) + " bytes follow the last representation");
  return out;
}

Bytes WriteIso2011(const std::vector<Record>& views, const WriteOptions&) {
  if (views.empty()) Fail("no finger view to write", kInvalidArgument);
  ByteWriter w;
  // The literal is split because an octal escape takes up to three digits: written as one, "\0030"
  // would give the byte 3 followed by '0'.
  w.raw("FMR\0" "030\0", 8);
  w.u32(0, "record length");
  w.u16(static_cast<long long>(views.size()), "number of finger representations");
  w.u8(0, "certification flag");
  for (std::size_t v = 0; v < views.size(); ++v) {
    const Record& r = views[v];
    const std::string name = ViewName(static_cast<int>(v));
    CheckWritable(r, name, 0x3FFF);
    ByteWriter::check(r.width, 0x3FFF, name + " image width");
    ByteWriter::check(r.height, 0x3FFF, name + " image height");
    // Taken before the length field is written, so the length patched in at the end includes those
    // 4 bytes, as ReadIso2011 expects.
    const std::size_t start = w.size();
    w.u32(0, name + " representation length");
    // Nine bytes, matching the 9 the reader skips.
    for (int k = 0; k < 9; ++k) w.u8(0xFF, name + " capture date");  // not given
    w.u8(0, name + " capture device technology");
    w.u16(0, name + " capture device vendor");
    w.u16(0, name + " capture device type");
    // The finger quality as one block (vendor and algorithm not given);
    // kQualityNotReported as no block at all.
    if (r.finger_quality == kQualityNotReported) {
      w.u8(0, name + " number of quality blocks");
    } else {
      // A negative quality passes this test and is refused by the range check of u8 below.
      if (r.finger_quality > 100 && r.finger_quality != kQualityNotComputed)
        Fail(name + " finger quality " + std::to_string(r.finger_quality) + " is outside 0..100 (254, 255 special)",
             kInvalidArgument);
      w.u8(1, name + " number of quality blocks");
      w.u8(r.finger_quality, name + " finger quality");
      w.u16(0, name + " quality vendor");
      w.u16(0, name + " quality algorithm");
    }
    w.u8(r.finger_position, name + " finger position");
    w.u8(r.view_number, name + " representation number");
    w.u16(PpcmX(r), name + " horizontal sampling rate");
    w.u16(PpcmY(r), name + " vertical sampling rate");
    w.u8(r.impression_type, name + " impression type");
    w.u16(r.width, name + " image width");
    w.u16(r.height, name + " image height");
    // 5-byte minutiae when none reports a quality.
    bool none_reported = !r.minutiae.empty();
    // A single minutia with another quality is enough to select 6-byte minutiae for the whole
    // view; the rest then store kQualityNotReported in their quality byte. An empty list starts as
    // false and gets 6.
    for (const Minutia& m : r.minutiae) none_reported = none_reported && m.quality == kQualityNotReported;
    const int stride = none_reported ? 5 : 6;
    // The low nibble stays 0, which is the ridge ending type: 5 gives 0x50 and 6 gives 0x60.
    w.u8(stride << 4, name + " minutia field length");
    w.u8(static_cast<long long>(r.minutiae.size()), name + " minutia count");
    for (std::size_t k = 0; k < r.minutiae.size(); ++k) {
      const Minutia& m = r.minutiae[k];
      const std::string mname = MinutiaName(static_cast<int>(v), static_cast<int>(k));
      CheckQuality(m.quality, mname + " quality", kInvalidArgument);
      WriteMinutiaWords(w, m, mname);
      w.u8(IsoAngleOf(m.direction), mname + " angle");
      if (stride == 6) w.u8(m.quality, mname + " quality");
    }
    WriteExtendedData(w, PointLayout::iso2011, r, name);
    w.set32(start, static_cast<long long>(w.size() - start), name + " representation length");
  }
  // Comes after the loop, when the total size is known; offset 8 follows the magic and version.
  w.set32(8, static_cast<long long>(w.size()), "record length");
  return std::move(w.bytes);
}

}  // namespace records
}  // namespace r7q
