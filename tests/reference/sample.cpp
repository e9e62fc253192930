// Sample building and the conversion chain, each step as its rule reads.
#include "reference/sample.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/flavors.h"
#include "reference/convert.h"
#include "reference/neighbours.h"

namespace r7qref {

using namespace R7Q_6_6;

namespace {

// Little-endian and signed: the bytes FF FF read as -1.
int Short(const unsigned char* p) { return static_cast<short>(p[0] | (p[1] << 8)); }

void PutU16(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// The 12-bit packing of a position (X, Y) into three bytes.
void Pack(unsigned char* out, int X, int Y) {
  // X = 1000 and Y = 500 give 62, 31 and 0x48. Bits above the twelfth are dropped.
  out[0] = static_cast<unsigned char>((X >> 4) & 0xFF);
  out[1] = static_cast<unsigned char>((Y >> 4) & 0xFF);
  out[2] = static_cast<unsigned char>((X & 15) | ((Y & 15) << 4));
}

// The checksum of a sample of size Z: 13 times each little-endian word from
// offset 2, summed modulo 2^32, then modulo 255.
unsigned char Checksum(const unsigned char* sample, int Z) {
  // Bytes 0 and 1 are outside the sum, so the checksum in byte 1 does not affect itself. With the
  // sizes built below, which are multiples of 8, the last two bytes are outside it as well.
  std::uint32_t S = 0;
  for (int i = 0; i < (Z - 2) / 4; ++i) {
    const unsigned char* w = sample + 2 + 4 * i;
    const std::uint32_t word = static_cast<std::uint32_t>(w[0]) | (static_cast<std::uint32_t>(w[1]) << 8) |
                               (static_cast<std::uint32_t>(w[2]) << 16) | (static_cast<std::uint32_t>(w[3]) << 24);
    S += 13u * word;
  }
  return static_cast<unsigned char>(S % 255u);
}

// Output bit k of the interleaved byte takes input bit kSource[k].
constexpr int kSource[8] = {5, 0, 6, 3, 4, 1, 2, 7};

// Moves bits without losing any: 0x20 becomes 0x01, and 0x01 becomes 0x02.
unsigned char Permute(unsigned char x) {
  int y = 0;
  for (int k = 0; k < 8; ++k) y |= ((x >> kSource[k]) & 1) << k;
  return static_cast<unsigned char>(y);
}

}  // namespace

// Builds one sample from a template with 60-byte records and returns its size in bytes. The low
// four bits of sample[0] are read before they are written, so the caller must set that byte first,
// and the buffer must hold the whole result.
int ReferenceBuildSample(const unsigned char* t, unsigned char* sample, const ReferenceSampleSettings& s) {
  const bool probeLayout = s.probe || s.palm;
  // The probe layout converts as a probe (probe fixed codes, the rotation,
  // the sort); the gallery layout as a gallery without rotation.
  const bool convertAsProbe = probeLayout;
  const float rotation = probeLayout ? s.rotation : 0.0f;
  const int n = Short(t + 18);

  // Core on the quarter scale, or the mean minutia position.
  int cx = Short(t) / 4, cy = Short(t + 2) / 4;
  // A core outside 6 to 122 on either axis is replaced on both. The mean is taken at full scale
  // and then quartered, so a mean of 300 gives 75.
  if (!(cx >= 6 && cx <= 122 && cy >= 6 && cy <= 122)) {
    int sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
      sx += Short(t + 20 + 60 * i);
      sy += Short(t + 20 + 60 * i + 2);
    }
    cx = n == 0 ? 0 : (sx / n) / 4;
    cy = n == 0 ? 0 : (sy / n) / 4;
    if (cx > 255) cx = 255;
    if (cy > 255) cy = 255;
  }
  cx &= 0xFF;
  cy &= 0xFF;

