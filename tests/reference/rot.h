// Plain forms of the rotation-search stages, written step by step from the
// description of the algorithm; the library's fast forms must equal them.
#ifndef R7Q_TESTS_REFERENCE_ROT_H
#define R7Q_TESTS_REFERENCE_ROT_H

#include <cstdint>
#include <vector>

#include "r7q.h"

namespace r7qref {

// Neighbour vote by a byte loop; 0 = no vote.
int NeighbourVote(const unsigned char* p, const unsigned char* q);

// Score of two correspondences A1->B1 and A2->B2 with votes vote1 and vote2
// by the distance and direction rules, in 64 bits (no bound on the votes):
// 0 when inconsistent, else (15 - diff)^2 + (18 - |delta|)^2 + (vote1 +
// vote2)^2, and nPairs is incremented.
long long PairMatchScore(int xA1, int yA1, int xA2, int yA2, int xB1, int yB1, int xB2, int yB2, int vote1,
                         int vote2, int& nPairs);

// Mate-pair value. wrap32 computes Q and the result in 32-bit arithmetic that
// wraps (the unmended form); otherwise in 64 bits with saturation.
long long MatePairValue(const unsigned char* recA, int nA, const unsigned char* recB, int nB,
                        const std::int16_t* mate, const std::int16_t* vote, const std::int16_t* column,
                        const std::int16_t* row, int pc, int pr, bool wrap32);



// Plain forms of the three rotation-searching matchers, with the same
// choices for damaged input as the library (scores in 64 bits, saturated).
// print: write the clamp messages of the fine pass.
int Match360(const unsigned char* probe, const unsigned char* gallery, int a, int b, bool print);
int Latent360(const unsigned char* probe, const unsigned char* gallery, int a, int b,
              R7Q_6_6::R7QMatcherData* data);
int Palm360(const unsigned char* probe, const unsigned char* gallery, int a,
            const R7Q_6_6::_tagR7QRegionOfInterest* region);

// Rotation indices in the order the last call of one of the three scored them.
const std::vector<int>& LastScoredRotations();

}  // namespace r7qref

#endif
