// Palm matching (flavor 10) as a function of the template bytes and the
// matcher's grid.
#ifndef R7Q_SRC_MATCH_PALM360_H
#define R7Q_SRC_MATCH_PALM360_H

#include <cstdint>

#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {

constexpr int kPalmGrid = 251;
constexpr int kPalmLimit = 2550;

// Score of a 40-sample palm probe against a palm gallery in either layout,
// with the region of interest applied when given and enabled. grid is the
// 64-byte-aligned block of kPalmGridBytes (palm_grid.h); its content on
// entry does not matter: a call clears every cell before its first rotation
// unless the block's clean word says that they are zero (every call leaves
// them so and sets the word; only PalmScore writes to the block).
int PalmScore(const unsigned char* probe, const unsigned char* gallery, int a,
              const _tagR7QRegionOfInterest* region, std::uint32_t* grid);

// Allocates the palm grid (AllocatePalmGrid; tests replace it to simulate a
// failed allocation). Returns null on failure.
extern void* (*PalmGridAllocator)();

// Region-of-interest bounds on the quarter scale from the image size and the
// percentages: (percent * size + 50) / 100.
constexpr int RegionBound(int percent, int size) { return (percent * size + 50) / 100; }

}  // namespace detail
}  // namespace R7Q_6_6

#endif