  // Each minutia: quarter-scale position, packed position, attribute,
  // neighbour codes and direction code.
  std::vector<_tagR7QMinutia> m(static_cast<size_t>(n > 0 ? n : 0));
  std::vector<_tagR7QXPackedXY> p(m.size());
  const int angleOffset = Short(t + 4);
  for (int i = 0; i < n; ++i) {
    const unsigned char* rec = t + 20 + 60 * i;
    const int sx = Short(rec), sy = Short(rec + 2);
    m[i].usX = static_cast<unsigned short>((sx / 4) & 0xFF);
    m[i].usY = static_cast<unsigned short>((sy / 4) & 0xFF);
    unsigned char packed[3];
    Pack(packed, sx, sy);
    p[i].ucX = packed[0];
    p[i].ucY = packed[1];
    p[i].ucXYLow = packed[2];
    m[i].ucAttribute = rec[10];
    for (int j = 0; j < 8; ++j) m[i].aucNbrCode[j] = ReferenceNeighbourCode(rec + 12 + 4 * j, s.standardCode, convertAsProbe);
    // Direction in 80 steps per turn. The double modulo keeps negative values in range: 10 - 20 -
    // 5 = -15 becomes 65.
    const int d = angleOffset - static_cast<signed char>(rec[4]) - static_cast<signed char>(rec[5]);
    m[i].ucDir = static_cast<unsigned char>(((d % 80) + 80) % 80);
  }

