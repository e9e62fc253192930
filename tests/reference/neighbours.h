// Plain form of the neighbour selection, kept as the reference of the fast one.
#ifndef R7Q_TESTS_REFERENCE_NEIGHBOURS_H
#define R7Q_TESTS_REFERENCE_NEIGHBOURS_H

#include "convert/neighbours.h"

namespace r7qref {

void ReferenceSelectNeighbors(unsigned char* pT9W, R7Q_6_6::detail::NbrLayout layout);

}  // namespace r7qref

// The old names bench/match_real.cpp still uses, until that file moves to
// r7qref.
namespace r7qtest {
using r7qref::ReferenceSelectNeighbors;
}

#endif
