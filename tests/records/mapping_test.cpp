// The mapping of `r7q import` on hand-made ISO 19794-2:2005 and ANSI
// 378-2004 records and .xyt text: read_record, then to_t9w. Field layouts,
// the direction convention, the reference point, resolution scaling, and
// refusal of malformed or damaged records.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "r7q/records.h"
#include "record_fixtures.h"
#include "synthetic.h"

namespace {

using namespace records_test;

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v & 0xFF));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

struct RawMinutia {
  unsigned type, x, y, angle, quality;
};
struct RawView {
  std::vector<RawMinutia> minutiae;
  Bytes extended;  // the extended data block after its 2-byte length
};

// A finger minutiae record in either layout; the record length is filled in.
Bytes FingerRecord(bool iso, unsigned width, unsigned height, unsigned ppcm, const std::vector<RawView>& views,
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
    Set16(b, 8, static_cast<unsigned>(b.size()));
  }
  return b;
}

r7q::Result<r7q::Record> Read(const Bytes& b, const r7q::ReadOptions& o = {}) {
  return r7q::read_record(b.data(), b.size(), o);
}
r7q::ReadOptions XytSize(int width, int height, r7q::XytConvention convention = r7q::XytConvention::nist) {
  r7q::ReadOptions o;
  o.format = r7q::Format::xyt;
  o.width = width;
  o.height = height;
  o.xyt_convention = convention;
  return o;
}

// The T9W template of a record that reads; its minutia i's position and
// direction code ((radial + relative) mod 80, the angle offset being 0).
Bytes T9W(const r7q::Result<r7q::Record>& r) {
  EXPECT_TRUE(r.ok()) << r.reason();
  if (!r.ok()) return {};
  const r7q::Result<r7q::T9WTemplate> t = r7q::to_t9w(r.value());
  EXPECT_TRUE(t.ok()) << t.reason();
  return t.ok() ? t->bytes : Bytes();
}
int X(const Bytes& t9w, int i) { return t9w[20 + 108 * i] | (t9w[21 + 108 * i] << 8); }
int Y(const Bytes& t9w, int i) { return t9w[22 + 108 * i] | (t9w[23 + 108 * i] << 8); }
int Code(const Bytes& t9w, int i) {
  const int c = static_cast<signed char>(t9w[24 + 108 * i]) + static_cast<signed char>(t9w[25 + 108 * i]);
  return ((c % 80) + 80) % 80;
}
int Code(const r7q::Result<r7q::Record>& r) {
  const Bytes t = T9W(r);
  return t.size() >= 128 ? Code(t, 0) : -1;
}

// Each format's angle for right, up, left and down as displayed, and the
// T9W code it must become: the code of that same direction in the image
// frame (4.5-degree steps from +x toward +y: right 0, down 20, left 40, up 60).
TEST(Mapping, AnglesBecomeT9WCodesOfTheDisplayedDirection) {
  const struct {
    int iso, ansi, xytNist, xytM1;
    int code;
  } cases[] = {
      {0, 0, 180, 0, 0},      // right
      {64, 45, 270, 90, 60},  // up
      {128, 90, 0, 180, 40},  // left
      {192, 135, 90, 270, 20},  // down
  };
  auto iso = [](int a) {
    return Code(Read(FingerRecord(true, 100, 100, 197, {{{{1, 10, 10, static_cast<unsigned>(a), 50}}, {}}})));
  };
  auto ansi = [](int a) {
    return Code(Read(FingerRecord(false, 100, 100, 197, {{{{1, 10, 10, static_cast<unsigned>(a), 50}}, {}}})));
  };
  auto xyt = [](int theta, r7q::XytConvention c) {
    return Code(Read(Text("10 10 " + std::to_string(theta) + " 50\n"), XytSize(100, 100, c)));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(iso(c.iso), c.code);
    EXPECT_EQ(ansi(c.ansi), c.code);
    EXPECT_EQ(xyt(c.xytNist, r7q::XytConvention::nist), c.code);
    EXPECT_EQ(xyt(c.xytM1, r7q::XytConvention::m1), c.code);
  }
  // Between the steps: 112.5 degrees (ISO 80) is 247.5 T9W degrees, code 55;
  // ANSI 56 (112 degrees) is 248 degrees, 55.1 steps, code 55; ISO 1
  // (1.40625 degrees counter-clockwise) is 358.6 degrees, 79.7 steps, code 0.
  EXPECT_EQ(iso(80), 55);
  EXPECT_EQ(ansi(56), 55);
  EXPECT_EQ(iso(1), 0);
  EXPECT_EQ(iso(2), 79);  // 357.2 degrees, 79.4 steps
}

