// Plain forms of the fixed-rotation matchers, written step by step with byte
// loops, full grid clears and no shortcuts. The library's fast forms must give
// the same numbers; the tests and the benchmark compare the two. The same
// safe readings apply: a scan stops after P candidates, index entries at or
// beyond P name no candidate, angles are 7 bits, a multi-sample probe's
// samples must fit their slot.
#ifndef R7Q_TESTS_REFERENCE_FIXED_H
#define R7Q_TESTS_REFERENCE_FIXED_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace r7qref {

// n counts byte positions equal under the mask, e those equal in full. A full match also passes
// the mask, so e <= n <= 8.
struct Agreement {
  int n, e;
};

inline Agreement Compare(const unsigned char* a, const unsigned char* b, unsigned char mask) {
  Agreement r{0, 0};
  for (int k = 0; k < 8; ++k) {
    const unsigned char x = a[k] ^ b[k];
    if ((x & mask) == 0) ++r.n;
    if (x == 0) ++r.e;
  }
  return r;
}

inline int U16(const unsigned char* p) { return p[0] | (p[1] << 8); }
// Coordinates have 10 bits: eight from their own byte, the low two from the shared byte p[2], bits
// 2-3 for x and bits 6-7 for y. The bytes 10, 20, 0x48 give x = 42 and y = 81.
inline int X10(const unsigned char* p) { return 4 * p[0] + ((p[2] >> 2) & 3); }
inline int Y10(const unsigned char* p) { return 4 * p[1] + (p[2] >> 6); }

// A view over template bytes that it does not own or check. The 4-byte records start at 1456 in a
// probe and at 16 in a gallery template; the 8-byte neighbour entries come p[15] bytes after the
// last record.
struct Sample {
  const unsigned char* p;
  bool probe;
  int count() const { return U16(p + 2); }
  const unsigned char* mnt(int i) const { return p + (probe ? 1456 : 16) + 4 * i; }
  const unsigned char* nbr(int i) const { return p + (probe ? 1456 : 16) + 4 * count() + p[15] + 8 * i; }
  int x(int i) const { return X10(mnt(i)); }
  int y(int i) const { return Y10(mnt(i)); }
  int angle(int i) const { return mnt(i)[3] & 0x7F; }
  int entry(int table, int g) const { return U16(p + table + 2 * g); }
};

// Candidate indices of direction a, in scan order; returns their number.
inline int Candidates(const Sample& s, int tFirst, int tLast, int a, int P, int* out) {
  const int first = s.entry(tFirst, a);
  if (first == 0xFFFF || first >= P) return 0;
  const int last = s.entry(tLast, a);
  int k = 0;
  // The range is circular: P = 10, first = 8, last = 1 gives 8, 9, 0, 1. A last of P or more is
  // never met, so all P candidates are listed once; out needs room for P entries.
  int i = first;
  while (k < P) {
    out[k++] = i;
    if (i == last) break;
    i = i + 1;
    if (i == P) i = 0;
  }
  return k;
}

// Each cell covers 4 by 4 units, so offsets 0 to 162 fall in 0 to 40. Cells are stored row by row
// and wrap at 65536.
struct Grid {
  std::uint16_t c[41 * 41];
  void clear() { std::memset(c, 0, sizeof c); }
};

struct Peak {
  int C, N, M1, M2;
};

inline Peak PeakOf(const Grid& g, int best) {
  const int row = best / 41, col = best % 41;
  Peak p{g.c[best], 0, 0, 0};
  for (int r = row - 1; r <= row + 1; ++r)
    for (int c = col - 1; c <= col + 1; ++c) {
      if (r < 0 || r > 40 || c < 0 || c > 40) continue;
      if (r == row && c == col) continue;
      const int v = g.c[r * 41 + c];
      p.N += v;
      // The old maximum moves down to M2, and an equal value also reaches M2: neighbours 5, 7, 7
      // leave both at 7.
      if (v > p.M1) {
        p.M2 = p.M1;
        p.M1 = v;
      } else if (v > p.M2) {
        p.M2 = v;
      }
    }
  return p;
}

// Just the low count byte is read, so a stored count of 300 gives 44. A cap below 2, negative ones
// included, makes the callers return 0.
inline int GalleryLowCount(const unsigned char* g, short cap) {
  int G = g[2];
  if (cap < G) G = cap;
  return G;
}

