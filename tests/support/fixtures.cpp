/*
 * Turns descriptions of fingerprint minutiae into the byte layouts the tests feed to the matchers
 * and the converter. Quarter-scale prints are generated or perturbed first, then translated by
 * Describe into a SampleDesc, which BuildSample serialises; Probe40 repeats this per rotation and
 * joins the results through BuildTemplate. T9W records are built separately by BuildT9W.
 * RandomPassTemplates also bypasses the descriptions and writes its bytes directly. Randomness
 * comes from a seed or a generator passed in by the caller, so the order of the draws is part of
 * each fixture.
 */
#include "support/fixtures.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "format/sample.h"

#include "reference/checksum.h"

namespace r7qtest {

// Flavor 10 in the probe layout gives 0xA0 | 0x08 | 0x02 = 0xAA, and in the gallery layout 0xA2.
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
  // Pads the 4-byte records to a multiple of 16: n = 5 gives 20 bytes and e = 12. The outer modulo
  // turns 16 into 0 when the records already fit, as with n = 4.
  const int e = (16 - (4 * n) % 16) % 16;
  // The probe layout puts four index tables of 360 bytes after the 16-byte header: 16 + 4 * 360 =
  // 1456.
  const std::size_t base = desc.probeLayout ? 1456 : 16;
  // The final 8 bytes hold the trailing neighbour block that follows the n regular ones.
  const std::size_t size = base + 12 * n + e + 8;
  std::vector<unsigned char> out(size, 0);

  out[0] = static_cast<unsigned char>(desc.version >= 0 ? desc.version
                                                        : DefaultVersion(desc.flavor, desc.probeLayout));
  out[2] = static_cast<unsigned char>(n & 0xFF);
  out[3] = static_cast<unsigned char>(n >> 8);
  out[4] = static_cast<unsigned char>(desc.rotUncertainty);
  out[5] = static_cast<unsigned char>(static_cast<signed char>(desc.rotOffset));
  Put(out, 6, Pack(desc.imageWidth, desc.imageHeight));
  // Core and extent are described on the quarter scale and multiplied by 4 here, while the image
  // size above is already full resolution.
  Put(out, 9, Pack(4 * desc.coreX, 4 * desc.coreY));
  Put(out, 12, Pack(4 * desc.extentX, 4 * desc.extentY));
  out[15] = static_cast<unsigned char>(e);