TEST(Mapping, IsoRecordFieldsOfTheChosenView) {
  RawView first{{{1, 100, 14, 80, 90}, {2, 300, 200, 0, 20}}, {}};
  RawView second{{{2, 10, 20, 64, 100}, {0, 30, 40, 128, 150}, {3, 50, 60, 192, 5}}, {}};
  const Bytes rec = FingerRecord(true, 512, 512, 197, {first, second});
  EXPECT_EQ(r7q::detect_format(rec.data(), rec.size()), r7q::Format::iso2005);

  const auto a = Read(rec);
  ASSERT_TRUE(a.ok()) << a.reason();
  EXPECT_EQ(a->format, r7q::Format::iso2005);
  EXPECT_EQ(a->views, 2);
  ASSERT_EQ(a->minutiae.size(), 2u);
  EXPECT_EQ(a->minutiae[0].type, r7q::MinutiaType::ridge_ending);
  EXPECT_EQ(a->minutiae[0].quality, 90);
  EXPECT_EQ(a->minutiae[1].type, r7q::MinutiaType::bifurcation);
  EXPECT_TRUE(a->cores.empty());
  const Bytes ta = T9W(a);
  ASSERT_EQ(ta.size(), 20u + 2 * 108);
  const r7q::T9WTemplate t = r7q::to_t9w(a.value()).value();
  EXPECT_EQ(t.width, 512);
  EXPECT_EQ(t.height, 512);
  EXPECT_EQ(X(ta, 0), 100);
  EXPECT_EQ(Y(ta, 0), 14);
  EXPECT_EQ(Code(ta, 0), 55);

  r7q::ReadOptions o;
  o.view = 1;
  const auto b = Read(rec, o);
  ASSERT_TRUE(b.ok()) << b.reason();
  ASSERT_EQ(b->minutiae.size(), 3u);
  EXPECT_EQ(b->minutiae[0].x, 10);
  EXPECT_EQ(b->minutiae[1].quality, 100);  // 150 reads as 100
  EXPECT_EQ(b->minutiae[1].type, r7q::MinutiaType::other);
  EXPECT_EQ(b->minutiae[2].type, r7q::MinutiaType::other);  // reserved type 3 reads as other
  const Bytes tb = T9W(b);
  ASSERT_EQ(tb.size(), 20u + 3 * 108);
  EXPECT_EQ(Code(tb, 2), 20);
  o.view = 2;
  EXPECT_EQ(Read(rec, o).status(), r7q::kInvalidArgument);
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

TEST(Mapping, CoreOfTheExtendedDataIsTheReferencePoint) {
  const std::vector<RawMinutia> ms = {{1, 10, 10, 0, 50}, {1, 90, 30, 0, 50}};
  auto reference = [](const Bytes& t9w) {
    return std::vector<int>{t9w.size() >= 4 ? (t9w[0] | (t9w[1] << 8)) : -1,
                            t9w.size() >= 4 ? (t9w[2] | (t9w[3] << 8)) : -1};
  };
  // Both readings of an ISO area length, each with a ridge-count area first.
  for (bool withHeader : {true, false}) {
    SCOPED_TRACE(withHeader);
    Bytes ext;
    Put16(ext, 0x0001);
    Put16(ext, withHeader ? 7 : 3);
    ext.insert(ext.end(), {1, 1, 20});
    const Bytes core = IsoCoreArea(withHeader);
    ext.insert(ext.end(), core.begin(), core.end());
    const auto r = Read(FingerRecord(true, 200, 200, 197, {{ms, ext}}));
    ASSERT_TRUE(r.ok()) << r.reason();
    ASSERT_EQ(r->cores.size(), 1u);
    EXPECT_EQ(reference(T9W(r)), (std::vector<int>{40, 50}));
  }
  // ANSI core area: count byte 0x41 (angles present, one core), plain x and y.
  Bytes ext;
  Put16(ext, 0x0002);
  Put16(ext, 4 + 7);
  ext.insert(ext.end(), {0x41, 0, 70, 0, 80, 45, 0});
  const auto a = Read(FingerRecord(false, 200, 200, 197, {{ms, ext}}));
  ASSERT_TRUE(a.ok()) << a.reason();
  ASSERT_EQ(a->cores.size(), 1u);
  EXPECT_EQ(reference(T9W(a)), (std::vector<int>{70, 80}));
  // Without a core the T9W reference point is the centroid (50, 20).
  const auto none = Read(FingerRecord(true, 200, 200, 197, {{ms, {}}}));
  ASSERT_TRUE(none.ok()) << none.reason();
  EXPECT_TRUE(none->cores.empty());
  EXPECT_EQ(reference(T9W(none)), (std::vector<int>{50, 20}));
}

TEST(Mapping, ResolutionScalesPositionsTo500Ppi) {
  Bytes ext;
  Put16(ext, 0x0002);
  Put16(ext, 4 + 7);
  ext.insert(ext.end(), {1, 0x40, 200, 0x01, 0x2C, 0, 0});  // core (200, 300)
  // 394 pixels/cm is 1000 ppi: every position halves, 201 rounds up to 101.
  const auto r = Read(FingerRecord(true, 1800, 1000, 394, {{{{1, 201, 400, 0, 60}, {2, 1600, 3, 0, 60}}, ext}}));
  const Bytes t9w = T9W(r);
  ASSERT_EQ(t9w.size(), 20u + 2 * 108);
  const r7q::T9WTemplate t = r7q::to_t9w(r.value()).value();
  EXPECT_EQ(t.width, 900);
  EXPECT_EQ(t.height, 500);
  EXPECT_EQ(X(t9w, 0), 101);
  EXPECT_EQ(Y(t9w, 0), 200);
  EXPECT_EQ(X(t9w, 1), 800);
  EXPECT_EQ(Y(t9w, 1), 2);
  EXPECT_EQ(t9w[0] | (t9w[1] << 8), 100);  // the core
  EXPECT_EQ(t9w[2] | (t9w[3] << 8), 150);
}

TEST(Mapping, AnsiRecordsInBothLengthForms) {
  const RawView v{{{1, 100, 14, 56, 90}, {2, 5, 6, 179, 10}}, {}};
  for (bool longForm : {false, true}) {
    SCOPED_TRACE(longForm);
    const Bytes rec = FingerRecord(false, 300, 400, 197, {v}, longForm);
    EXPECT_EQ(r7q::detect_format(rec.data(), rec.size()), r7q::Format::ansi2004);
    const auto r = Read(rec);
    ASSERT_TRUE(r.ok()) << r.reason();
    EXPECT_EQ(r->format, r7q::Format::ansi2004);
    EXPECT_EQ(r->width, 300);
    EXPECT_EQ(r->height, 400);
    const Bytes t9w = T9W(r);
    ASSERT_EQ(t9w.size(), 20u + 2 * 108);
    EXPECT_EQ(X(t9w, 0), 100);
    EXPECT_EQ(Y(t9w, 0), 14);
    EXPECT_EQ(Code(t9w, 0), 55);
    EXPECT_EQ(Code(t9w, 1), 0);  // 358 degrees: 0.4 steps
  }
  const Bytes bad = FingerRecord(false, 300, 400, 197, {{{{1, 1, 1, 180, 0}}, {}}});
  EXPECT_EQ(Read(bad).status(), r7q::kMalformed);  // ANSI angles stop at 179
}

TEST(Mapping, XytConventionsAndResolution) {
  // NIST default: y counts up from the bottom, row = H - y.
  auto r = Read(Text("10 374 0 80\n200 1 90 5\n\n"), XytSize(388, 374));
  ASSERT_TRUE(r.ok()) << r.reason();
  EXPECT_EQ(r->format, r7q::Format::xyt);
  ASSERT_EQ(r->minutiae.size(), 2u);
  EXPECT_EQ(r->minutiae[0].quality, 80);
  EXPECT_EQ(r->minutiae[0].type, r7q::MinutiaType::other);
  Bytes t9w = T9W(r);
  ASSERT_EQ(t9w.size(), 20u + 2 * 108);
  EXPECT_EQ(X(t9w, 0), 10);
  EXPECT_EQ(Y(t9w, 0), 0);
  EXPECT_EQ(Y(t9w, 1), 373);
  r7q::T9WTemplate t = r7q::to_t9w(r.value()).value();
  EXPECT_EQ(t.width, 388);
  EXPECT_EQ(t.height, 374);
  // m1: top-left origin; a missing quality reads as 50.
  r7q::ReadOptions o = XytSize(388, 374, r7q::XytConvention::m1);
  r = Read(Text("10 20 90\r\n"), o);
  ASSERT_TRUE(r.ok()) << r.reason();
  EXPECT_EQ(r->minutiae[0].quality, 50);
  t9w = T9W(r);
  ASSERT_EQ(t9w.size(), 20u + 108);
  EXPECT_EQ(Y(t9w, 0), 20);
  EXPECT_EQ(Code(t9w, 0), 60);
  // 1000 ppi halves positions and the image.
  o.ppi = 1000;
  r = Read(Text("101 20 0 1"), o);
  t9w = T9W(r);
  ASSERT_EQ(t9w.size(), 20u + 108);
  EXPECT_EQ(X(t9w, 0), 51);
  EXPECT_EQ(Y(t9w, 0), 10);
  t = r7q::to_t9w(r.value()).value();
  EXPECT_EQ(t.width, 194);
}

TEST(Mapping, MalformedRecordsAreRefusedWithAReason) {
  const RawView v{{{1, 100, 14, 80, 90}, {2, 300, 200, 0, 20}}, {}};
  const Bytes good = FingerRecord(true, 512, 512, 197, {v});
  auto truncated = good;
  truncated.resize(good.size() - 3);
  Set32(truncated, 8, static_cast<std::uint32_t>(truncated.size()));  // length agrees, data is short
  auto countTooLarge = good;
  countTooLarge[24 + 3] = 200;  // 200 minutiae declared, 2 present
  auto lengthMismatch = good;
  Set32(lengthMismatch, 8, static_cast<std::uint32_t>(good.size() + 10));
  auto trailing = good;
  trailing.push_back(0);
  Set32(trailing, 8, static_cast<std::uint32_t>(trailing.size()));
  auto noViews = FingerRecord(true, 512, 512, 197, {});
  Bytes badExt;
  Put16(badExt, 0x0001);
  Put16(badExt, 50);  // area longer than its block
  badExt.insert(badExt.end(), {1, 2, 3});
  const Bytes badArea = FingerRecord(true, 512, 512, 197, {{v.minutiae, badExt}});
  Bytes shortCore;
  Put16(shortCore, 0x0002);
  Put16(shortCore, 4 + 3);
  shortCore.insert(shortCore.end(), {2, 0x40, 1});  // two cores declared, one byte of data
  const Bytes truncatedCore = FingerRecord(true, 512, 512, 197, {{v.minutiae, shortCore}});
  const Bytes tiny = {'F', 'M', 'R', 0, ' ', '2'};

  const struct {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"truncated", truncated, "needs"},
      {"count beyond data", countTooLarge, "200 minutiae"},
      {"length mismatch", lengthMismatch, "does not match the data size"},
      {"trailing bytes", trailing, "follow the last finger view"},
      {"no views", noViews, "no finger view"},
      {"area overruns block", badArea, "do not add up"},
      {"truncated core area", truncatedCore, "core 0"},
      {"six bytes", tiny, "record header"},
  };
  for (const auto& c : cases) {
    const auto r = Read(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name << ": accepted";
    EXPECT_EQ(r.status(), r7q::kMalformed) << c.name;
    EXPECT_NE(r.reason().find(c.reason), std::string::npos) << c.name << ": " << r.reason();
  }
  // Another version of the record is not a format the readers know; read
  // as ISO 2005 all the same, its version is named.
  auto badVersion = good;
  badVersion[5] = '3';
  EXPECT_EQ(r7q::detect_format(badVersion.data(), badVersion.size()), r7q::Format::unknown);
  EXPECT_EQ(Read(badVersion).status(), r7q::kUnknownFormat);
  r7q::ReadOptions asIso;
  asIso.format = r7q::Format::iso2005;
  const auto versioned = Read(badVersion, asIso);
  EXPECT_EQ(versioned.status(), r7q::kMalformed);
  EXPECT_NE(versioned.reason().find("version"), std::string::npos) << versioned.reason();

  const struct {
    const char* text;
    const char* reason;
  } texts[] = {
      {"1 2\n", "found 2 numbers"},
      {"1 2 3 4 5\n", "more than 4 numbers"},
      {"1 2 400 5\n", "theta 400"},
      {"1 -2 3 5\n", "y -2"},
      {"1 2 3 101\n", "quality 101"},
      {"1 2 3x\n", "unexpected"},
      {"1 2 3\n4 5 6 7\n- 1 2\n", "line 3"},
  };
  for (const auto& t : texts) {
    const auto r = Read(Text(t.text), XytSize(100, 100));
    ASSERT_FALSE(r.ok()) << t.text << ": accepted";
    EXPECT_EQ(r.status(), r7q::kMalformed) << t.text;
    EXPECT_NE(r.reason().find(t.reason), std::string::npos) << t.text << ": " << r.reason();
  }
  std::string many;
  for (int k = 0; k < 2551; ++k) many += "1 1 0 50\n";
  const auto tooMany = Read(Text(many), XytSize(100, 100));
  EXPECT_EQ(tooMany.status(), r7q::kMalformed);
  EXPECT_NE(tooMany.reason().find("2550"), std::string::npos) << tooMany.reason();
  EXPECT_EQ(Read(Text("1 2 3\n"), XytSize(0, 0)).status(), r7q::kInvalidArgument);  // no image size
  const Bytes binary = {0x00, 0x10, 0x20, 0x30};
  EXPECT_EQ(r7q::detect_format(binary.data(), binary.size()), r7q::Format::unknown);
  EXPECT_EQ(Read(binary).status(), r7q::kUnknownFormat);
}

// Damaged copies of valid records (bytes changed, cut or appended) either
// read into a sound record whose T9W template reads back, or are refused;
// run under the sanitizers this also shows that no reader strays outside
// the data.
TEST(Mapping, DamagedRecordsAreReadSoundlyOrRefused) {
  Bytes core;
  Put16(core, 0x0002);
  Put16(core, 4 + 7);
  core.insert(core.end(), {1, 0x40, 40, 0, 50, 33, 0});
  const std::vector<RawMinutia> ms = {{1, 10, 10, 0, 50}, {2, 90, 30, 77, 50}, {1, 300, 200, 200, 99}};
  const std::string xyt = "10 20 30 40\n200 100 359 99\n5 5 0 1\n";
  const std::vector<Bytes> bases = {FingerRecord(true, 400, 400, 197, {{ms, core}, {ms, {}}}),
                                    FingerRecord(false, 400, 400, 197, {{ms, core}}),
                                    FingerRecord(false, 400, 400, 197, {{ms, {}}}, true), Text(xyt)};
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
      for (int k = rng.UniformInt(1, 8); k > 0; --k) b.push_back(static_cast<unsigned char>(rng.UniformInt(0, 255)));
    }
    r7q::ReadOptions o;
    o.width = 400;
    o.height = 400;
    o.view = rng.UniformInt(0, 1);
    const auto r = Read(b, o);
    if (!r.ok()) {
      ASSERT_FALSE(r.reason().empty()) << iter;
      ++refused;
      continue;
    }
    for (const r7q::Minutia& m : r->minutiae) {
      ASSERT_TRUE(m.x >= 0 && m.y >= 0) << iter;
      ASSERT_TRUE(r->width == 0 || m.x < r->width) << iter;
      ASSERT_TRUE(r->height == 0 || m.y < r->height) << iter;
      ASSERT_TRUE(m.direction >= 0 && m.direction < 360) << iter;
      ASSERT_TRUE((m.quality >= 0 && m.quality <= 100) || m.quality == r7q::kQualityNotReported ||
                  m.quality == r7q::kQualityNotComputed)
          << iter;
    }
    // The template reads back as T9W with every minutia, or the record has a
    // position beyond what T9W holds at 500 ppi.
    const auto t = r7q::to_t9w(r.value());
    if (t.ok()) {
      r7q::ReadOptions back;
      back.format = r7q::Format::t9w;
      const auto again = r7q::read_record(t->bytes.data(), t->bytes.size(), back);
      ASSERT_TRUE(again.ok()) << iter << ": " << again.reason();
      ASSERT_EQ(again->minutiae.size(), r->minutiae.size()) << iter;
    } else {
      ASSERT_EQ(t.status(), r7q::kInvalidArgument) << iter;
    }
    ++accepted;
  }
  // Both outcomes occur: the damage is neither always fatal nor always harmless.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

