// Plain forms of the conversion stages, written as the rules read: the
// references the library's faster forms must equal byte for byte.
#ifndef R7Q_TESTS_REFERENCE_CONVERT_H
#define R7Q_TESTS_REFERENCE_CONVERT_H

#include <vector>

#include "r7q.h"

namespace r7qref {

// Grade of every minutia of a 60-byte-record template: the sum of the three
// smallest Chebyshev distances to the others.
std::vector<int> ReferenceGrades(const unsigned char* t9w);

// Trimming: the partial selection sort that evaluates the key of a record
// each time it compares it, exchanging records and grades.
std::vector<unsigned char> ReferenceTrim(const std::vector<unsigned char>& source, int xOffset, int yOffset,
                                         int maxMinutiae, int method, bool palm);

// One neighbour byte from a T9W neighbour entry.
unsigned char ReferenceNeighbourCode(const unsigned char* entry, bool standard, bool probe);

// The selection sort by direction on whole working records.
void ReferenceSort(std::vector<R7Q_6_6::_tagR7QMinutia>& minutiae,
                   std::vector<R7Q_6_6::_tagR7QXPackedXY>& packed);

// The index tables of direction codes d (read as signed bytes) for tolerance
// T, step by step: 80 entries each, 0xFFFF for none.
void ReferenceIndex(const std::vector<int>& d, int T, unsigned short first[80], unsigned short last[80]);

}  // namespace r7qref

// The old names bench/match_real.cpp still uses, until that file moves to
// r7qref.
namespace r7qtest {
using r7qref::ReferenceTrim;
}

#endif
