// Interleaved 360 matching written plainly from its description (with the
// 64-bit rotation score): byte loops for the permutation, the distance and
// the neighbour vote, fixed-size arrays cleared in full, and the rotation
// search step by step. Index entries at or above the count list nothing
// and a scan visits at most nP minutiae, as in the library.
#ifndef R7Q_TESTS_REFERENCE_INTERLEAVED360_H
#define R7Q_TESTS_REFERENCE_INTERLEAVED360_H

#include "r7q.h"

namespace r7qref {

struct Reference360Settings {
  int ceiling = 400, distanceWeight = 768, voteWeight = 192, gridWeight = 3, matePairWeight = 1;
  bool onTheFly = true;
  unsigned char oneEmpty[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
  unsigned char bothEmpty[8] = {0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8};
};

int ReferenceInterleaved360(const unsigned char* probe, const unsigned char* gallery, int a, int b,
                            const Reference360Settings& s, R7Q_6_6::R7QMatcherData* data);

}  // namespace r7qref

// The old names bench/match_real.cpp still uses, until that file moves to
// r7qref.
namespace r7qtest {
using r7qref::Reference360Settings;
using r7qref::ReferenceInterleaved360;
}

#endif
