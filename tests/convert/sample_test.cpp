// Sample building: header fields, core, quarter scale and packing, neighbour
// codes, rotation, direction sort, and the driver's samples against the
// sample-building stage.
#include "format/sample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convert/neighbours.h"
#include "reference/convert.h"
#include "convert/sample_build.h"
#include "format/flavors.h"
#include "r7q.h"
#include "support/fixtures.h"

namespace R7Q_6_6 {
namespace {

// Checks the conversion from T9W to R7Q at three depths: the public entry point, the protected
// step that fills a working header and minutiae, and the driver's finished samples against
// BuildR7QSample. Most tests build a small template, send it through Gallery or Convert and
// compare with values worked out by hand; the rest compare with the plain reference routines. The
// protected step needs a 60-byte-record working copy, which CopyT9WToWorkingCopy makes from a T9W
// template or a test fills by hand. The tests share one converter, so a test that changes
// m_bStandardNbrCode sets it back to true for those after it.
class SampleConverter : public CR7QConverter {
 public:
  using CR7QConverter::BuildR7QSample;
  using CR7QConverter::m_bStandardNbrCode;
  using CR7QConverter::TemplateFromT9W;
};

SampleConverter& Converter() {
  static SampleConverter conv;
  return conv;
}

// Gallery of flavor 0 of a template, converted by the public entry point.
std::vector<unsigned char> Gallery(const std::vector<unsigned char>& t9w, short offset = 0,
                                   unsigned char uncertainty = 0, int width = 0, int height = 0) {
  // The buffer gets the largest size for the flavor and is cut to the written size afterwards, so
  // callers see only real sample bytes.
  std::vector<unsigned char> out(CR7QConverter::GetGalleryTemplateSize(R7Q_FLAVOR_STRAIGHT, 0));
  int size = 0;
  EXPECT_EQ(Converter().TemplateFromT9W(t9w.data(), out.data(), &size, R7Q_FLAVOR_STRAIGHT, false, 0, offset,
                                        uncertainty, width, height),
            0);
  out.resize(size);
  return out;
}

const std::vector<unsigned char>& ThreeMinutiae() {
  static const std::vector<unsigned char> t =
      r7qtest::BuildT9W({200, 200, 0, {{180, 190, 10}, {230, 215, 33}, {205, 170, 60}}});
  return t;
}

TEST(BuildR7QSample, HeaderFieldsFromArguments) {
  // Degrees are stored halved, with the fraction dropped (91 gives 45), and 255 is held to 180 and
  // so gives 90. The value 189 is expected to come out as 95, not as the capped 90.
  struct Case {
    int uncertainty, storedUncertainty;
  } uncertainties[] = {{189, 95}, {180, 90}, {255, 90}, {179, 89}, {0, 0}, {1, 0}, {91, 45}};
  for (const Case& c : uncertainties)
    EXPECT_EQ(Gallery(ThreeMinutiae(), 0, static_cast<unsigned char>(c.uncertainty))[4], c.storedUncertainty)
        << c.uncertainty;
  // The offset is limited to -180..180 and halved toward zero: -3 gives -1 and -179 gives -89,
  // where an arithmetic shift would give -2 and -90. The extremes of short must end at the same
  // limits.
  struct Offset {
    int offset, stored;
  } offsets[] = {{179, 89},     {-179, -89}, {180, 90}, {-180, -90},
                 {-32768, -90}, {32767, 90}, {-3, -1},  {3, 1}};
  for (const Offset& c : offsets)
    EXPECT_EQ(static_cast<signed char>(Gallery(ThreeMinutiae(), static_cast<short>(c.offset))[5]), c.stored)
        << c.offset;
  // Width and height share three bytes: the upper 8 of 12 bits each, then the two low nibbles with
  // the width's in the lower half. 500 is 0x1F4 and 400 is 0x190, which gives 0x1F, 0x19 and 0x04.
  const auto g = Gallery(ThreeMinutiae(), 0, 0, 500, 400);
  EXPECT_EQ(g[6], 0x1F);
  EXPECT_EQ(g[7], 0x19);
  EXPECT_EQ(g[8], 0x04);
}

// The working header and minutiae of the protected minutia conversion.
struct Converted {
  // Entry i of m and entry i of xy describe the same minutia, so whatever reorders one has to
  // reorder the other in step.
  _tagR7QHeader header;
  std::vector<_tagR7QMinutia> m;
  std::vector<_tagR7QXPackedXY> xy;
};

// Converts a 60-byte-record copy (neighbours selected) of a T9W template.
Converted Convert(const std::vector<unsigned char>& t9w, bool probe, float rotation, bool keepOrder = false,
                  bool standard = true) {
  const int n = detail::T9WCount(t9w.data());
  std::vector<unsigned char> work(20 + 60 * (n > 0 ? n : 0));
  int size;
  detail::CopyT9WToWorkingCopy(t9w.data(), work.data(), &size);
  Converted c;
  // At least one element is allocated so that data() points to storage even for an empty template;
  // the extra element is removed again after the call.
  c.m.resize(n > 0 ? n : 1);
  c.xy.resize(n > 0 ? n : 1);
  // The code form is a member and not an argument, so it is set just before the call and restored
  // right after it.
  Converter().m_bStandardNbrCode = standard;
  Converter().TemplateFromT9W(work.data(), &c.header, c.m.data(), 0, 0, probe, rotation, 0, c.xy.data(),
                              keepOrder);
  Converter().m_bStandardNbrCode = true;
  c.m.resize(n > 0 ? n : 0);
  c.xy.resize(n > 0 ? n : 0);
  return c;
}

// The core is kept when its quarter-scale position lies in the window, whose tested edges are x =
// 6 (24 / 4) and y = 122 (488 / 4). Otherwise the mean of the minutiae replaces both coordinates,
// even if only one was outside: for (100, 200) and (300, 400) the mean (200, 300) gives (50, 75).
// A mean of 300 on the quarter scale is capped at 255, but a negative one is not raised to 0: -10
// is stored as 246.
TEST(MinutiaConversion, CoreChoice) {
  struct Case {
    const char* what;
    int coreX, coreY;
    std::vector<r7qtest::T9WMinutia> minutiae;
    int x, y;
  } cases[] = {
      {"inside", 400, 300, {{10, 10, 0}}, 100, 75},
      {"window edges", 24, 488, {{10, 10, 0}}, 6, 122},
      {"y outside: mean", 200, 500, {{100, 200, 0}, {300, 400, 0}}, 50, 75},
      {"x below 6: mean", 23, 300, {{100, 200, 0}, {300, 400, 0}}, 50, 75},
      {"mean above 255 is 255", 0, 0, {{1100, 2000, 0}, {1300, 2400, 0}}, 255, 255},
      {"negative mean keeps low 8 bits", 0, 0, {{-40, -400, 0}}, 246, 156},  // -10 and -100
      {"no minutiae", 1000, 1000, {}, 0, 0},
  };
  for (const Case& c : cases) {
    const Converted conv = Convert(r7qtest::BuildT9W({c.coreX, c.coreY, 0, c.minutiae}), false, 0.0f);
    EXPECT_EQ(conv.header.usCoreX, c.x) << c.what;
    EXPECT_EQ(conv.header.usCoreY, c.y) << c.what;
    const int count = conv.header.usMntCount;
    EXPECT_EQ(count, static_cast<int>(c.minutiae.size())) << c.what;
  }
}

// usX and usY are the coordinates divided by 4 and cut to 8 bits; the packed bytes keep 12 bits of
// the full-scale value. 1001 is 0x3E9 and 502 is 0x1F6, so the bytes are 0x3E, 0x1F and 0x69, with
// the low nibble of x in the lower half of the last. For -5 the division truncates to -1 and gives
// 255, where a shift by 2 would give -2 and 254.
TEST(MinutiaConversion, QuarterScaleAndPacking) {
  struct Case {
    int x, y;
    int usX, usY;
    unsigned char b0, b1, b2;
  } cases[] = {
      {1001, 502, 250, 125, 0x3E, 0x1F, 0x69},
      {1000, 500, 250, 125, 0x3E, 0x1F, 0x48},
      {4095, 4095, 255, 255, 0xFF, 0xFF, 0xFF},  // 1023 wraps to 255 on the quarter scale
      {1024, 7, 0, 1, 0x40, 0x00, 0x70},
      {-5, 3, 255, 0, 0xFF, 0x00, 0x3B},  // -5 / 4 = -1; -5 >> 4 = -1
  };
  for (const Case& c : cases) {
    const Converted conv = Convert(r7qtest::BuildT9W({400, 400, 0, {{c.x, c.y, 0}}}), false, 0.0f);
    EXPECT_EQ(conv.m[0].usX, c.usX) << c.x;
    EXPECT_EQ(conv.m[0].usY, c.usY) << c.y;
    EXPECT_EQ(conv.xy[0].ucX, c.b0) << c.x;
    EXPECT_EQ(conv.xy[0].ucY, c.b1) << c.y;
    EXPECT_EQ(conv.xy[0].ucXYLow, c.b2) << c.x << "," << c.y;
  }
}

TEST(MinutiaConversion, DirectionReadsRadialSigned) {
  // ucDir = (sAngleOffset - ucRadialDir - cRelDir) mod 80 with both bytes
  // signed; radial 200 reads as -56. Neighbour selection reads it unsigned
  // (D = 200 mod 80 = 40), so the neighbour of direction 0 is 40 codes off.
  struct Case {
    // Worked rows: 0 - 70 - 30 = -100 gives 60, and 7 - 10 - 5 = -8 gives 72. Radial 128 reads as
    // -128, so the result is 128 mod 80 = 48.
    int radial, rel, offset, dir;
  } cases[] = {{70, 30, 0, 60}, {0, -39, 0, 39}, {10, 5, 7, 72},
               {200, 0, 0, 56}, {128, 0, 0, 48}, {79, 40, 0, 41}};
  for (const Case& c : cases) {
    std::vector<unsigned char> t = r7qtest::BuildT9W({400, 400, c.offset, {{410, 400, 0}, {440, 400, 0}}});
    // The bytes are overwritten after building because the builder writes radial directions below
    // 80 only, and the signed reading shows from 128 up.
    r7qtest::T9WRecord(t, 0)[4] = static_cast<unsigned char>(c.radial);
    r7qtest::T9WRecord(t, 0)[5] = static_cast<unsigned char>(c.rel);
    const Converted conv = Convert(t, false, 0.0f);
    EXPECT_EQ(conv.m[0].ucDir, c.dir) << c.radial << " " << c.rel;
  }
  std::vector<unsigned char> t = r7qtest::BuildT9W({400, 400, 0, {{410, 400, 0}, {440, 400, 0}}});
  r7qtest::T9WRecord(t, 0)[4] = 200;
  r7qtest::T9WRecord(t, 0)[5] = 0;
  std::vector<unsigned char> work(20 + 120);
  int size;
  detail::CopyT9WToWorkingCopy(t.data(), work.data(), &size);
  int found = 0;
  // A record holds eight 4-byte sector entries from byte 12 on, with the distance first and the
  // relative direction third. The template has two minutiae, so exactly one sector of the first
  // record may be filled.
  for (int s = 0; s < 8; ++s)
    if (work[20 + 12 + 4 * s] != 0) {
      EXPECT_EQ(work[20 + 12 + 4 * s + 2], 40);
      ++found;
    }
  EXPECT_EQ(found, 1);
}

TEST(MinutiaConversion, NeighbourCodesOfEveryForm) {
  // The first and fifth rows differ only in aux, so aux and not a zero distance separates a filled
  // entry from an empty one. From distance 143 on the code is fixed whatever r and p are, as the
  // rows for 143 and 255 show. The rows 25, 26, 2 and 26, 27, 3 lie on either side of the class
  // limits: the first gives a standard code of 1, and one more in each value gives 32 + 8 + 2 =
  // 42.
  struct Case {
    unsigned char d, aux, r, p;
    unsigned char stdProbe, stdGallery, scrProbe, scrGallery;
  } cases[] = {
      {0, 0, 0, 0, 0x80, 0xFF, 0xC0, 0xE0},  // empty entry
      {143, 15, 10, 1, 0xAF, 0x8F, 0xD0, 0xD2},
      {142, 15, 10, 1, 7, 7, 56, 56},
      {30, 15, 60, 8, 82, 82, 148, 148},
      {0, 15, 0, 0, 0, 0, 0, 0},  // distance 0 is a filled entry
      {26, 15, 27, 3, 32 + 8 + 2, 42, 64 + 16 + 2, 82},
      {25, 15, 26, 2, 1, 1, 8, 8},
      {255, 15, 79, 9, 0xAF, 0x8F, 0xD0, 0xD2},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> work(20 + 60, 0);
    // The working copy is filled by hand, with a count of 1, so that the chosen entry bytes reach
    // the conversion without neighbour selection replacing them.
    work[18] = 1;
    unsigned char* e = &work[20 + 12 + 4 * 5];
    e[0] = c.d, e[1] = c.aux, e[2] = c.r, e[3] = c.p;
    const unsigned char expected[4] = {c.stdProbe, c.stdGallery, c.scrProbe, c.scrGallery};
    // Forms 0 and 1 use the standard codes, 2 and 3 the other ones; even forms are probes. The
    // order matches the expected array.
    for (int form = 0; form < 4; ++form) {
      _tagR7QHeader h;
      _tagR7QMinutia m;
      _tagR7QXPackedXY xy;
      Converter().m_bStandardNbrCode = form < 2;
      Converter().TemplateFromT9W(work.data(), &h, &m, 0, 0, form % 2 == 0, 0.0f, 0, &xy, false);
      EXPECT_EQ(m.aucNbrCode[5], expected[form]) << int(c.d) << " form " << form;
      // Sector 0 was left all zero, so it must show the empty code of the form, which also proves
      // that the entry in sector 5 did not spill over.
      EXPECT_EQ(m.aucNbrCode[0], form % 2 == 0 ? (form < 2 ? 0x80 : 0xC0) : (form < 2 ? 0xFF : 0xE0));
    }
  }
  Converter().m_bStandardNbrCode = true;
}

TEST(MinutiaConversion, NeighbourCodesEqualPlainForm) {
  // Every distance against a spread of direction and position values,
  // including bytes outside the ranges selection writes.
  std::vector<unsigned char> work(20 + 60, 0);
  work[18] = 1;
  for (int d = 0; d < 256; ++d) {
    for (int form = 0; form < 4; ++form) {
      // All eight sectors get the same distance while direction and position vary by sector. Every
      // third distance has a zero second byte, so empty entries occur with nonzero distances too.
      for (int s = 0; s < 8; ++s) {
        unsigned char* e = &work[20 + 12 + 4 * s];
        e[0] = static_cast<unsigned char>(d);
        e[1] = static_cast<unsigned char>(d % 3 == 0 ? 0 : 15);
        e[2] = static_cast<unsigned char>((d * 7 + s * 37) % 256);
        // Positions run from 0 to 10, and the residue 11 is replaced by 200 to get a value far out
        // of range.
        e[3] = static_cast<unsigned char>((d + s * 3) % 12 == 11 ? 200 : (d + s * 3) % 12);
      }
      _tagR7QHeader h;
      _tagR7QMinutia m;
      _tagR7QXPackedXY xy;
      const bool standard = form < 2, probe = form % 2 == 0;
      Converter().m_bStandardNbrCode = standard;
      Converter().TemplateFromT9W(work.data(), &h, &m, 0, 0, probe, 0.0f, 0, &xy, false);
      for (int s = 0; s < 8; ++s)
        ASSERT_EQ(m.aucNbrCode[s], r7qref::ReferenceNeighbourCode(&work[20 + 12 + 4 * s], standard, probe))
            << d << " " << form << " " << s;
    }
  }
  Converter().m_bStandardNbrCode = true;
}

// Offsets from the core are multiplied by Fc and Fs and divided by 1024. At 9 degrees the point
// (200, 100) lies 100 to the right: 100 * 1011 / 1024 = 98.7 and 100 * 160 / 1024 = 15.6, which
// gives x = 198 and y = 85, because positive angles turn upward in the image. Directions move by
// the angle / 4.5 modulo 80, so 90 degrees takes 70 to 90 and thus 10. The turn of -0.02 still
// costs a whole unit in x (99.9 truncates to 99) and a whole direction code.
TEST(MinutiaConversion, RotationAboutCore) {
  // Core (400, 400) in T9W units is (100, 100) on the quarter scale. Fc and
  // Fs: 9 degrees 1011, 160; 45: 724, 724; -27: 912, -464; 90: 0, 1024
  // (single-precision sine); 180: -1024, 0 (single-precision cosine); 30:
  // 886, 511.
  struct Case {
    float rotation;
    int x, y;             // minutia on the quarter scale
    int rx, ry;           // rotated position
    int dir, rotatedDir;  // R7Q direction codes
  } cases[] = {
      {9.0f, 200, 100, 198, 85, 0, 2},
      {45.0f, 200, 100, 170, 30, 10, 20},
      {-27.0f, 200, 150, 166, 189, 3, 77},
      {90.0f, 100, 200, 200, 100, 70, 10},
      {90.0f, 110, 100, 100, 90, 70, 10},
      {180.0f, 200, 100, 0, 100, 40, 0},
      {351.0f, 100, 100, 100, 100, 79, 77},
      // 30 degrees: the factor 3.14159 / 180 gives Fs = 511 (pi / 180 would
      // give 512), and the shift 6.67 truncates to 6.
      {30.0f, 100, 200, 149, 186, 0, 6},
      {0.005f, 200, 100, 200, 100, 5, 5},  // below 0.01: no turn
      {-0.02f, 200, 100, 199, 100, 5, 4},  // turned: 0.99999994 * 1024 truncates to 1023
  };
  for (const Case& c : cases) {
    // T9W direction D gives the R7Q code (80 - D) mod 80.
    const auto t = r7qtest::BuildT9W({400, 400, 0, {{4 * c.x, 4 * c.y, (80 - c.dir) % 80}}});
    const Converted conv = Convert(t, true, c.rotation);
    EXPECT_EQ(conv.m[0].usX, c.rx) << c.rotation;
    EXPECT_EQ(conv.m[0].usY, c.ry) << c.rotation;
    EXPECT_EQ(conv.m[0].ucDir, c.rotatedDir) << c.rotation;
    // Rotated positions are packed from the quarter scale (low bits 0).
    EXPECT_EQ(conv.xy[0].ucX, (c.rx >> 2) & 0xFF) << c.rotation;
    EXPECT_EQ(conv.xy[0].ucY, (c.ry >> 2) & 0xFF) << c.rotation;
    // For rx = 198 and ry = 85 the upper parts are 49 and 21, and the low bits 2 and 1 land at 2
    // << 2 and 1 << 6, together 72. This equals packing 4 * rx and 4 * ry as full-scale values.
    EXPECT_EQ(conv.xy[0].ucXYLow, ((c.rx & 3) << 2) | ((c.ry & 3) << 6)) << c.rotation;
  }
}

TEST(MinutiaConversion, RotationWrapsNegativePositions) {
  // A turn of 180 degrees about (100, 100) sends x = 250 to -50: stored as
  // 65486 in usX and packed modulo 1024 (X = 4 * -50).
  const auto t = r7qtest::BuildT9W({400, 400, 0, {{1000, 400, 0}}});
  const Converted conv = Convert(t, true, 180.0f);
  EXPECT_EQ(conv.m[0].usX, static_cast<unsigned short>(-50));
  EXPECT_EQ(conv.xy[0].ucX, (-50 >> 2) & 0xFF);
  // -50 & 3 is 2, so the byte is 8. The y position stays at 100, a multiple of 4, and adds no
  // bits.
  EXPECT_EQ(conv.xy[0].ucXYLow, (-50 & 3) << 2);
}

TEST(MinutiaConversion, SortOrderAmongEqualDirections) {
  // R7Q codes 5, 2, 5, 2 end as m1, m3, m2, m0.
  const auto t =
      r7qtest::BuildT9W({400, 400, 0, {{100, 100, 75}, {140, 100, 78}, {180, 100, 75}, {220, 100, 78}}});
  const Converted conv = Convert(t, true, 0.0f);
  // The order is that of a selection sort with exchanges, not of a stable sort. The codes 5, 2, 5,
  // 2 first exchange m0 with m1, then m0 with m3, which leaves m0 behind m2. A stable sort would
  // end m1, m3, m0, m2 and change the bytes of the sample.
  const int xs[] = {140 / 4, 220 / 4, 180 / 4, 100 / 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(conv.m[i].usX, xs[i]) << i;
  // Both a probe with keepOrder and a gallery keep the stored order, so the first minutia is still
  // the one at x = 100 / 4 = 25.
  const Converted kept = Convert(t, true, 0.0f, true);
  EXPECT_EQ(kept.m[0].usX, 25);
  const Converted gallery = Convert(t, false, 0.0f);
  EXPECT_EQ(gallery.m[0].usX, 25);
}

TEST(MinutiaConversion, SortEqualsPlainSelectionSort) {
  std::uint64_t state = 4242;
  // A fixed seed makes each run repeat the same cases. The high bits are used because the low bits
  // of a generator modulo a power of two have short periods.
  auto next = [&state](int mod) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(mod));
  };
  for (int round = 0; round < 200; ++round) {
    const int n = 1 + next(120);
    const int spread = 1 + next(80);  // few codes: many ties
    r7qtest::T9WDesc desc{400, 400, 0, {}};
    for (int i = 0; i < n; ++i) desc.minutiae.push_back({next(2000), next(2000), next(spread)});
    const auto t = r7qtest::BuildT9W(desc);
    // Multiples of 9 degrees move the directions by whole steps of 2 codes and make many of them
    // wrap past 79 before the sort.
    const float rotation = static_cast<float>(9 * next(40));
    // The expected side goes through the same conversion with the order kept and is then sorted by
    // the plain routine, so a difference can come only from the sort.
    Converted expected = Convert(t, true, rotation, true);
    r7qref::ReferenceSort(expected.m, expected.xy);
    const Converted actual = Convert(t, true, rotation);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(std::memcmp(&actual.m[i], &expected.m[i], sizeof(_tagR7QMinutia)), 0) << round << " " << i;
      ASSERT_EQ(std::memcmp(&actual.xy[i], &expected.xy[i], 3), 0) << round << " " << i;
    }
  }
}

