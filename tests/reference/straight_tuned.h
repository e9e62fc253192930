// A plain reading of the straight matchers (flavors 0, 1, 6 and 8) written
// with ordinary care for loops and memory: the rule as it reads, scalar, with
// no vector code and no lookup tables, but without the step-by-step
// readings' extra work (the probe minutiae decoded once per call instead of
// for every pair, the candidates scanned in place instead of listed first,
// the neighbour blocks compared in one byte loop). It is the second yardstick
// of the straight flavors' speed (bench_match_real reports the library
// against it beside the step-by-step form of fixed.h), and is tested score
// for score equal to the library (tests/match/straight_tuned_test.cpp).
#ifndef R7Q_TESTS_REFERENCE_STRAIGHT_TUNED_H
#define R7Q_TESTS_REFERENCE_STRAIGHT_TUNED_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "reference/fixed.h"

namespace r7qref {

// MatchStraight (mmx false) or MatchStraightMMX (mmx true) of a probe sample
// against a gallery, as fixed.h's Straight at stride 1 with the core
// positions as reference.
inline int StraightTuned(const unsigned char* probe, const unsigned char* gallery, bool twoPass, short cap,
                         bool mmx) {
  const int P = U16(probe + 2);
  if (P < 2) return 0;
  int G = gallery[2];
  if (cap < G) G = cap;
  if (G < 2) return 0;
  const int offX = X10(gallery + 9) - X10(probe + 9) + 84;
  const int offY = Y10(gallery + 9) - Y10(probe + 9) + 84;
  const unsigned char* const pm = probe + 1456;
  const unsigned char* const pn = pm + 4 * P + probe[15];
  const unsigned char* const gm = gallery + 16;
  const unsigned char* const gn = gm + 4 * U16(gallery + 2) + gallery[15];
  // The probe positions with the reference offsets added, decoded once.
  static thread_local int px[65536], py[65536];
  for (int i = 0; i < P; ++i) {
    px[i] = X10(pm + 4 * i) + offX;
    py[i] = Y10(pm + 4 * i) + offY;
  }
  Grid grid;
  for (int t = twoPass ? 1 : 0;; t = 0) {
    grid.clear();
    int best = 0, E = 0, S = 0;
    for (int j = 0; j < G; ++j) {
      const unsigned char* const g = gm + 4 * j;
      const int a = g[3] & 0x7F;
      const int first = U16(probe + 16 + 2 * a);
      if (first >= P) continue;  // 0xFFFF, or no minutia: no candidate
      const int last = U16(probe + 376 + 2 * a);
      const int gx = X10(g), gy = Y10(g);
      const unsigned char* const gb = gn + 8 * j;
      // From first to last, wrapping, and never more than P candidates.
      int i = first;
      std::uint64_t gword;
      std::memcpy(&gword, gb, 8);
      for (int k = 0; k < P; ++k) {
        // The two blocks as one XOR of 8 bytes, counted byte by byte.
        std::uint64_t x;
        std::memcpy(&x, pn + 8 * i, 8);
        x ^= gword;
        int n = 0, e = 0;
        for (int b = 0; b < 8; ++b) {
          const unsigned byte = static_cast<unsigned>(x >> (8 * b)) & 0xFF;
          n += (byte & 0x9F) == 0;
          e += byte == 0;
        }
        const int dx = px[i] - gx, dy = py[i] - gy;
        if (n > t && dx >= 0 && dx <= 162 && dy >= 0 && dy <= 162) {
          const int w = mmx ? ((n + 3 * e + 1) * n) / 4 : ((n + 2 * e) * n) / 4;
          const int cell = (dy >> 2) * 41 + (dx >> 2);
          grid.c[cell] = static_cast<std::uint16_t>(grid.c[cell] + w);
          if (grid.c[cell] > grid.c[best]) best = cell;
          ++E;
          if (w > 3) {
            ++S;
            break;
          }
        }
        if (i == last) break;
        if (++i == P) i = 0;
      }
    }
    const Peak pk = PeakOf(grid, best);
    const int raw = (4 * pk.C + 2 * pk.N + pk.M1 + pk.M2) * 128;
    const long long D = static_cast<long long>(P) * G - E;
    const int score = D <= 0 ? 0 : static_cast<int>(raw / std::sqrt(static_cast<double>(D)) + 8 * S);
    if (t == 1 && score > 300) continue;
    return score;
  }
}

// The dispatcher's result for the straight flavors 0, 1, 6 and 8 (0 for any
// other flavor).
inline float StraightFlavorTuned(int flavor, const unsigned char* probe, const unsigned char* gallery, short cap) {
  switch (flavor) {
    case 0:
      return static_cast<float>(StraightTuned(probe, gallery, true, cap, false));
    case 1:
      return static_cast<float>(StraightTuned(probe, gallery, true, cap, true));
    case 6:
    case 8: {
      const unsigned char* const sample = Select11(probe, gallery);
      if (!Fits(sample, StrideOf(probe))) return 0.0f;
      return static_cast<float>(StraightTuned(sample, gallery, flavor == 6, cap, true));
    }
  }
  return 0.0f;
}

}  // namespace r7qref

#endif
