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

// Both tables of a probe-layout sample at once: WriteIndexTables for (pFirst1,
// pLast1, T1) and for (pFirst2, pLast2, T2), the tolerance-free part of the
// index found once.
void WriteIndexTablePair(const _tagR7QMinutia* pMinutiae, int n, unsigned char* pFirst1, unsigned char* pLast1,
                         int T1, unsigned char* pFirst2, unsigned char* pLast2, int T2);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