// Each minutia takes 12 bytes, 4 for its record and 8 for its neighbours. The constant 122 * 12 =
// 1464 is 8 more than the 1456 bytes before the records.
inline int StrideOf(const unsigned char* probe) { return probe[15] + (U16(probe + 2) + 122) * 12; }
// The slot size Z comes from the first sample, so a later sample with more minutiae could run into
// the next slot.
inline bool Fits(const unsigned char* sample, int Z) {
  return sample[15] + (U16(sample + 2) + 122) * 12 <= Z;
}

// Straight matcher, both weights; imageRef and stride give the strided
// screening form.
inline int Straight(const unsigned char* probe, const unsigned char* gallery, bool twoPass, short cap,
                    bool mmx, bool imageRef = false, int stride = 1) {
  const Sample ps{probe, true}, gs{gallery, false};
  const int P = ps.count();
  if (P < 2) return 0;
  const int G = GalleryLowCount(gallery, cap);
  if (G < 2) return 0;
  const int ro = imageRef ? 6 : 9;
  // A pair displaced exactly like the two reference points lands at 84, so the grid takes
  // deviations from -84 to +78.
  const int offX = X10(gallery + ro) - X10(probe + ro) + 84;
  const int offY = Y10(gallery + ro) - Y10(probe + ro) + 84;
  // With t = 1 a pair needs two agreeing neighbours. A score above 300 leads to a second pass with
  // t = 0, where one is enough, and that score is returned even if it is lower.
  int t = twoPass ? 1 : 0;
  static thread_local int cand[65536];
  Grid grid;
  int score = 0;
  for (;;) {
    grid.clear();
    int best = 0, E = 0, S = 0;
    for (int j = 0; j < G; j += stride) {
      const int k = Candidates(ps, 16, 376, gs.angle(j), P, cand);
      for (int c = 0; c < k; ++c) {
        const int i = cand[c];
        const Agreement ag = Compare(ps.nbr(i), gs.nbr(j), 0x9F);
        if (ag.n <= t) continue;
        const int dx = ps.x(i) - gs.x(j) + offX, dy = ps.y(i) - gs.y(j) + offY;
        // This test must precede the division: -3 / 4 is 0, which would put an outside pair in the
        // first row or column.
        if (dx < 0 || dx > 162 || dy < 0 || dy > 162) continue;
        const int w = mmx ? ((ag.n + 3 * ag.e + 1) * ag.n) / 4 : ((ag.n + 2 * ag.e) * ag.n) / 4;
        const int cell = (dy / 4) * 41 + dx / 4;
        grid.c[cell] = static_cast<std::uint16_t>(grid.c[cell] + w);
        if (grid.c[cell] > grid.c[best]) best = cell;
        bool strong = false;
        if (w > 3) {
          ++S;
          strong = true;
        }
        ++E;
        // The strong pair has voted by now; ending the scan here makes the score depend on the
        // candidates' order.
        if (strong) break;
      }
    }
    const Peak pk = PeakOf(grid, best);
    const int raw = (4 * pk.C + 2 * pk.N + pk.M1 + pk.M2) * 128;
    // D is the number of pairs without a vote, and 0 would mean a division by zero. With P = G =
    // 10, E = 20, S = 5 and a peak of C = 12, N = 8, M1 = 5, M2 = 3, raw is 9216, D is 80 and the
    // score 1070.
    const int D = P * G - E;
    score = D == 0 ? 0 : static_cast<int>(raw / std::sqrt(static_cast<double>(D)) + 8 * S);
    if (twoPass && t == 1 && score > 300) {
      t = 0;
      continue;
    }
    return score;
  }
}

// Approximate direction in degrees, by integer division instead of trigonometry: (0, 10) gives 90,
// (-10, 10) gives 135, (10, -10) gives -45. The early return for y = 0 also keeps the divisor
// above zero.
inline int Direction(int x, int y) {
  if (y == 0) return 0;
  const int t = (std::abs(x) - std::abs(y)) * 45 / (std::abs(x) + std::abs(y));
  const int d = x >= 0 ? 45 - t : t + 135;
  return y < 0 ? -d : d;
}

