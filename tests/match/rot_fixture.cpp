/*
 * Generates repeatable synthetic prints and turns them into template bytes. A random print can be
 * turned, shifted and altered into a second impression, and either one passes through a common
 * description step before the sample builder lays out the bytes. A separate path writes pass-test
 * templates byte by byte with random contents. Randomness comes from a seed or from the caller's
 * generator, so the order of the draws is part of each result.
 */
#include "match/rot_fixture.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "format/sample.h"
#include "support/fixtures.h"

namespace rotfix {

namespace {

Block RandomBlock(std::mt19937& rng) {
  Block b;
  for (auto& c : b) c = static_cast<unsigned char>(rng() & 0x7F);
  return b;
}

// Ten-bit limit: after the shift by 2 the high part still fits one byte.
int Clamp10(int v) { return std::max(0, std::min(1023, v)); }

// Turns a point about (cx, cy) and its direction with it. A code spans 4.5 degrees, so 9 degrees
// adds 2 codes. The second modulo handles negative turns: code 5 turned by -90 degrees gives 5 -
// 20 = -15, which becomes 65.
Point Turned(const Point& q, double degrees, int cx, int cy) {
  const double t = degrees * 3.14159265358979323846 / 180.0;
  const double dx = q.x - cx, dy = q.y - cy;
  Point r = q;
  r.x = Clamp10(static_cast<int>(std::lround(cx + dx * std::cos(t) - dy * std::sin(t))));
  r.y = Clamp10(static_cast<int>(std::lround(cy + dx * std::sin(t) + dy * std::cos(t))));
  r.angle = ((q.angle + static_cast<int>(std::lround(degrees / 4.5))) % 80 + 80) % 80;
  return r;
}

// Takes the points by value because the probe layout reorders them. T matters only in that layout.
r7qtest::SampleDesc Describe(const Print& p, int flavor, bool probeLayout, std::vector<Point> pts, int T) {
  r7qtest::SampleDesc s;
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
    // Sorting has to come before both the tables and the copy into minutiae, since table entries
    // are positions in the sorted list. The stable sort keeps points of equal direction in their
    // given order.
    std::stable_sort(pts.begin(), pts.end(),
                     [](const Point& a, const Point& b) { return a.angle < b.angle; });
    std::vector<int> angles;
    for (const Point& q : pts) angles.push_back(q.angle);
    std::uint16_t first[80], last[80];
    IndexTables(angles, T, first, last);
    // Both table pairs, 0/1 and 2/3, receive the same first and last entries.
    for (int t = 0; t < 4; t += 2) {
      s.index[t].assign(first, first + 80);
      s.index[t + 1].assign(last, last + 80);
    }
  }
  for (const Point& q : pts) {
    r7qtest::Minutia m;
    // The description takes full-scale coordinates, four times the quarter units held here.
    m.x = 4 * q.x;
    m.y = 4 * q.y;
    m.angle = q.angle;
    for (int k = 0; k < 8; ++k) m.nbr[k] = q.nbr[k];
    s.minutiae.push_back(m);
  }
  return s;
}

}  // namespace

// The core lies at the image centre, and the points fill a square around it, not a circle. Each
// point draws x, y, direction and block in that order; changing the order changes the print every
// seed gives.
Print RandomPrint(std::uint32_t seed, int n, int radius, int coreX, int coreY) {
  std::mt19937 rng(seed);
  Print p;
  p.coreX = coreX;
  p.coreY = coreY;
  p.imageWidth = 2 * coreX;
  p.imageHeight = 2 * coreY;
  for (int i = 0; i < n; ++i) {
    Point q;
    // The 2 * radius + 1 values cover both edges: radius 90 gives offsets -90 to 90.
    q.x = coreX - radius + static_cast<int>(rng() % (2 * radius + 1));
    q.y = coreY - radius + static_cast<int>(rng() % (2 * radius + 1));
    q.angle = static_cast<int>(rng() % 80);
    q.nbr = RandomBlock(rng);
    p.points.push_back(q);
  }
  return p;
}

Print Impression(const Print& p, double degrees, int dx, int dy, std::uint32_t seed, int jitter,
                 double keep) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  // Core, offsets and image sizes stay those of the source print, even though the points move.
  Print r = p;
  r.points.clear();
  for (const Point& q : p.points) {
    if (u(rng) > keep) continue;
    // The turn comes before the shift because it is about the original core; jitter 1 then adds
    // -1, 0 or 1 to each coordinate.
    Point t = Turned(q, degrees, p.coreX, p.coreY);
    t.x = Clamp10(t.x + dx + static_cast<int>(rng() % (2 * jitter + 1)) - jitter);
    t.y = Clamp10(t.y + dy + static_cast<int>(rng() % (2 * jitter + 1)) - jitter);
    // Bit 0 counts in the neighbour comparison, so this byte stops agreeing: a block of eight
    // equal bytes drops from vote 67 to 51. The 0x20 flip below is masked out and costs only exact
    // equality, giving 61.
    if (u(rng) < 0.3) t.nbr[rng() % 8] ^= 0x01;  // one neighbour code differs
    if (u(rng) < 0.3) t.nbr[rng() % 8] ^= 0x20;  // one sector position differs
    r.points.push_back(t);
  }
  return r;
}

