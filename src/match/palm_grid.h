// The matcher's palm scratch grid: one 64-byte-aligned block holding the
// 251 x 251 cells (252016 bytes with their padding), after them the log of
// the cells a rotation entered (kPalmCellLogSize entries and one spare), a
// word that holds kPalmGridClean while every cell is zero, and from
// kPalmScratchOffset on the per-minutia arrays of a palm match (kPalmScratchBytes;
// their layout is the palm matcher's own), so that a match needs little
// stack. After them, a part of the interleaved 360 matcher's (flavor 13): a
// 64-byte line whose first word says whether a match holds the part, and
// from kInterleavedScratchOffset on its working arrays and block-pair table
// (kInterleavedScratchBytes), which no palm match touches, so a palm match
// and interleaved 360 matches of one object may overlap. Allocated on the
// object's first palm or interleaved 360 match (SharedPalmBlock) and
// released by the destructor.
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
constexpr std::size_t kInterleavedBusyOffset = kPalmScratchOffset + kPalmScratchBytes;
constexpr std::size_t kInterleavedScratchOffset = kInterleavedBusyOffset + kPalmGridAlignment;
constexpr std::size_t kInterleavedScratchBytes = 100 * 1024;
constexpr std::size_t kPalmGridBytes = kInterleavedScratchOffset + kInterleavedScratchBytes;
static_assert(kInterleavedBusyOffset % kPalmGridAlignment == 0, "the busy word starts a line of its own");
constexpr unsigned kPalmGridClean = 0x5A17C1EAu;

// Returns null when the block cannot be allocated.
inline void* AllocatePalmGrid() {
  void* p = ::operator new(kPalmGridBytes, std::align_val_t(kPalmGridAlignment), std::nothrow);
  if (p) {
    static_cast<unsigned*>(p)[kPalmCleanWord] = 0;  // cells not known to be zero
    *reinterpret_cast<unsigned*>(static_cast<unsigned char*>(p) + kInterleavedBusyOffset) = 0;  // free
  }
  return p;
}

inline void ReleasePalmGrid(void* p) {
  if (p) ::operator delete(p, std::align_val_t(kPalmGridAlignment), std::nothrow);
}

// The object's block held in `slot`, or a new one from `allocate` installed
// there; null when none can be had (the slot stays null). Interleaved 360
// matches of one object may overlap, so the first of them may race: the
// slot is read and set atomically, and a call that loses the race releases
// its own block and takes the one installed.
inline void* SharedPalmBlock(void*& slot, void* (*allocate)()) {
  void* held = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
  if (held != nullptr) return held;
  void* fresh = allocate();
  if (fresh == nullptr) return nullptr;
  if (__atomic_compare_exchange_n(&slot, &held, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return fresh;
  ReleasePalmGrid(fresh);
  return held;
}

// Claims the interleaved 360 part of a block: true when it was free (the
// caller then releases it with ReleaseInterleavedPart), false while another
// match holds it.
inline unsigned* InterleavedBusyWord(void* block) {
  return reinterpret_cast<unsigned*>(static_cast<unsigned char*>(block) + kInterleavedBusyOffset);
}
inline bool ClaimInterleavedPart(void* block) {
  return __atomic_exchange_n(InterleavedBusyWord(block), 1u, __ATOMIC_ACQUIRE) == 0;
}
inline void ReleaseInterleavedPart(void* block) { __atomic_store_n(InterleavedBusyWord(block), 0u, __ATOMIC_RELEASE); }

}  // namespace detail
}  // namespace R7Q_6_6

#endif
