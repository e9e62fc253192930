// A table of the set bits of every byte value, for kernels that gather the
// lanes a bit mask selects without a branch per lane.
#ifndef R7Q_SRC_MATCH_SET_BIT_LANES_H
#define R7Q_SRC_MATCH_SET_BIT_LANES_H

#include <cstdint>

namespace R7Q_6_6 {
namespace detail {

// For each byte value, the places of its set bits in increasing order as
// the bytes of a word (lowest byte first), the bytes after them 0: a list
// of the lanes a bit mask selects, written without a branch per lane.
struct SetBitLaneTable {
  std::uint64_t of[256];
  constexpr SetBitLaneTable() : of() {
    for (int v = 0; v < 256; ++v) {
      int k = 0;
      for (int bit = 0; bit < 8; ++bit)
        if ((v >> bit) & 1) of[v] |= static_cast<std::uint64_t>(bit) << (8 * k++);
    }
  }
};
inline constexpr SetBitLaneTable kSetBitLanes{};

}  // namespace detail
}  // namespace R7Q_6_6

#endif
