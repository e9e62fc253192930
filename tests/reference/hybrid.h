// The hybrid pass written plainly, step by step as described: byte loops for
// the neighbour score, a candidate table of 65536 entries emptied for every
// seed, a full selection sort and a full greedy scan. The library's pass must
// give the same score for every input.
#ifndef R7Q_TESTS_REFERENCE_HYBRID_H
#define R7Q_TESTS_REFERENCE_HYBRID_H

namespace r7qref {

int ReferenceHybridNbrScore(const unsigned char* a, const unsigned char* b);
int ReferenceHybridPass(const unsigned char* probeMinutiae, const unsigned char* probeNbrs, int cP,
                        const unsigned char* galleryMinutiae, const unsigned char* galleryNbrs, int cG,
                        int toleranceDegrees, int divisor, int minCount, int maxCount);

}  // namespace r7qref

// The old names bench/match_real.cpp still uses, until that file moves to
// r7qref.
namespace r7qtest {
using r7qref::ReferenceHybridPass;
}

#endif
