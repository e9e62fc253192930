// The fixture builder of the tests and benchmarks: templates and inputs
// that read as "these minutiae with these neighbour codes" instead of
// hundreds of literal bytes.
//   - bytes: packed positions, 16-bit words
//   - R7Q samples by description (full-resolution positions, index entries
//     as given, the checksum of the plain form)
//   - R7Q samples from quarter-scale minutiae (index tables built from the
//     directions) and synthetic fingers whose impressions are moved,
//     rotated, jittered and thinned
//   - quarter-scale prints turned per probe sample (the 40-sample and
//     rotation-searching matchers) and the hostile inputs of the pass kernels
//   - minutia sets: one side of a match as the matcher stages read it
//   - T9W inputs of the converter
#ifndef R7Q_TESTS_SUPPORT_FIXTURES_H
#define R7Q_TESTS_SUPPORT_FIXTURES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace r7qtest {

constexpr double kPi = 3.14159265358979323846;

using Block = std::array<unsigned char, 8>;  // an 8-byte neighbour block
using Bytes = std::vector<unsigned char>;

inline Block Filled(unsigned char c) { return {c, c, c, c, c, c, c, c}; }

// ---------------------------------------------------------------------------
// Bytes
// ---------------------------------------------------------------------------

// Packs a pair of 12-bit values into three bytes.
inline std::array<unsigned char, 3> Pack(int X, int Y) {
  return {static_cast<unsigned char>((X >> 4) & 0xFF), static_cast<unsigned char>((Y >> 4) & 0xFF),
          static_cast<unsigned char>((X & 0x0F) | ((Y & 0x0F) << 4))};
}

// Writes a packed position from quarter-scale x, y (each taken modulo 1024).
inline void PutPacked(unsigned char* p, int x, int y) {
  const std::array<unsigned char, 3> xy = Pack((4 * x) & 0xFFF, (4 * y) & 0xFFF);
  std::copy(xy.begin(), xy.end(), p);
}

// Writes the low 16 bits of v, little-endian.
inline void PutU16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// ---------------------------------------------------------------------------
// R7Q samples by description
// ---------------------------------------------------------------------------

struct Minutia {
  int x = 0;          // full-resolution X (12 bits) of the packed position
  int y = 0;          // full-resolution Y
  int angle = 0;      // direction code, bits 0..6 of the angle byte
  bool flag = false;  // bit 7 of the angle byte
  Block nbr = Filled(0xFF);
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
  Block trailingWhenEmpty = Filled(0xFF);
  bool writeChecksum = true;  // store the checksum of r7qref::ReferenceChecksum
};

// ucVersion as the converter writes it: flavor in the high nibble, bit 3 for
// the probe layout, bit 1 for the palm flavor.
int DefaultVersion(int flavor, bool probeLayout);


// One sample in its layout, exactly its size (12*(n+2)+e or 12*(n+122)+e).
std::vector<unsigned char> BuildSample(const SampleDesc& desc);

// The samples laid back to back, as in a multi-sample probe template.
std::vector<unsigned char> BuildTemplate(const std::vector<SampleDesc>& samples);

// ---------------------------------------------------------------------------
// R7Q samples from quarter-scale minutiae
// ---------------------------------------------------------------------------
struct Mnt {
  int x = 0;  // quarter scale, 10 bits
  int y = 0;
  int angle = 0;  // angle byte: direction code, bit 7 the flag
  Block nbr = Filled(0x00);
};

struct Header {
  int flavor = 0;
  int version = -1;  // byte 0; -1: flavor << 4 | 0x08 for the probe layout
  int rotOffset = 0;
  int imageW = 0;  // quarter scale
  int imageH = 0;
  int coreX = 0;  // quarter scale
  int coreY = 0;
};


inline void PutHeader(unsigned char* p, const Header& h, bool probe, int n) {
  p[0] = static_cast<unsigned char>(h.version >= 0 ? h.version : (h.flavor << 4) | (probe ? 0x08 : 0));
  PutU16(p + 2, static_cast<unsigned>(n));
  p[5] = static_cast<unsigned char>(static_cast<signed char>(h.rotOffset));
  PutPacked(p + 6, h.imageW, h.imageH);
  PutPacked(p + 9, h.coreX, h.coreY);
  p[15] = static_cast<unsigned char>((-4 * n) & 15);
}

