/*
 * Checks the text dumps that CR7QConverter writes for gallery and probe templates, byte for byte
 * where the whole text is known. Each test builds a template in memory with the fixtures,
 * sometimes overwrites single bytes afterwards, has the converter write the dump to a path private
 * to the test process, and reads the file back to compare text or count lines. Return codes are
 * part of the contract: 0 for a finished dump, -1 for a flavor that cannot be resolved, -3 for a
 * path that cannot be opened or written in full. The tests share no state beyond the temporary
 * directory, so each uses its own file name and removes the file it made.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "r7q.h"
#include "support/fixtures.h"

using namespace R7Q_6_6;
using r7qtest::Filled;
using r7qtest::Minutia;
using r7qtest::SampleDesc;

namespace {

// Unique per process, so that test runs of several build trees do not meet.
std::string TempPath(const std::string& name) {
  // TempDir() already ends in a path separator, so the name is appended directly. A slash inside
  // name therefore puts the file in a subdirectory, which nothing here creates.
  return testing::TempDir() + "r7q_dump_" + std::to_string(getpid()) + "_" + name;
}

// Tests by opening for reading, so a file that is there but unreadable also counts as absent.
bool Exists(const std::string& path) {
  std::ifstream f(path);
  return f.good();
}

// Binary mode keeps line endings as written. A file that cannot be opened yields an empty string,
// so the comparison in the caller fails instead of this helper.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// getline drops the newline and gives no extra empty entry after a final one, so a dump of 50
// terminated lines yields exactly 50 entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// Covers the plain layout with values that need padding, a sign or two-digit hex. The size in the
// heading is 24 + 12 * 2 + 8 = 56, where 8 is the extra offset printed further down.
TEST(GalleryDump, WritesHeaderAndMinutiaLines) {
  SampleDesc desc;
  desc.flavor = 4;
  desc.rotUncertainty = 95;
  desc.rotOffset = -12;
  desc.imageWidth = 500;
  desc.imageHeight = 400;
  desc.coreX = 60;
  desc.coreY = 50;
  desc.extentX = 30;
  desc.extentY = 41;
  desc.minutiae = {
      {1000, 500, 79, true, {0x0A, 0xFF, 0x8F, 0x00, 0x12, 0x34, 0x7F, 0x80}},
      {4095, 7, 0, false, Filled(0xFF)},
  };
  std::vector<unsigned char> t = r7qtest::BuildSample(desc);
  t[1] = 0x0A;  // printed with at least one hex digit

  const std::string path = TempPath("gallery.txt");
  {
    std::ofstream old(path);  // the dump truncates what was there
    // The filler is longer than the whole dump, so leftover bytes would show in the comparison.
    // The enclosing block closes the stream first, which puts the filler on disk before the
    // converter opens the file.
    old << std::string(5000, 'x');
  }
  CR7QConverter conv;
  ASSERT_EQ(conv.LogGalleryTemplateToFile(path.c_str(), t.data()), 0);
  // Positions are printed as the three stored bytes and then as decoded 10-bit values. The image
  // size goes in as 12-bit units: 500 = 0x1F4 and 400 = 0x190 give bytes 0x1F, 0x19 and 0x04,
  // decoded by dropping two bits to 125 and 100. Core and extents are given in the decoded unit
  // and stored times 4: 60 and 50 become 240 = 0xF0 and 200 = 0xC8, hence 15, 12 and 128. The
  // version is flavor 4 in the high nibble, 4 * 16 = 64.
  const std::string expected =
      "------Gallery Template With Sample Size : 56---------\n"
      "ucVersion \t 64\n"
      "ucCheckSum\t 0xa\n"
      "usMntCount\t 2\n"
      "ucRotUncertainty\t 95\n"
      "cRotOffset\t -12\n"
      "xyImageWidthHeight\t  31, 25,  4 \t=>\t (125, 100)\n"
      "xyCorePosition\t  15, 12,128 \t=>\t (60, 50)\n"
      "xyMinutiaeExtents\t   7, 10, 72 \t=>\t (30, 41)\n"
      "ucExtraOffsetToNeighbors\t 8\n"
      "Minutia   0 : (250,125)@ 79 [0x0a][0xff][0x8f][0x00][0x12][0x34][0x7f][0x80] \t ( 62, 31, 72)\n"
      "Minutia   1 : (1023,  1)@  0 [0xff][0xff][0xff][0xff][0xff][0xff][0xff][0xff] \t (255,  0,127)\n";
  EXPECT_EQ(ReadFile(path), expected);
  std::remove(path.c_str());
}

TEST(GalleryDump, FortyMinutiaSampleSize) {
  SampleDesc desc;
  desc.minutiae.resize(40);
  const std::vector<unsigned char> t = r7qtest::BuildSample(desc);
  const std::string path = TempPath("gallery40.txt");
  CR7QConverter conv;
  ASSERT_EQ(conv.LogGalleryTemplateToFile(path.c_str(), t.data()), 0);
  const std::vector<std::string> lines = Lines(ReadFile(path));
  // One heading, nine header fields, one line per minutia. Index 49 below is therefore the last
  // minutia, number 39.
  ASSERT_EQ(lines.size(), 1u + 9u + 40u);
  // 24 + 12 * 40 = 504: a count of 40 needs no extra offset.
  EXPECT_EQ(lines[0], "------Gallery Template With Sample Size : 504---------");
  EXPECT_EQ(lines[49],
            "Minutia  39 : (  0,  0)@  0 [0xff][0xff][0xff][0xff][0xff][0xff][0xff][0xff] \t (  0,  0,  0)");
  std::remove(path.c_str());
}

// A one-sample probe template with three minutiae, used wherever a test needs a valid probe. The
// expected text of SingleSampleWithIndexTables spells out every value set here, so a change must
// be made in both places.
SampleDesc SmallProbeSample() {
  SampleDesc desc;
  desc.flavor = 0;
  desc.probeLayout = true;
  desc.rotOffset = 45;
  desc.imageWidth = 16;
  desc.imageHeight = 4095;
  desc.coreX = 1;
  desc.coreY = 1023;
  desc.minutiae = {
      {16, 32, 5, false, Filled(0x80)},
      {1000, 500, 40, true, {0xAF, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
      {3, 12, 41, false, Filled(0x80)},
  };
  // Table 0 gets one entry more than the others, to hold the marker set at index 80 below.
  desc.index[0] = std::vector<std::uint16_t>(81, 0);
  desc.index[1] = std::vector<std::uint16_t>(80, 0);
  desc.index[2] = std::vector<std::uint16_t>(80, 0);
  desc.index[3] = std::vector<std::uint16_t>(80, 0);
  const std::uint16_t rows[][4] = {{0, 2, 0xFFFF, 0xFFFF}, {1, 1, 0, 2}, {1, 0, 2, 1}};
  const int at[] = {0, 41, 79};
  for (int r = 0; r < 3; ++r)
    for (int t = 0; t < 4; ++t) desc.index[t][at[r]] = rows[r][t];
  desc.index[0][80] = 7;  // entries from 80 on are not printed
  return desc;
}

TEST(ProbeDump, SingleSampleWithIndexTables) {
  std::vector<unsigned char> t = r7qtest::BuildSample(SmallProbeSample());
  // Set after building, because the dump prints the stored checksum byte and this gives the
  // expected text a fixed value.
  t[1] = 0xAB;
  const std::string path = TempPath("probe1.txt");
  CR7QConverter conv;
  ASSERT_EQ(conv.LogProbeTemplateToFile(path.c_str(), t.data(), R7Q_FLAVOR_STRAIGHT), 0);
  // The size is 1464 + 12 * 3 + 4 = 1504. Unlike the gallery dump, the 80 index lines stand
  // between the rotation offset and the image size. Columns are at least three wide, so 0xFFFF
  // prints in full as 65535.
  const std::string expected =
      "------Probe Template With Sample Size : 1504 and 1 subsamples---------\n"
      "------Probe Subsample 0                                ---------\n"
      "ucVersion \t 8\n"
      "ucCheckSum\t 0xab\n"
      "usMntCount\t 3\n"
      "ucRotUncertainty\t 0\n"
      "cRotOffset\t 45\n"
      "Index [  0] :   0 \t   2 \t 65535 \t 65535\n"
      "Index [  1] :   0 \t   0 \t   0 \t   0\n"
      "Index [  2] :   0 \t   0 \t   0 \t   0\n"
      "Index [  3] :   0 \t   0 \t   0 \t   0\n"
      "Index [  4] :   0 \t   0 \t   0 \t   0\n"
      "Index [  5] :   0 \t   0 \t   0 \t   0\n"
      "Index [  6] :   0 \t   0 \t   0 \t   0\n"
      "Index [  7] :   0 \t   0 \t   0 \t   0\n"
      "Index [  8] :   0 \t   0 \t   0 \t   0\n"
      "Index [  9] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 10] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 11] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 12] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 13] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 14] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 15] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 16] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 17] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 18] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 19] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 20] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 21] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 22] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 23] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 24] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 25] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 26] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 27] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 28] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 29] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 30] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 31] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 32] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 33] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 34] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 35] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 36] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 37] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 38] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 39] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 40] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 41] :   1 \t   1 \t   0 \t   2\n"
      "Index [ 42] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 43] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 44] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 45] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 46] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 47] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 48] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 49] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 50] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 51] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 52] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 53] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 54] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 55] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 56] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 57] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 58] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 59] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 60] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 61] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 62] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 63] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 64] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 65] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 66] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 67] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 68] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 69] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 70] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 71] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 72] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 73] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 74] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 75] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 76] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 77] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 78] :   0 \t   0 \t   0 \t   0\n"
      "Index [ 79] :   1 \t   0 \t   2 \t   1\n"
      "xyImageWidthHeight\t   1,255,240 \t=>\t (4, 1023)\n"
      "xyCorePosition\t   0,255,196 \t=>\t (1, 1023)\n"
      "xyMinutiaeExtents\t   0,  0,  0 \t=>\t (0, 0)\n"
      "ucExtraOffsetToNeighbors\t 4\n"
      "Minutia   0 : (  4,  8)@  5 [0x80][0x80][0x80][0x80][0x80][0x80][0x80][0x80] \t (  1,  2,  0)\n"
      "Minutia   1 : (250,125)@ 40 [0xaf][0x80][0x01][0x02][0x03][0x04][0x05][0x06] \t ( 62, 31, 72)\n"
      "Minutia   2 : (  0,  3)@ 41 [0x80][0x80][0x80][0x80][0x80][0x80][0x80][0x80] \t (  0,  0,195)\n";
  EXPECT_EQ(ReadFile(path), expected);
  std::remove(path.c_str());
}

// Seven samples of one minutia each, told apart by checksum, rotation
// offset, index entries and minutia; flavor 14 takes flavor 2 from byte 0
// (0x28). The whole file is compared with the expected text.
TEST(ProbeDump, FlavorFromTemplateDumpsEverySample) {
  const int kSampleSize = 1488;  // 12 * (1 + 122) + 12
  std::vector<SampleDesc> samples(7);
  for (int s = 0; s < 7; ++s) {
    SampleDesc& desc = samples[s];
    desc.flavor = 2;
    desc.probeLayout = true;
    // Runs from -3 to 3, so negative, zero and positive offsets are all printed.
    desc.rotOffset = s - 3;
    // The factors make the decoded position easy to predict: 16 * (s + 1) prints as 4 * (s + 1)
    // and 4 * s prints as s. Sample 4 thus shows (20, 4).
    desc.minutiae = {{16 * (s + 1), 4 * s, 10 * s, s == 6, Filled(static_cast<unsigned char>(s))}};
    for (auto& table : desc.index) table.assign(80, 0);
    // Both the entry and its value move with s, so a dump that read the tables of a neighbouring
    // sample would differ. Sample 0 stores 0 here and is told apart by the 100 in table 1.
    desc.index[0][s + 1] = static_cast<std::uint16_t>(s);
    desc.index[1][s + 1] = static_cast<std::uint16_t>(100 + s);
    desc.index[2][79] = static_cast<std::uint16_t>(1000 * s);
    if (s % 2 == 1) desc.index[3][0] = 0xFFFF;
  }
  std::vector<unsigned char> t = r7qtest::BuildTemplate(samples);
  ASSERT_EQ(t.size(), 7u * kSampleSize);
  ASSERT_EQ(t[0], 0x28);
  // Byte 1 of each sample, overwritten after building so that the checksum lines are known: 0x0A,
  // 0x1A and so on up to 0x6A.
  for (int s = 0; s < 7; ++s) t[s * kSampleSize + 1] = static_cast<unsigned char>(0x0A + 0x10 * s);

  const char* checksumLines[7] = {"0xa", "0x1a", "0x2a", "0x3a", "0x4a", "0x5a", "0x6a"};
  const char* minutiaLines[7] = {
      "Minutia   0 : (  4,  0)@  0 [0x00][0x00][0x00][0x00][0x00][0x00][0x00][0x00] \t (  1,  0,  0)\n",
      "Minutia   0 : (  8,  1)@ 10 [0x01][0x01][0x01][0x01][0x01][0x01][0x01][0x01] \t (  2,  0, 64)\n",
      "Minutia   0 : ( 12,  2)@ 20 [0x02][0x02][0x02][0x02][0x02][0x02][0x02][0x02] \t (  3,  0,128)\n",
      "Minutia   0 : ( 16,  3)@ 30 [0x03][0x03][0x03][0x03][0x03][0x03][0x03][0x03] \t (  4,  0,192)\n",
      "Minutia   0 : ( 20,  4)@ 40 [0x04][0x04][0x04][0x04][0x04][0x04][0x04][0x04] \t (  5,  1,  0)\n",
      "Minutia   0 : ( 24,  5)@ 50 [0x05][0x05][0x05][0x05][0x05][0x05][0x05][0x05] \t (  6,  1, 64)\n",
      "Minutia   0 : ( 28,  6)@ 60 [0x06][0x06][0x06][0x06][0x06][0x06][0x06][0x06] \t (  7,  1,128)\n",
  };
  std::string expected = "------Probe Template With Sample Size : 1488 and 7 subsamples---------\n";
  for (int s = 0; s < 7; ++s) {
    expected += "------Probe Subsample " + std::to_string(s) + "                                ---------\n";
    expected += "ucVersion \t 40\n";
    expected += std::string("ucCheckSum\t ") + checksumLines[s] + "\n";
    expected += "usMntCount\t 1\n";
    expected += "ucRotUncertainty\t 0\n";
    expected += "cRotOffset\t " + std::to_string(s - 3) + "\n";
    for (int g = 0; g < 80; ++g) {
      const int a = g == s + 1 ? s : 0, b = g == s + 1 ? 100 + s : 0, c = g == 79 ? 1000 * s : 0,
                d = g == 0 && s % 2 == 1 ? 65535 : 0;
      char line[64];
      // The longest line, with a four-digit third column, stays well below 64 characters.
      std::snprintf(line, sizeof line, "Index [%3d] : %3d \t %3d \t %3d \t %3d\n", g, a, b, c, d);
      expected += line;
    }
    expected += "xyImageWidthHeight\t   0,  0,  0 \t=>\t (0, 0)\n";
    expected += "xyCorePosition\t   0,  0,  0 \t=>\t (0, 0)\n";
    expected += "xyMinutiaeExtents\t   0,  0,  0 \t=>\t (0, 0)\n";
    expected += "ucExtraOffsetToNeighbors\t 12\n";
    expected += minutiaLines[s];
  }

  const std::string path = TempPath("probe7.txt");
  CR7QConverter conv;
  ASSERT_EQ(conv.LogProbeTemplateToFile(path.c_str(), t.data(), R7Q_FLAVOR_FROM_TEMPLATE), 0);
  EXPECT_EQ(ReadFile(path), expected);
  std::remove(path.c_str());
}

TEST(ProbeDump, LaterSampleCountingPastTheTemplateListsOnlyWhatFits) {
  // Seven one-minutia samples of 1488 bytes (flavor 2), so the dump may read
  // 7 * 1488 bytes. The last sample's header is damaged to claim more
  // minutiae: with 2, its records end at 1456 + 8 and its neighbour blocks
  // start at 1456 + 12 + 8 = 1476 of the 1488 bytes left, so block 0 (to
  // 1484) fits and block 1 (to 1492) does not: one minutia line. With 50 the
  // blocks would start at 1456 + 12 + 200, past the end: no minutia line.
  const int kSampleSize = 1488;
  std::vector<SampleDesc> samples(7);
  for (int s = 0; s < 7; ++s) {
    samples[s].flavor = 2;
    samples[s].probeLayout = true;
    samples[s].minutiae = {{16 * (s + 1), 4 * s, 10 * s, false, Filled(static_cast<unsigned char>(s))}};
  }
  const std::vector<unsigned char> base = r7qtest::BuildTemplate(samples);
  ASSERT_EQ(base.size(), 7u * kSampleSize);
  const struct {
    // The first case leaves the template as built and serves as the baseline for the two damaged
    // ones.
    int count;
    int lines;
  } cases[] = {{1, 1}, {2, 1}, {50, 0}};
  CR7QConverter conv;
  for (const auto& c : cases) {
    std::vector<unsigned char> t = base;  // exactly the template's bytes: any read past them is caught
    // Byte 2 is the low byte of the count; the high byte in byte 3 stays 0, as the counts are
    // below 256. The extra offset is left at the 12 that belongs to one minutia, which is why the
    // block positions above use 12 for every case.
    t[6 * kSampleSize + 2] = static_cast<unsigned char>(c.count);
    const std::string path = TempPath("probe_damaged.txt");
    // A damaged later sample does not make the call fail: it still returns 0, and only the minutia
    // list is cut short.
    ASSERT_EQ(conv.LogProbeTemplateToFile(path.c_str(), t.data(), R7Q_FLAVOR_7SAMPLE), 0);
    const std::vector<std::string> lines = Lines(ReadFile(path));
    // Removed before the assertions, so a failing one leaves no file behind.
    std::remove(path.c_str());
    const auto last = std::find(lines.begin(), lines.end(),
                                "------Probe Subsample 6                                ---------");
    ASSERT_NE(last, lines.end()) << c.count;
    // The header line repeats the count as stored, even when fewer minutiae are listed.
    EXPECT_NE(std::find(last, lines.end(), "usMntCount\t " + std::to_string(c.count)), lines.end())
        << c.count;
    // Searching backwards from position 0 tests for a prefix, which keeps "xyMinutiaeExtents" and
    // "usMntCount" lines out of the count.
    const auto minutiaLines =
        std::count_if(last, lines.end(), [](const std::string& l) { return l.rfind("Minutia ", 0) == 0; });
    EXPECT_EQ(minutiaLines, c.lines) << c.count;
    // The earlier samples are listed whole.
    EXPECT_EQ(
        std::count_if(lines.begin(), last, [](const std::string& l) { return l.rfind("Minutia ", 0) == 0; }),
        6)
        << c.count;
  }
}

TEST(ProbeDump, UnknownFlavorTouchesNoFile) {
  SampleDesc desc = SmallProbeSample();
  // Overrides the version byte that would otherwise follow from the flavor. It matters only for
  // the case that passes 14, where the flavor is read from this byte: 0xF8 >> 4 = 15, which is
  // unknown too.
  desc.version = 0xF8;  // flavor 15 in the high nibble
  const std::vector<unsigned char> t = r7qtest::BuildSample(desc);
  const struct {
    int flavor;
    const char* name;
  } cases[] = {{15, "f15.txt"}, {-1, "fminus1.txt"}, {14, "f14_nibble15.txt"}};
  CR7QConverter conv;
  for (const auto& c : cases) {
    const std::string path = TempPath(c.name);
    // Clears what an earlier run may have left, so that a file found afterwards can only come from
    // this call.
    std::remove(path.c_str());
    EXPECT_EQ(conv.LogProbeTemplateToFile(path.c_str(), t.data(), static_cast<R7Q_FLAVOR>(c.flavor)), -1)
        << c.flavor;
    // The flavor has to be resolved before the file is opened; opening first would leave an empty
    // file or truncate an existing one.
    EXPECT_FALSE(Exists(path)) << c.flavor;
  }
}

TEST(Dump, UnopenablePathGivesMinusThreeAndWritesNothing) {
  const std::vector<unsigned char> gallery = r7qtest::BuildSample(SampleDesc{});
  const std::vector<unsigned char> probe = r7qtest::BuildSample(SmallProbeSample());
  // The directory part is never created, and opening a file for writing does not create
  // directories.
  const std::string path = TempPath("no_such_dir/dump.txt");
  CR7QConverter conv;
  EXPECT_EQ(conv.LogGalleryTemplateToFile(path.c_str(), gallery.data()), -3);
  EXPECT_EQ(conv.LogProbeTemplateToFile(path.c_str(), probe.data(), R7Q_FLAVOR_STRAIGHT), -3);
  EXPECT_FALSE(Exists(path));
  // A null path is refused the same way.
  EXPECT_EQ(conv.LogGalleryTemplateToFile(nullptr, gallery.data()), -3);
  EXPECT_EQ(conv.LogProbeTemplateToFile(nullptr, probe.data(), R7Q_FLAVOR_STRAIGHT), -3);
}

// A dump that cannot be written in full is a failure, not a success: a full
// device takes nothing (the buffered lines fail when flushed or closed), a
// directory cannot be opened for writing.
TEST(Dump, WriteFailuresGiveMinusThree) {
  const std::vector<unsigned char> gallery = r7qtest::BuildSample(SampleDesc{});
  const std::vector<unsigned char> probe = r7qtest::BuildSample(SmallProbeSample());
  CR7QConverter conv;
  for (const char* path : {"/dev/full", "/tmp"}) {
    // Not every platform has these paths; a missing one is skipped, so the test passes without
    // checking it.
    if (!Exists(path)) continue;
    SCOPED_TRACE(path);
    // For /dev/full the open succeeds and the small dump may sit in the stream buffer, so -3
    // depends on the converter checking the result of its flush or close.
    EXPECT_EQ(conv.LogGalleryTemplateToFile(path, gallery.data()), -3);
    EXPECT_EQ(conv.LogProbeTemplateToFile(path, probe.data(), R7Q_FLAVOR_STRAIGHT), -3);
  }
}

}  // namespace