  if (desc.probeLayout) {
    for (int t = 0; t < 4; ++t) {
      const std::size_t table = 16 + 360 * t;
      // Entries past 180 are dropped so that they cannot run into the next table; a shorter list
      // leaves the rest of its table 0.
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
  // An empty sample has no minutia 0 to copy from, so the description supplies the block.
  const Block& trailing = n > 0 ? desc.minutiae[0].nbr : desc.trailingWhenEmpty;
  for (int b = 0; b < 8; ++b) out[nbrBase + 8 * n + b] = trailing[b];

  // Must stay last, since the checksum is computed over the finished buffer. Byte 1 is still 0 at
  // that moment, and stays 0 when no checksum is wanted.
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

// The % operator keeps the sign of its left operand, so -5 % 80 is -5; adding 80 and reducing
// again gives 75.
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
    // Half a turn is 40 codes, so the factor 40 / pi converts radians to codes of 4.5 degrees.
    const int bearing = Mod80(static_cast<int>(std::lround(std::atan2(dy, dx) * 40.0 / pi)));
    const int radial = Mod80(bearing + desc.angleOffset);
    // Adding 39 before the modulo and subtracting it afterwards centres the result on -39..40.
    // With dir 70, radial 10 and offset 0, 60 + 39 = 99 becomes 19, then -20; T9WRecordDirection
    // recovers 10 - 20 = -10, which is 70.
    const int rel = Mod80(m.dir - radial + desc.angleOffset + 39) - 39;
    Put16(r, m.x);
    Put16(r + 2, m.y);
    r[4] = static_cast<unsigned char>(radial);
    r[5] = static_cast<unsigned char>(static_cast<signed char>(rel));
    r[6] = 15;
    // The distance is rounded first and then halved with truncation, so a distance of 5 is stored
    // as 2.
    Put16(r + 8, static_cast<int>(std::lround(std::sqrt(dx * dx + dy * dy))) / 2);
    r[10] = static_cast<unsigned char>(m.attribute);
    if (desc.neighbourFill >= 0) {
      // Covers bytes 12 to 107, which include the sixteen index words that the other branch sets
      // to 255.
      for (int b = 12; b < 108; ++b) r[b] = static_cast<unsigned char>(desc.neighbourFill);
    } else {
      for (int s = 0; s < 16; ++s) Put16(r + 76 + 2 * s, 255);
    }
  }
  return t;
}

unsigned char* T9WRecord(std::vector<unsigned char>& t9w, int k) { return &t9w[20 + 108 * k]; }

// Inverts the relation used in BuildT9W. Byte 5 must be read as signed: 256 is not a multiple of
// 80, so reading -20 as 236 would give another direction.
int T9WRecordDirection(const unsigned char* record, int angleOffset) {
  return Mod80(record[4] + static_cast<signed char>(record[5]) - angleOffset);
}

namespace {

Block OrdinaryBlock(std::mt19937& rng) {
  Block b;
  for (auto& c : b) c = static_cast<unsigned char>(rng() & 0x7F);
  return b;
}

// Limits a coordinate to 10 bits, so that four times the value, at most 4092, still fits the
// 12-bit packed field.
int Clamp10(int v) { return std::max(0, std::min(1023, v)); }

// Rotates the position about (cx, cy) and adds the nearest whole number of direction codes, 2 for
// 9 degrees. Neighbour bytes are carried over unchanged, and points that leave the coordinate
// range are clamped to its edge, not dropped.
QuarterPoint Turned(const QuarterPoint& q, double degrees, int cx, int cy) {
  const double t = degrees * 3.14159265358979323846 / 180.0;
  const double dx = q.x - cx, dy = q.y - cy;
  QuarterPoint r = q;
  r.x = Clamp10(static_cast<int>(std::lround(cx + dx * std::cos(t) - dy * std::sin(t))));
  r.y = Clamp10(static_cast<int>(std::lround(cy + dx * std::sin(t) + dy * std::cos(t))));
  r.angle = ((q.angle + static_cast<int>(std::lround(degrees / 4.5))) % 80 + 80) % 80;
  return r;
}

SampleDesc Describe(const Print& p, int flavor, bool probeLayout, std::vector<QuarterPoint> pts, int T) {
  SampleDesc s;
  s.flavor = flavor;
  s.probeLayout = probeLayout;
  // Bit 0x02 tells a palm matcher that the gallery has index tables; a
  // gallery in the gallery layout never carries it.
  if (!probeLayout) s.version = flavor << 4;
  s.rotOffset = p.rotOffset;
  s.rotUncertainty = p.rotUncertainty;
  s.imageWidth = 4 * p.imageWidth;
  s.imageHeight = 4 * p.imageHeight;
  s.coreX = p.coreX;
  s.coreY = p.coreY;
  if (probeLayout) {
    // Index entries are positions in the direction-sorted list, so the sort must precede both the
    // tables and the minutiae written from pts below.
    std::stable_sort(pts.begin(), pts.end(),
                     [](const QuarterPoint& a, const QuarterPoint& b) { return a.angle < b.angle; });
    std::vector<Mnt> sorted;
    for (const QuarterPoint& q : pts) {
      Mnt m;
      // IndexTables reads just the angle, so positions and neighbours are left at their defaults.
      m.angle = q.angle;
      sorted.push_back(m);
    }
    std::uint16_t first[180], last[180];
    IndexTables(sorted, T, first, last);
    // Both table pairs, A1/B1 and A2/B2, receive the same ranges for tolerance T.
    for (int t = 0; t < 4; t += 2) {
      s.index[t].assign(first, first + 80);
      s.index[t + 1].assign(last, last + 80);
    }
  }
  for (const QuarterPoint& q : pts) {
    Minutia m;
    m.x = 4 * q.x;
    m.y = 4 * q.y;
    m.angle = q.angle;
    for (int k = 0; k < 8; ++k) m.nbr[k] = q.nbr[k];
    s.minutiae.push_back(m);
  }
  return s;
}

}  // namespace

// Draws positions from a square of side 2 * radius + 1 centred on the core. Nothing is clamped
// here, so core minus radius must be at least 0 and core plus radius at most 1023, or packing
// would wrap the coordinate.
Print RandomPrint(std::uint32_t seed, int n, int radius, int coreX, int coreY) {
  std::mt19937 rng(seed);
  Print p;
  p.coreX = coreX;
  p.coreY = coreY;
  p.imageWidth = 2 * coreX;
  p.imageHeight = 2 * coreY;
  for (int i = 0; i < n; ++i) {
    QuarterPoint q;
    q.x = coreX - radius + static_cast<int>(rng() % (2 * radius + 1));
    q.y = coreY - radius + static_cast<int>(rng() % (2 * radius + 1));
    q.angle = static_cast<int>(rng() % 80);
    q.nbr = OrdinaryBlock(rng);
    p.points.push_back(q);
  }
  return p;
}

Print Impression(const Print& p, double degrees, int dx, int dy, std::uint32_t seed, int jitter,
                 double keep) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  // Copying first keeps the core, image size and rotation fields; only the points are rebuilt.
  Print r = p;
  r.points.clear();
  for (const QuarterPoint& q : p.points) {
    if (u(rng) > keep) continue;
    QuarterPoint t = Turned(q, degrees, p.coreX, p.coreY);
    // The noise is uniform over -jitter..jitter; a jitter of 0 draws modulo 1 and adds nothing.
    t.x = Clamp10(t.x + dx + static_cast<int>(rng() % (2 * jitter + 1)) - jitter);
    t.y = Clamp10(t.y + dy + static_cast<int>(rng() % (2 * jitter + 1)) - jitter);
    if (u(rng) < 0.3) t.nbr[rng() % 8] ^= 0x01;  // one neighbour code differs
    if (u(rng) < 0.3) t.nbr[rng() % 8] ^= 0x20;  // one sector position differs
    r.points.push_back(t);
  }
  return r;
}

