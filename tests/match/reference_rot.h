// Plain forms of the rotation-search stages, written step by step from the
// description of the algorithm; the library's fast forms must equal them.
#ifndef R7Q_TESTS_MATCH_REFERENCE_ROT_H
#define R7Q_TESTS_MATCH_REFERENCE_ROT_H

#include <cstdint>

namespace reference {

// Neighbour vote by a byte loop; 0 = no vote.
int NeighbourVote(const unsigned char* p, const unsigned char* q);

// Mate-pair value. wrap32 computes Q and the result in 32-bit arithmetic that
// wraps (the unmended form); otherwise in 64 bits with saturation.
long long MatePairValue(const unsigned char* recA, int nA, const unsigned char* recB, int nB,
                        const std::int16_t* mate, const std::int16_t* vote, const std::int16_t* column,
                        const std::int16_t* row, int pc, int pr, bool wrap32);

}  // namespace reference

#endif
