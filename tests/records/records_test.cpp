// Detection of every format and version, the published example records,
// multi-view records, empty records, the 52-byte T9W records of the reverse
// converter, and the tables of what readers and writers refuse.
#include <gtest/gtest.h>

#include <cmath>

#include "r7q.h"
#include "r7q/records.h"
#include "record_fixtures.h"

namespace {

using namespace records_test;
using r7q::Format;
using r7q::MinutiaType;

// The common input for most tests. Both minutiae lie well inside the 300x400 image of SmallRecord,
// so a row that wants a position or value refused must change it first. The offsets and sizes in
// the refusal table rest on there being exactly two minutiae: adding one here shifts all of them.
r7q::Record TwoMinutiae() {
  return SmallRecord({M(10, 20, 90.0, MinutiaType::ridge_ending, 80), M(30, 40, 200.0, MinutiaType::bifurcation, 40)});
}
// Writes one record and reports a refusal through EXPECT, since ASSERT cannot be used in a
// function that returns a value. On failure the caller gets empty bytes and goes on, so the first
// message to look at is the reason printed here, not the read error that follows it.
Bytes Written(const r7q::Record& r, Format f, r7q::WriteOptions o = {}) {
  const r7q::Result<Bytes> b = r7q::write_record(r, f, o);
  EXPECT_TRUE(b.ok()) << b.reason();
  return b.ok() ? b.value() : Bytes{};
}

// Hand-made minimal records of the format notes (one minutia each).
const char* kIso2011FiveByte =
    "46 4D 52 00 30 33 30 00 00 00 00 36 00 01 00 00 00 00 27 FF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 02 00 00"
    " C5 00 C5 00 01 00 01 00 51 01 40 64 00 0E 50 00 00";
// Unlike the record above, this one carries quality values: the Examples test expects finger
// quality 60 (0x3C) and minutia quality 90 (0x5A) from it, where the 5-byte record must give
// kQualityNotReported for both.
const char* kIso2011Certified =
    "46 4D 52 00 30 33 30 00 00 00 00 40 00 01 01 00 00 00 31 FF FF FF FF FF FF FF FF FF 00 00 00 00 00 01 3C 01 03"
    " 00 00 01 01 03 02 02 00 00 C5 00 C5 00 01 00 01 00 61 01 40 64 00 0E 50 5A 00 00";
// Also the base of the next two helpers, which patch it by fixed offsets. It is 46 bytes long, and
// the 2E in its length field at byte 8 says the same; any change in its length has to be made in
// that field too.
const char* kAnsi2009 =
    "46 4D 52 00 30 33 30 00 00 00 00 2E 01 03 00 00 00 00 00 01 00 02 00 00 FE 01 03 00 00 01 00 01 00 00 C5 00 C5"
    " 01 40 64 00 0E 38 5A 00 00";

// Byte 6 is the last digit of the version text, so "030" becomes "035". Nothing else moves and the
// length stays right. The Examples test expects this one digit to set amendment1 on the record
// read back.
Bytes Amendment1() {
  Bytes b = Hex(kAnsi2009);
  b[6] = '5';
  return b;
}
// The same ANSI 2009 record with the 20-byte header of the NIST readers.
Bytes Ansi2009Nist() {
  // Removing the byte at 16 turns the 21-byte header into one of 20, and the record shrinks from
  // 46 to 45 bytes. The length at byte 8 lies before the gap, so it keeps its place, but it must
  // be rewritten after the erase or the record would disagree with its own size.
  Bytes b = Hex(kAnsi2009);
  b.erase(b.begin() + 16);
  Set32(b, 8, static_cast<std::uint32_t>(b.size()));
  return b;
}
// ANSI 2004 with the 4-byte length form on a small record.
Bytes Ansi2004LongForm() {
  // The short form has a 2-byte length at byte 8. It is cut out and replaced by six bytes: two
  // zeros that mark the long form, then the 4-byte length. The length is computed after the erase,
  // hence the + 6: a 44-byte record drops to 42 and ends at 48. Everything behind the length moves
  // on by four bytes, and the 4-byte length itself stands at byte 10.
  Bytes b = Written(TwoMinutiae(), Format::ansi2004);
  b.erase(b.begin() + 8, b.begin() + 10);
  Builder length;
  length.u16(0).u32(static_cast<std::uint32_t>(b.size() + 6));
  b.insert(b.begin() + 8, length.b.begin(), length.b.end());
  return b;
}
// Twenty header bytes with the count, low byte first, at 18, then a single record of 52 bytes
// whose first byte is 5. The total is 72 bytes; with 108-byte records a count of one would need
// 128, so the size against the count tells the two layouts apart.
Bytes T9W52() {
  Builder b;
  for (int k = 0; k < 18; ++k) b.u8(0);
  b.u8(1).u8(0);  // one minutia
  for (int k = 0; k < 52; ++k) b.u8(k == 0 ? 5 : 0);
  return b.b;
}

TEST(Detect, EveryFormatAndVersionByContent) {
  // The long length form is written once a record outgrows a 16-bit length. At 6 bytes a minutia,
  // 45 views of 250 take 45 * 250 * 6 = 67500 bytes, above 65535 even before the headers. The
  // minutiae are spread over many views because one view cannot hold more than 255, and k up to
  // 249 stays inside the 300x400 image.
  std::vector<r7q::Record> many(45, SmallRecord({}));
  for (r7q::Record& r : many)
    for (int k = 0; k < 250; ++k) r.minutiae.push_back(M(k, k, 0, MinutiaType::other, 50));
  const Bytes long_ansi = r7q::write_record_views(many, Format::ansi2004).value();
  ASSERT_GT(long_ansi.size(), 65535u);
  // The OR is zero only when both bytes of the short length field are zero.
  EXPECT_EQ(long_ansi[8] | long_ansi[9], 0);  // the long length form
  struct Row {
    const char* name;
    Bytes bytes;
    Format expected;
  };
  // Binary rows are built with an explicit length because a plain std::string from a literal would
  // end at the first zero byte. The version 020 literal is split after "FMR\0" since the compiler
  // would otherwise read the digits that follow as part of the octal escape: "\0020" is the byte 2
  // and a '0'. A cut-off " 20" header cannot show which of the two formats it is and is expected
  // to come out as iso2005.
  const Row rows[] = {
      {"iso2005", Written(TwoMinutiae(), Format::iso2005), Format::iso2005},
      {"iso2005 too short to tell", Text(std::string("FMR\0 20\0\0\0", 10)), Format::iso2005},
      {"ansi2004", Written(TwoMinutiae(), Format::ansi2004), Format::ansi2004},
      {"ansi2004 long length form, small", Ansi2004LongForm(), Format::ansi2004},
      {"ansi2004 long length form, written", long_ansi, Format::ansi2004},
      {"iso2011 5-byte minutiae", Hex(kIso2011FiveByte), Format::iso2011},
      {"iso2011 certified", Hex(kIso2011Certified), Format::iso2011},
      {"iso2011 written", Written(TwoMinutiae(), Format::iso2011), Format::iso2011},
      {"ansi2009 21-byte header", Hex(kAnsi2009), Format::ansi2009},
      {"ansi2009 20-byte header", Ansi2009Nist(), Format::ansi2009},
      {"ansi2009 amendment 035", Amendment1(), Format::ansi2009},
      {"ansi2009 written", Written(TwoMinutiae(), Format::ansi2009), Format::ansi2009},
      {"xyt", Text("10 20 30 40\n11 21 31\n"), Format::xyt},
      {"t9w 108-byte records", r7q::to_t9w(TwoMinutiae()).value().bytes, Format::t9w},
      {"t9w 52-byte records", T9W52(), Format::t9w},
      {"t9w without minutiae", Bytes(20, 0), Format::t9w},
      {"FMR version 020", Text(std::string("FMR\0" "020\0\0\0\0\x1a", 12)), Format::unknown},
      {"binary", Bytes{1, 2, 3, 4, 5}, Format::unknown},
      {"text without digits", Text("  \n"), Format::unknown},
      {"empty", Bytes{}, Format::unknown},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(r7q::detect_format(row.bytes.data(), row.bytes.size()), row.expected) << row.name;
    EXPECT_STREQ(r7q::format_name(r7q::detect_format(row.bytes.data(), row.bytes.size())),
                 r7q::format_name(row.expected));
  }
}

TEST(Examples, HandMadeRecordsReadAsTheirFieldsSay) {
  struct Row {
    const char* name;
    Bytes bytes;
    Format format;
    int finger_quality, quality;
    bool amendment1;
  };
  // The two edited forms of the ANSI 2009 record must give the same values as the original, which
  // shows that the shorter header and the other version digit change only how the record is
  // walked. The 035 row alone expects amendment1.
  const Row rows[] = {
      {"iso2011 5-byte", Hex(kIso2011FiveByte), Format::iso2011, r7q::kQualityNotReported, r7q::kQualityNotReported,
       false},
      {"iso2011 certified", Hex(kIso2011Certified), Format::iso2011, 60, 90, false},
      {"ansi2009", Hex(kAnsi2009), Format::ansi2009, 254, 90, false},
      {"ansi2009 20-byte", Ansi2009Nist(), Format::ansi2009, 254, 90, false},
      {"ansi2009 035", Amendment1(), Format::ansi2009, 254, 90, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const r7q::Result<r7q::Record> r = r7q::read_record(row.bytes.data(), row.bytes.size());
    // ASSERT, not EXPECT, because the lines below look into the result through r->, which needs a
    // value. A failure therefore ends the whole test and the remaining rows are not tried.
    ASSERT_TRUE(r.ok()) << r.reason();
    EXPECT_EQ(r->format, row.format);
    EXPECT_EQ(r->amendment1, row.amendment1);
    EXPECT_EQ(r->finger_position, 2);
    EXPECT_EQ(r->finger_quality, row.finger_quality);
    EXPECT_EQ(r->width, 256);
    EXPECT_EQ(r->height, 256);
    EXPECT_EQ(r->ppcm_x, 197);
    // The resolution in px/inch is derived from the one in px/cm: 197 * 2.54 = 500.38, rounded to
    // 500.
    EXPECT_EQ(r->ppi_x, 500);
    ASSERT_EQ(r->minutiae.size(), 1u);
    const r7q::Minutia& m = r->minutiae[0];
    EXPECT_EQ(m.x, 100);
    EXPECT_EQ(m.y, 14);
    EXPECT_EQ(m.type, MinutiaType::ridge_ending);
    // ISO: 80/256 of a turn; ANSI: 56 two-degree units.
    EXPECT_DOUBLE_EQ(m.direction, row.format == Format::iso2011 ? 112.5 : 112.0);
    EXPECT_EQ(m.quality, row.quality);
  }
}

TEST(MultiView, EveryViewReadsByPosition) {
  // Each view gets its own x, quality, finger position and core, all computed from v, so a reader
  // that returned the wrong view or mixed two of them would fail on several fields. The core
  // direction of 90 degrees is a whole step in both angle units, 64 of 256 or 45 of two degrees,
  // and can be compared exactly.
  std::vector<r7q::Record> views;
  for (int v = 0; v < 3; ++v) {
    r7q::Record r = SmallRecord({M(10 + v, 20, 45.0 * v, MinutiaType::bifurcation, 10 * v)});
    r.finger_position = v + 1;
    r.cores.push_back({5 * v + 1, 7, true, 90.0, 0, 0});
    views.push_back(r);
  }
  // The last view has no core while the ones before it do, so the reader must neither carry a core
  // over from the previous view nor expect the same extended data in each view.
  views[2].cores.clear();
  for (Format f : {Format::iso2005, Format::ansi2004, Format::iso2011, Format::ansi2009}) {
    SCOPED_TRACE(r7q::format_name(f));
    const Bytes b = r7q::write_record_views(views, f).value();
    for (int v = 0; v < 3; ++v) {
      r7q::ReadOptions o;
      o.view = v;
      const r7q::Result<r7q::Record> r = r7q::read_record(b.data(), b.size(), o);
      ASSERT_TRUE(r.ok()) << r.reason();
      EXPECT_EQ(r->view, v);
      EXPECT_EQ(r->views, 3);
      EXPECT_EQ(r->finger_position, v + 1);
      ASSERT_EQ(r->minutiae.size(), 1u);
      EXPECT_EQ(r->minutiae[0].x, 10 + v);
      EXPECT_EQ(r->minutiae[0].quality, 10 * v);
      ASSERT_EQ(r->cores.size(), v < 2 ? 1u : 0u);
      if (v < 2) {
        EXPECT_EQ(r->cores[0].x, 5 * v + 1);
        EXPECT_TRUE(r->cores[0].has_direction);
        EXPECT_DOUBLE_EQ(r->cores[0].direction, 90.0);
      }
    }
    // Views are counted from 0, so 3 is the first number past the end of three views. The record
    // itself is sound, which is why the status is an invalid argument and not a malformed record.
    r7q::ReadOptions past;
    past.view = 3;
    EXPECT_EQ(r7q::read_record(b.data(), b.size(), past).status(), r7q::kInvalidArgument);
  }
  // ISO 2011 and ANSI 2009 views carry their own image size.
  views[1].width = 500;
  // Only the px/cm value is set. The px/inch value expected below follows from it: 394 * 2.54 =
  // 1000.76, rounded to 1001. ISO 2005 and ANSI 2004 are left out of this loop; the refusal test
  // further down shows ANSI 2004 rejecting views of two sizes.
  views[1].ppcm_x = 394;
  for (Format f : {Format::iso2011, Format::ansi2009}) {
    const Bytes b = r7q::write_record_views(views, f).value();
    r7q::ReadOptions o;
    o.view = 1;
    const r7q::Record r = r7q::read_record(b.data(), b.size(), o).value();
    EXPECT_EQ(r.width, 500);
    EXPECT_EQ(r.ppcm_x, 394);
    EXPECT_EQ(r.ppi_x, 1001);
  }
}

TEST(Deltas, CoresAndDeltasComeBackInEveryBinaryFormat) {
  r7q::Record r = TwoMinutiae();
  // The directions compared below, 90, 180 and 270, fall on whole steps of both 1/256 of a turn
  // and two degrees, so exact comparison is possible. The 45 of the first core would be 22.5
  // two-degree steps, and its direction is not compared.
  r.cores = {{100, 120, true, 45.0, 0, 0}, {110, 130, true, 90.0, 0, 0}};
  r.deltas = {{50, 300, true, 270.0, 180.0, 0.0}};
  for (Format f : {Format::iso2005, Format::ansi2004, Format::iso2011, Format::ansi2009}) {
    SCOPED_TRACE(r7q::format_name(f));
    const Bytes b = Written(r, f);
    const r7q::Record back = r7q::read_record(b.data(), b.size()).value();
    ASSERT_EQ(back.cores.size(), 2u);
    ASSERT_EQ(back.deltas.size(), 1u);
    EXPECT_EQ(back.cores[1].x, 110);
    EXPECT_EQ(back.cores[1].y, 130);
    EXPECT_DOUBLE_EQ(back.cores[1].direction, 90.0);
    EXPECT_EQ(back.deltas[0].y, 300);
    EXPECT_DOUBLE_EQ(back.deltas[0].direction, 270.0);
    EXPECT_DOUBLE_EQ(back.deltas[0].direction_2, 180.0);
  }
  // The first core is the T9W reference point; it reads back as a core.
  const r7q::T9WTemplate t = r7q::to_t9w(r).value();
  // The reference point stands at the start of the template, x in bytes 0 and 1 and y in bytes 2
  // and 3, low byte first. At 197 px/cm, which is 500 ppi, the coordinates come through unscaled.
  EXPECT_EQ(t.bytes[0] | (t.bytes[1] << 8), 100);
  EXPECT_EQ(t.bytes[2] | (t.bytes[3] << 8), 120);
  const r7q::Record back = r7q::read_record(t.bytes.data(), t.bytes.size()).value();
  // T9W has room for just the one reference point, so the second core is gone after the round
  // trip. Converting the result again must give identical bytes: what is lost is lost in the first
  // conversion, not a little more each time.
  ASSERT_EQ(back.cores.size(), 1u);
  EXPECT_EQ(back.cores[0].x, 100);
  EXPECT_EQ(r7q::to_t9w(back).value().bytes, t.bytes);
}

TEST(Empty, ARecordWithoutMinutiaeReadsInEveryFormat) {
  for (Format f : {Format::iso2005, Format::ansi2004, Format::iso2011, Format::ansi2009, Format::xyt, Format::t9w}) {
    SCOPED_TRACE(r7q::format_name(f));
    const Bytes b = Written(SmallRecord({}), f);
    // The format is named instead of detected because data without content cannot be recognised:
    // the Detect test expects empty bytes to be unknown. The image size is for .xyt, which does
    // not store one and is refused without it.
    r7q::ReadOptions o;
    o.format = f;
    o.width = 300;
    o.height = 400;
    const r7q::Result<r7q::Record> r = r7q::read_record(b.data(), b.size(), o);
    ASSERT_TRUE(r.ok()) << r.reason();
    EXPECT_TRUE(r->minutiae.empty());
  }
}

TEST(T9W, QualityBitsComeBackAsTheSameQualityBits) {
  // T9W stores quality more coarsely than 0..100, so a value may come back one off. What must hold
  // exactly is the second conversion: the quality read back has to map to the same stored bits, or
  // records would drift each time they pass through the format.
  for (int q = 0; q <= 100; ++q) {
    const r7q::T9WTemplate t = r7q::to_t9w(SmallRecord({M(1, 2, 0, MinutiaType::bifurcation, q)})).value();
    const r7q::Record back = r7q::read_record(t.bytes.data(), t.bytes.size()).value();
    EXPECT_EQ(r7q::to_t9w(back).value().bytes, t.bytes) << q;
    EXPECT_LE(std::abs(back.minutiae[0].quality - q), 1) << q;
    EXPECT_EQ(back.minutiae[0].type, MinutiaType::bifurcation);
  }
  // Qualities with no number: as a missing .xyt quality.
  const r7q::T9WTemplate a = r7q::to_t9w(SmallRecord({M(1, 2, 0, MinutiaType::other, 254)})).value();
  const r7q::T9WTemplate b = r7q::to_t9w(SmallRecord({M(1, 2, 0, MinutiaType::other, 50)})).value();
  EXPECT_EQ(a.bytes, b.bytes);
}

// The reverse converter's two layouts read as the same minutiae.
TEST(T9W, ReverseConverterOutputReadsInBothRecordLayouts) {
  // The strides 37 and 53 share no factor with 250 and 340, so the 30 x values all differ and so
  // do the y values. They stay within 20..269 and 30..369, inside the 300x400 image. The
  // directions run up to 29 * 23 = 667 degrees, so part of them have to be wrapped by the
  // conversion.
  std::vector<r7q::Minutia> ms;
  for (int k = 0; k < 30; ++k)
    ms.push_back(M(20 + (k * 37) % 250, 30 + (k * 53) % 340, k * 23.0, MinutiaType::ridge_ending, 60));
  const r7q::T9WTemplate t9w = r7q::to_t9w(SmallRecord(ms)).value();
  R7Q_6_6::CR7QConverter converter;
  const R7Q_6_6::R7Q_FLAVOR flavor = R7Q_6_6::R7Q_FLAVOR_STRAIGHT;
  // The buffer is sized by the converter's own figure for this flavor, since TemplateFromT9W gets
  // a bare pointer and reports the size used only afterwards.
  Bytes gallery(static_cast<std::size_t>(R7Q_6_6::CR7QConverter::GetGalleryTemplateSize(flavor, 0)));
  int size = 0;
  ASSERT_EQ(converter.TemplateFromT9W(t9w.bytes.data(), gallery.data(), &size, flavor, false, 0, 0, 30, 300, 400), 0);
  // The count is taken from the gallery template, low byte first, and not from ms: the test does
  // not rely on all 30 minutiae being kept. It must be known before the buffers below are sized.
  const int n = gallery[2] | (gallery[3] << 8);
  ASSERT_GT(n, 0);
  R7Q_6_6::CR7QReverseConverter reverse;
  // A T9W template is a 20-byte header and one record per minutia. These sizes matter twice: the
  // reverse calls write through bare pointers with no length, and the reader refuses data whose
  // size does not fit its count. Both calls need n from the gallery, so neither buffer can be made
  // earlier.
  Bytes t52(20 + 52 * static_cast<std::size_t>(n), 0), t108(20 + 108 * static_cast<std::size_t>(n), 0);
  unsigned int unused = 0;
  reverse.T9W_from_R7Q_8Nbrs_8BitNbrIndices(gallery.data(), flavor, false, t52.data(), &unused);
  reverse.T9W_from_R7Q_16Nbrs_16BitNbrIndices(gallery.data(), flavor, false, t108.data(), &unused);
  EXPECT_EQ(r7q::detect_format(t52.data(), t52.size()), Format::t9w);
  const r7q::Record a = r7q::read_record(t52.data(), t52.size()).value();
  const r7q::Record b = r7q::read_record(t108.data(), t108.size()).value();
  ASSERT_EQ(a.minutiae.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(b.minutiae.size(), a.minutiae.size());
  // The two layouts are compared with each other, not with ms, so the test holds even if the
  // gallery template stores the minutiae in another order or keeps fewer of them.
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(a.minutiae[k].x, b.minutiae[k].x);
    EXPECT_EQ(a.minutiae[k].y, b.minutiae[k].y);
    EXPECT_DOUBLE_EQ(a.minutiae[k].direction, b.minutiae[k].direction);
  }
}

// One row of the table of refused reads: the data, how it is to be read, and the status and text
// expected. Both the status and the text are checked, so a row cannot pass by being refused for a
// different fault.
struct Refusal {
  const char* name;
  Bytes bytes;
  r7q::ReadOptions options;
  int status;
  const char* reason;  // a part of the one-line reason
};

// Format::unknown leaves the format to detection. The image size equals that of SmallRecord and is
// given in each case so that .xyt rows get past the size check and reach the fault they are about.
r7q::ReadOptions Opt(Format f = Format::unknown, int view = 0) {
  r7q::ReadOptions o;
  o.format = f;
  o.view = view;
  o.width = 300;
  o.height = 400;
  return o;
}
// The two .xyt conventions differ in which y is the first one outside an image 400 high: the table
// expects the default to refuse y 0 and this one to refuse y 400.
r7q::ReadOptions M1(bool two_degree = false) {
  r7q::ReadOptions o = Opt(Format::xyt);
  o.xyt_convention = r7q::XytConvention::m1;
  o.xyt_two_degree_units = two_degree;
  return o;
}

// Takes the record by value and hands the copy to f, so the rows can all start from the same base
// record without seeing each other's changes. The edit functions take it by reference because they
// patch bytes or change the size in place.
template <class F>
Bytes Edit(Bytes b, F f) {
  f(b);
  return b;
}
// To be called last in an edit that changes the size. Without it the reader would stop at the
// length mismatch and never reach the fault the row is meant to show. It fits the formats with a
// 4-byte length at byte 8; ANSI 2004 has 2 bytes there, or the long form at byte 10.
void FixLength32(Bytes& b) { Set32(b, 8, static_cast<std::uint32_t>(b.size())); }

TEST(Refusals, EveryMalformedRecordIsRefusedNamingTheField) {
  // Offsets: ISO 2005 view at 24 (count 27, minutiae 28, 34; extended 40);
  // ANSI 2004 view at 26 (minutiae 30); ISO 2011 representation at 15
  // (field length 50, count 51, minutiae 52); ANSI 2009 view at 21
  // (minutiae 38).
  const Bytes iso = Written(TwoMinutiae(), Format::iso2005);
  const Bytes ansi = Written(TwoMinutiae(), Format::ansi2004);
  const Bytes iso11 = Written(TwoMinutiae(), Format::iso2011);
  const Bytes ansi09 = Written(TwoMinutiae(), Format::ansi2009);
  const Bytes t9w = r7q::to_t9w(TwoMinutiae()).value().bytes;
  // The one set of options without an image size, for the row that expects .xyt to be refused for
  // lacking it.
  r7q::ReadOptions no_size;
  no_size.format = Format::xyt;
  r7q::ReadOptions two_degree = Opt(Format::xyt);
  two_degree.xyt_two_degree_units = true;
  // Three kinds of refusal are told apart: the data breaks its format, the caller asked for
  // something that cannot be given (a view past the end, no image size, an undefined format), or
  // the data is not recognised at all.
  const int bad = r7q::kMalformed, arg = r7q::kInvalidArgument, unknown = r7q::kUnknownFormat;
  // Many rows sit just past a limit. In 0x4000 | 300 the type is in the top two bits and x in the
  // lower 14, so x is 300 in an image 300 wide, where 299 is the last column. T9W values have the
  // low byte first: 45 and 1 make 45 + 256 = 301, and 0x20 in the high byte makes 8192. Rows for
  // ANSI 2009 name the format because version 030 is shared with ISO 2011; with detection, a
  // broken record can end as "neither" and hide the field's own message.
  const Refusal rows[] = {
      {"iso2005 cut inside the header", Bytes(iso.begin(), iso.begin() + 10), Opt(), bad, "record length at byte 8"},
      {"iso2005 length beyond the data", Edit(iso, [](Bytes& b) { Set32(b, 8, 43); }), Opt(), bad,
       "record length 43 does not match the data size 42"},
      {"iso2005 cut, length agreeing", Edit(iso, [](Bytes& b) { b.pop_back(); FixLength32(b); }), Opt(), bad,
       "view 0 extended data length"},
      {"iso2005 more minutiae than present", Edit(iso, [](Bytes& b) { b[27] = 3; }), Opt(), bad,
       "view 0 with 3 minutiae"},
      {"iso2005 more views than present", Edit(iso, [](Bytes& b) { b[22] = 2; }), Opt(), bad, "view 1 header"},
      {"iso2005 no view", Edit(Bytes(iso.begin(), iso.begin() + 24), [](Bytes& b) { b[22] = 0; FixLength32(b); }),
       Opt(), bad, "no finger view"},
      {"iso2005 bytes after the last view", Edit(iso, [](Bytes& b) { b.push_back(0); b.push_back(0); FixLength32(b); }),
       Opt(), bad, "2 bytes follow the last finger view"},
      {"iso2005 extended block beyond the data", Edit(iso, [](Bytes& b) { Set16(b, 40, 10); }), Opt(), bad,
       "view 0 extended data block"},
      {"iso2005 areas not adding up",
       Edit(iso, [](Bytes& b) { Set16(b, 40, 6); for (int v : {0, 2, 0, 9, 0, 0}) b.push_back(v); FixLength32(b); }),
       Opt(), bad, "areas do not add up to the block length 6"},
      {"iso2005 core area shorter than its cores",
       Edit(iso, [](Bytes& b) { Set16(b, 40, 7); for (int v : {0, 2, 0, 7, 1, 0, 10}) b.push_back(v); FixLength32(b); }),
       Opt(), bad, "view 0 core 0 y"},
      {"iso2005 minutia x at the width", Edit(iso, [](Bytes& b) { Set16(b, 28, 0x4000 | 300); }), Opt(), bad,
       "view 0 minutia 0: x 300 is outside the image width 300"},
      {"iso2005 minutia y at the height", Edit(iso, [](Bytes& b) { Set16(b, 36, 400); }), Opt(), bad,
       "view 0 minutia 1: y 400 is outside the image height 400"},
      {"iso2005 view beyond the record", iso, Opt(Format::unknown, 1), arg, "view 1 requested, the record holds 1"},
      {"ansi2004 angle beyond 179", Edit(ansi, [](Bytes& b) { b[34] = 180; }), Opt(), bad,
       "view 0 minutia 0: angle 180 is outside 0..179"},
      {"ansi2004 length below the data", Edit(ansi, [](Bytes& b) { Set16(b, 8, 43); }), Opt(), bad,
       "record length 43 does not match the data size 44"},
      {"ansi2004 long length beyond the data", Edit(Ansi2004LongForm(), [](Bytes& b) { Set32(b, 10, 99); }), Opt(),
       bad, "record length 99"},
      {"iso2011 representation length below the smallest", Edit(iso11, [](Bytes& b) { Set32(b, 15, 30); }), Opt(),
       bad, "view 0 representation length 30 is below the smallest, 34"},
      {"iso2011 representation beyond the record", Edit(iso11, [](Bytes& b) { Set32(b, 15, 60); }), Opt(), bad,
       "view 0 representation of 60 bytes"},
      {"iso2011 representation shorter than its content", Edit(iso11, [](Bytes& b) { Set32(b, 15, 50); }), Opt(),
       bad, "view 0 extended data length"},
      {"iso2011 bytes inside the representation after its data",
       Edit(iso11, [](Bytes& b) { b.push_back(0); Set32(b, 15, 52); FixLength32(b); }), Opt(), bad,
       "1 bytes follow its extended data inside the representation length"},
      {"iso2011 minutia field length 7", Edit(iso11, [](Bytes& b) { b[50] = 0x70; }), Opt(), bad,
       "view 0 minutia field length 7 is neither 5 nor 6"},
      {"iso2011 minutia quality 150", Edit(iso11, [](Bytes& b) { b[57] = 150; }), Opt(), bad,
       "view 0 minutia 0 quality 150"},
      {"iso2011 certification flag 2", Edit(iso11, [](Bytes& b) { b[14] = 2; }), Opt(), bad, "certification flag 2"},
      {"iso2011 no representation", Edit(iso11, [](Bytes& b) { Set16(b, 12, 0); }), Opt(), bad,
       "number of finger representations is 0"},
      {"iso2011 minutia x at the width", Edit(iso11, [](Bytes& b) { Set16(b, 52, 0x4000 | 300); }), Opt(), bad,
       "x 300 is outside the image width 300"},
      {"ansi2009 reserved byte set", Edit(ansi09, [](Bytes& b) { b[20] = 1; }), Opt(Format::ansi2009), bad,
       "reserved byte 1"},
      {"ansi2009 length two bytes short", Edit(ansi09, [](Bytes& b) { Set32(b, 8, 50); }), Opt(Format::ansi2009), bad,
       "record length 50 does not match the data size 52"},
      {"ansi2009 minutia y at the height", Edit(ansi09, [](Bytes& b) { Set16(b, 40, 400); }), Opt(Format::ansi2009),
       bad, "view 0 minutia 0: y 400 is outside the image height 400"},
      {"ansi2009 minutia quality 200", Edit(ansi09, [](Bytes& b) { b[43] = 200; }), Opt(Format::ansi2009), bad,
       "view 0 minutia 0 quality 200"},
      {"ansi2009 035 with the 20-byte header", Edit(Ansi2009Nist(), [](Bytes& b) { b[6] = '5'; }), Opt(), bad,
       "reserved byte"},
      {"030 walking as neither", Edit(Hex(kAnsi2009), [](Bytes& b) { b[20] = 9; }), Opt(), bad,
       "neither ISO 19794-2:2011"},
      {"xyt x at the width", Text("300 10 0 50\n"), Opt(Format::xyt), bad, "line 1: x 300 is outside the image width"},
      {"xyt nist y 0", Text("1 2 3 4\n10 0 0 50\n"), Opt(Format::xyt), bad, "line 2: y 0 is outside the image height"},
      {"xyt m1 y at the height", Text("10 400 0 50\n"), M1(), bad, "line 1: y 400 is outside the image height"},
      {"xyt theta 360", Text("10 10 360 50\n"), Opt(Format::xyt), bad, "theta 360 is outside 0..359"},
      {"xyt 2-degree theta 180", Text("10 10 180 50\n"), two_degree, bad, "theta 180 is outside 0..179"},
      {"xyt two numbers", Text("10 10\n"), Opt(Format::xyt), bad, "found 2 numbers"},
      {"xyt five numbers", Text("10 10 10 10 10\n"), Opt(Format::xyt), bad, "more than 4 numbers"},
      {"xyt quality 101", Text("10 10 10 101\n"), Opt(Format::xyt), bad, "quality 101 is outside 0..100"},
      {"xyt stray character", Text("10 20x 30\n"), Opt(Format::xyt), bad, "line 1: unexpected character"},
      {"xyt huge number", Text("10 20 99999999999 1\n"), Opt(Format::xyt), bad, "number out of range"},
      {"xyt without an image size", Text("10 20 30\n"), no_size, arg, "no image size"},
      {"xyt second view", Text("10 20 30\n"), Opt(Format::xyt, 1), arg, "view 1 requested"},
      {"t9w size not matching the count", Edit(t9w, [](Bytes& b) { b.push_back(0); }), Opt(Format::t9w), bad,
       "but its minutia count 2 asks for 236"},
      {"t9w negative count", Edit(Bytes(20, 0), [](Bytes& b) { b[18] = b[19] = 0xFF; }), Opt(Format::t9w), bad,
       "minutia count -1"},
      {"t9w too short", Bytes(10, 0), Opt(Format::t9w), bad, "too short for a T9W template"},
      {"t9w minutia beyond the tagged image", Edit(t9w, [](Bytes& b) { b[20] = 45; b[21] = 1; }), Opt(), bad,
       "minutia 0: x 301 is outside the image width 300"},
      {"t9w position beyond 4095", Edit(t9w, [](Bytes& b) { b[6] = 0; b[20] = 0; b[21] = 0x20; }), Opt(), bad,
       "minutia 0: x 8192 is outside 0..4095"},
      {"FMR version 020", Text(std::string("FMR\0" "020\0\0\0\0\x1a", 12)), Opt(), unknown, "not a finger minutiae"},
      {"binary", Bytes{1, 2, 3}, Opt(), unknown, "not a finger minutiae"},
      {"empty", Bytes{}, Opt(), unknown, "not a finger minutiae"},
      {"format outside the enumeration", iso, Opt(static_cast<Format>(99)), arg, "not a record format"},
  };
  // EXPECT is used throughout so that one wrong row does not hide the others. The last check keeps
  // each reason on a single line, whatever bytes the input holds.
  for (const Refusal& row : rows) {
    const r7q::Result<r7q::Record> r = r7q::read_record(row.bytes.data(), row.bytes.size(), row.options);
    EXPECT_EQ(r.status(), row.status) << row.name << ": " << r.reason();
    EXPECT_NE(r.reason().find(row.reason), std::string::npos) << row.name << ": " << r.reason();
    EXPECT_EQ(r.reason().find('\n'), std::string::npos) << row.name;
  }
}

TEST(Refusals, ValuesAFormatCannotHoldAreRefusedNamingTheField) {
  struct Row {
    const char* name;
    std::vector<r7q::Record> views;
    Format format;
    r7q::WriteOptions options;
    const char* reason;
  };
  // Builds the input of a row: a fresh two-minutia record with one edit applied, wrapped as the
  // only view. The parameter is auto because each lambda passed in has a type of its own. The
  // edits go through the record's fields, so they can hold values no reader would return.
  auto with = [](auto edit) {
    r7q::Record r = TwoMinutiae();
    edit(r);
    return std::vector<r7q::Record>{r};
  };
  r7q::WriteOptions plain;
  std::vector<r7q::Record> two_sizes = {TwoMinutiae(), TwoMinutiae()};
  two_sizes[1].width = 310;
  // Counts and values are chosen one past what fits: 16384 is 2 to the 14th, 256 does not fit a
  // one-byte count, 16 does not fit a nibble. Where the image check would fire first, the row sets
  // the width to 0, which lifts it; x 16384 would otherwise be reported as outside the width 300.
  const Row rows[] = {
      {"coordinate beyond 14 bits", with([](r7q::Record& r) { r.width = 0; r.minutiae[0].x = 16384; }),
       Format::iso2005, plain, "view 0 minutia 0 x 16384 does not fit"},
      {"minutia outside the image", with([](r7q::Record& r) { r.minutiae[1].y = 400; }), Format::ansi2009, plain,
       "view 0 minutia 1 y 400 is outside the image height 400"},
      {"quality 150 in ISO 2005", with([](r7q::Record& r) { r.minutiae[0].quality = 150; }), Format::iso2005, plain,
       "view 0 minutia 0 quality 150"},
      {"quality 254 in .xyt", with([](r7q::Record& r) { r.minutiae[0].quality = 254; }), Format::xyt, plain,
       "quality 254: .xyt holds 0..100"},
      {"256 minutiae", with([](r7q::Record& r) { r.minutiae.resize(256); }), Format::iso2011, plain,
       "view 0 minutia count 256"},
      {"views of two sizes", two_sizes, Format::ansi2004, plain, "view 1 image size differs"},
      {"16 cores in ANSI", with([](r7q::Record& r) { r.cores.resize(16); }), Format::ansi2004, plain,
       "view 0 cores count 16"},
      {"64 cores in ISO 2005", with([](r7q::Record& r) { r.cores.resize(64); }), Format::iso2005, plain,
       "view 0 cores count 64"},
      {"ISO 2011 width beyond 14 bits", with([](r7q::Record& r) { r.width = 20000; }), Format::iso2011, plain,
       "view 0 image width 20000"},
      {"finger quality 120", with([](r7q::Record& r) { r.finger_quality = 120; }), Format::ansi2009, plain,
       "view 0 finger quality 120"},
      {"view number 16 in a nibble", with([](r7q::Record& r) { r.view_number = 16; }), Format::iso2005, plain,
       "view 0 view number 16"},
      {"minutia type 7", with([](r7q::Record& r) { r.minutiae[0].type = static_cast<MinutiaType>(7); }),
       Format::iso2011, plain, "view 0 minutia 0 type 7"},
      {".xyt nist without a height", with([](r7q::Record& r) { r.height = 0; }), Format::xyt, plain, "height"},
      {".xyt of two views", {TwoMinutiae(), TwoMinutiae()}, Format::xyt, plain, "exactly one view"},
      {"T9W beyond 4095 at 500 ppi", with([](r7q::Record& r) {
         // No width, so that x 2100 is not refused for lying outside the 300-pixel image.
         r.width = 0;
         // The px/cm value from SmallRecord is cleared so that the 250 ppi set next is the
         // resolution that counts.
         r.ppcm_x = 0;
         r.ppi_x = 250;
         // Within 4095 as it stands, but T9W positions are at 500 ppi: 2100 * 500 / 250 = 4200,
         // which is too large. The limit has to be applied after scaling.
         r.minutiae[0].x = 2100;
       }),
       Format::t9w, plain, "minutia 0 x 4200 exceeds 4095 at 500 ppi"},
      {"T9W of 2551 minutiae", with([](r7q::Record& r) { r.minutiae.resize(2551); }), Format::t9w, plain,
       "2551 exceed the T9W limit of 2550"},
      {"T9W negative position", with([](r7q::Record& r) { r.minutiae[1].y = -1; }), Format::t9w, plain,
       "minutia 1 y -1 is negative"},
      {"no views", {}, Format::iso2011, plain, "no finger view"},
      {"format unknown", with([](r7q::Record&) {}), Format::unknown, plain, "cannot be written"},
  };
  for (const Row& row : rows) {
    const r7q::Result<Bytes> r = r7q::write_record_views(row.views, row.format, row.options);
    EXPECT_EQ(r.status(), r7q::kInvalidArgument) << row.name << ": " << r.reason();
    EXPECT_NE(r.reason().find(row.reason), std::string::npos) << row.name << ": " << r.reason();
  }
}

// A direction is any finite angle, written modulo a turn (720 is 0, -90 is
// 270); NaN and the infinities name no direction and are refused by every
// writer, where they would otherwise be written as 0.
TEST(Refusals, DirectionsThatNameNoAngleAreRefused) {
  // HUGE_VAL is positive infinity for IEEE doubles, and its negative is tried as well.
  const double nan = std::nan(""), inf = HUGE_VAL;
  for (Format f : {Format::iso2005, Format::iso2011, Format::ansi2004, Format::ansi2009, Format::xyt, Format::t9w}) {
    SCOPED_TRACE(r7q::format_name(f));
    // After wrapping, the directions are 0 and 270, and 270 is a whole step in both units: 192 of
    // 256, or 135 of two degrees. That is why the comparison below can be as tight as 1e-9.
    r7q::Record wrapped = TwoMinutiae();
    wrapped.minutiae[0].direction = 720.0;
    wrapped.minutiae[1].direction = -90.0;
    r7q::ReadOptions ro;
    ro.format = f;
    ro.width = wrapped.width;
    ro.height = wrapped.height;
    const Bytes b = Written(wrapped, f);
    const r7q::Result<r7q::Record> back = r7q::read_record(b.data(), b.size(), ro);
    ASSERT_TRUE(back.ok()) << back.reason();
    EXPECT_NEAR(back.value().minutiae[0].direction, 0.0, 1e-9);
    EXPECT_NEAR(back.value().minutiae[1].direction, 270.0, 1e-9);
    for (double bad : {nan, inf, -inf}) {
      r7q::Record r = TwoMinutiae();
      // The second minutia is the bad one, so the reason has to carry the right index and not just
      // 0.
      r.minutiae[1].direction = bad;
      const r7q::Result<Bytes> w = r7q::write_record(r, f);
      EXPECT_EQ(w.status(), r7q::kInvalidArgument) << bad;
      EXPECT_NE(w.reason().find("minutia 1 direction"), std::string::npos) << w.reason();
    }
  }
  // to_t9w can be called directly, without write_record, so it has to make the same check itself.
  r7q::Record r = TwoMinutiae();
  r.minutiae[0].direction = nan;
  EXPECT_EQ(r7q::to_t9w(r).status(), r7q::kInvalidArgument);
  r7q::SingularPoint core;
  core.x = 50;
  core.y = 60;
  // The direction is marked as present, so the NaN is a value the writer would have to store and
  // cannot pass over as absent.
  core.has_direction = true;
  core.direction = nan;
  r = TwoMinutiae();
  r.cores.push_back(core);
  for (Format f : {Format::iso2005, Format::iso2011, Format::ansi2004, Format::ansi2009}) {
    const r7q::Result<Bytes> w = r7q::write_record(r, f);
    EXPECT_EQ(w.status(), r7q::kInvalidArgument) << r7q::format_name(f);
    EXPECT_NE(w.reason().find("cores 0 direction"), std::string::npos) << w.reason();
  }
}

TEST(Files, AMissingFileIsAnIoError) {
  const r7q::Result<r7q::Record> r = r7q::read_record_file("/nonexistent/r7q/record.iso");
  EXPECT_EQ(r.status(), r7q::kIoError);
  EXPECT_NE(r.reason().find("/nonexistent/r7q/record.iso"), std::string::npos);
}

// A folder is an I/O failure naming it (it once came back as an internal
// failure), and a source without end stops at the bound instead of taking
// all memory.
TEST(Files, FoldersAndEndlessDevicesAreRefused) {
  // On Linux a folder can be opened for reading and fails only at the read itself, so a check of
  // the open alone would miss it. /dev/zero never reports an end; the read stops at the bound and
  // the result counts as malformed data, not as an I/O failure. In both cases the reason must name
  // the path.
  const std::pair<const char*, int> cases[] = {{"/tmp", r7q::kIoError}, {"/dev/zero", r7q::kMalformed}};
  for (const auto& [path, status] : cases) {
    const r7q::Result<r7q::Record> r = r7q::read_record_file(path);
    EXPECT_EQ(r.status(), status) << path << ": " << r.reason();
    EXPECT_NE(r.reason().find(path), std::string::npos) << r.reason();
  }
  // Reading /dev/null succeeds and yields no bytes, so it ends like the empty row of the refusal
  // table: an unknown format, not an I/O error.
  const r7q::Result<r7q::Record> empty = r7q::read_record_file("/dev/null");
  EXPECT_EQ(empty.status(), r7q::kUnknownFormat) << empty.reason();
}

}  // namespace
