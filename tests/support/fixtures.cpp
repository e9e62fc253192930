#include "support/fixtures.h"

#include <cmath>

#include "reference/checksum.h"

namespace r7qtest {

int DefaultVersion(int flavor, bool probeLayout) {
  return (flavor << 4) | (probeLayout ? 0x08 : 0) | (flavor == 10 ? 0x02 : 0);
}

namespace {

void Put(std::vector<unsigned char>& out, std::size_t at, const std::array<unsigned char, 3>& xy) {
  for (int i = 0; i < 3; ++i) out[at + i] = xy[i];
}

}  // namespace

std::vector<unsigned char> BuildSample(const SampleDesc& desc) {
  const int n = static_cast<int>(desc.minutiae.size());
  const int e = (16 - (4 * n) % 16) % 16;
  const std::size_t base = desc.probeLayout ? 1456 : 16;
  const std::size_t size = base + 12 * n + e + 8;
  std::vector<unsigned char> out(size, 0);

  out[0] = static_cast<unsigned char>(desc.version >= 0 ? desc.version
                                                        : DefaultVersion(desc.flavor, desc.probeLayout));
  out[2] = static_cast<unsigned char>(n & 0xFF);
  out[3] = static_cast<unsigned char>(n >> 8);
  out[4] = static_cast<unsigned char>(desc.rotUncertainty);
  out[5] = static_cast<unsigned char>(static_cast<signed char>(desc.rotOffset));
  Put(out, 6, Pack(desc.imageWidth, desc.imageHeight));
  Put(out, 9, Pack(4 * desc.coreX, 4 * desc.coreY));
  Put(out, 12, Pack(4 * desc.extentX, 4 * desc.extentY));
  out[15] = static_cast<unsigned char>(e);

  if (desc.probeLayout) {
    for (int t = 0; t < 4; ++t) {
      const std::size_t table = 16 + 360 * t;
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
    out[base + 4 * i + 3] = static_cast<unsigned char>((m.angle & 0x7F) | (m.flag ? 0x80 : 0));
    for (int b = 0; b < 8; ++b) out[nbrBase + 8 * i + b] = m.nbr[b];
  }
  for (int b = 0; b < e; ++b) out[base + 4 * n + b] = 0xFF;
  const Block& trailing = n > 0 ? desc.minutiae[0].nbr : desc.trailingWhenEmpty;
  for (int b = 0; b < 8; ++b) out[nbrBase + 8 * n + b] = trailing[b];

  if (desc.writeChecksum) out[1] = r7qref::ReferenceChecksum(out.data(), desc.probeLayout);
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

namespace {

void Put16(unsigned char* p, int v) { PutU16(p, static_cast<unsigned>(v)); }

int Mod80(int v) { return ((v % 80) + 80) % 80; }

}  // namespace

std::vector<unsigned char> BuildT9W(const T9WDesc& desc) {
  const int n = static_cast<int>(desc.minutiae.size());
  std::vector<unsigned char> t(20 + 108 * n, 0);
  Put16(&t[0], desc.coreX);
  Put16(&t[2], desc.coreY);
  Put16(&t[4], desc.angleOffset);
  Put16(&t[18], n);
  for (int k = 0; k < n; ++k) {
    const T9WMinutia& m = desc.minutiae[k];
    unsigned char* r = &t[20 + 108 * k];
    const double dx = m.x - desc.coreX, dy = m.y - desc.coreY;
    const double pi = std::acos(-1.0);
    const int bearing = Mod80(static_cast<int>(std::lround(std::atan2(dy, dx) * 40.0 / pi)));
    const int radial = Mod80(bearing + desc.angleOffset);
    const int rel = Mod80(m.dir - radial + desc.angleOffset + 39) - 39;
    Put16(r, m.x);
    Put16(r + 2, m.y);
    r[4] = static_cast<unsigned char>(radial);
    r[5] = static_cast<unsigned char>(static_cast<signed char>(rel));
    r[6] = 15;
    Put16(r + 8, static_cast<int>(std::lround(std::sqrt(dx * dx + dy * dy))) / 2);
    r[10] = static_cast<unsigned char>(m.attribute);
    if (desc.neighbourFill >= 0) {
      for (int b = 12; b < 108; ++b) r[b] = static_cast<unsigned char>(desc.neighbourFill);
    } else {
      for (int s = 0; s < 16; ++s) Put16(r + 76 + 2 * s, 255);
    }
  }
  return t;
}

unsigned char* T9WRecord(std::vector<unsigned char>& t9w, int k) { return &t9w[20 + 108 * k]; }

int T9WRecordDirection(const unsigned char* record, int angleOffset) {
  return Mod80(record[4] + static_cast<signed char>(record[5]) - angleOffset);
}

}  // namespace r7qtest