// A gallery sample: minutiae in the given order.
inline Bytes Gallery(const Header& h, const std::vector<Mnt>& m) {
  const int n = static_cast<int>(m.size()), e = (-4 * n) & 15;
  Bytes b(12 * (n + 2) + e, 0);
  PutHeader(b.data(), h, false, n);
  for (int i = 0; i < n; ++i) {
    PutPacked(&b[16 + 4 * i], m[i].x, m[i].y);
    b[16 + 4 * i + 3] = static_cast<unsigned char>(m[i].angle);
  }
  std::fill(b.begin() + 16 + 4 * n, b.begin() + 16 + 4 * n + e, 0xFF);
  for (int i = 0; i <= n; ++i) {
    const Block& nb = m[i < n ? i : 0].nbr;
    if (n) std::copy(nb.begin(), nb.end(), b.begin() + 16 + 4 * n + e + 8 * i);
  }
  return b;
}

// Entries (first, last) of an index table for tolerance tol over minutiae
// sorted by direction: the candidates of g are those within tol of g round
// the circle of 80 codes, a contiguous circular range of the sorted list.
inline void IndexTables(const std::vector<Mnt>& m, int tol, std::uint16_t* first, std::uint16_t* last) {
  const int n = static_cast<int>(m.size());
  for (int g = 0; g < 180; ++g) first[g] = last[g] = 0;
  for (int g = 0; g < 80; ++g) {
    std::vector<bool> c(n);
    int count = 0;
    for (int i = 0; i < n; ++i) {
      int d = std::abs((m[i].angle & 0x7F) - g) % 80;
      d = std::min(d, 80 - d);
      c[i] = d <= tol;
      count += c[i];
    }
    if (count == 0) {
      first[g] = last[g] = 0xFFFF;
    } else if (count == n) {
      first[g] = 0;
      last[g] = static_cast<std::uint16_t>(n - 1);
    } else {
      for (int i = 0; i < n; ++i) {
        if (c[i] && !c[(i + n - 1) % n]) first[g] = static_cast<std::uint16_t>(i);
        if (c[i] && !c[(i + 1) % n]) last[g] = static_cast<std::uint16_t>(i);
      }
    }
  }
}

// A probe sample: minutiae sorted by direction (stably), index tables built
// with the two tolerances unless sortAndIndex is false (then the minutiae stay
// in order and the tables are all 0, for the caller to fill).
inline Bytes Probe(const Header& h, std::vector<Mnt> m, int tol1 = 3, int tol2 = 7,
                   bool sortAndIndex = true) {
  if (sortAndIndex)
    std::stable_sort(m.begin(), m.end(),
                     [](const Mnt& a, const Mnt& b) { return (a.angle & 0x7F) < (b.angle & 0x7F); });
  const int n = static_cast<int>(m.size()), e = (-4 * n) & 15;
  Bytes b(12 * (n + 122) + e, 0);
  PutHeader(b.data(), h, true, n);
  if (sortAndIndex) {
    std::uint16_t f[180], l[180];
    for (int t = 0; t < 2; ++t) {
      IndexTables(m, t == 0 ? tol1 : tol2, f, l);
      for (int g = 0; g < 180; ++g) {
        PutU16(&b[16 + 720 * t + 2 * g], f[g]);
        PutU16(&b[376 + 720 * t + 2 * g], l[g]);
      }
    }
  }
  const int base = 1456;
  for (int i = 0; i < n; ++i) {
    PutPacked(&b[base + 4 * i], m[i].x, m[i].y);
    b[base + 4 * i + 3] = static_cast<unsigned char>(m[i].angle);
  }
  std::fill(b.begin() + base + 4 * n, b.begin() + base + 4 * n + e, 0xFF);
  for (int i = 0; i <= n; ++i) {
    if (!n) break;
    const Block& nb = m[i < n ? i : 0].nbr;
    std::copy(nb.begin(), nb.end(), b.begin() + base + 4 * n + e + 8 * i);
  }
  return b;
}