  // Rotation about the core.
  if (std::fabs(rotation) > 0.01f) {
    const double theta = static_cast<double>(rotation) * 0.017453277777777776;
    // Fixed-point factors, narrowed to float and then truncated; another order could change the
    // last digit. Nine degrees give 1011 and 160.
    const int Fc = static_cast<int>(static_cast<float>(std::cos(theta)) * 1024.0f);
    const int Fs = static_cast<int>(static_cast<float>(std::sin(theta)) * 1024.0f);
    for (int i = 0; i < n; ++i) {
      const int dx = m[i].usX - cx, dy = m[i].usY - cy;
      // The division truncates toward zero and comes before the core is added, so offsets on both
      // sides of the core round alike.
      const int x = (dx * Fc + dy * Fs) / 1024 + cx;
      const int y = (dy * Fc - dx * Fs) / 1024 + cy;
      m[i].usX = static_cast<unsigned short>(x);
      m[i].usY = static_cast<unsigned short>(y);
      // Nine degrees are two direction steps. The test below is against 79, not 80, so 79.5 also
      // wraps: it becomes -0.5 and truncates to 0.
      float w = static_cast<float>(m[i].ucDir + static_cast<double>(rotation) * 40 / 180);
      if (w < 0) w = static_cast<float>(w + 80.0);
      if (w > 79) w = static_cast<float>(w - 80.0);
      m[i].ucDir = static_cast<unsigned char>(static_cast<int>(w));
      // Equal to packing four times the quarter-scale position: x = 75 gives 18 and low bits 12,
      // which is 300.
      p[i].ucX = static_cast<unsigned char>((x >> 2) & 0xFF);
      p[i].ucY = static_cast<unsigned char>((y >> 2) & 0xFF);
      p[i].ucXYLow = static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6));
    }
  }

  // Probe minutiae in direction order.
  if (convertAsProbe) ReferenceSort(m, p);

  // The header.
  const int B = probeLayout ? 1456 : 16;
  // Padding that brings the neighbour area to a multiple of 16: 101 probe minutiae end at 1860, so
  // e is 12.
  const int e = ((-(4 * n + B)) % 16 + 16) % 16;
  // The flavour goes into the high four bits. The probe layout sets bit 3, clears bit 2 and uses
  // bit 1 for palm, the bit Palm360 tests to find an indexed gallery; the gallery layout clears
  // all three.
  const int version = (sample[0] & 0x0F) + s.flavor * 16;
  if (probeLayout) {
    int v = (version & 0xFB) | 0x08;
    v = s.palm ? (v | 0x02) : (v & ~0x02);
    sample[0] = static_cast<unsigned char>(v);
  } else {
    sample[0] = static_cast<unsigned char>(version & 0xF1);
  }
  sample[1] = 0;
  PutU16(sample + 2, n);
  const int unc = s.rotationUncertainty;
  // Halved to fit a byte; the rotation search doubles it again. 189 is kept apart as 95, while
  // other values from 180 up become 90.
  sample[4] = static_cast<unsigned char>(unc == 189 ? 95 : unc >= 180 ? 90 : unc / 2);
  const int off = s.rotationOffset;
  sample[5] = static_cast<unsigned char>(off >= 180 ? 90 : off <= -180 ? -90 : off / 2);
  Pack(sample + 6, s.imageWidth, s.imageHeight);
  sample[15] = static_cast<unsigned char>(e);
  for (int k = 0; k < e; ++k) sample[B + 4 * n + k] = 0xFF;

  // Minutia records.
  for (int i = 0; i < n; ++i) {
    unsigned char* rec = sample + B + 4 * i;
    rec[0] = p[i].ucX;
    rec[1] = p[i].ucY;
    rec[2] = p[i].ucXYLow;
    // The top bit marks an attribute whose low six bits are 30 or more, so readers of the
    // direction must mask with 0x7F.
    rec[3] = static_cast<unsigned char>((m[i].ucDir & 0x7F) | ((m[i].ucAttribute & 0x3F) >= 30 ? 0x80 : 0));
  }

  // Core and extents, packed from four times their quarter-scale values.
  Pack(sample + 9, 4 * cx, 4 * cy);
  int ex = 0, ey = 0;
  // The extent on each axis is the distance from the core to the farther of the two extreme
  // minutiae; without minutiae it stays 0.
  if (n > 0) {
    int maxX = m[0].usX, minX = m[0].usX, maxY = m[0].usY, minY = m[0].usY;
    for (int i = 0; i < n; ++i) {
      if (m[i].usX > maxX) maxX = m[i].usX;
      if (m[i].usX < minX) minX = m[i].usX;
      if (m[i].usY > maxY) maxY = m[i].usY;
      if (m[i].usY < minY) minY = m[i].usY;
    }
    ex = std::abs(cx - maxX) > std::abs(cx - minX) ? std::abs(cx - maxX) : std::abs(cx - minX);
    ey = std::abs(cy - maxY) > std::abs(cy - minY) ? std::abs(cy - maxY) : std::abs(cy - minY);
  }
  Pack(sample + 12, 4 * ex, 4 * ey);

  // Neighbour area: every minutia's codes, then minutia 0's again (the
  // empty-slot code when there is no minutia).
  unsigned char* area = sample + B + 4 * n + e;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 8; ++j) area[8 * i + j] = m[i].aucNbrCode[j];
  for (int j = 0; j < 8; ++j)
    area[8 * n + j] = n > 0 ? m[0].aucNbrCode[j] : s.standardCode ? (probeLayout ? 0x80 : 0xFF)
                                                                   : (probeLayout ? 0xC0 : 0xE0);
  if (!s.probe && s.palm) {
    // A palm gallery carries gallery codes.
    for (int k = 0; k < 8 * (n + 1); ++k) {
      // This layout was converted with the probe's fixed codes, so they are exchanged here. The
      // chained choice changes a byte once at most.
      unsigned char& c = area[k];
      if (s.standardCode) {
        c = c == 0x80 ? 0xFF : c == 0xAF ? 0x8F : c;
      } else {
        c = c == 0xC0 ? 0xE0 : c == 0xD0 ? 0xD2 : c;
      }
    }
  }

  // Index tables (probe layout), written as 16-bit little-endian entries.
  if (probeLayout) {
    // Must follow the sort, because the index entries are positions in the sorted records.
    std::vector<int> d(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) d[i] = static_cast<signed char>(m[i].ucDir);
    const int offsets[2][2] = {{16, 376}, {736, 1096}};
    const int tolerances[2] = {s.tolerance1, s.tolerance2};
    for (int pair = 0; pair < 2; ++pair) {
      const int T = tolerances[pair];
      if (n <= 0) {
        // A table has room for 180 entries, so a tolerance above 50 would run into the next one.
        // 0xFFFF is the entry that Candidates reads as an empty list.
        for (int b = 0; b < 2 * T + 80; ++b) {
          PutU16(sample + offsets[pair][0] + 2 * b, 0xFFFF);
          PutU16(sample + offsets[pair][1] + 2 * b, 0xFFFF);
        }
        continue;
      }
      unsigned short first[80], last[80];
      ReferenceIndex(d, T, first, last);
      for (int b = 0; b < 80; ++b) {
        PutU16(sample + offsets[pair][0] + 2 * b, first[b]);
        PutU16(sample + offsets[pair][1] + 2 * b, last[b]);
      }
    }
  }

  const int Z = probeLayout ? 12 * (n + 122) + e : 12 * (n + 2) + e;
  // Comes last, since it covers the records, tables and neighbour codes written above.
  sample[1] = Checksum(sample, Z);
  return Z;
}