std::vector<unsigned char> Probe40(const Print& p, int flavor, int T) {
  std::vector<SampleDesc> samples;
  for (int s = 0; s < 40; ++s) {
    std::vector<QuarterPoint> pts;
    // Each sample is turned from the original print, so rounding does not build up over the 40
    // steps of 9 degrees. Every step is exactly 2 direction codes.
    for (const QuarterPoint& q : p.points) pts.push_back(Turned(q, 9.0 * s, p.coreX, p.coreY));
    samples.push_back(Describe(p, flavor, true, pts, T));
  }
  return BuildTemplate(samples);
}

std::vector<unsigned char> Gallery(const Print& p, int flavor) {
  return BuildSample(Describe(p, flavor, false, p.points, 0));
}

// The probe layout makes Describe sort the points by direction, so record i need not be
// p.points[i].
std::vector<unsigned char> IndexedGallery(const Print& p, int flavor, int T) {
  return BuildSample(Describe(p, flavor, true, p.points, T));
}

// Both n and span must be at least 1, as they are used as divisors. Twelve of the sixteen cases
// keep the ordinary range, which may wrap: n = 10, first = 8 and a draw of 4 give last = 2.
void DenseIndexTables(unsigned char* sample, int n, int span, std::mt19937& rng) {
  for (int g = 0; g < 180; ++g) {
    int first = static_cast<int>(rng() % n);
    int last = (first + static_cast<int>(rng() % span)) % n;
    switch (rng() % 16) {
      case 0:
        first = 0xFFFF;
        break;
      case 1:
        first = n + static_cast<int>(rng() % 5);
        break;
      case 2:
        last = n + static_cast<int>(rng() % 5);
        break;
      case 3:
        // Ends the range one place before its start, going round the circle: first = 0 with n = 10
        // gives last = 9.
        last = (first + n - 1) % n;
        break;
      default:
        break;
    }
    R7Q_6_6::detail::WriteU16(sample + R7Q_6_6::detail::kIndexTableA1 + 2 * g, static_cast<unsigned>(first));
    R7Q_6_6::detail::WriteU16(sample + R7Q_6_6::detail::kIndexTableB1 + 2 * g, static_cast<unsigned>(last));
  }
}