// Any direction byte (read signed), counts across the one-word, several-word
// and quadratic forms of the sort, few distinct values (ties) and many.
TEST(MinutiaConversion, SortOfAnyDirectionBytesEqualsPlainSelectionSort) {
  std::uint64_t state = 77;
  auto next = [&state](int mod) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(mod));
  };
  // The counts lie on both sides of 64, 128 and 256, where an off-by-one in choosing the form of
  // the sort would show; 0 and 1 leave nothing to exchange.
  for (const int n : {0, 1, 2, 63, 64, 65, 128, 129, 200, 255, 256, 257, 400}) {
    for (const int spread : {1, 3, 80, 256}) {
      std::vector<_tagR7QMinutia> m(static_cast<size_t>(n));
      std::vector<_tagR7QXPackedXY> xy(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        m[i] = {};
        // usX holds the original position, and xy repeats it in two bytes since counts go beyond
        // 256. Equal directions can thus be told apart, and a packed position that did not move
        // with its minutia is noticed.
        m[i].usX = static_cast<unsigned short>(i);
        // Values start at 126 so that spreads of 3 and more cross the sign change: 126 and 127
        // stay positive while 128 reads as -128 and must sort first.
        m[i].ucDir = static_cast<unsigned char>(spread == 256 ? next(256) : 126 + next(spread));
        xy[i] = {static_cast<unsigned char>(i & 0xFF), static_cast<unsigned char>(i >> 8), 0};
      }
      auto expectedM = m;
      auto expectedXY = xy;
      r7qref::ReferenceSort(expectedM, expectedXY);
      detail::SortByDirection(m.data(), xy.data(), n);
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(m[i].usX, expectedM[i].usX) << n << " " << spread << " " << i;
        ASSERT_EQ(m[i].ucDir, expectedM[i].ucDir) << n << " " << spread << " " << i;
        ASSERT_EQ(std::memcmp(&xy[i], &expectedXY[i], 3), 0) << n << " " << spread << " " << i;
      }
    }
  }
}

