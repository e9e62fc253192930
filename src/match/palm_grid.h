// The matcher's palm scratch grid: one 16-byte-aligned block of 252016
// bytes, allocated on the first palm match and released by the destructor.
// Allocation and release go through these two functions so that they always
// match.
#ifndef R7Q_SRC_MATCH_PALM_GRID_H
#define R7Q_SRC_MATCH_PALM_GRID_H

#include <cstddef>
#include <new>

namespace R7Q_6_6 {
namespace detail {

constexpr std::size_t kPalmGridBytes = 252016;
constexpr std::size_t kPalmGridAlignment = 16;

// Returns null when the block cannot be allocated.
inline void* AllocatePalmGrid() {
  return ::operator new(kPalmGridBytes, std::align_val_t(kPalmGridAlignment), std::nothrow);
}

inline void ReleasePalmGrid(void* p) {
  if (p) ::operator delete(p, std::align_val_t(kPalmGridAlignment), std::nothrow);
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
