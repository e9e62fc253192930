// Neighbour-block comparison: two 8-byte blocks are XORed as one 64-bit word
// and the bytes that agree under a byte mask (n) and the bytes that are equal
// (e) are counted with byte-parallel operations. Every byte counted in e is
// also counted in n. Each matcher turns (n, e) into its own weight.
#ifndef R7Q_SRC_MATCH_NBR_COMPARE_H
#define R7Q_SRC_MATCH_NBR_COMPARE_H

#include <cstdint>
#include <cstring>

#include "format/sample.h"

namespace R7Q_6_6 {
namespace detail {

// The byte masks of the two neighbour codes: the standard code ignores bits 5
// and 6 (sector position), the screened code its three low bits.
constexpr unsigned char kStandardNbrMask = 0x9F;
constexpr unsigned char kScreenedNbrMask = 0xF8;

constexpr std::uint64_t kEachByte01 = 0x0101010101010101ull;
constexpr std::uint64_t kEachByte7F = 0x7F7F7F7F7F7F7F7Full;

// The standard mask in every byte of a neighbour word.
constexpr std::uint64_t kStandardComparedBits = kEachByte01 * kStandardNbrMask;

// 0x80 in every byte of v that is zero, 0 in every other byte. The addition
// cannot carry across bytes because each byte is at most 0x7F + 0x7F.
inline std::uint64_t ZeroByteFlags(std::uint64_t v) {
  const std::uint64_t t = (v & kEachByte7F) + kEachByte7F;
  return ~(t | v | kEachByte7F);
}

// Number of 0x80 flags set by ZeroByteFlags (0..8): the flags are moved to
// bit 0 of their bytes and summed into the top byte by one multiplication.
inline int CountByteFlags(std::uint64_t flags) {
  return static_cast<int>(((flags >> 7) * kEachByte01) >> 56);
}

struct NbrAgreement {
  int n;  // bytes whose masked bits agree
  int e;  // bytes that are equal
};

// e alone for the XOR x of two blocks.
inline int EqualBytes(std::uint64_t x) { return CountByteFlags(ZeroByteFlags(x)); }

template <unsigned char Mask>
inline NbrAgreement CompareNbrWords(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t x = a ^ b;
  return {CountByteFlags(ZeroByteFlags(x & (kEachByte01 * Mask))), CountByteFlags(ZeroByteFlags(x))};
}

// The compared bits of a neighbour word under the standard mask (0x9F) gathered into the six
// low bits of each byte: bit 7 moves to bit 5. The gathering commutes with
// XOR, so the gathered XOR of two blocks is zero in a byte exactly where the
// blocks agree under the mask, and a byte of at most 0x3F needs no guard
// against carries when it is tested for zero.
constexpr std::uint64_t kEachByte1F = 0x1F1F1F1F1F1F1F1Full;
constexpr std::uint64_t kEachByte80 = 0x8080808080808080ull;
inline std::uint64_t GatherComparedBits(std::uint64_t w) {
  return (w & kEachByte1F) | ((w & kEachByte80) >> 2);
}
// 0x80 in every byte of a gathered XOR that is zero (an agreeing byte).
inline std::uint64_t GatheredAgreementFlags(std::uint64_t v) { return ~(v + kEachByte7F) & kEachByte80; }

// Reads an 8-byte neighbour block as one word (the block may be unaligned).
inline std::uint64_t LoadNbrWord(const unsigned char* p) { return ReadU64(p); }

}  // namespace detail
}  // namespace R7Q_6_6

#endif
