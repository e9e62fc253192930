/*
 * Lays out R7Q samples byte by byte: header, index tables in the probe layout, minutia records,
 * padding, neighbour blocks and a trailing block. The checksum comes last, because it covers those
 * bytes and finds its range from the count and padding length already stored in the header.
 */
#include "support/r7q_builder.h"

namespace r7qtest {

// Flavor 4 in the probe layout gives 0x48; flavor 10 in the gallery layout gives 0xA2.
int DefaultVersion(int flavor, bool probeLayout) {
  return (flavor << 4) | (probeLayout ? 0x08 : 0) | (flavor == 10 ? 0x02 : 0);
}

// The high eight bits of X and Y come first and their low nibbles share the third byte, X in the
// lower half: (1000, 500) is 0x3E8, 0x1F4 and packs to 3E 1F 48.
std::array<unsigned char, 3> Pack(int X, int Y) {
  return {static_cast<unsigned char>((X >> 4) & 0xFF), static_cast<unsigned char>((Y >> 4) & 0xFF),
          static_cast<unsigned char>((X & 0x0F) | ((Y & 0x0F) << 4))};
}

namespace {

void Put(std::vector<unsigned char>& out, std::size_t at, const std::array<unsigned char, 3>& xy) {
  for (int i = 0; i < 3; ++i) out[at + i] = xy[i];
}

}  // namespace

std::vector<unsigned char> BuildSample(const SampleDesc& desc) {
  const int n = static_cast<int>(desc.minutiae.size());
  // Padding that brings the 4-byte records to a multiple of 16: one minutia needs 12 bytes, three
  // need 4, four or none need 0.
  const int e = (16 - (4 * n) % 16) % 16;
  const std::size_t base = desc.probeLayout ? 1456 : 16;
  // Each minutia takes a 4-byte record and an 8-byte block; the last 8 bytes are the trailing
  // block. One gallery minutia gives 16 + 12 + 12 + 8 = 48.
  const std::size_t size = base + 12 * n + e + 8;
  std::vector<unsigned char> out(size, 0);

  out[0] = static_cast<unsigned char>(desc.version >= 0 ? desc.version
                                                        : DefaultVersion(desc.flavor, desc.probeLayout));
  out[2] = static_cast<unsigned char>(n & 0xFF);
  out[3] = static_cast<unsigned char>(n >> 8);
  out[4] = static_cast<unsigned char>(desc.rotUncertainty);
  out[5] = static_cast<unsigned char>(static_cast<signed char>(desc.rotOffset));
  Put(out, 6, Pack(desc.imageWidth, desc.imageHeight));
  // Quarter-scale values go back to full resolution here, so 1023 is the largest that still fits
  // 12 bits (4092).
  Put(out, 9, Pack(4 * desc.coreX, 4 * desc.coreY));
  Put(out, 12, Pack(4 * desc.extentX, 4 * desc.extentY));
  out[15] = static_cast<unsigned char>(e);

  if (desc.probeLayout) {
    for (int t = 0; t < 4; ++t) {
      const std::size_t table = 16 + 360 * t;
      // A table holds 180 two-byte entries; longer input is cut so that it cannot run into the
      // next table.
      for (std::size_t g = 0; g < desc.index[t].size() && g < 180; ++g) {
        out[table + 2 * g] = static_cast<unsigned char>(desc.index[t][g] & 0xFF);
        out[table + 2 * g + 1] = static_cast<unsigned char>(desc.index[t][g] >> 8);
      }
    }
  }

  const std::size_t nbrBase = base + 4 * n + e;
  for (int i = 0; i < n; ++i) {
    const Minutia& m = desc.minutiae[i];
    Put(out, base + 4 * i, Pack(m.x, m.y));
    // The mask keeps an angle above 127 from setting the flag bit.
    out[base + 4 * i + 3] = static_cast<unsigned char>((m.angle & 0x7F) | (m.flag ? 0x80 : 0));
    for (int b = 0; b < 8; ++b) out[nbrBase + 8 * i + b] = m.nbr[b];
  }
  for (int b = 0; b < e; ++b) out[base + 4 * n + b] = 0xFF;
  const NbrBlock& trailing = n > 0 ? desc.minutiae[0].nbr : desc.trailingWhenEmpty;
  for (int b = 0; b < 8; ++b) out[nbrBase + 8 * n + b] = trailing[b];

  // Byte 1 lies before the covered range, which starts at offset 2, so storing the checksum does
  // not change it.
  if (desc.writeChecksum) out[1] = ReferenceChecksum(out.data(), desc.probeLayout);
  return out;
}

std::vector<unsigned char> BuildTemplate(const std::vector<SampleDesc>& samples) {
  std::vector<unsigned char> out;
  for (const SampleDesc& s : samples) {
    const std::vector<unsigned char> one = BuildSample(s);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

unsigned char ReferenceChecksum(const unsigned char* sample, bool probeLayout) {
  const unsigned n = sample[2] | (sample[3] << 8);
  const unsigned e = sample[15];
  const unsigned z = probeLayout ? 12 * (n + 122) + e : 12 * (n + 2) + e;
  // Only whole words count: an empty gallery has z = 24, so k = 5 covers bytes 2 to 21 and leaves
  // out the last two.
  const unsigned k = (z - 2) / 4;
  std::uint32_t s = 0;
  for (unsigned i = 0; i < k; ++i) {
    const unsigned char* w = sample + 2 + 4 * i;
    const std::uint32_t word = static_cast<std::uint32_t>(w[0]) | (static_cast<std::uint32_t>(w[1]) << 8) |
                               (static_cast<std::uint32_t>(w[2]) << 16) |
                               (static_cast<std::uint32_t>(w[3]) << 24);
    s += 13u * word;
  }
  return static_cast<unsigned char>(s % 255u);
}

}  // namespace r7qtest