// Every sample of a driver-built probe equals the one BuildR7QSample writes
// for that rotation; interleaved flavors then differ only in the neighbour
// area, which is the permuted plain area, under the plain checksum.
TEST(TemplateFromT9W, ProbeSamplesEqualSampleStage) {
  const std::vector<unsigned char> templates[] = {
      r7qtest::BuildT9W({400, 400, 0, {}}),
      r7qtest::BuildT9W({400, 380, 5, {{300, 300, 3}, {420, 350, 10}, {380, 500, 79}}}),
      [] {
        r7qtest::T9WDesc desc{320, 300, 2, {}};
        // 45 minutiae exceed the budget of 40, so trimming really drops some for this template;
        // the other two stay below it. The multipliers spread positions and directions without a
        // random source.
        for (int k = 0; k < 45; ++k)
          desc.minutiae.push_back({120 + (k * 53) % 420, 90 + (k * 71) % 430, (k * 17) % 80, (k * 13) % 64});
        return r7qtest::BuildT9W(desc);
      }(),
  };
  for (const auto& t9w : templates) {
    const int n = detail::T9WCount(t9w.data());
    std::vector<unsigned char> work(20 + 60 * n), trimmed(20 + 60 * n);
    int ws;
    detail::CopyT9WToWorkingCopy(t9w.data(), work.data(), &ws);
    for (int f = 0; f < 14; ++f) {
      const detail::FlavorInfo& info = detail::Flavor(f);
      // Flavor 10 takes the palm path, and its gallery uses the probe layout too. That is why f ==
      // 10 goes to both the trim and the sample stage and also decides the layout below.
      for (bool probe : {false, true}) {
        const auto flavor = static_cast<R7Q_FLAVOR>(f);
        std::vector<unsigned char> out(probe ? CR7QConverter::GetProbeTemplateSize(flavor, 40)
                                             : CR7QConverter::GetGalleryTemplateSize(flavor, 40));
        int size = 0;
        ASSERT_EQ(
            Converter().TemplateFromT9W(t9w.data(), out.data(), &size, flavor, probe, 40, -31, 30, 640, 480),
            0);
        // The trimmed copy as the driver makes it.
        std::vector<unsigned char> src = work;
        Converter().m_bStandardNbrCode = info.standardNbrCode;
        const auto trimmedCopy = r7qref::ReferenceTrim(src, 0, 0, 40, info.prune, f == 10);
        const int samples = probe ? info.probeSamples : 1;
        int offset = 0;
        for (int s = 0; s < samples; ++s) {
          const float rotation =
              samples == 1 ? 0.0f : static_cast<float>(detail::SampleRotationDegrees(info.schedule, s));
          // The probe size is used for galleries as well, so the buffer holds either layout.
          std::vector<unsigned char> sample(CR7QConverter::GetProbeTemplateSize(flavor, 40), 0);
          int z = 0;
          Converter().BuildR7QSample(trimmedCopy.data(), sample.data(), &z, flavor, probe, 40, -31, 30, 640,
                                     480, false, f == 10, rotation, info.indexTolerance1,
                                     info.indexTolerance2, false);
          // Checked before the byte loop so that the comparison stays within what the driver
          // reported as written.
          ASSERT_LE(offset + z, size);
          const unsigned char* got = out.data() + offset;
          const bool probeLayout = probe || f == 10;
          // Bytes before this offset must match unchanged for all flavors; from here on they are
          // neighbour codes, which interleaved flavors store permuted.
          const int area = (probeLayout ? 1456 : 16) + 4 * detail::ReadU16(sample.data() + 2) + sample[15];
          for (int b = 0; b < z; ++b) {
            unsigned char want = sample[b];
            if (info.interleaved && b >= area) {
              const unsigned char empty = probe ? 0x80 : 0xFF;
              // Bit k of the stored code comes from bit src[k] of the plain one. For example 42
              // has bits 1, 3 and 5 set, which move to 5, 3 and 0 and give 41.
              const int src[8] = {5, 0, 6, 3, 4, 1, 2, 7};
              unsigned char permuted = 0;
              for (int k = 0; k < 8; ++k) permuted |= static_cast<unsigned char>(((want >> src[k]) & 1) << k);
              // The empty code is mapped apart from the permutation. The probe's 0x80 would stay
              // 0x80 anyway, but the gallery's 0xFF would stay 0xFF, while the stored form is 0x80
              // for both.
              want = want == empty ? 0x80 : permuted;
            }
            ASSERT_EQ(got[b], want) << "flavor " << f << " probe " << probe << " sample " << s << " byte "
                                    << b;
          }
          // The checksum is taken from the plain sample, so in interleaved flavors byte 1 does not
          // cover the permuted codes as stored.
          EXPECT_EQ(got[1], probeLayout ? CR7QConverter::CalculateProbeChecksum(sample.data())
                                        : CR7QConverter::CalculateGalleryChecksum(sample.data()));
          offset += z;
        }
        EXPECT_EQ(offset, size) << f;
        Converter().m_bStandardNbrCode = true;
      }
    }
  }
}

