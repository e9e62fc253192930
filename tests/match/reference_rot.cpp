/*
 * Scores neighbour agreement and mate geometry with plain scalar loops. Neighbour bytes become a
 * vote; voted minutiae near a given cell are then taken two at a time and scored by how well
 * distance and direction agree with their mates. No state survives a call.
 */
#include "match/reference_rot.h"

#include <climits>
#include <cstdlib>
#include <vector>

namespace reference {

namespace {

int X10(const unsigned char* r) { return 4 * r[0] + ((r[2] >> 2) & 3); }
int Y10(const unsigned char* r) { return 4 * r[1] + (r[2] >> 6); }

// Manhattan-style angle in degrees: (0, -100) gives t = -45, d = 90 and returns -90. A level line
// returns 0 even for dx < 0, which also keeps L above zero.
int Direction(int dx, int dy) {
  if (dy == 0) return 0;
  int L = std::abs(dx) + std::abs(dy);
  int t = ((std::abs(dx) - std::abs(dy)) * 45) / L;
  int d = dx >= 0 ? 45 - t : 135 + t;
  return dy < 0 ? -d : d;
}

// A length difference up to 5 always passes; 6 needs dA + dB of at least 180. Only passing pairs
// raise the count.
int PairScore(int xA1, int yA1, int xA2, int yA2, int xB1, int yB1, int xB2, int yB2, int v1, int v2,
              int& pairs) {
  int dA = std::abs(xA1 - xA2) + std::abs(yA1 - yA2);
  int dB = std::abs(xB1 - xB2) + std::abs(yB1 - yB2);
  if (dA < 1 || dB < 1) return 0;
  int diff = std::abs(dA - dB);
  if (diff > 5 && 30 * diff > dA + dB) return 0;
  int delta = Direction(xA1 - xA2, yA1 - yA2) - Direction(xB1 - xB2, yB1 - yB2);
  if (delta > 180) delta = 360 - delta;
  if (delta < -180) delta += 360;
  if (std::abs(delta) > 12) return 0;
  ++pairs;
  return (15 - diff) * (15 - diff) + (18 - std::abs(delta)) * (18 - std::abs(delta)) + (v1 + v2) * (v1 + v2);
}

}  // namespace

// Eight equal bytes give s = 33 and 66 + 1 = 67; eight that differ only in bits 5 and 6 give 19.
int NeighbourVote(const unsigned char* p, const unsigned char* q) {
  int a = 0, e = 0;
  for (int k = 0; k < 8; ++k) {
    unsigned d = p[k] ^ q[k];
    if ((d & 0x9F) == 0) ++a;
    if (d == 0) ++e;
  }
  if (a == 0) return 0;
  int s = 1 + a + 3 * e;
  return ((s * a) >> 2) + 1;
}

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
  // Both counts must be positive, because the smaller one divides.
  int m = nA < nB ? nA : nB;
  if (wrap32) {
    // The product wraps modulo 2^32 and is then read as signed, so the quotient can be negative.
    int four = static_cast<int>(4u * q32);
    return static_cast<int>(static_cast<std::uint32_t>(four / m) + 2u * static_cast<std::uint32_t>(p));
  }
  long long r = 4 * q / m + 2LL * p;
  return r > INT_MAX ? INT_MAX : r;
}

}  // namespace reference