// Each probe minutia keeps its best gallery mate while the grid finds the common offset. Mates
// within two cells of the peak are then taken in pairs, and pairs of similar length vote for a
// rotation bin, so the score also rewards agreement in shape.
inline int PlusPairs(const unsigned char* probe, const unsigned char* gallery, short cap) {
  const Sample ps{probe, true}, gs{gallery, false};
  const int P = ps.count();
  if (P < 2) return 0;
  const int G = GalleryLowCount(gallery, cap);
  if (G < 2) return 0;
  const int offX = X10(gallery + 9) - X10(probe + 9) + 84;
  const int offY = Y10(gallery + 9) - Y10(probe + 9) + 84;
  static thread_local int bw[2550], bg[2550], bx[2550], by[2550], cand[65536];
  static thread_local int Lw[2550], Lp[2550], Lg[2550];
  // The arrays are static and still hold the previous call's mates. A weight of 0 marks a minutia
  // without a mate, since an accepted pair weighs at least 1.
  for (int i = 0; i < 2550; ++i) bw[i] = bg[i] = bx[i] = by[i] = 0;
  Grid grid;
  grid.clear();
  int best = 0, E = 0, S = 0;
  for (int j = 0; j < G; ++j) {
    const int k = Candidates(ps, 16, 376, gs.angle(j), P, cand);
    for (int c = 0; c < k; ++c) {
      const int i = cand[c];
      const Agreement ag = Compare(ps.nbr(i), gs.nbr(j), 0x9F);
      if (ag.n < 2) continue;
      const int dx = ps.x(i) - gs.x(j) + offX, dy = ps.y(i) - gs.y(j) + offY;
      if (dx < 0 || dx > 162 || dy < 0 || dy > 162) continue;
      const int w = ((ag.n + 3 * ag.e + 1) * ag.n) / 4;
      // Equal weights keep the earlier gallery minutia. Two probe minutiae may share one mate; the
      // zero-length test on LG drops such pairs later.
      if (i < 2550 && w > bw[i]) {
        bw[i] = w;
        bg[i] = j;
        bx[i] = dx / 4;
        by[i] = dy / 4;
      }
      const int cell = (dy / 4) * 41 + dx / 4;
      grid.c[cell] = static_cast<std::uint16_t>(grid.c[cell] + w);
      if (grid.c[cell] > grid.c[best]) best = cell;
      ++E;
      if (w > 3) {
        ++S;
        break;
      }
    }
  }
  const int row0 = best / 41, col0 = best % 41;
  int k = 0;
  for (int i = 0; i < P && i < 2550; ++i)
    if (bw[i] != 0 && std::abs(bx[i] - col0) <= 2 && std::abs(by[i] - row0) <= 2) {
      Lw[k] = bw[i];
      Lp[k] = i;
      Lg[k] = bg[i];
      ++k;
    }
  std::int64_t T[40] = {};  // reduced to 32 bits when read
  int K[40] = {};
  for (int a = 0; a < k; ++a)
    for (int b = a + 1; b < k; ++b) {
      const int vx = ps.x(Lp[a]) - ps.x(Lp[b]), vy = ps.y(Lp[a]) - ps.y(Lp[b]);
      const int LP = std::abs(vx) + std::abs(vy);
      if (LP == 0) continue;
      const int ux = gs.x(Lg[a]) - gs.x(Lg[b]), uy = gs.y(Lg[a]) - gs.y(Lg[b]);
      const int LG = std::abs(ux) + std::abs(uy);
      if (LG == 0) continue;
      const int diff = std::abs(LP - LG);
      // Lengths may differ by 5, or by a thirtieth of their sum if that is more: 110 and 117 pass
      // (210 <= 227), 100 and 107 do not (210 > 207).
      if (diff > 5 && 30 * diff > LP + LG) continue;
      int d = Direction(vx, vy) - Direction(ux, uy);
      if (d > 180) d -= 360;
      if (d < -180) d += 360;
      // Division truncates toward zero, so bin 0 spans -8 to 8 degrees and the others 9 degrees or
      // less. 180 joins -180 in bin -20, which keeps the index within 0 to 39.
      int bin = d / 9;
      if (bin == 20) bin = -20;
      T[bin + 20] += (Lw[a] + Lw[b]) * (Lw[a] + Lw[b]) + (15 - diff) * (15 - diff) + 324;
      K[bin + 20] += 1;
    }
  const int m = P < G ? P : G;
  std::int32_t Tmax = -1;
  int Kmax = K[0];
  for (int b = 0; b < 40; ++b) {
    // The sum is compared as a signed 32-bit value, so a wrapped bin can be negative and lose.
    // Equal bins keep the lowest index.
    const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(T[b]));
    if (v > Tmax) {
      Tmax = v;
      Kmax = K[b];
    }
  }
  const std::int32_t pairTerm =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(Tmax) * 4u) / m + 2 * Kmax;
  const Peak pk = PeakOf(grid, best);
  const int gridTerm = (128 * (pk.M1 + 2 * pk.N + 2 * pk.C)) / m;
  const std::int64_t score = 3LL * (gridTerm + pairTerm + 4LL * E + 8LL * S);
  const std::int32_t s32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(score));
  return s32 < 0 ? 0 : s32;
}

