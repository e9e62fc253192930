/*
 * Scores a probe template against a gallery template over a range of rotations, in three variants
 * built on one search. Each matcher reads the headers and hands Search a scoring lambda; for a
 * rotation, that lambda takes one of 40 probe samples, pairs minutiae through a direction index,
 * votes for their displacement in a grid and adds the consistency of the mates around the peak.
 * Search records the rotations in one shared vector, so calls must not overlap and the list must
 * be read before the next search. A matcher that returns early for too few minutiae leaves the
 * previous list in place.
 */
#include "reference/rot.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace r7qref {

namespace {

// Reads the upper ten of the twelve packed bits, a quarter of the packed value: r[0] = 10 with
// r[2] = 0x0C gives 43. Y10 takes its low two bits from the top of r[2].
int X10(const unsigned char* r) { return 4 * r[0] + ((r[2] >> 2) & 3); }
int Y10(const unsigned char* r) { return 4 * r[1] + (r[2] >> 6); }

// Degrees approximated linearly from the shares of |dx| and |dy|, in integers: (10, 10) gives 45
// and (3, 1) gives 45 - 22 = 23. A horizontal vector gives 0 whichever way it points, and that
// early return also keeps L above zero.
int Direction(int dx, int dy) {
  if (dy == 0) return 0;
  int L = std::abs(dx) + std::abs(dy);
  int t = ((std::abs(dx) - std::abs(dy)) * 45) / L;
  int d = dx >= 0 ? 45 - t : 135 + t;
  return dy < 0 ? -d : d;
}

// Compares the segment between two A points with the segment between their mates in B, by
// city-block length and by direction. The pair counter moves only when both agree.
int PairScore(int xA1, int yA1, int xA2, int yA2, int xB1, int yB1, int xB2, int yB2, int v1, int v2,
              int& pairs) {
  int dA = std::abs(xA1 - xA2) + std::abs(yA1 - yA2);
  int dB = std::abs(xB1 - xB2) + std::abs(yB1 - yB2);
  if (dA < 1 || dB < 1) return 0;
  int diff = std::abs(dA - dB);
  // A difference up to 5 passes at any length; a larger one must stay within a thirtieth of the
  // summed lengths. Lengths 200 and 207 pass (210 <= 407), 50 and 57 do not (210 > 107).
  if (diff > 5 && 30 * diff > dA + dB) return 0;
  int delta = Direction(xA1 - xA2, yA1 - yA2) - Direction(xB1 - xB2, yB1 - yB2);
  // Folds the difference to at most 180 degrees, 350 becoming 10. The sign may flip here, which is
  // harmless because only the magnitude is used below.
  if (delta > 180) delta = 360 - delta;
  if (delta < -180) delta += 360;
  if (std::abs(delta) > 12) return 0;
  ++pairs;
  // With diff 2, delta 3 and votes 4 and 5 this is 169 + 225 + 81 = 475.
  return (15 - diff) * (15 - diff) + (18 - std::abs(delta)) * (18 - std::abs(delta)) + (v1 + v2) * (v1 + v2);
}

}  // namespace

// Same rule as PairScore with lengths and votes widened before the arithmetic. Direction still
// receives int differences, so those, and 45 times their size, must fit an int.
long long PairMatchScore(int xA1, int yA1, int xA2, int yA2, int xB1, int yB1, int xB2, int yB2, int vote1,
                         int vote2, int& nPairs) {
  const long long dA =
      std::llabs(static_cast<long long>(xA1) - xA2) + std::llabs(static_cast<long long>(yA1) - yA2);
  const long long dB =
      std::llabs(static_cast<long long>(xB1) - xB2) + std::llabs(static_cast<long long>(yB1) - yB2);
  if (dA < 1 || dB < 1) return 0;
  const long long diff = std::llabs(dA - dB);
  if (diff > 5 && 30 * diff > dA + dB) return 0;
  long long delta = Direction(xA1 - xA2, yA1 - yA2) - Direction(xB1 - xB2, yB1 - yB2);
  if (delta > 180) delta = 360 - delta;
  if (delta < -180) delta += 360;
  if (std::llabs(delta) > 12) return 0;
  ++nPairs;
  const long long votes = static_cast<long long>(vote1) + vote2;
  return (15 - diff) * (15 - diff) + (18 - std::llabs(delta)) * (18 - std::llabs(delta)) + votes * votes;
}

