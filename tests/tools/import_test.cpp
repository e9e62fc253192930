// Tests of the minutiae importers: field layouts of ISO 19794-2:2005 and
// ANSI 378-2004 records and of .xyt text, the direction convention, the
// reference point, resolution scaling, and refusal of malformed records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "minutiae_import.h"
#include "synthetic.h"

namespace {

using r7q_tool::ImportError;
using r7q_tool::ImportMinutiae;
using r7q_tool::ImportOptions;
using r7q_tool::MinutiaeFormat;
using r7q_tool::XytConvention;
using Bytes = std::vector<unsigned char>;

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v & 0xFF));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
void Set32(Bytes& b, size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

struct RawMinutia {
  unsigned type, x, y, angle, quality;
};
struct RawView {
  std::vector<RawMinutia> minutiae;
  Bytes extended;  // the extended data block after its 2-byte length
};

// A finger minutiae record in either layout; the record length is filled in.
Bytes Record(bool iso, unsigned width, unsigned height, unsigned ppcm, const std::vector<RawView>& views,
             bool ansiLongLength = false) {
  Bytes b = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
  size_t lengthAt = b.size();
  if (iso) {
    Put32(b, 0);
  } else if (ansiLongLength) {
    Put16(b, 0);
    lengthAt = b.size();
    Put32(b, 0);
  } else {
    Put16(b, 0);
  }
  if (!iso) {
    Put16(b, 0x1234);  // CBEFF owner
    Put16(b, 0x0001);  // CBEFF type
  }
  Put16(b, 0x00B5);  // equipment
  Put16(b, width);
  Put16(b, height);
  Put16(b, ppcm);
  Put16(b, ppcm);
  b.push_back(static_cast<unsigned char>(views.size()));
  b.push_back(0);
  for (const RawView& v : views) {
    b.insert(b.end(), {7, 0, 90, static_cast<unsigned char>(v.minutiae.size())});
    for (const RawMinutia& m : v.minutiae) {
      Put16(b, (m.type << 14) | m.x);
      Put16(b, m.y);
      b.push_back(static_cast<unsigned char>(m.angle));
      b.push_back(static_cast<unsigned char>(m.quality));
    }
    Put16(b, static_cast<unsigned>(v.extended.size()));
    b.insert(b.end(), v.extended.begin(), v.extended.end());
  }
  if (iso || ansiLongLength) {
    Set32(b, lengthAt, static_cast<std::uint32_t>(b.size()));
  } else {
    b[8] = static_cast<unsigned char>(b.size() >> 8);
    b[9] = static_cast<unsigned char>(b.size() & 0xFF);
  }
  return b;
}

r7q_tool::ImportedRecord Import(const Bytes& b, ImportOptions o = ImportOptions()) {
  return ImportMinutiae(b.data(), b.size(), o);
}
r7q_tool::ImportedRecord ImportText(const std::string& s, ImportOptions o) {
  return ImportMinutiae(reinterpret_cast<const unsigned char*>(s.data()), s.size(), o);
}

// The T9W code of a displayed direction, given as a vector in the top-left
// image frame (y downward).
int CodeOf(int dx, int dy) { return r7q_tool::VectorDirectionCode(dx, dy) % 80; }

// Each format's angle for right, up, left and down as displayed, and the
// T9W code it must become: the code of that same vector in the image frame.
TEST(Import, AnglesBecomeT9WCodesOfTheDisplayedDirection) {
  const struct {
    int iso, ansi, xytNist, xytM1;
    int dx, dy;  // the displayed direction (ISO meaning) in the image frame
  } cases[] = {
      {0, 0, 180, 0, 5, 0},       // right
      {64, 45, 270, 90, 0, -5},   // up
      {128, 90, 0, 180, -5, 0},   // left
      {192, 135, 90, 270, 0, 5},  // down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(r7q_tool::IsoAngleToCode(c.iso), CodeOf(c.dx, c.dy));
    EXPECT_EQ(r7q_tool::AnsiAngleToCode(c.ansi), CodeOf(c.dx, c.dy));
    EXPECT_EQ(r7q_tool::XytAngleToCode(c.xytNist, XytConvention::kNist), CodeOf(c.dx, c.dy));
    EXPECT_EQ(r7q_tool::XytAngleToCode(c.xytM1, XytConvention::kM1), CodeOf(c.dx, c.dy));
  }
  // Between the steps: 112.5 degrees (ISO 80) is 247.5 T9W degrees, code 55;
  // ANSI 56 (112 degrees) is 248 degrees, 55.1 steps, code 55; ISO 1
  // (1.40625 degrees counter-clockwise) is 358.6 degrees, 79.7 steps, code 0.
  EXPECT_EQ(r7q_tool::IsoAngleToCode(80), 55);
  EXPECT_EQ(r7q_tool::AnsiAngleToCode(56), 55);
  EXPECT_EQ(r7q_tool::IsoAngleToCode(1), 0);
  EXPECT_EQ(r7q_tool::IsoAngleToCode(2), 79);  // 357.2 degrees, 79.4 steps
}

TEST(Import, IsoRecordFieldsOfTheChosenView) {
  RawView first{{{1, 100, 14, 80, 90}, {2, 300, 200, 0, 20}}, {}};
  RawView second{{{2, 10, 20, 64, 100}, {0, 30, 40, 128, 150}, {3, 50, 60, 192, 5}}, {}};
  const Bytes rec = Record(true, 512, 512, 197, {first, second});
  EXPECT_EQ(r7q_tool::DetectFormat(rec.data(), rec.size()), MinutiaeFormat::kIso2005);

  const auto a = Import(rec);
  EXPECT_EQ(a.format, MinutiaeFormat::kIso2005);
  EXPECT_EQ(a.views, 2);
  EXPECT_EQ(a.print.width, 512);
  EXPECT_EQ(a.print.height, 512);
  ASSERT_EQ(a.print.minutiae.size(), 2u);
  EXPECT_EQ(a.print.minutiae[0].x, 100);
  EXPECT_EQ(a.print.minutiae[0].y, 14);
  EXPECT_EQ(a.print.minutiae[0].type, 1);
  EXPECT_EQ(a.print.minutiae[0].quality, 90);
  EXPECT_EQ(a.print.minutiae[0].direction, 55);
  EXPECT_EQ(a.print.minutiae[1].type, 2);
  EXPECT_FALSE(a.print.hasCore);

  ImportOptions o;
  o.view = 1;
  const auto b = Import(rec, o);
  ASSERT_EQ(b.print.minutiae.size(), 3u);
  EXPECT_EQ(b.print.minutiae[0].x, 10);
  EXPECT_EQ(b.print.minutiae[1].quality, 100);  // 150 reads as 100
  EXPECT_EQ(b.print.minutiae[1].type, 0);
  EXPECT_EQ(b.print.minutiae[2].type, 0);  // reserved type 3 reads as other
  EXPECT_EQ(b.print.minutiae[2].direction, 20);
  o.view = 2;
  EXPECT_THROW(Import(rec, o), ImportError);
}

// Core-and-delta area: one core with an angle at (40, 50), no delta.
Bytes IsoCoreArea(bool lengthWithHeader) {
  Bytes area;
  Put16(area, 0x0002);
  const Bytes data = {1, 0x40, 40, 0, 50, 33, 0};  // count 1; type 01 + x 40; y 50; angle; 0 deltas
  Put16(area, static_cast<unsigned>(data.size() + (lengthWithHeader ? 4 : 0)));
  area.insert(area.end(), data.begin(), data.end());
  return area;
}

TEST(Import, CoreOfTheExtendedDataIsTheReferencePoint) {
  const std::vector<RawMinutia> ms = {{1, 10, 10, 0, 50}, {1, 90, 30, 0, 50}};
  // Both readings of an ISO area length, each with a ridge-count area first.
  for (bool withHeader : {true, false}) {
    Bytes ext;
    Put16(ext, 0x0001);
    Put16(ext, withHeader ? 7 : 3);
    ext.insert(ext.end(), {1, 1, 20});
    const Bytes core = IsoCoreArea(withHeader);
    ext.insert(ext.end(), core.begin(), core.end());
    const auto r = Import(Record(true, 200, 200, 197, {{ms, ext}}));
    EXPECT_TRUE(r.print.hasCore) << withHeader;
    EXPECT_EQ(r.print.coreX, 40);
    EXPECT_EQ(r.print.coreY, 50);
  }
  // ANSI core area: count byte 0x41 (angles present, one core), plain x and y.
  Bytes ext;
  Put16(ext, 0x0002);
  Put16(ext, 4 + 7);
  ext.insert(ext.end(), {0x41, 0, 70, 0, 80, 45, 0});
  const auto a = Import(Record(false, 200, 200, 197, {{ms, ext}}));
  EXPECT_TRUE(a.print.hasCore);
  EXPECT_EQ(a.print.coreX, 70);
  EXPECT_EQ(a.print.coreY, 80);
  // Without a core the T9W reference point is the centroid (50, 20).
  const auto none = Import(Record(true, 200, 200, 197, {{ms, {}}}));
  EXPECT_FALSE(none.print.hasCore);
  const Bytes t9w = r7q_tool::WriteT9W(none.print);
  EXPECT_EQ(t9w[0] | (t9w[1] << 8), 50);
  EXPECT_EQ(t9w[2] | (t9w[3] << 8), 20);
}

TEST(Import, ResolutionScalesPositionsTo500Ppi) {
  Bytes ext;
  Put16(ext, 0x0002);
  Put16(ext, 4 + 7);
  ext.insert(ext.end(), {1, 0x40, 200, 0x01, 0x2C, 0, 0});  // core (200, 300)
  // 394 pixels/cm is 1000 ppi: every position halves, 201 rounds up to 101.
  const auto r = Import(Record(true, 800, 1000, 394, {{{{1, 201, 400, 0, 60}, {2, 1600, 3, 0, 60}}, ext}}));
  EXPECT_EQ(r.print.width, 400);
  EXPECT_EQ(r.print.height, 500);
  EXPECT_EQ(r.print.minutiae[0].x, 101);
  EXPECT_EQ(r.print.minutiae[0].y, 200);
  EXPECT_EQ(r.print.minutiae[1].x, 800);
  EXPECT_EQ(r.print.minutiae[1].y, 2);
  EXPECT_EQ(r.print.coreX, 100);
  EXPECT_EQ(r.print.coreY, 150);
}

TEST(Import, AnsiRecordsInBothLengthForms) {
  const RawView v{{{1, 100, 14, 56, 90}, {2, 5, 6, 179, 10}}, {}};
  for (bool longForm : {false, true}) {
    const Bytes rec = Record(false, 300, 400, 197, {v}, longForm);
    EXPECT_EQ(r7q_tool::DetectFormat(rec.data(), rec.size()), MinutiaeFormat::kAnsi2004) << longForm;
    const auto r = Import(rec);
    EXPECT_EQ(r.format, MinutiaeFormat::kAnsi2004);
    EXPECT_EQ(r.print.width, 300);
    EXPECT_EQ(r.print.height, 400);
    ASSERT_EQ(r.print.minutiae.size(), 2u);
    EXPECT_EQ(r.print.minutiae[0].x, 100);
    EXPECT_EQ(r.print.minutiae[0].y, 14);
    EXPECT_EQ(r.print.minutiae[0].direction, 55);
    EXPECT_EQ(r.print.minutiae[1].direction, r7q_tool::AnsiAngleToCode(179));
  }
  Bytes bad = Record(false, 300, 400, 197, {{{{1, 1, 1, 180, 0}}, {}}});
  EXPECT_THROW(Import(bad), ImportError);  // ANSI angles stop at 179
}

TEST(Import, XytConventionsAndResolution) {
  ImportOptions o;
  o.xytWidth = 388;
  o.xytHeight = 374;
  // NIST default: y counts up from the bottom, row = H - y.
  auto r = ImportText("10 374 0 80\n200 1 90 5\n\n", o);
  EXPECT_EQ(r.format, MinutiaeFormat::kXyt);
  ASSERT_EQ(r.print.minutiae.size(), 2u);
  EXPECT_EQ(r.print.minutiae[0].x, 10);
  EXPECT_EQ(r.print.minutiae[0].y, 0);
  EXPECT_EQ(r.print.minutiae[1].y, 373);
  EXPECT_EQ(r.print.minutiae[0].quality, 80);
  EXPECT_EQ(r.print.minutiae[0].type, 0);
  EXPECT_EQ(r.print.width, 388);
  EXPECT_EQ(r.print.height, 374);
  // m1: top-left origin; a missing quality reads as 50.
  o.xytConvention = XytConvention::kM1;
  r = ImportText("10 20 90\r\n", o);
  EXPECT_EQ(r.print.minutiae[0].y, 20);
  EXPECT_EQ(r.print.minutiae[0].quality, 50);
  EXPECT_EQ(r.print.minutiae[0].direction, 60);
  // 1000 ppi halves positions and the image.
  o.xytPpi = 1000;
  r = ImportText("101 20 0 1", o);
  EXPECT_EQ(r.print.minutiae[0].x, 51);
  EXPECT_EQ(r.print.minutiae[0].y, 10);
  EXPECT_EQ(r.print.width, 194);
}

TEST(Import, MalformedRecordsAreRefusedWithAReason) {
  const RawView v{{{1, 100, 14, 80, 90}, {2, 300, 200, 0, 20}}, {}};
  const Bytes good = Record(true, 512, 512, 197, {v});
  auto truncated = good;
  truncated.resize(good.size() - 3);
  Set32(truncated, 8, static_cast<std::uint32_t>(truncated.size()));  // length agrees, data is short
  auto countTooLarge = good;
  countTooLarge[24 + 3] = 200;  // 200 minutiae declared, 2 present
  auto lengthMismatch = good;
  Set32(lengthMismatch, 8, static_cast<std::uint32_t>(good.size() + 10));
  auto badVersion = good;
  badVersion[5] = '3';
  auto trailing = good;
  trailing.push_back(0);
  Set32(trailing, 8, static_cast<std::uint32_t>(trailing.size()));
  auto noViews = Record(true, 512, 512, 197, {});
  Bytes badExt;
  Put16(badExt, 0x0001);
  Put16(badExt, 50);  // area longer than its block
  badExt.insert(badExt.end(), {1, 2, 3});
  const Bytes badArea = Record(true, 512, 512, 197, {{v.minutiae, badExt}});
  Bytes shortCore;
  Put16(shortCore, 0x0002);
  Put16(shortCore, 4 + 3);
  shortCore.insert(shortCore.end(), {2, 0x40, 1});  // two cores declared, one byte of data
  const Bytes truncatedCore = Record(true, 512, 512, 197, {{v.minutiae, shortCore}});
  const Bytes tiny = {'F', 'M', 'R', 0, ' ', '2'};

  const struct {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"truncated", truncated, "needs"},
      {"count beyond data", countTooLarge, "200 minutiae"},
      {"length mismatch", lengthMismatch, "does not match the file size"},
      {"version", badVersion, "version"},
      {"trailing bytes", trailing, "follow the last finger view"},
      {"no views", noViews, "no finger view"},
      {"area overruns block", badArea, "do not add up"},
      {"truncated core area", truncatedCore, "core 0"},
      {"six bytes", tiny, "magic"},
  };
  for (const auto& c : cases) {
    try {
      Import(c.bytes);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ImportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }

  ImportOptions o;
  o.format = MinutiaeFormat::kXyt;
  o.xytWidth = 100;
  o.xytHeight = 100;
  const struct {
    const char* text;
    const char* reason;
  } texts[] = {
      {"1 2\n", "found 2 numbers"},
      {"1 2 3 4 5\n", "found 5 numbers"},
      {"1 2 400 5\n", "theta"},
      {"1 -2 3 5\n", "y -2"},
      {"1 2 3 101\n", "quality"},
      {"1 2 3x\n", "unexpected"},
      {"1 2 3\n4 5 6 7\n- 1 2\n", "line 3"},
  };
  for (const auto& t : texts) {
    try {
      ImportText(t.text, o);
      ADD_FAILURE() << t.text << ": accepted";
    } catch (const ImportError& e) {
      EXPECT_NE(std::string(e.what()).find(t.reason), std::string::npos) << t.text << ": " << e.what();
    }
  }
  std::string many;
  for (int k = 0; k < 2551; ++k) many += "1 1 0 50\n";
  try {
    ImportText(many, o);
    ADD_FAILURE() << "2551 minutiae accepted";
  } catch (const ImportError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 2550"), std::string::npos) << e.what();
  }
  EXPECT_THROW(ImportText("1 2 3\n", ImportOptions()), ImportError);  // no image size
  const Bytes binary = {0x00, 0x10, 0x20, 0x30};
  EXPECT_EQ(r7q_tool::DetectFormat(binary.data(), binary.size()), MinutiaeFormat::kUnknown);
  EXPECT_THROW(Import(binary), ImportError);
}

// Damaged copies of valid records (bytes changed, cut or appended) either
// import into a sound print or are refused; run under the sanitizers this
// also shows that no reader strays outside the data.
TEST(Import, DamagedRecordsAreImportedSoundlyOrRefused) {
  Bytes core;
  Put16(core, 0x0002);
  Put16(core, 4 + 7);
  core.insert(core.end(), {1, 0x40, 40, 0, 50, 33, 0});
  const std::vector<RawMinutia> ms = {{1, 10, 10, 0, 50}, {2, 90, 30, 77, 50}, {1, 300, 200, 200, 99}};
  const std::string xyt = "10 20 30 40\n200 100 359 99\n5 5 0 1\n";
  const std::vector<Bytes> bases = {
      Record(true, 400, 400, 197, {{ms, core}, {ms, {}}}), Record(false, 400, 400, 197, {{ms, core}}),
      Record(false, 400, 400, 197, {{ms, {}}}, true), Bytes(xyt.begin(), xyt.end())};
  r7q_synth::Rng rng(99);
  int accepted = 0, refused = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    Bytes b = bases[static_cast<size_t>(iter) % bases.size()];
    const int kind = rng.UniformInt(0, 2);
    if (kind == 0) {
      for (int k = rng.UniformInt(1, 4); k > 0; --k)
        b[static_cast<size_t>(rng.UniformInt(0, static_cast<int>(b.size()) - 1))] =
            static_cast<unsigned char>(rng.UniformInt(0, 255));
    } else if (kind == 1) {
      b.resize(static_cast<size_t>(rng.UniformInt(0, static_cast<int>(b.size()) - 1)));
    } else {
      for (int k = rng.UniformInt(1, 8); k > 0; --k)
        b.push_back(static_cast<unsigned char>(rng.UniformInt(0, 255)));
    }
    ImportOptions o;
    o.xytWidth = 400;
    o.xytHeight = 400;
    o.view = rng.UniformInt(0, 1);
    try {
      const auto r = ImportMinutiae(b.data(), b.size(), o);
      for (const auto& m : r.print.minutiae) {
        ASSERT_TRUE(m.x >= 0 && m.x <= 4095 && m.y >= 0 && m.y <= 4095) << iter;
        ASSERT_TRUE(m.direction >= 0 && m.direction < 80) << iter;
        ASSERT_TRUE(m.quality >= 0 && m.quality <= 100) << iter;
      }
      ++accepted;
    } catch (const ImportError&) {
      ++refused;
    }
  }
  // Both outcomes occur: the damage is neither always fatal nor always harmless.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

// Every impression of the evaluation data imports: the .xyt files with their
// set's image size and the ISO records as they are.
TEST(Import, EveryFileOfTheEvaluationDataImports) {
  const char* env = std::getenv("R7Q_DATA_DIR");
  const std::string root = std::string(env ? env : R7Q_SHARED_DATA_DIR) + "/fingerprints";
  struct stat st;
  if (stat(root.c_str(), &st) != 0) GTEST_SKIP() << root << " is absent";
  const struct {
    const char* set;
    int width, height;
  } sets[] = {{"FVC2002_DB1_B", 388, 374}, {"FVC2002_DB2_B", 296, 560}, {"FVC2002_DB3_B", 300, 300},
              {"FVC2002_DB4_B", 288, 384}, {"FVC2004_DB1_B", 640, 480}, {"FVC2004_DB2_B", 328, 364},
              {"FVC2004_DB3_B", 300, 480}, {"FVC2004_DB4_B", 288, 384}};
  int files = 0;
  for (const auto& s : sets) {
    for (int finger = 101; finger <= 110; ++finger) {
      for (int imp = 1; imp <= 8; ++imp) {
        const std::string name = std::to_string(finger) + "_" + std::to_string(imp);
        for (bool iso : {false, true}) {
          const std::string path = iso ? root + "/iso19794-2_openafis/" + s.set + "/" + name + ".iso"
                                       : root + "/" + s.set + "/" + name + ".xyt";
          std::ifstream in(path, std::ios::binary);
          ASSERT_TRUE(in) << path;
          const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          ImportOptions o;
          o.xytWidth = s.width;
          o.xytHeight = s.height;
          try {
            const auto r = ImportMinutiae(b.data(), b.size(), o);
            EXPECT_EQ(r.format, iso ? MinutiaeFormat::kIso2005 : MinutiaeFormat::kXyt) << path;
            EXPECT_FALSE(r.print.minutiae.empty()) << path;
            ++files;
          } catch (const ImportError& e) {
            ADD_FAILURE() << path << ": " << e.what();
          }
        }
      }
    }
  }
  EXPECT_EQ(files, 1280);
}

}  // namespace
