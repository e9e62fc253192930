/*
 * Scores how well two minutia sets fit after a rotation and a shift. Pairs of similar angle are
 * ranked by neighbour agreement and the twenty best become seeds. Each seed fixes a rotation and a
 * shift, under which pairs close in place and angle are collected, sorted and matched one to one.
 * The best total over the seeds, scaled by the set sizes, is the result.
 */
#include "reference/hybrid.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace r7qref {
namespace {

struct Entry {
  int probe;
  int gallery;
  int score;
};

int X(const unsigned char* m) { return 4 * m[0] + ((m[2] >> 2) & 3); }
int Y(const unsigned char* m) { return 4 * m[1] + (m[2] >> 6); }
int Angle(const unsigned char* m) { return m[3] & 127; }
int Mod(int v, int n) { return ((v % n) + n) % n; }

// Fixed point with 16 fraction bits, truncated toward zero; the pass shifts the products right by
// 16 to get whole units back.
int Cos(int d) { return static_cast<int>(std::cos(Mod(d, 360) * 3.14159265358979323846 / 180.0) * 65536.0); }
int Sin(int d) { return static_cast<int>(std::sin(Mod(d, 360) * 3.14159265358979323846 / 180.0) * 65536.0); }

// The minimum cannot raise the count above c, and maxCount wins over both: c = 12, divisor 4,
// minimum 5 gives 5, while c = 3 gives 3.
int Count(int c, int divisor, int minCount, int maxCount) {
  int n = c / divisor;
  if (n < minCount) n = c < minCount ? c : minCount;
  return n < maxCount ? n : maxCount;
}

}  // namespace

// Two full matches and one match under the mask give (3 + 3 + 1) * 3 = 21; eight full matches give
// the maximum, 192.
int ReferenceHybridNbrScore(const unsigned char* a, const unsigned char* b) {
  int weights = 0, agreeing = 0;
  for (int k = 0; k < 8; ++k) {
    const int d = a[k] ^ b[k];
    if ((d & 0x9F) != 0) continue;
    ++agreeing;
    weights += d == 0 ? 3 : 1;
  }
  return weights * agreeing;
}

int ReferenceHybridPass(const unsigned char* pm, const unsigned char* pn, int cP, const unsigned char* gm,
                        const unsigned char* gn, int cG, int toleranceDegrees, int divisor, int minCount,
                        int maxCount) {
  // Degrees become angle codes, 80 to the turn, rounded: 30 degrees gives 7.
  const int T = (toleranceDegrees * 80 + 180) / 360;
  const int nP = Count(cP, divisor, minCount, maxCount);
  const int nG = Count(cG, divisor, minCount, maxCount);
  if (nP < 5 || nG < 5) return 0;

  int seedScore[20] = {}, seedP[20] = {}, seedG[20] = {};
  for (int j = 0; j < nG; ++j) {
    for (int i = 0; i < nP; ++i) {
      int delta = Angle(pm + 4 * i) - Angle(gm + 4 * j);
      if (delta > 40) delta -= 80;
      if (delta < -39) delta += 80;
      if (std::abs(delta) > T) continue;
      const int s = ReferenceHybridNbrScore(pn + 8 * i, gn + 8 * j);
      // The list is sorted downward and starts at zero, so a pair scoring 0 never enters. A new
      // pair goes behind equal scores, which keeps the earlier one ahead.
      if (!(s > seedScore[19])) continue;
      int last = -1;  // last entry whose score is >= s
      for (int e = 0; e < 20; ++e) {
        if (seedScore[e] >= s) last = e;
      }
      for (int e = 19; e > last + 1; --e) {
        seedScore[e] = seedScore[e - 1];
        seedP[e] = seedP[e - 1];
        seedG[e] = seedG[e - 1];
      }
      seedScore[last + 1] = s;
      seedP[last + 1] = i;
      seedG[last + 1] = j;
    }
  }

  // Room for 256 by 256 pairs. maxCount must not exceed 256, which is also the size of the used
  // flags below.
  std::vector<Entry> table(65536);
  int best = 0;
  for (int e = 0; e < 20; ++e) {
    if (seedScore[e] <= 0) continue;
    const int p = seedP[e], g = seedG[e];
    const int r = Mod(Angle(pm + 4 * p) - Angle(gm + 4 * g), 80);
    const int phi = (r * 360 + 40) / 80;
    const int c = Cos(phi), s = Sin(phi);
    for (Entry& t : table) t = Entry{0, 0, 0};
    int m = 0;
    for (int j = 0; j < nG; ++j) {
      const int dx = X(gm + 4 * j) - X(gm + 4 * g);
      const int dy = Y(gm + 4 * j) - Y(gm + 4 * g);
      // The gallery minutia is turned about the seed's gallery point and placed at its probe
      // point.
      const int tx = X(pm + 4 * p) + ((dx * c - dy * s) >> 16);
      const int ty = Y(pm + 4 * p) + ((dx * s + dy * c) >> 16);
      for (int i = 0; i < nP; ++i) {
        const int ex = X(pm + 4 * i) - tx, ey = Y(pm + 4 * i) - ty;
        if (ex * ex + ey * ey > 400) continue;
        const int a = Mod(Angle(pm + 4 * i) - r, 80);
        int ad = std::abs(Angle(gm + 4 * j) - a);
        if (std::abs(80 - ad) < ad) ad = std::abs(80 - ad);
        if (ad > 4) continue;
        table[m++] = Entry{i, j, ReferenceHybridNbrScore(pn + 8 * i, gn + 8 * j)};
      }
    }
    // Exchanges can reorder equal scores, and the greedy scan depends on that order, so another
    // sort could change the total.
    for (int k = 0; k + 1 < m; ++k) {
      int at = k;
      for (int t = k; t < m; ++t) {
        if (table[t].score > table[at].score) at = t;
      }
      const Entry tmp = table[k];
      table[k] = table[at];
      table[at] = tmp;
    }
    bool usedP[256] = {}, usedG[256] = {};
    int total = 0;
    for (int k = 0; k < m; ++k) {
      if (usedP[table[k].probe] || usedG[table[k].gallery]) continue;
      total += table[k].score;
      usedP[table[k].probe] = usedG[table[k].gallery] = true;
    }
    if (total > best) best = total;
  }
  // Counts below 7 are raised to 7, which keeps very small sets from scoring too high and q at 7
  // or more.
  const int a = nP > 7 ? nP : 7, b = nG > 7 ? nG : 7;
  const int q = static_cast<int>(std::sqrt(static_cast<float>(a * b)));
  return best * 1000 / q;
}

}  // namespace r7qref