// Sample of an 11-sample probe for a 40-step k (0..39).
inline int SampleForStep(int k) {
  // Steps 35 to 39 stand for -5 to -1 and use samples 6 to 10. Steps beyond either end take the
  // nearest end sample: 6 to 20 use 5, 21 to 34 use 6.
  if (k >= 35) return k - 29;
  if (k >= 21) return 6;
  if (k >= 6) return 5;
  return k;
}

inline int StepFromOffsets(const unsigned char* probe, const unsigned char* gallery) {
  const int D = 2 * (static_cast<signed char>(probe[5]) - static_cast<signed char>(gallery[5]));
  double x = D / 9.0;
  x = D > 0 ? x - 0.5 : x + 0.5;
  int k = static_cast<int>(x);
  // Small negative steps wrap to the top of the circle: -3 becomes 37, which SampleForStep maps to
  // sample 8.
  if (k < -5) k = -5;
  if (k > 39) k = 39;
  if (k < 0) k += 40;
  return k;
}

inline const unsigned char* Select11(const unsigned char* probe, const unsigned char* gallery) {
  return probe + SampleForStep(StepFromOffsets(probe, gallery)) * StrideOf(probe);
}

// A cheap screening with every second gallery minutia picks one of seven samples, and the pair
// matcher scores that one in full. Ties keep the lower sample. Sample 0 defines Z and so fits its
// slot, which leaves at least one to choose.
inline float Match7(const unsigned char* probe, const unsigned char* gallery, short cap) {
  const int Z = StrideOf(probe);
  double best = -1.0;
  int chosen = 0;
  for (int s = 0; s < 7; ++s) {
    if (!Fits(probe + s * Z, Z)) continue;
    const double v = Straight(probe + s * Z, gallery, true, cap, true, true, 2);
    if (v > best) {
      best = v;
      chosen = s;
    }
  }
  return static_cast<float>(PlusPairs(probe + chosen * Z, gallery, cap));
}

inline int FullCount(const unsigned char* g, short cap) {
  int G = U16(g + 2);
  if (cap < G) G = cap;
  return G;
}

// Estimates the rotation by voting angle differences into 40 bins of two angle codes each, 80
// codes to the turn. It ignores positions, so it needs no grid and works on the first sample
// alone.
inline float Screen(const unsigned char* probe, const unsigned char* gallery, int* binOut, short cap) {
  *binOut = 0;
  const Sample ps{probe, true}, gs{gallery, false};
  const int P = ps.count();
  if (P < 2) return 0;
  const int G = FullCount(gallery, cap);
  if (G < 2) return 0;
  int bins[40] = {};
  int strongCount = 0, strongSum = 0;
  // About 15 gallery minutiae are visited: G = 40 gives step 3 and 14 visits. Small counts round
  // to 0, which would never advance the loop.
  int step = static_cast<int>(G / 15.0 + 0.5);
  if (step < 1) step = 1;
  static thread_local int cand[65536];
  for (int j = 0; j < G; j += step) {
    const int a = gs.angle(j);
    const int k = Candidates(ps, 736, 1096, a, P, cand);
    for (int c = 0; c < k; ++c) {
      const int i = cand[c];
      const Agreement ag = Compare(ps.nbr(i), gs.nbr(j), 0xF8);
      if (ag.n < 4) continue;
      const int w = ((ag.n + 1 + 3 * ag.e) * (ag.n + 1)) / 4 + 1;
      // Seven-bit angles reach 127, so the difference may leave the circle; the final modulo
      // brings it to 0..79. For a = 5 and a probe angle of 70, -65 becomes 15, bin 7.
      int da = a - ps.angle(i);
      if (da < 0) da += 80;
      if (da > 80) da -= 80;
      da = ((da % 80) + 80) % 80;
      bins[da / 2] += w;
      if (w > 5) {
        ++strongCount;
        strongSum += w;
      }
      // Four masked agreements with no full match weigh 7 and let the scan go on; anything better
      // weighs at least 10 and ends it.
      if (w > 7) break;
    }
  }
  const int order[40] = {0,  39, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                         19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38};
  // Starting at 1 leaves chosen at -1 when there are no votes, and the bin is then 0. Ties go to
  // the bin earlier in the order.
  int best = 1, chosen = -1;
  for (int b : order) {
    const int v = bins[(b + 39) % 40] + 2 * bins[b] + bins[(b + 1) % 40];
    if (v > best) {
      best = v;
      chosen = b;
    }
  }
  *binOut = chosen < 0 ? 0 : chosen;
  return static_cast<float>((100.0 * best + 350.0 * strongCount + 200.0 * strongSum) /
                            std::sqrt(static_cast<double>(P) * G / step));
}

