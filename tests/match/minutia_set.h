// A side of a match as the matchers read it: 4-byte minutia records and
// 8-byte neighbour blocks, built minutia by minutia.
#ifndef R7Q_TESTS_MATCH_MINUTIA_SET_H
#define R7Q_TESTS_MATCH_MINUTIA_SET_H

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "support/r7q_builder.h"

namespace r7qtest {

using Block = NbrBlock;
inline Block Filled(unsigned char v) { return FilledBlock(v); }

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

}  // namespace r7qtest

#endif