// Every impression of the evaluation data reads: the .xyt files with their
// set's image size and the ISO records as they are, each with minutiae.
TEST(Mapping, EveryFileOfTheEvaluationDataReads) {
  const std::string root = FingerprintDir();
  Bytes probe;
  if (!ReadFile(root + "/FVC2002_DB1_B/101_1.xyt", &probe)) GTEST_SKIP() << root << " is absent";
  int files = 0;
  for (const DataSet& set : DataSets()) {
    for (const std::string& name : ImpressionNames()) {
      for (bool iso : {false, true}) {
        const std::string path = iso ? root + "/iso19794-2_openafis/" + set.name + "/" + name + ".iso"
                                     : root + "/" + set.name + "/" + name + ".xyt";
        Bytes b;
        ASSERT_TRUE(ReadFile(path, &b)) << path;
        r7q::ReadOptions o = XytOptions(set);
        o.format = r7q::Format::unknown;
        const auto r = Read(b, o);
        ASSERT_TRUE(r.ok()) << path << ": " << r.reason();
        EXPECT_EQ(r->format, iso ? r7q::Format::iso2005 : r7q::Format::xyt) << path;
        EXPECT_FALSE(r->minutiae.empty()) << path;
        ++files;
      }
    }
  }
  EXPECT_EQ(files, 1280);
}

}  // namespace