// P must be at least 1, because DenseIndexTables divides by it. The buffers end right after the
// last neighbour block, with no trailing block as in BuildSample.
PassTemplates RandomPassTemplates(std::mt19937& rng, int P, int G, int refOffset) {
  using R7Q_6_6::detail::kGalleryBase;
  using R7Q_6_6::detail::kProbeBase;
  PassTemplates t;
  const int padP = static_cast<int>(rng() % 16), padG = static_cast<int>(rng() % 16);
  t.probe.assign(static_cast<std::size_t>(kProbeBase + 12 * P + padP), 0);
  t.gallery.assign(static_cast<std::size_t>(kGalleryBase + 12 * G + padG), 0);
  t.probe[2] = static_cast<unsigned char>(P), t.probe[3] = static_cast<unsigned char>(P >> 8);
  t.probe[15] = static_cast<unsigned char>(padP);
  t.gallery[2] = static_cast<unsigned char>(G), t.gallery[15] = static_cast<unsigned char>(padG);
  const int spread = rng() % 2 ? 80 : 480;  // quarter units
  const auto minutia = [&](unsigned char* m) {
    const int x = 400 + static_cast<int>(rng() % spread), y = 400 + static_cast<int>(rng() % spread);
    m[0] = static_cast<unsigned char>(x >> 2);
    m[1] = static_cast<unsigned char>(y >> 2);
    // Holds the two low bits of each coordinate, matching Pack(4 * x, 4 * y): x = 403 gives 100 in
    // byte 0 and 3 << 2 = 12 here.
    m[2] = static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6));
    m[3] = static_cast<unsigned char>(rng() % 8);  // few directions, many candidates
  };
  for (int i = 0; i < P; ++i) minutia(&t.probe[static_cast<std::size_t>(kProbeBase + 4 * i)]);
  for (int j = 0; j < G; ++j) minutia(&t.gallery[static_cast<std::size_t>(kGalleryBase + 4 * j)]);
  const int values = 2 + static_cast<int>(rng() % 5), differing = 1 + static_cast<int>(rng() % 3);
  // Multiplying by 0x81 copies the low bit of the value into bit 7 and leaves bits 5 and 6 clear,
  // so 3 becomes 0x83. Adding 0x60 therefore sets those two bits without a carry. Gallery bytes
  // never have them set, which yields pairs equal only under the mask.
  for (int k = 0; k < 8 * P; ++k)
    t.probe[static_cast<std::size_t>(kProbeBase + 4 * P + padP + k)] = static_cast<unsigned char>(
        (rng() % values) * 0x81 + (static_cast<int>(rng() % 4) < differing ? 0x60 : 0));  // bits 5, 6
  for (int k = 0; k < 8 * G; ++k)
    t.gallery[static_cast<std::size_t>(kGalleryBase + 4 * G + padG + k)] =
        static_cast<unsigned char>((rng() % values) * 0x81);
  DenseIndexTables(t.probe.data(), P, 1 + static_cast<int>(rng() % 12), rng);
  // Each gallery reference byte is the probe's plus 0 to 7, modulo 256. One step in either of the
  // first two bytes moves that coordinate by 4 quarter units.
  for (int b = refOffset; b < refOffset + 3; ++b) {
    t.probe[static_cast<std::size_t>(b)] = static_cast<unsigned char>(rng());
    t.gallery[static_cast<std::size_t>(b)] =
        static_cast<unsigned char>(t.probe[static_cast<std::size_t>(b)] + rng() % 8);
  }
  return t;
}

}  // namespace r7qtest
