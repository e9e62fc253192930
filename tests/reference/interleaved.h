// Interleaved neighbour matching written plainly from its description: bit
// loops for the permutation, byte loops for the distance, the matcher's
// passes step by step. Valid templates only (index entries below the count).
#ifndef R7Q_TESTS_REFERENCE_INTERLEAVED_H
#define R7Q_TESTS_REFERENCE_INTERLEAVED_H

namespace r7qref {

// Output bit k takes input bit src[k], src = 5, 0, 6, 3, 4, 1, 2, 7.
unsigned char ReferencePermute(unsigned char x);
// The matcher's interleaving: bytes with bit 7 set become 0x80.
unsigned char ReferenceInterleaveByte(unsigned char x);
int ReferenceInterleavedDistance(const unsigned char* a, const unsigned char* b,
                                 const unsigned char* oneEmpty, const unsigned char* bothEmpty);
int ReferenceInterleavedMatcher(const unsigned char* probe, const unsigned char* gallery, int b,
                                const unsigned char* oneEmpty, const unsigned char* bothEmpty);

}  // namespace r7qref

// The old names bench/match_real.cpp still uses, until that file moves to
// r7qref.
namespace r7qtest {
using r7qref::ReferenceInterleavedMatcher;
}

#endif