// Sets entry g of index table t (0: A1, 1: B1, 2: A2, 3: B2) of a probe sample.
inline void SetIndex(Bytes& probe, int table, int g, unsigned v, std::size_t sampleStart = 0) {
  PutU16(&probe[sampleStart + 16 + 360 * table + 2 * g], v);
}

inline Bytes Concat(const std::vector<Bytes>& samples) {
  Bytes out;
  for (const Bytes& s : samples) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// ---------------------------------------------------------------------------
// Synthetic fingers. Minutiae lie on the quarter scale around a core; every
// neighbour code is computed from the geometry of the sample it is written
// into (nearest minutia per 45-degree sector relative to the minutia's
// direction), so two impressions of one finger share most codes.
// ---------------------------------------------------------------------------
struct Point {
  double x, y, dirDeg;  // direction in degrees, counterclockwise
};

struct Finger {
  std::vector<Point> pts;
};

inline Finger MakeFinger(std::mt19937& rng, int n, double cx = 90, double cy = 90, double radius = 60) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), dir(0.0, 360.0);
  Finger f;
  while (static_cast<int>(f.pts.size()) < n) {
    const double x = u(rng) * radius, y = u(rng) * radius;
    if (x * x + y * y > radius * radius) continue;
    bool close = false;
    for (const Point& p : f.pts) close |= std::hypot(p.x - cx - x, p.y - cy - y) < 6;
    if (!close) f.pts.push_back({cx + x, cy + y, dir(rng)});
  }
  return f;
}

// Another impression of the finger: turned by rotDeg about (cx, cy), moved by
// (tx, ty), positions jittered by up to jitter units, directions by up to
// dirJitter degrees, and `drop` minutiae removed.
inline Finger Impression(const Finger& f, std::mt19937& rng, double rotDeg, double tx, double ty,
                         double jitter, double dirJitter, int drop, double cx = 90, double cy = 90) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double r = rotDeg * kPi / 180.0, c = std::cos(r), s = std::sin(r);
  Finger out;
  for (const Point& p : f.pts) {
    const double dx = p.x - cx, dy = p.y - cy;
    out.pts.push_back({cx + c * dx - s * dy + tx + u(rng) * jitter,
                       cy + s * dx + c * dy + ty + u(rng) * jitter,
                       std::fmod(p.dirDeg + rotDeg + u(rng) * dirJitter + 720.0, 360.0)});
  }
  for (int k = 0; k < drop && !out.pts.empty(); ++k) {
    std::uniform_int_distribution<std::size_t> pick(0, out.pts.size() - 1);
    out.pts.erase(out.pts.begin() + static_cast<long>(pick(rng)));
  }
  return out;
}

// Neighbour codes: standard (q bits 0-2, a bits 3-4, k bits 5-6) or screened
// (k bits 1-2, q bits 3-5, a bits 6-7), with the fixed codes of empty and
// far slots of each side.
inline std::vector<Mnt> Encode(const Finger& f, bool probe, bool screened) {
  const int n = static_cast<int>(f.pts.size());
  std::vector<Mnt> out(n);
  const unsigned char empty = screened ? (probe ? 0xC0 : 0xE0) : (probe ? 0x80 : 0xFF);
  const unsigned char far = screened ? (probe ? 0xD0 : 0xD2) : (probe ? 0xAF : 0x8F);
  for (int i = 0; i < n; ++i) {
    const Point& p = f.pts[i];
    Mnt& m = out[i];
    m.x = static_cast<int>(std::lround(p.x)) & 1023;
    m.y = static_cast<int>(std::lround(p.y)) & 1023;
    m.angle = static_cast<int>(std::lround(p.dirDeg / 4.5)) % 80;
    double bestD[8];
    int bestJ[8];
    for (int s = 0; s < 8; ++s) bestD[s] = 1e9, bestJ[s] = -1;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const double dx = f.pts[j].x - p.x, dy = f.pts[j].y - p.y, d = std::hypot(dx, dy);
      double bearing = std::atan2(dy, dx) * 180.0 / kPi - p.dirDeg;
      bearing = std::fmod(bearing + 720.0, 360.0);
      const int s = static_cast<int>(bearing / 45.0) % 8;
      if (d < bestD[s]) bestD[s] = d, bestJ[s] = j;
    }
    for (int s = 0; s < 8; ++s) {
      if (bestJ[s] < 0) {
        m.nbr[s] = empty;
        continue;
      }
      if (bestD[s] >= 48) {
        m.nbr[s] = far;
        continue;
      }
      const int q = std::min(7, static_cast<int>(bestD[s] / 6.0));
      const double rel = std::fmod(f.pts[bestJ[s]].dirDeg - p.dirDeg + 720.0, 360.0);
      const int a = std::min(2, static_cast<int>(rel / 120.0));
      double bearing = std::atan2(f.pts[bestJ[s]].y - p.y, f.pts[bestJ[s]].x - p.x) * 180.0 / kPi - p.dirDeg;
      bearing = std::fmod(bearing + 720.0, 360.0);
      const int k = std::min(2, static_cast<int>(std::fmod(bearing, 45.0) / 15.0));
      m.nbr[s] = screened ? static_cast<unsigned char>((k << 1) | (q << 3) | (a << 6))
                          : static_cast<unsigned char>(q | (a << 3) | (k << 5));
    }
  }
  return out;
}