int NeighbourVote(const unsigned char* p, const unsigned char* q) {
  int a = 0, e = 0;
  for (int k = 0; k < 8; ++k) {
    unsigned d = p[k] ^ q[k];
    // The mask ignores bits 5 and 6, so a counts loose agreement and e exact agreement; an exact
    // match counts in both.
    if ((d & 0x9F) == 0) ++a;
    if (d == 0) ++e;
  }
  if (a == 0) return 0;
  // Three loose matches of which one is exact give s = 7 and a vote of (21 >> 2) + 1 = 6. One
  // loose match gives 1, and eight exact ones give the highest vote, 67.
  int s = 1 + a + 3 * e;
  return ((s * a) >> 2) + 1;
}

// Keeps the A minutiae whose best vote fell within two cells of the peak, then scores each
// unordered pair of them with their mates. Swapping the roles of A and B gives the value seen from
// the other side. Both counts must be above zero, since the smaller one divides the sum.
long long MatePairValue(const unsigned char* recA, int nA, const unsigned char* recB, int nB,
                        const std::int16_t* mate, const std::int16_t* vote, const std::int16_t* column,
                        const std::int16_t* row, int pc, int pr, bool wrap32) {
  struct Entry {
    int i, mate, vote;
  };
  std::vector<Entry> list;
  for (int i = 0; i < nA; ++i) {
    if (vote[i] > 0 && std::abs(column[i] - pc) <= 2 && std::abs(row[i] - pr) <= 2)
      list.push_back({i, mate[i], vote[i]});
  }
  long long q = 0;
  std::uint32_t q32 = 0;
  int p = 0;
  for (size_t j = 0; j < list.size(); ++j) {
    for (size_t k = j + 1; k < list.size(); ++k) {
      const unsigned char* a1 = recA + 4 * list[j].i;
      const unsigned char* a2 = recA + 4 * list[k].i;
      const unsigned char* b1 = recB + 4 * list[j].mate;
      const unsigned char* b2 = recB + 4 * list[k].mate;
      int s = PairScore(X10(a1), Y10(a1), X10(a2), Y10(a2), X10(b1), Y10(b1), X10(b2), Y10(b2), list[j].vote,
                        list[k].vote, p);
      q += s;
      q32 += static_cast<std::uint32_t>(s);
    }
  }
  int m = nA < nB ? nA : nB;
  if (wrap32) {
    // The product wraps and is read as signed before the division, so the order matters: a sum of
    // 536870912 becomes -2147483648 here.
    int four = static_cast<int>(4u * q32);
    return static_cast<int>(static_cast<std::uint32_t>(four / m) + 2u * static_cast<std::uint32_t>(p));
  }
  // For example q = 1000, p = 5 and m = 20 give 200 + 10 = 210.
  long long r = 4 * q / m + 2LL * p;
  return r > INT_MAX ? INT_MAX : r;
}

}  // namespace r7qref

