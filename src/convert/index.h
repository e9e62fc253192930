// Index tables of a probe-layout sample, written straight into the sample's
// bytes (the sample may start at any address).
#ifndef R7Q_SRC_CONVERT_INDEX_H
#define R7Q_SRC_CONVERT_INDEX_H

#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {

// Fills the 16-bit little-endian tables at pFirst and pLast (180 entries of
// 2 bytes each) for the n direction-sorted working minutiae and tolerance T,
// exactly as CR7QConverter::GenerateIndex does.
void WriteIndexTables(const _tagR7QMinutia* pMinutiae, int n, unsigned char* pFirst, unsigned char* pLast,
                      int T);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