// Rotations of the probe samples of a flavor, in degrees.
inline std::vector<int> ScheduleOf(int flavor) {
  if (flavor == 2) return {-27, -18, -9, 0, 9, 18, 27};
  if (flavor == 3 || flavor == 6 || flavor == 7 || flavor == 8)
    return {0, 9, 18, 27, 36, 45, -45, -36, -27, -18, -9};
  return {0};
}

inline Header FingerHeader(int flavor, int rotOffset = 0) {
  Header h;
  h.flavor = flavor;
  h.coreX = 90;
  h.coreY = 90;
  h.imageW = 180;
  h.imageH = 180;
  h.rotOffset = rotOffset;
  return h;
}

inline Bytes GalleryOf(int flavor, const Finger& f) {
  return Gallery(FingerHeader(flavor), Encode(f, false, flavor == 3));
}

// A probe template of the flavor: one sample per rotation of its schedule,
// each the impression turned about the core by that rotation.
inline Bytes ProbeOf(int flavor, const Finger& f, int rotOffset = 0) {
  const int tol1 = (flavor == 2 || flavor == 7) ? 4 : 3;
  std::vector<Bytes> samples;
  for (int rot : ScheduleOf(flavor)) {
    std::mt19937 none(0);
    const Finger turned = Impression(f, none, rot, 0, 0, 0, 0, 0);
    samples.push_back(Probe(FingerHeader(flavor, rotOffset), Encode(turned, true, flavor == 3), tol1, 7));
  }
  return Concat(samples);
}

// ---------------------------------------------------------------------------
// Minutia sets
// ---------------------------------------------------------------------------
struct MinutiaSet {
  std::vector<unsigned char> records;  // 4 bytes per minutia
  std::vector<unsigned char> nbrs;     // 8 bytes per minutia

  // x, y on the quarter scale (0..1023), angle 0..127 (direction code).
  MinutiaSet& Add(int x, int y, int angle, const Block& nbr) {
    const unsigned X = static_cast<unsigned>(x) * 4, Y = static_cast<unsigned>(y) * 4;
    records.push_back(static_cast<unsigned char>((X >> 4) & 0xFF));
    records.push_back(static_cast<unsigned char>((Y >> 4) & 0xFF));
    records.push_back(static_cast<unsigned char>((X & 0x0F) | ((Y & 0x0F) << 4)));
    records.push_back(static_cast<unsigned char>(angle));
    nbrs.insert(nbrs.end(), nbr.begin(), nbr.end());
    return *this;
  }
  int count() const { return static_cast<int>(records.size() / 4); }
  const unsigned char* mnt() const { return records.data(); }
  const unsigned char* nbr() const { return nbrs.data(); }
};

// A block of random bytes: the bits under the mask 0x9F drawn from a small
// alphabet, so that two random blocks often agree in some bytes, and bits 5
// and 6 at random, so that agreeing bytes are often not exact.
inline Block RandomBlock(std::mt19937& rng, int alphabet) {
  Block b;
  for (auto& c : b) c = static_cast<unsigned char>((rng() % alphabet) | (rng() & 0x60));
  return b;
}