// Reorders the bits of the neighbour codes in place, including the extra block after the last
// minutia. Both sides' empty codes become 0x80 instead of being permuted. The checksum stays the
// one computed before this step, and a second call would permute the codes again.
void ReferenceInterleaveSample(unsigned char* sample, bool probe) {
  const int n = sample[2] | (sample[3] << 8);
  unsigned char* area = sample + (probe ? 1456 : 16) + sample[15] + 4 * n;
  const unsigned char empty = probe ? 0x80 : 0xFF;
  for (int k = 0; k < 8 * (n + 1); ++k) area[k] = area[k] == empty ? 0x80 : Permute(area[k]);
}

// Chains the steps: copy, neighbour selection, trimming to the flavour's limit, then one sample
// per rotation. A gallery gets a single sample.
std::vector<unsigned char> ReferenceConvert(const unsigned char* t9w, int flavor, bool probe, int rotationOffset,
                                            int rotationUncertainty, int imageWidth, int imageHeight) {
  const detail::FlavorInfo& plan = detail::Flavor(flavor);
  // Working copy: the header and the first 12 bytes of every record in
  // 60-byte records, then the neighbours of every minutia.
  const int n = Short(t9w + 18);
  std::vector<unsigned char> work(static_cast<size_t>(20 + 60 * (n > 0 ? n : 0)), 0);
  std::memcpy(work.data(), t9w, 20);
  // Bytes 12 to 59 of each record start as zero; the selection below fills in the neighbours from
  // the positions and directions.
  for (int i = 0; i < n; ++i) std::memcpy(&work[20 + 60 * i], t9w + 20 + 108 * i, 12);
  ReferenceSelectNeighbors(work.data(), detail::NbrLayout::k8Nbrs16Bit);
  const bool palm = flavor == 10;
  const int budget = plan.minutiaLimit;
  const std::vector<unsigned char> trimmed = ReferenceTrim(work, 0, 0, budget, plan.prune, palm);

  const int samples = probe ? plan.probeSamples : 1;
  const int m = Short(trimmed.data() + 18);
  // Enough for either layout: the padding is at most 12, and a gallery sample is smaller than a
  // probe sample.
  const int sampleCapacity = 12 * (m + 122) + 16;
  // The zero fill matters, as the sample builder reads the low bits of each sample's first byte.
  std::vector<unsigned char> out(static_cast<size_t>(samples * sampleCapacity), 0);
  int offset = 0;
  for (int k = 0; k < samples; ++k) {
    ReferenceSampleSettings s;
    s.flavor = flavor;
    s.probe = probe;
    s.palm = palm;
    s.standardCode = plan.standardNbrCode;
    // A lone sample is left unrotated whatever the schedule says.
    s.rotation = samples == 1 ? 0.0f : static_cast<float>(detail::SampleRotationDegrees(plan.schedule, k));
    s.rotationOffset = rotationOffset;
    s.rotationUncertainty = rotationUncertainty;
    s.imageWidth = imageWidth;
    s.imageHeight = imageHeight;
    s.tolerance1 = plan.indexTolerance1;
    s.tolerance2 = plan.indexTolerance2;
    const int z = ReferenceBuildSample(trimmed.data(), out.data() + offset, s);
    if (plan.interleaved) ReferenceInterleaveSample(out.data() + offset, probe);
    // Samples follow each other without gaps. They share one minutia count and so one size, which
    // lets a matcher reach sample k at k times the stride.
    offset += z;
  }
  out.resize(static_cast<size_t>(offset));
  return out;
}

}  // namespace r7qref
