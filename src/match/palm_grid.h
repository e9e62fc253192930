// The matcher's palm scratch grid: one 64-byte-aligned block holding the
// 251 x 251 cells (252016 bytes with their padding), after them the log of
// the cells a rotation entered (kPalmCellLogSize entries and one spare), a
// word that holds kPalmGridClean while every cell is zero, and from
// kPalmScratchOffset on the per-minutia arrays of a palm match (kPalmScratchBytes;
// their layout is the palm matcher's own), so that a match needs little
// stack. Allocated on the object's first palm match and released by the
// destructor.
// Allocation and release go through these two functions so that they
// always match.
#ifndef R7Q_SRC_MATCH_PALM_GRID_H
#define R7Q_SRC_MATCH_PALM_GRID_H

#include <cstddef>
#include <new>

namespace R7Q_6_6 {
namespace detail {

constexpr std::size_t kPalmCellBytes = 252016;
constexpr int kPalmCellLogSize = 8192;
constexpr std::size_t kPalmCleanWord = (kPalmCellBytes / 4) + kPalmCellLogSize + 1;  // index of the word
constexpr std::size_t kPalmGridAlignment = 64;
constexpr std::size_t kPalmScratchOffset =
    (4 * (kPalmCleanWord + 1) + kPalmGridAlignment - 1) / kPalmGridAlignment * kPalmGridAlignment;
constexpr std::size_t kPalmScratchBytes = 224 * 1024;
constexpr std::size_t kPalmGridBytes = kPalmScratchOffset + kPalmScratchBytes;
static_assert(kPalmGridBytes == 514176, "the size include/r7q.h states for the palm block");
constexpr unsigned kPalmGridClean = 0x5A17C1EAu;

// Returns null when the block cannot be allocated.
inline void* AllocatePalmGrid() {
  void* p = ::operator new(kPalmGridBytes, std::align_val_t(kPalmGridAlignment), std::nothrow);
  if (p) static_cast<unsigned*>(p)[kPalmCleanWord] = 0;  // cells not known to be zero
  return p;
}

inline void ReleasePalmGrid(void* p) {
  if (p) ::operator delete(p, std::align_val_t(kPalmGridAlignment), std::nothrow);
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
