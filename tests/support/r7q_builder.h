// Hand-built R7Q samples for tests: a sample reads as "these minutiae with
// these neighbour codes" instead of hundreds of literal bytes.
#ifndef R7Q_TESTS_SUPPORT_R7Q_BUILDER_H
#define R7Q_TESTS_SUPPORT_R7Q_BUILDER_H

#include <array>
#include <cstdint>
#include <vector>

namespace r7qtest {

using NbrBlock = std::array<unsigned char, 8>;

inline NbrBlock FilledBlock(unsigned char code) { return {code, code, code, code, code, code, code, code}; }

struct Minutia {
  int x = 0;          // full-resolution X (12 bits) of the packed position
  int y = 0;          // full-resolution Y
  int angle = 0;      // direction code, bits 0..6 of the angle byte
  bool flag = false;  // bit 7 of the angle byte
  NbrBlock nbr = FilledBlock(0xFF);
};

struct SampleDesc {
  int flavor = 0;
  bool probeLayout = false;  // gallery layout when false
  int version = -1;          // byte 0; -1 derives it from flavor and layout
  int rotUncertainty = 0;    // byte 4
  int rotOffset = 0;         // byte 5, signed
  int imageWidth = 0;        // full resolution, 12 bits
  int imageHeight = 0;
  int coreX = 0;  // quarter scale (10 bits)
  int coreY = 0;
  int extentX = 0;  // quarter scale
  int extentY = 0;
  std::vector<Minutia> minutiae;
  // Leading entries of the index tables A1, B1, A2, B2 (probe layout); the
  // remaining entries are 0.
  std::array<std::vector<std::uint16_t>, 4> index;
  // The trailing block copies minutia 0's block; a sample without minutiae
  // gets this one.
  NbrBlock trailingWhenEmpty = FilledBlock(0xFF);
  bool writeChecksum = true;  // store the checksum computed by ReferenceChecksum
};

// ucVersion as the converter writes it: flavor in the high nibble, bit 3 for
// the probe layout, bit 1 for the palm flavor.
int DefaultVersion(int flavor, bool probeLayout);

// Packs a pair of 12-bit values into three bytes.
std::array<unsigned char, 3> Pack(int X, int Y);

// One sample in its layout, exactly its size (12*(n+2)+e or 12*(n+122)+e).
std::vector<unsigned char> BuildSample(const SampleDesc& desc);

// The samples laid back to back, as in a multi-sample probe template.
std::vector<unsigned char> BuildTemplate(const std::vector<SampleDesc>& samples);

// The checksum computed word by word as the format describes it: 13 times
// each little-endian word from offset 2, summed modulo 2^32, mod 255.
unsigned char ReferenceChecksum(const unsigned char* sample, bool probeLayout);

}  // namespace r7qtest

#endif
