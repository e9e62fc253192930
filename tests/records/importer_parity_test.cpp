// The library's records against the tool's importers (tools/minutiae),
// while those still exist: on every real impression, .xyt and ISO, to_t9w
// of read_record gives the very bytes the tool's import writes. When the
// tool's importer is removed, drop this file; t9w_digest_test.cpp keeps the
// pin.
#include <gtest/gtest.h>

#include "minutiae_import.h"
#include "r7q/records.h"
#include "record_fixtures.h"
#include "t9w_writer.h"

namespace {

using namespace records_test;

// Each file goes through both paths with the same image size and resolution: import then write on
// the tool's side, read_record then to_t9w on the library's. Comparing whole templates also
// catches a difference in header bytes or minutia order.
TEST(ImporterParity, EveryRealImpressionGivesTheToolsT9WBytes) {
  const std::string root = FingerprintDir();
  Bytes probe;
  // One known file stands for the whole data set. If it can't be read the test is skipped, but
  // once it is there, any other unreadable file is a failure.
  if (!ReadFile(root + "/FVC2002_DB1_B/101_1.xyt", &probe)) GTEST_SKIP() << root << " is absent";
  int compared = 0;
  for (const DataSet& set : DataSets()) {
    for (const std::string& name : ImpressionNames()) {
      for (int iso = 0; iso < 2; ++iso) {
        const std::string path = iso ? root + "/iso19794-2_openafis/" + set.name + "/" + name + ".iso"
                                     : root + "/" + set.name + "/" + name + ".xyt";
        SCOPED_TRACE(path);
        Bytes bytes;
        ASSERT_TRUE(ReadFile(path, &bytes));
        r7q_tool::ImportOptions tool;
        tool.xytWidth = set.width;
        tool.xytHeight = set.height;
        tool.xytPpi = set.ppi;
        const r7q_tool::ImportedRecord imported = r7q_tool::ImportMinutiae(bytes.data(), bytes.size(), tool);
        const Bytes expected = r7q_tool::WriteT9W(imported.print);

        r7q::ReadOptions options = XytOptions(set);
        // Format unknown makes read_record detect the format from the bytes, so the format check
        // below tests detection as well.
        options.format = r7q::Format::unknown;
        const r7q::Result<r7q::Record> record = r7q::read_record(bytes.data(), bytes.size(), options);
        ASSERT_TRUE(record.ok()) << record.reason();
        EXPECT_EQ(record->format, iso ? r7q::Format::iso2005 : r7q::Format::xyt);
        const r7q::Result<r7q::T9WTemplate> t9w = r7q::to_t9w(record.value());
        ASSERT_TRUE(t9w.ok()) << t9w.reason();
        EXPECT_EQ(t9w->bytes, expected);
        EXPECT_EQ(t9w->width, imported.print.width);
        EXPECT_EQ(t9w->height, imported.print.height);
        ++compared;
      }
    }
  }
  // 640 impressions in two formats each. The count keeps the test from passing on shortened lists.
  EXPECT_EQ(compared, 1280);
}

// The documented direction mapping, angle by angle, against the tool's.
TEST(ImporterParity, EveryAngleOfEveryFormatGivesTheToolsDirectionCode) {
  // Direction code of the first minutia, whose record starts at byte 20: the sum of two signed
  // bytes, folded into 0..79. Adding 80 before the last remainder handles negative sums: -30 + 10
  // = -20 becomes 60.
  auto code_of = [](const r7q::Record& r) {
    const r7q::Result<r7q::T9WTemplate> t = r7q::to_t9w(r);
    EXPECT_TRUE(t.ok()) << t.reason();
    const Bytes& b = t->bytes;
    return ((static_cast<signed char>(b[24]) + static_cast<signed char>(b[25])) % 80 + 80) % 80;
  };
  // One ISO unit is 360/256 = 1.40625 degrees, which a double holds exactly, so writing must give
  // back the same byte a.
  for (int a = 0; a < 256; ++a) {
    const Bytes iso = r7q::write_record(SmallRecord({M(10, 10, a * 360.0 / 256, r7q::MinutiaType::other, 0)}),
                                        r7q::Format::iso2005)
                          .value();
    // The first minutia's angle follows the 24-byte record header, the 4-byte view header and 4
    // bytes of type and position.
    EXPECT_EQ(iso[24 + 4 + 4], a);
    EXPECT_EQ(code_of(r7q::read_record(iso.data(), iso.size()).value()), r7q_tool::IsoAngleToCode(a)) << a;
  }
  // ANSI angles count 2-degree units, so 179 (358 degrees) is the last.
  for (int a = 0; a < 180; ++a) {
    const Bytes ansi = r7q::write_record(SmallRecord({M(10, 10, 2.0 * a, r7q::MinutiaType::other, 0)}),
                                         r7q::Format::ansi2004)
                           .value();
    EXPECT_EQ(code_of(r7q::read_record(ansi.data(), ansi.size()).value()), r7q_tool::AnsiAngleToCode(a)) << a;
  }
  for (int nist = 0; nist < 2; ++nist) {
    for (int theta = 0; theta < 360; ++theta) {
      const Bytes text = Text("10 10 " + std::to_string(theta) + " 40\n");
      r7q::ReadOptions o;
      // The text carries no image size and is refused without one. At height 100 the point stays
      // inside the image in both conventions, even with y counted from the bottom.
      o.width = o.height = 100;
      o.xyt_convention = nist ? r7q::XytConvention::nist : r7q::XytConvention::m1;
      const r7q::Result<r7q::Record> r = r7q::read_record(text.data(), text.size(), o);
      ASSERT_TRUE(r.ok()) << r.reason();
      EXPECT_EQ(code_of(r.value()),
                r7q_tool::XytAngleToCode(theta, nist ? r7q_tool::XytConvention::kNist : r7q_tool::XytConvention::kM1))
          << theta;
    }
  }
}

}  // namespace