// Both arrays need room for 80 entries, and the angles must already be sorted. The codes are
// walked in circular order, so first can exceed last: angles 0, 10, 78 with T = 4 and g = 1 give
// first = 2 and last = 0. Without a matching code both stay 0xFFFF.
void IndexTables(const std::vector<int>& sortedAngles, int T, std::uint16_t* first, std::uint16_t* last) {
  const int n = static_cast<int>(sortedAngles.size());
  for (int g = 0; g < 80; ++g) {
    first[g] = last[g] = 0xFFFF;
    bool found = false;
    for (int c = g - T; c <= g + T; ++c) {
      const int code = (c % 80 + 80) % 80;
      for (int i = 0; i < n; ++i) {
        if (sortedAngles[i] != code) continue;
        if (!found) first[g] = static_cast<std::uint16_t>(i);
        found = true;
        last[g] = static_cast<std::uint16_t>(i);
      }
    }
  }
}

std::vector<unsigned char> Probe40(const Print& p, int flavor, int T) {
  std::vector<r7qtest::SampleDesc> samples;
  for (int s = 0; s < 40; ++s) {
    std::vector<Point> pts;
    // Each sample is turned from the original points, not from the previous sample, so rounding
    // errors do not add up over the 40 steps.
    for (const Point& q : p.points) pts.push_back(Turned(q, 9.0 * s, p.coreX, p.coreY));
    samples.push_back(Describe(p, flavor, true, pts, T));
  }
  return r7qtest::BuildTemplate(samples);
}

std::vector<unsigned char> Gallery(const Print& p, int flavor) {
  return r7qtest::BuildSample(Describe(p, flavor, false, p.points, 0));
}

std::vector<unsigned char> IndexedGallery(const Print& p, int flavor, int T) {
  return r7qtest::BuildSample(Describe(p, flavor, true, p.points, T));
}

// Both n and span must be positive, as they are used as divisors. Each of the 180 entries takes
// two bytes in each table.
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
      // With n = 10 and first = 4 this gives last = 3, a range that wraps through all ten.
      case 3:
        last = (first + n - 1) % n;
        break;
      default:
        break;
    }
    R7Q_6_6::detail::WriteU16(sample + R7Q_6_6::detail::kIndexTableA1 + 2 * g, static_cast<unsigned>(first));
    R7Q_6_6::detail::WriteU16(sample + R7Q_6_6::detail::kIndexTableB1 + 2 * g, static_cast<unsigned>(last));
  }
}

// P and G must be positive, and G must fit one byte since only its low byte is stored. After the
// base come 4 bytes per minutia, the padding, then 8 neighbour bytes per minutia.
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
    // Packs ten-bit coordinates: x = 401 stores 100 in the first byte and its remainder 1 in bits
    // 2 and 3 of the third; the remainder of y goes to bits 6 and 7.
    m[0] = static_cast<unsigned char>(x >> 2);
    m[1] = static_cast<unsigned char>(y >> 2);
    m[2] = static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6));
    m[3] = static_cast<unsigned char>(rng() % 8);  // few directions, many candidates
  };
  for (int i = 0; i < P; ++i) minutia(&t.probe[static_cast<std::size_t>(kProbeBase + 4 * i)]);
  for (int j = 0; j < G; ++j) minutia(&t.gallery[static_cast<std::size_t>(kGalleryBase + 4 * j)]);
  // Values run up to 5 at most, so multiplying by 0x81 leaves bits 5 and 6 clear (3 becomes 0x83).
  // Adding 0x60 therefore sets just those two bits without a carry, and bytes from the same value
  // still agree under the mask.
  const int values = 2 + static_cast<int>(rng() % 5), differing = 1 + static_cast<int>(rng() % 3);
  for (int k = 0; k < 8 * P; ++k)
    t.probe[static_cast<std::size_t>(kProbeBase + 4 * P + padP + k)] = static_cast<unsigned char>(
        (rng() % values) * 0x81 + (static_cast<int>(rng() % 4) < differing ? 0x60 : 0));  // bits 5, 6
  for (int k = 0; k < 8 * G; ++k)
    t.gallery[static_cast<std::size_t>(kGalleryBase + 4 * G + padG + k)] =
        static_cast<unsigned char>((rng() % values) * 0x81);
  DenseIndexTables(t.probe.data(), P, 1 + static_cast<int>(rng() % 12), rng);
  // Written after the counts and padding sizes, so refOffset must keep these three bytes clear of
  // bytes 2, 3 and 15. The gallery bytes lie 0 to 7 above the probe's, modulo 256.
  for (int b = refOffset; b < refOffset + 3; ++b) {
    t.probe[static_cast<std::size_t>(b)] = static_cast<unsigned char>(rng());
    t.gallery[static_cast<std::size_t>(b)] =
        static_cast<unsigned char>(t.probe[static_cast<std::size_t>(b)] + rng() % 8);
  }
  return t;
}

}  // namespace rotfix