// ---------------------------------------------------------------------------
// Quarter-scale prints for the rotation-searching matchers: a print is a list
// of minutiae on the quarter scale with their neighbour blocks, and probe
// sample s holds it turned by 9 * s degrees about the core; and the hostile
// pass inputs of the pass kernels' tests.
// ---------------------------------------------------------------------------
struct QuarterPoint {
  int x = 0, y = 0;  // quarter scale
  int angle = 0;     // direction code 0..79
  Block nbr{};
};

struct Print {
  int coreX = 256, coreY = 256;  // quarter scale
  int rotOffset = 0;             // units of 2 degrees
  int rotUncertainty = 0;
  int imageWidth = 0, imageHeight = 0;  // quarter scale
  std::vector<QuarterPoint> points;
};

// n minutiae spread within `radius` of the core, each with its own block of
// ordinary codes (bit 7 clear).
Print RandomPrint(std::uint32_t seed, int n, int radius = 90, int coreX = 256, int coreY = 256);

// The print turned by `degrees` about its core (directions by the nearest
// whole code), moved by (dx, dy), with `jitter` quarter units of position
// noise, `keep` of the minutiae kept and some neighbour bytes altered.
Print Impression(const Print& p, double degrees, int dx, int dy, std::uint32_t seed, int jitter = 1,
                 double keep = 0.85);

// A 40-sample probe (flavor in the version byte, probe layout) with index
// tables of tolerance T, or a gallery sample in the gallery layout, or (palm)
// a gallery in the probe layout with index tables of its own.
std::vector<unsigned char> Probe40(const Print& p, int flavor, int T);
std::vector<unsigned char> Gallery(const Print& p, int flavor);
std::vector<unsigned char> IndexedGallery(const Print& p, int flavor, int T);

// Hostile index tables for n minutiae, written into the two tables of a
// probe-layout sample: mostly ranges of about `span` minutiae from a random
// start (wrapping when the start is near the end), sometimes none (0xFFFF),
// a first or last entry beyond the count, or a last entry just before the
// first (a scan over all minutiae).
void DenseIndexTables(unsigned char* sample, int n, int span, std::mt19937& rng);

// A probe-layout sample of P minutiae and a gallery of G for testing pass
// kernels against the plain passes: positions near each other (most pairs on
// the grid), neighbour bytes from few values (blocks agree in any number of
// bytes, equal or only under the mask), hostile index tables, random
// padding, and the reference points at byte refOffset (9: cores, 6: image
// sizes) shifted so that some pairs fall off the grid.
struct PassTemplates {
  std::vector<unsigned char> probe, gallery;
};
PassTemplates RandomPassTemplates(std::mt19937& rng, int P, int G, int refOffset);

// ---------------------------------------------------------------------------
// T9W inputs
// ---------------------------------------------------------------------------
struct T9WMinutia {
  int x = 0;
  int y = 0;
  int dir = 0;        // T9W direction code D, 0..79 (R7Q angle is (80 - D) mod 80)
  int attribute = 0;  // ucAttribute byte
};

struct T9WDesc {
  int coreX = 0;  // sCoreX, sCoreY: the reference point
  int coreY = 0;
  int angleOffset = 0;  // sAngleOffset
  std::vector<T9WMinutia> minutiae;
  // -1 leaves every neighbour sector of the input records empty (zero entry,
  // index 0x00FF); any other value fills the whole neighbour area with that
  // byte (the converter must not read it).
  int neighbourFill = -1;
};

// A T9W template in the converter's input form: 20-byte header and one
// 108-byte record per minutia. ucRadialDir is the direction code of the
// line from the core to the minutia plus angleOffset (mod 80), and cRelDir
// is chosen in -39..40 so that (ucRadialDir + cRelDir - angleOffset) mod 80
// is the minutia's dir. ucAux is 15, usHalfRadius half the rounded distance
// to the core.
std::vector<unsigned char> BuildT9W(const T9WDesc& desc);

// Start of record k of a 108-byte-record template.
unsigned char* T9WRecord(std::vector<unsigned char>& t9w, int k);

// Direction D of a record: (ucRadialDir + cRelDir - sAngleOffset) mod 80.
int T9WRecordDirection(const unsigned char* record, int angleOffset);

}  // namespace r7qtest

#endif