inline float XMMX(const unsigned char* probe, const unsigned char* gallery, int index, short cap) {
  if (index < 0) index = 0;
  if (index > 10) index = 10;
  const int Z = StrideOf(probe);
  const unsigned char* sp = probe + index * Z;
  if (!Fits(sp, Z)) return 0;
  const Sample ps{sp, true}, gs{gallery, false};
  const int P = ps.count();
  if (P < 2) return 0;
  const int G = FullCount(gallery, cap);
  if (G < 2) return 0;
  const int offX = X10(gallery + 9) - X10(sp + 9) + 84;
  const int offY = Y10(gallery + 9) - Y10(sp + 9) + 84;
  Grid grid;
  grid.clear();
  // bestValue keeps the highest value reached, so a cell that wraps later does not lower the bar.
  int best = 0, bestValue = 0, S = 0;
  static thread_local int cand[65536];
  for (int j = 0; j < G; ++j) {
    const int k = Candidates(ps, 16, 376, gs.angle(j), P, cand);
    for (int c = 0; c < k; ++c) {
      const int i = cand[c];
      const Agreement ag = Compare(ps.nbr(i), gs.nbr(j), 0xF8);
      if (ag.n < 2) continue;
      const int dx = ps.x(i) - gs.x(j) + offX, dy = ps.y(i) - gs.y(j) + offY;
      if (dx < 0 || dx > 162 || dy < 0 || dy > 162) continue;
      const int w = ((ag.n + 1 + 3 * ag.e) * (ag.n + 1)) / 4 + 1;
      const int cell = (dy / 4) * 41 + dx / 4;
      grid.c[cell] = static_cast<std::uint16_t>(grid.c[cell] + w);
      if (grid.c[cell] > bestValue) {
        bestValue = grid.c[cell];
        best = cell;
      }
      if (w > 7) {
        ++S;
        break;
      }
    }
  }
  const Peak pk = PeakOf(grid, best);
  const double s = ((3 * pk.M1 + 4 * pk.C + pk.M2 + 2.5 * pk.N) * 60 + 150 * S) / std::sqrt(double(G) * P);
  return s < 0 ? 0.0f : static_cast<float>(s);
}

inline float Match11(const unsigned char* probe, const unsigned char* gallery, short cap, bool byRotOffset) {
  int k;
  if (byRotOffset) {
    k = StepFromOffsets(probe, gallery);
  } else {
    int bin = 0;
    const float s = Screen(probe, gallery, &bin, cap);
    // Below 600 the estimated bin is not used and the unrotated sample is matched.
    k = s >= 600 ? bin : 0;
  }
  return XMMX(probe, gallery, SampleForStep(k), cap);
}

// The dispatcher's result for the fixed-rotation flavors.
inline float MatchFlavor(int flavor, const unsigned char* probe, const unsigned char* gallery, short cap,
                         bool byRotOffset = false) {
  const int Z = StrideOf(probe);
  switch (flavor) {
    case 0:
      return static_cast<float>(Straight(probe, gallery, true, cap, false));
    case 1:
      return static_cast<float>(Straight(probe, gallery, true, cap, true));
    case 2:
      return Match7(probe, gallery, cap);
    case 3:
      return Match11(probe, gallery, cap, byRotOffset);
    case 6:
      // The selected sample has to be checked against its slot before its records are read. Cases
      // 6 to 8 take the step from the header bytes whatever byRotOffset says.
      return Fits(Select11(probe, gallery), Z)
                 ? static_cast<float>(Straight(Select11(probe, gallery), gallery, true, cap, true))
                 : 0.0f;
    case 7:
      return Fits(Select11(probe, gallery), Z)
                 ? static_cast<float>(PlusPairs(Select11(probe, gallery), gallery, cap))
                 : 0.0f;
    case 8:
      return Fits(Select11(probe, gallery), Z)
                 ? static_cast<float>(Straight(Select11(probe, gallery), gallery, false, cap, true))
                 : 0.0f;
  }
  return 0.0f;
}

}  // namespace r7qref

// The old names bench/match_real.cpp still uses, until that file moves to
// r7qref.
namespace r7qmatch {
namespace ref = ::r7qref;
}

#endif
