// Seed-and-align matching of one-sample templates (flavor 11): the pass over
// minutia records and neighbour blocks, callable without a matcher object.
#ifndef R7Q_SRC_MATCH_HYBRID_H
#define R7Q_SRC_MATCH_HYBRID_H

#include <cstdint>
#include <cstring>

#include "match/nbr_compare.h"

namespace R7Q_6_6 {
namespace detail {

// Number of entries of the hybrid candidate table: enough for every pair of
// 255 probe and 255 gallery minutiae.
constexpr int kHybridTableEntries = 65536;
constexpr int kHybridSeeds = 20;

// Hybrid neighbour score of two 8-byte blocks: a byte agrees when it is equal
// apart from bits 5 and 6; an exact byte weighs 3, any other agreeing byte 1;
// the score is (sum of weights) * (number of agreeing bytes), 0..192:
// HybridWeight of n agreeing and e exact bytes.
constexpr int HybridWeight(int n, int e) { return (n + 2 * e) * n; }
inline int HybridNbrScore(std::uint64_t a, std::uint64_t b) {
  const NbrAgreement c = CompareNbrWords<kStandardNbrMask>(a, b);
  return HybridWeight(c.n, c.e);
}

// Minutiae taking part of a side with c minutiae: c / divisor, raised to
// min(c, minCount) when below minCount, then capped by maxCount and by 255.
// A divisor of 0 is read as 1.
int HybridMinutiaCount(int c, int divisor, int minCount, int maxCount);

// The final normalisation: best * 1000 / q with q the square root of
// max(nP, 7) * max(nG, 7) in single precision, truncated.
int HybridNormalise(int best, int nP, int nG);

// The hybrid pass over the first nP / nG records (4 bytes each) and neighbour
// blocks (8 bytes each) of a probe and a gallery whose headers hold the counts
// cP and cG. Returns the score (0 when fewer than 5 minutiae take part).
int HybridPass(const unsigned char* probeMinutiae, const unsigned char* probeNbrs, int cP,
               const unsigned char* galleryMinutiae, const unsigned char* galleryNbrs, int cG,
               int toleranceDegrees, int divisor, int minCount, int maxCount);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