TEST(TemplateFromT9W, PalmGalleryIsProbeLayoutWithGalleryCodes) {
  // Two far-apart pairs: empty sectors and far neighbours (d >= 143).
  const auto t9w = r7qtest::BuildT9W({400, 400, 0, {{100, 100, 0}, {300, 100, 0}, {100, 600, 20}}});
  std::vector<unsigned char> out(CR7QConverter::GetGalleryTemplateSize(R7Q_FLAVOR_PALM_360, 3));
  int size = 0;
  ASSERT_EQ(
      Converter().TemplateFromT9W(t9w.data(), out.data(), &size, R7Q_FLAVOR_PALM_360, false, 3, 0, 0, 0, 0),
      0);
  // A minutia costs 12 bytes, 4 packed and 8 codes. The fixed 12 * 122 = 1464 bytes are the 1456
  // before the records plus one trailing block of 8 codes, and 4 bytes of padding bring the total
  // to 1504.
  EXPECT_EQ(size, 12 * (3 + 122) + 4);
  EXPECT_EQ(out[0], 0xAA);  // flavor 10, probe layout, palm bit
  detail::SampleView v(out.data(), true);
  int empty = 0, far = 0;
  // The loop runs to 3 inclusive because a block of empty codes follows those of the three
  // minutiae.
  for (int i = 0; i <= 3; ++i)
    for (int k = 0; k < 8; ++k) {
      const unsigned char c = v.neighbours(i)[k];
      // 0x80 and 0xAF are the probe's codes for an empty and a far neighbour. A gallery must show
      // 0xFF and 0x8F instead, even in the probe layout.
      EXPECT_NE(c, 0x80);
      EXPECT_NE(c, 0xAF);
      empty += c == 0xFF;
      far += c == 0x8F;
    }
  EXPECT_GT(empty, 0);
  EXPECT_GT(far, 0);
  EXPECT_EQ(out[1], CR7QConverter::CalculateProbeChecksum(out.data()));
  // Index tables as in any probe-layout sample: three minutiae leave most
  // codes without candidates.
  int none = 0;
  // 0xFFFF marks a direction code without candidates. The bounds ask for more than half of the 80
  // codes to be vacant, but not all, since three minutiae must be entered somewhere.
  for (int g = 0; g < 80; ++g) none += v.indexEntry(detail::kIndexTableA1, g) == 0xFFFF;
  EXPECT_GT(none, 40);
  EXPECT_LT(none, 80);
}

