/*
 * Matches a probe to a gallery template by the byte distance between their neighbour entries.
 * Pairs listed by the probe's angle index vote into an offset grid with the amount by which their
 * distance stays below a limit. Ten times the peak, divided by the smaller count, is the score.
 * The matcher compares the bytes as stored, so interleaving has to be done beforehand.
 */
#include "reference/interleaved.h"

#include <cstdlib>
#include <vector>

namespace r7qref {
namespace {

int U16(const unsigned char* p) { return p[0] | (p[1] << 8); }
int X(const unsigned char* m) { return 4 * m[0] + ((m[2] >> 2) & 3); }
int Y(const unsigned char* m) { return 4 * m[1] + (m[2] >> 6); }

}  // namespace

unsigned char ReferencePermute(unsigned char x) {
  static const int src[8] = {5, 0, 6, 3, 4, 1, 2, 7};
  int out = 0;
  for (int k = 0; k < 8; ++k) out |= ((x >> src[k]) & 1) << k;
  return static_cast<unsigned char>(out);
}

unsigned char ReferenceInterleaveByte(unsigned char x) { return (x & 0x80) ? 0x80 : ReferencePermute(x); }

// 0x80 marks an empty position. Two filled bytes add their absolute difference; otherwise the cost
// is 255 minus the table value for that position.
int ReferenceInterleavedDistance(const unsigned char* a, const unsigned char* b,
                                 const unsigned char* oneEmpty, const unsigned char* bothEmpty) {
  int sum = 0;
  for (int k = 0; k < 8; ++k) {
    const bool ea = a[k] == 0x80, eb = b[k] == 0x80;
    if (!ea && !eb) {
      sum += std::abs(a[k] - b[k]);
    } else if (ea && eb) {
      sum += 0xFF - bothEmpty[k];
    } else {
      sum += 0xFF - oneEmpty[k];
    }
  }
  return sum;
}

int ReferenceInterleavedMatcher(const unsigned char* probe, const unsigned char* gallery, int b,
                                const unsigned char* oneEmpty, const unsigned char* bothEmpty) {
  const int nP = U16(probe + 2);
  if (nP < 2) return 0;
  int nG = U16(gallery + 2) & 0xFF;
  if (b < nG) nG = b;
  if (nG < 2) return 0;
  const unsigned char* pm = probe + 1456;
  const unsigned char* pn = pm + 4 * nP + probe[15];
  const unsigned char* gm = gallery + 16;
  // The offset uses the full stored count, since nG may have been reduced by its low byte or by b.
  const unsigned char* gn = gm + 4 * U16(gallery + 2) + gallery[15];
  const int ox = X(gallery + 9) - X(probe + 9) + 84;
  const int oy = Y(gallery + 9) - Y(probe + 9) + 84;
  int tau = 300;
  std::vector<unsigned short> grid(41 * 41);
  int best;
  for (;;) {
    for (auto& c : grid) c = 0;
    best = 0;
    for (int j = 0; j < nG; ++j) {
      const int g = gm[4 * j + 3] & 127;
      const int first = U16(probe + 16 + 2 * g);
      if (first == 0xFFFF) continue;
      const int last = U16(probe + 376 + 2 * g);
      // The scan ends at last, wrapping past nP - 1, so last must be below nP.
      for (int i = first;; i = (i + 1) % nP) {
        const int d = ReferenceInterleavedDistance(gn + 8 * j, pn + 8 * i, oneEmpty, bothEmpty);
        bool endScan = false;
        if (d < tau) {
          const int v = tau - d;
          const int tx = X(pm + 4 * i) - X(gm + 4 * j) + ox;
          const int ty = Y(pm + 4 * i) - Y(gm + 4 * j) + oy;
          if (tx >= 0 && tx <= 162 && ty >= 0 && ty <= 162) {
            const int cell = (ty / 4) * 41 + tx / 4;
            grid[cell] = static_cast<unsigned short>((grid[cell] + v) % 65536);
            if (grid[cell] > grid[best]) best = cell;
            // A close pair ends the scan, with a distance below 150 in the first pass and below
            // 200 in the second. A pair outside the grid does not.
            endScan = (tau == 300 && v > 150) || (tau == 600 && v > 400);
          }
        }
        if (endScan || i == last) break;
      }
    }
    // A peak above 1000 repeats the vote from an empty grid with the wider limit; the first pass's
    // result is dropped.
    if (tau == 300 && grid[best] > 1000) {
      tau = 600;
      continue;
    }
    break;
  }
  const int m = nP < nG ? nP : nG;
  return grid[best] * 10 / m;
}

}  // namespace r7qref