namespace r7qref {

namespace {

std::vector<int> g_scored;

long long Sat(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v; }
int U16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// The search: window, coarse pass with step 2 (1 when w = 0), fine pass with
// the step halved; first windows below -40 and unclamped fine bounds wrap by
// steps of 40.
template <class Score, class Best>
int Search(const unsigned char* probe, const unsigned char* gallery, int a, int fineMode, Score score,
           Best best) {
  // Header byte 5 holds a signed angle in units of two degrees, and a rotation step is nine
  // degrees. A difference of 45, or 90 degrees, gives 3620 / 360 = 10 steps.
  int dRot = static_cast<signed char>(probe[5]) - static_cast<signed char>(gallery[5]);
  int r0 = (80 * dRot + 20) / 360;
  int U;
  if (a >= 0 && a < 180)
    U = a;
  else if (a >= 180)
    U = 180;
  else
    U = 2 * (probe[4] + gallery[4]);
  // Half width of the window in steps: U = 45 gives 1820 / 360 = 5. Only a header-derived U, taken
  // when a is negative, can exceed the cap of 20, which already spans a full turn.
  int w = (40 * U + 20) / 360;
  if (w > 20) w = 20;
  // Covers rotations -40 to 79, stored at r + 40.
  bool visited[120] = {};
  bool have = false;
  long long bestScore = 0;
  int bestR = 0;
  int s = w >= 1 ? 2 : 1;
  int lo = r0 - w, hi = r0 + w;
  g_scored.clear();
  while (true) {
    for (int raw = lo; raw <= hi; raw += s) {
      int r = raw;
      if (r < -40) r += 40;
      if (r > 79) r -= 40;
      if (visited[r + 40]) continue;
      long long sc = score(r);
      g_scored.push_back(r);
      // Forty steps make a full turn, so these rotations select the same sample and need no second
      // scoring: after -3, both 37 and 77 are skipped.
      for (int alias : {r - 80, r - 40, r, r + 40, r + 80})
        if (alias >= -40 && alias <= 79) visited[alias + 40] = true;
      // On equal scores the earlier rotation stays. The have flag admits the first score even when
      // it is zero or negative. The callback must run right here, while the scorer's working data
      // still belongs to r.
      if (!have || sc > bestScore) {
        have = true;
        bestScore = sc;
        bestR = r;
        best(r);
      }
    }
    // From step 2 this gives one fine pass over the direct neighbours of the best rotation; from
    // step 1 it gives 0 and the loop ends below.
    s = s / 2;
    lo = bestR - s;
    hi = bestR + s;
    // Clamping changes which rotations are tried: with the best at 79, the bound 80 is cut to 79,
    // whereas unclamped it wraps to 40 and is scored if not yet visited.
    if (fineMode != 2) {  // 0 clamp and print, 1 clamp silently, 2 unclamped
      if (hi < -40) {
        if (fineMode == 0) std::printf("end out of range low : %d\n", hi);
        hi = -40;
      } else if (hi >= 80) {
        if (fineMode == 0) std::printf("end out of range hight: %d\n", hi);
        hi = 79;
      }
      if (lo < -40) {
        if (fineMode == 0) std::printf("start out of range low : %d\n", lo);
        lo = -40;
      } else if (lo >= 80) {
        if (fineMode == 0) std::printf("start out of range hight: %d\n", lo);
        lo = 79;
      }
    }
    if (s < 1) break;
  }
  // The scorers saturate to the int range, so the narrowing keeps the value.
  return static_cast<int>(bestScore) >> 1;
}

// View of a gallery sample: four-byte records from base, e() padding bytes, then eight-byte
// neighbour blocks. The offsets use the header's own count, not a capped one, so they stay right
// when a matcher uses fewer minutiae.
struct Side {
  const unsigned char* p;
  int base;
  int n() const { return U16(p + 2); }
  int e() const { return p[15]; }
  const unsigned char* rec(int i) const { return p + base + 4 * i; }
  const unsigned char* nbr(int i) const { return p + base + 4 * n() + e() + 8 * i; }
};

// Neighbour block i of probe sample k, placed by the sample's own header
// unless that puts the blocks of nUse minutiae and the block after them
// outside its slot.
const unsigned char* NbrOf(const unsigned char* probe, int k, int nUse, int i) {
  int n0 = U16(probe + 2), e0 = probe[15];
  int stride = 12 * (n0 + 122) + e0;
  const unsigned char* s = probe + k * stride;
  int n = U16(s + 2), e = s[15];
  // With n0 = 100 and e0 = 0 the stride is 2664, and 1456 + 400 + 8 * 101 fills it exactly. A
  // sample claiming 101 minutiae would need 2668, so the first sample's values are used instead.
  if (1456 + 4 * n + e + 8 * (nUse + 1) > stride) {
    n = n0;
    e = e0;
  }
  return s + 1456 + 4 * n + e + 8 * i;
}

// Candidates of one index-table entry: from first to last with wrap at n,
// no more than n of them; a first entry of 0xFFFF or naming no minutia
// gives none.
std::vector<int> Candidates(const unsigned char* tables, int g, int n) {
  std::vector<int> out;
  int first = U16(tables + 16 + 2 * g);
  if (first == 0xFFFF || first >= n) return out;
  int last = U16(tables + 376 + 2 * g);
  int i = first;
  // With n = 10, first = 8 and last = 1 this lists 8, 9, 0, 1. The size limit ends the walk when
  // last is not below n and so is never met.
  while (static_cast<int>(out.size()) < n) {
    out.push_back(i);
    if (i == last) break;
    i = i + 1;
    if (i == n) i = 0;
  }
  return out;
}

// K is the value of the peak cell, sum9 the total of the 3 by 3 block including it, and M the
// largest of the cells around it. Cells beyond the grid edge add nothing.
struct Peak {
  int pr, pc;
  long long K, sum9, M;
};

template <class T>
Peak PeakOf(const std::vector<T>& grid, int dim, int cell) {
  Peak p{cell / dim, cell % dim, static_cast<long long>(grid[cell]), 0, 0};
  for (int r = p.pr - 1; r <= p.pr + 1; ++r)
    for (int c = p.pc - 1; c <= p.pc + 1; ++c) {
      if (r < 0 || r >= dim || c < 0 || c >= dim) continue;
      p.sum9 += grid[r * dim + c];
      if (!(r == p.pr && c == p.pc) && static_cast<long long>(grid[r * dim + c]) > p.M)
        p.M = grid[r * dim + c];
    }
  return p;
}

}  // namespace

const std::vector<int>& LastScoredRotations() { return g_scored; }

// Uses at most 255 minutiae a side, which the 255-entry mate arrays rely on, and b limits the
// gallery further. Besides the grid and the mate pairs, the score counts the votes (V) and the
// strong votes (T).
int Match360(const unsigned char* probe, const unsigned char* gallery, int a, int b, bool print) {
  int nP = std::min(U16(probe + 2), 255);
  if (nP < 2) return 0;
  int nG = std::min(std::min(U16(gallery + 2), 255), b);
  if (nG < 2) return 0;
  Side g{gallery, 16};
  // Size of one probe sample: 1456 + 4n + padding + 8(n + 1). It takes the uncapped header count,
  // since the samples are laid out with all their minutiae.
  int stride = 12 * (U16(probe + 2) + 122) + probe[15];
  // Aligns the two cores and puts zero displacement at 64, so the 31 cells of width 5 cover
  // displacements from -64 to 90.
  int ox = X10(gallery + 9) - X10(probe + 9) + 64;
  int oy = Y10(gallery + 9) - Y10(probe + 9) + 64;
  auto score = [&](int r) -> long long {
    // The second modulo handles negative rotations: -3 selects sample 37.
    int k = ((r % 40) + 40) % 40;
    const unsigned char* s = probe + k * stride;
    std::vector<int> grid(961, 0);
    std::vector<std::int16_t> vote(255, 0), mate(255, 0), col(255, 0), row(255, 0);
    long long V = 0, T = 0;
    int peakCell = 0, peakValue = 0;
    for (int j = 0; j < nG; ++j) {
      int angle = g.rec(j)[3] & 0x7F;
      for (int i : Candidates(s, angle, nP)) {
        int v = NeighbourVote(g.nbr(j), NbrOf(probe, k, nP, i));
        if (v == 0) continue;
        int tx = X10(s + 1456 + 4 * i) - X10(g.rec(j)) + ox;
        int ty = Y10(s + 1456 + 4 * i) - Y10(g.rec(j)) + oy;
        if (tx < 0 || tx > 154 || ty < 0 || ty > 154) continue;
        int cell = (ty / 5) * 31 + tx / 5;
        // The cell leading at this moment gets one extra vote, so the scan order affects the
        // score. The raised v also counts below: a vote of 6 in the leading cell becomes 7 and
        // ends the scan.
        if (cell == peakCell) v = v + 1;
        grid[cell] += v;
        // On a tie the cell voted for last becomes the peak, unlike the mates below, where the
        // first of equal votes stays.
        if (grid[cell] >= peakValue) {
          peakValue = grid[cell];
          peakCell = cell;
        }
        if (v > vote[i]) {
          vote[i] = static_cast<std::int16_t>(v);
          mate[i] = static_cast<std::int16_t>(j);
          col[i] = static_cast<std::int16_t>(tx / 5);
          row[i] = static_cast<std::int16_t>(ty / 5);
        }
        bool stop = false;
        // A vote above 6 settles this gallery minutia; its remaining candidates are skipped, but
        // the vote itself still counts in V.
        if (v > 6) {
          T = T + 1;
          stop = true;
        }
        V = V + 1;
        if (stop) break;
      }
    }
    Peak pk = PeakOf(grid, 31, peakCell);
    long long mp = MatePairValue(s + 1456, nP, g.rec(0), nG, mate.data(), vote.data(), col.data(), row.data(),
                                 pk.pc, pk.pr, false);
    int m = std::min(nP, nG);
    return Sat(3 * ((128 * (pk.M + 2 * (pk.sum9 + pk.K))) / m + mp + 4 * V + 8 * T));
  };
  return Search(probe, gallery, a, print ? 0 : 1, score, [](int) {});
}

// Works like Match360 but keeps the best mate from both sides and can report the winning
// alignment. With fewer than two minutiae on a side, data is left untouched.
int Latent360(const unsigned char* probe, const unsigned char* gallery, int a, int b,
              R7Q_6_6::R7QMatcherData* data) {
  int nP = std::min(U16(probe + 2), 255);
  int nG = std::min(std::min(U16(gallery + 2), 255), b);
  if (nP < 2 || nG < 2) return 0;
  Side g{gallery, 16};
  int stride = 12 * (U16(probe + 2) + 122) + probe[15];
  int pcx = X10(probe + 9), pcy = Y10(probe + 9), gcx = X10(gallery + 9), gcy = Y10(gallery + 9);
  int ox = gcx - pcx + 64, oy = gcy - pcy + 64;
  int m = std::min(nP, nG);
  // Declared outside the scorer so that the callback can read the grid, mates and peak of the
  // rotation just scored; each scoring resets them.
  std::vector<int> grid;
  std::vector<std::int16_t> pv, pm, pc_, pr_, gv, gm, gc, gr;
  Peak pk{};
  long long peakTerm = 0;
  auto score = [&](int r) -> long long {
    int k = ((r % 40) + 40) % 40;
    const unsigned char* s = probe + k * stride;
    grid.assign(961, 0);
    pv.assign(2550, 0);
    // The -1 of an unmatched minutia turns into 0xFFFF when copied to ausMateIndex.
    pm.assign(2550, -1);
    pc_.assign(2550, 0);
    pr_.assign(2550, 0);
    gv.assign(2550, 0);
    gm.assign(2550, -1);
    gc.assign(2550, 0);
    gr.assign(2550, 0);
    int peakCell = 0, peakValue = 0;
    for (int j = 0; j < nG; ++j) {
      int angle = g.rec(j)[3] & 0x7F;
      for (int i : Candidates(s, angle, nP)) {
        int v = NeighbourVote(g.nbr(j), NbrOf(probe, k, nP, i));
        if (v == 0) continue;
        int tx = X10(s + 1456 + 4 * i) - X10(g.rec(j)) + ox;
        int ty = Y10(s + 1456 + 4 * i) - Y10(g.rec(j)) + oy;
        if (tx < 0 || tx > 154 || ty < 0 || ty > 154) continue;
        int cell = (ty / 5) * 31 + tx / 5;
        if (cell == peakCell) v = v + 1;
        grid[cell] += v;
        if (grid[cell] >= peakValue) {
          peakValue = grid[cell];
          peakCell = cell;
        }
        if (v > pv[i]) {
          pv[i] = static_cast<std::int16_t>(v);
          pm[i] = static_cast<std::int16_t>(j);
          pc_[i] = static_cast<std::int16_t>(tx / 5);
          pr_[i] = static_cast<std::int16_t>(ty / 5);
        }
        if (v > gv[j]) {
          gv[j] = static_cast<std::int16_t>(v);
          gm[j] = static_cast<std::int16_t>(i);
          gc[j] = static_cast<std::int16_t>(tx / 5);
          gr[j] = static_cast<std::int16_t>(ty / 5);
        }
        if (v > 6) break;
      }
    }
    pk = PeakOf(grid, 31, peakCell);
    long long mp1 = MatePairValue(s + 1456, nP, g.rec(0), nG, pm.data(), pv.data(), pc_.data(), pr_.data(),
                                  pk.pc, pk.pr, false);
    long long mp2 = MatePairValue(g.rec(0), nG, s + 1456, nP, gm.data(), gv.data(), gc.data(), gr.data(),
                                  pk.pc, pk.pr, false);
    peakTerm = 2 * pk.M + 4 * pk.sum9 + 4 * pk.K;
    long long q = (100 * peakTerm) / m;
    return Sat(10 * mp1 + 3 * mp2 + 9 * q);
  };
  auto best = [&](int r) {
    if (!data) return;
    // Undoes the grid offset and multiplies by 4 to return to the packed scale. With equal cores,
    // peak column 12 gives 4 * (60 - 64) = -16.
    data->nOffsetX = 4 * (5 * pk.pc - gcx + pcx - 64);
    data->nOffsetY = 4 * (5 * pk.pr - gcy + pcy - 64);
    // Nine degrees per step plus half a step, truncated: r = 3 gives 1260 / 40 = 31.
    data->nRotationDegrees = (360 * r + 180) / 40;
    data->nSampleIndex = ((r % 40) + 40) % 40;
    for (int i = 0; i < 256; ++i) data->ausMateIndex[i] = 0xFFFF;
    for (int i = 0; i < nP; ++i) data->ausMateIndex[i] = static_cast<unsigned short>(pm[i]);
    data->nPeakScore = static_cast<int>(Sat(peakTerm));
    data->nMinutiaBasis = m;
    for (int c = 0; c < 961; ++c) data->anVoteGrid[c] = grid[c];
    data->nGridWidth = 31;
    data->nGridHeight = 31;
  };
  return Search(probe, gallery, a, 2, score, best);
}

// Accepts a gallery in either layout: bit 0x02 of its first byte says that it has index tables,
// which moves its records to offset 1456. Up to 2550 minutiae a side take part.
int Palm360(const unsigned char* probe, const unsigned char* gallery, int a,
            const R7Q_6_6::_tagR7QRegionOfInterest* region) {
  bool indexed = (gallery[0] & 0x02) != 0;
  Side g{gallery, indexed ? 1456 : 16};
  int nG = std::min(U16(gallery + 2), 2550);
  if (nG < 2) return 0;
  int nP = std::min(U16(probe + 2), 2550);
  if (nP < 2) return 0;
  std::vector<bool> flag(nG, true);
  int W = X10(gallery + 6), H = Y10(gallery + 6);
  if (region != nullptr && region->ucEnabled != 0 && W >= 1 && H >= 1) {
    // Turns percentages of the image size into rounded coordinates: 25 percent of a width of 200
    // gives 50. Minutiae on the bounds stay in.
    int left = (region->ucLeftPercent * W + 50) / 100, right = (region->ucRightPercent * W + 50) / 100;
    int top = (region->ucTopPercent * H + 50) / 100, bottom = (region->ucBottomPercent * H + 50) / 100;
    for (int j = 0; j < nG; ++j) {
      int x = X10(g.rec(j)), y = Y10(g.rec(j));
      if (x < left || x > right || y < top || y > bottom) flag[j] = false;
    }
  }
  int stride = 12 * (U16(probe + 2) + 122) + probe[15];
  int ox = X10(gallery + 9) - X10(probe + 9) + 504;
  int oy = Y10(gallery + 9) - Y10(probe + 9) + 504;
  int m = std::min(nP, nG);
  auto score = [&](int r) -> long long {
    int k = ((r % 40) + 40) % 40;
    const unsigned char* s = probe + k * stride;
    std::vector<std::uint32_t> grid(251 * 251, 0);
    std::vector<std::int16_t> pv(2550, 0), pm(2550, -1), pc_(2550, 0), pr_(2550, 0);
    std::vector<std::int16_t> gv(2550, 0), gm(2550, -1), gc(2550, 0), gr(2550, 0);
    int peakCell = 0;
    std::uint32_t peakValue = 0;
    // A pair that is filtered out, has no vote or falls off the grid returns true, so the scan
    // goes on to the next candidate.
    auto pair = [&](int i, int j) -> bool {  // false ends the scan
      if (!flag[j]) return true;
      int v = NeighbourVote(NbrOf(probe, k, nP, i), g.nbr(j));
      if (v == 0) return true;
      int tx = X10(s + 1456 + 4 * i) - X10(g.rec(j)) + ox;
      int ty = Y10(s + 1456 + 4 * i) - Y10(g.rec(j)) + oy;
      if (tx < 0 || tx > 1003 || ty < 0 || ty > 1003) return true;
      int cell = (ty / 4) * 251 + tx / 4;
      if (cell == peakCell) v = v + 1;
      grid[cell] += v;
      if (grid[cell] >= peakValue) {
        peakValue = grid[cell];
        peakCell = cell;
      }
      if (v > pv[i]) {
        pv[i] = static_cast<std::int16_t>(v);
        pm[i] = static_cast<std::int16_t>(j);
        pc_[i] = static_cast<std::int16_t>(tx / 4);
        pr_[i] = static_cast<std::int16_t>(ty / 4);
      }
      if (v > gv[j]) {
        gv[j] = static_cast<std::int16_t>(v);
        gm[j] = static_cast<std::int16_t>(i);
        gc[j] = static_cast<std::int16_t>(tx / 4);
        gr[j] = static_cast<std::int16_t>(ty / 4);
      }
      return !(v > 6);
    };
    // An indexed gallery is searched from each probe minutia, a plain one from each gallery
    // minutia. The early stop then belongs to a different side and the votes arrive in another
    // order, so the two layouts need not score alike.
    if (indexed) {
      for (int i = 0; i < nP; ++i)
        for (int j : Candidates(gallery, s[1456 + 4 * i + 3] & 0x7F, nG))
          if (!pair(i, j)) break;
    } else {
      for (int j = 0; j < nG; ++j)
        for (int i : Candidates(s, g.rec(j)[3] & 0x7F, nP))
          if (!pair(i, j)) break;
    }
    Peak pk = PeakOf(grid, 251, peakCell);
    long long mp1 = MatePairValue(s + 1456, nP, g.rec(0), nG, pm.data(), pv.data(), pc_.data(), pr_.data(),
                                  pk.pc, pk.pr, false);
    long long mp2 = MatePairValue(g.rec(0), nG, s + 1456, nP, gm.data(), gv.data(), gc.data(), gr.data(),
                                  pk.pc, pk.pr, false);
    return Sat(7 * ((200 * (pk.M + 2 * (pk.sum9 + pk.K))) / m) + 3 * (mp1 + mp2));
  };
  return Search(probe, gallery, a, 1, score, [](int) {});
}

}  // namespace r7qref