TEST(TemplateFromT9W, EmptySampleHasFixedExtentsAndTrailingBlock) {
  const auto t9w = r7qtest::BuildT9W({400, 400, 0, {}});
  // The trailing byte is the empty code of the flavor and side: 0xFF and 0x80 in the standard
  // form, 0xE0 and 0xC0 for flavor 3. Flavor 12 has 0x80 for the gallery as well.
  struct Case {
    int flavor;
    bool probe;
    unsigned char trailing;
  } cases[] = {{0, false, 0xFF},  {0, true, 0x80},   {3, false, 0xE0}, {3, true, 0xC0},
               {10, false, 0xFF}, {12, false, 0x80}, {12, true, 0x80}};
  for (const Case& c : cases) {
    const auto flavor = static_cast<R7Q_FLAVOR>(c.flavor);
    std::vector<unsigned char> out(c.probe ? CR7QConverter::GetProbeTemplateSize(flavor, 3)
                                           : CR7QConverter::GetGalleryTemplateSize(flavor, 3));
    int size = 0;
    ASSERT_EQ(Converter().TemplateFromT9W(t9w.data(), out.data(), &size, flavor, c.probe, 3, 0, 0, 0, 0), 0);
    const bool probeLayout = c.probe || c.flavor == 10;
    // Without minutiae only the fixed part and the trailing 8 codes remain: 1456 + 8 or 16 + 8. A
    // probe may hold several such samples, so its size is tested as a multiple.
    const int z = probeLayout ? 1464 : 24;
    EXPECT_EQ(size % z, 0) << c.flavor;
    EXPECT_EQ(out[12] | out[13] | out[14], 0) << c.flavor;  // extents
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[z - 8 + k], c.trailing) << c.flavor << " " << c.probe;
    if (probeLayout) {
      detail::SampleView v(out.data(), true);
      const int T1 = detail::Flavor(c.flavor).indexTolerance1;
      // The table has 180 slots, of which the first 80 + 2 * T1 are in use and marked as without
      // candidates. The slots after them must be 0, not 0xFFFF.
      for (int g = 0; g < 180; ++g)
        EXPECT_EQ(v.indexEntry(detail::kIndexTableA1, g), g < 2 * T1 + 80 ? 0xFFFF : 0) << g;
    }
  }
}

}  // namespace
}  // namespace R7Q_6_6

