// Round trips on the real impressions: every record (the .xyt and the ISO
// 2005 file of each of the 640 impressions) written in every format, then
// detected and read back, gives the same minutiae up to the format's
// quantisation; writing what was read back gives the same bytes again.
#include <gtest/gtest.h>

#include <cmath>

#include "r7q/records.h"
#include "record_fixtures.h"

namespace {

using namespace records_test;
using r7q::Format;

// One row of the table that CheckRoundTrip runs. The convention and two_degree fields go into the
// ReadOptions, so they have to agree with the xyt settings in write: a row that wrote m1 angles
// and read them as nist would compare different directions.
struct Target {
  const char* name;
  Format format;
  r7q::WriteOptions write;
  r7q::XytConvention convention;
  bool two_degree;
  double tolerance;  // degrees: half the format's angle unit
};

std::vector<Target> Targets() {
  r7q::WriteOptions plain, m1, m1_2deg, nist_2deg, amendment;
  m1.xyt_convention = r7q::XytConvention::m1;
  m1_2deg.xyt_convention = r7q::XytConvention::m1;
  m1_2deg.xyt_two_degree_units = true;
  nist_2deg.xyt_two_degree_units = true;
  amendment.ansi2009_amendment1 = true;
  // Keeps a gap of exactly half a unit within the limit when floating-point error pushes it
  // slightly over.
  const double eps = 1e-9;
  // The limits are half a step: 256 steps a turn give 360 / 256 / 2 = 0.703125 degrees, 2-degree
  // units give 1, whole degrees 0.5, and steps of 4.5 degrees give 2.25.
  return {{"iso2005", Format::iso2005, plain, r7q::XytConvention::nist, false, 180.0 / 256 + eps},
          {"iso2011", Format::iso2011, plain, r7q::XytConvention::nist, false, 180.0 / 256 + eps},
          {"ansi2004", Format::ansi2004, plain, r7q::XytConvention::nist, false, 1.0 + eps},
          {"ansi2009", Format::ansi2009, plain, r7q::XytConvention::nist, false, 1.0 + eps},
          {"ansi2009 035", Format::ansi2009, amendment, r7q::XytConvention::nist, false, 1.0 + eps},
          {"xyt nist", Format::xyt, plain, r7q::XytConvention::nist, false, 0.5 + eps},
          {"xyt nist 2-degree", Format::xyt, nist_2deg, r7q::XytConvention::nist, true, 1.0 + eps},
          {"xyt m1", Format::xyt, m1, r7q::XytConvention::m1, false, 0.5 + eps},
          {"xyt m1 2-degree", Format::xyt, m1_2deg, r7q::XytConvention::m1, true, 1.0 + eps},
          {"t9w", Format::t9w, plain, r7q::XytConvention::nist, false, 2.25 + eps}};
}

// Takes the shorter way round the circle: 359 and 1 differ by 358, and min(358, 2) gives 2.
double AngleGap(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// v * 500 ppi / the record's resolution, rounded half up (to_t9w's scaling).
int At500(int v, int ppcm, int ppi) {
  // Adding half the divisor before the integer division rounds half up, and 2LL keeps the product
  // in 64 bits. A positive ppcm takes precedence over ppi, with 197 per cm standing for 500 ppi.
  // With ppcm 0 and ppi 1000, v = 101 gives (101000 + 1000) / 2000 = 51.
  if (ppcm > 0) return static_cast<int>((2LL * v * 197 + ppcm) / (2LL * ppcm));
  return static_cast<int>((2LL * v * 500 + ppi) / (2LL * ppi));
}

void CheckRoundTrip(const r7q::Record& source, const Target& t) {
  SCOPED_TRACE(t.name);
  const r7q::Result<Bytes> written = r7q::write_record(source, t.format, t.write);
  ASSERT_TRUE(written.ok()) << written.reason();
  EXPECT_EQ(r7q::detect_format(written->data(), written->size()), t.format);
  r7q::ReadOptions o;
  // Xyt rows hold no image size, so it is handed over here; the width and height checks below need
  // it for that format.
  o.width = source.width;
  o.height = source.height;
  o.xyt_convention = t.convention;
  o.xyt_two_degree_units = t.two_degree;
  const r7q::Result<r7q::Record> back = r7q::read_record(written->data(), written->size(), o);
  ASSERT_TRUE(back.ok()) << back.reason();
  EXPECT_EQ(back->format, t.format);
  const bool t9w = t.format == Format::t9w;
  // Fatal, because the loop below indexes both lists up to the source's count.
  ASSERT_EQ(back->minutiae.size(), source.minutiae.size());
  for (std::size_t k = 0; k < source.minutiae.size(); ++k) {
    const r7q::Minutia& a = source.minutiae[k];
    const r7q::Minutia& b = back->minutiae[k];
    SCOPED_TRACE("minutia " + std::to_string(k));
    EXPECT_EQ(b.x, t9w ? At500(a.x, source.ppcm_x, source.ppi_x) : a.x);
    EXPECT_EQ(b.y, t9w ? At500(a.y, source.ppcm_y, source.ppi_y) : a.y);
    EXPECT_LE(AngleGap(a.direction, b.direction), t.tolerance) << a.direction << " came back as " << b.direction;
    // Xyt rows have no column for the type, so it comes back as other whatever the source held.
    EXPECT_EQ(b.type, t.format == Format::xyt ? r7q::MinutiaType::other : a.type);
    // A T9W quality may come back one step off; the other formats have to keep it exactly.
    if (t9w)
      EXPECT_LE(std::abs(b.quality - a.quality), 1);
    else
      EXPECT_EQ(b.quality, a.quality);
  }
  if (t9w) {
    EXPECT_EQ(back->width, At500(source.width, source.ppcm_x, source.ppi_x));
  } else {
    EXPECT_EQ(back->width, source.width);
    EXPECT_EQ(back->height, source.height);
  }
  // What was read back is at the format's quantisation: written again, the
  // same bytes.
  const r7q::Result<Bytes> again = r7q::write_record(back.value(), t.format, t.write);
  ASSERT_TRUE(again.ok()) << again.reason();
  EXPECT_EQ(again.value(), written.value());
}

TEST(RealRoundTrip, EveryImpressionInEveryFormatComesBack) {
  const std::string root = FingerprintDir();
  Bytes probe;
  if (!ReadFile(root + "/FVC2002_DB1_B/101_1.xyt", &probe)) GTEST_SKIP() << root << " is absent";
  const std::vector<Target> targets = Targets();
  int records = 0;
  for (const DataSet& set : DataSets()) {
    for (const std::string& name : ImpressionNames()) {
      const r7q::Result<r7q::Record> xyt = r7q::read_record_file(root + "/" + set.name + "/" + name + ".xyt",
                                                                 XytOptions(set));
      const r7q::Result<r7q::Record> iso =
          r7q::read_record_file(root + "/iso19794-2_openafis/" + set.name + "/" + name + ".iso");
      ASSERT_TRUE(xyt.ok()) << xyt.reason();
      ASSERT_TRUE(iso.ok()) << iso.reason();
      // Pointers spare copies of the records and let the trace below tell the two sources apart.
      for (const r7q::Record* source : {&xyt.value(), &iso.value()}) {
        SCOPED_TRACE(std::string(set.name) + "/" + name + (source == &iso.value() ? ".iso" : ".xyt"));
        for (const Target& t : targets) {
          CheckRoundTrip(*source, t);
          // An ASSERT in CheckRoundTrip returns from that function alone, so without this check
          // the loops would run on and could repeat one failure for the remaining formats and
          // impressions.
          if (HasFatalFailure() || HasNonfatalFailure()) return;
        }
        ++records;
      }
    }
  }
  // Counted per source file, not per format: 640 impressions times two files. It catches a set or
  // name list that has become shorter, which the loops alone would pass.
  EXPECT_EQ(records, 1280);
}

}  // namespace
