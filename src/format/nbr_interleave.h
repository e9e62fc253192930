// The interleaving of neighbour bytes: every code's bits reordered so that
// numeric differences weigh the distance bin first. The converter writes
// interleaved blocks with it and the interleaved matchers interleave the
// blocks they compare with it.
#ifndef R7Q_SRC_FORMAT_NBR_INTERLEAVE_H
#define R7Q_SRC_FORMAT_NBR_INTERLEAVE_H

#include <cstdint>

namespace R7Q_6_6 {
namespace detail {

// Output bit k takes input bit 5, 0, 6, 3, 4, 1, 2, 7 for k = 0..7 (bits 3,
// 4 and 7 stay where they are).
constexpr unsigned char InterleaveNbrByte(unsigned char x) {
  return static_cast<unsigned char>(((x >> 5) & 0x01) | ((x << 1) & 0x02) | ((x >> 4) & 0x04) | (x & 0x98) |
                                    ((x << 4) & 0x60));
}

// The same permutation in each byte of a word, except that a byte with bit 7
// set (an empty slot) becomes 0x80.
constexpr std::uint64_t InterleaveNbrWord(std::uint64_t x) {
  constexpr std::uint64_t kEach = 0x0101010101010101ULL;
  const std::uint64_t p = ((x >> 5) & (kEach * 0x01)) | ((x << 1) & (kEach * 0x02)) | ((x >> 4) & (kEach * 0x04)) |
                          (x & (kEach * 0x18)) | ((x << 4) & (kEach * 0x60));
  const std::uint64_t high = x & (kEach * 0x80);
  return (p & ~((high >> 7) * 0xFF)) | high;
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