namespace R7Q_6_6 {
namespace {

TEST(MinutiaConversion, AngleToleranceInDirectionCodes) {
  // One direction code is 4.5 degrees and the tolerance is rounded to the nearest code: 11 / 4.5 =
  // 2.44 gives 2, 12 / 4.5 = 2.67 gives 3 and 255 / 4.5 = 56.67 gives 57. Rotation differs, as it
  // truncates 6.67 to 6.
  struct Case {
    int degrees, codes;
  } cases[] = {{0, 0}, {2, 0}, {3, 1}, {9, 2}, {11, 2}, {12, 3}, {189, 42}, {255, 57}};
  const auto t9w = r7qtest::BuildT9W({400, 400, 0, {{410, 400, 0}}});
  std::vector<unsigned char> work(20 + 60);
  int size;
  detail::CopyT9WToWorkingCopy(t9w.data(), work.data(), &size);
  for (const Case& c : cases) {
    _tagR7QHeader h;
    _tagR7QMinutia m;
    _tagR7QXPackedXY xy;
    Converter().TemplateFromT9W(work.data(), &h, &m, 0, 0, false, 0.0f, static_cast<unsigned char>(c.degrees),
                                &xy, false);
    EXPECT_EQ(h.ucAngleTol, c.codes) << c.degrees;
  }
}

TEST(TemplateFromT9W, ProbeSampleRotationSchedules) {
  // The samples of a probe hold the minutiae turned by the flavor's
  // schedule: flavor 2 from -27 to 27 degrees, flavor 3 from 0 to 45 and
  // then 315 to 351, flavor 4 in steps of 9. A single minutia 100 quarter
  // units right of the core shows each turn in its stored position.
  const auto t9w = r7qtest::BuildT9W({400, 400, 0, {{800, 400, 0}}});
  struct Case {
    int flavor;
    std::vector<int> degrees;
  } cases[] = {
      {2, {-27, -18, -9, 0, 9, 18, 27}},
      {3, {0, 9, 18, 27, 36, 45, 315, 324, 333, 342, 351}},
      {4,
       {0,   9,   18,  27,  36,  45,  54,  63,  72,  81,  90,  99,  108, 117, 126, 135, 144, 153, 162, 171,
        180, 189, 198, 207, 216, 225, 234, 243, 252, 261, 270, 279, 288, 297, 306, 315, 324, 333, 342, 351}},
  };
  for (const Case& c : cases) {
    const auto flavor = static_cast<R7Q_FLAVOR>(c.flavor);
    std::vector<unsigned char> out(CR7QConverter::GetProbeTemplateSize(flavor, 3));
    int size = 0;
    ASSERT_EQ(Converter().TemplateFromT9W(t9w.data(), out.data(), &size, flavor, true, 3, 0, 0, 0, 0), 0);
    // One minutia gives 1456 + 4 bytes, 12 of padding and two blocks of 8 codes, 1488 in all. The
    // total size then proves the number of samples in the schedule.
    const int z = 12 * (1 + 122) + 12;
    ASSERT_EQ(size, z * static_cast<int>(c.degrees.size()));
    for (size_t s = 0; s < c.degrees.size(); ++s) {
      // The same turn through the single conversion step gives the expected bytes, so a sample in
      // the wrong place of the schedule shows up as a wrong position.
      const Converted turned = Convert(t9w, true, static_cast<float>(c.degrees[s]));
      // The minutia records start 1456 bytes into a probe sample.
      const unsigned char* rec = out.data() + s * z + 1456;
      EXPECT_EQ(rec[0], turned.xy[0].ucX) << c.flavor << " " << s;
      EXPECT_EQ(rec[1], turned.xy[0].ucY) << c.flavor << " " << s;
      EXPECT_EQ(rec[2], turned.xy[0].ucXYLow) << c.flavor << " " << s;
      // Direction codes stay below 80 and fit in 7 bits; the top bit of the byte is masked out of
      // the comparison.
      EXPECT_EQ(rec[3] & 0x7F, turned.m[0].ucDir) << c.flavor << " " << s;
      // Direction codes move by 2 per 9 degrees, from code 0.
      EXPECT_EQ(rec[3] & 0x7F, ((c.degrees[s] / 9) * 2 + 80) % 80) << c.flavor << " " << s;
    }
  }
}

}  // namespace
}  // namespace R7Q_6_6
