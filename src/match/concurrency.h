// Concurrency re-scoring of minutia correspondences: each first-side minutia
// brings up to two candidate partners on the second side; every
// correspondence taken as a seed fixes a rotation and a translation, and the
// other minutiae are scored by how closely a candidate partner lands on them.
#ifndef R7Q_SRC_MATCH_CONCURRENCY_H
#define R7Q_SRC_MATCH_CONCURRENCY_H

namespace R7Q_6_6 {
namespace detail {

// First-side minutiae taking part: at most this many (the working arrays).
constexpr int kConcurrencyMaxFirst = 256;

struct ConcurrencySettings {
  int distTolerance;   // DT
  int angleTolerance;  // AT, in direction codes
  int distWeight;      // DW
  int angleWeight;     // AW
  int weightDivisor;   // DV
  int voteWeight;      // VW
  int peakRadius;      // PR
  int mateRadius;      // MR
};

struct ConcurrencyInput {
  const unsigned char* a;  // first side's 4-byte minutia records
  int nA;
  const unsigned char* b;  // second side's records
  int nB;
  const short* mate1;
  const short* vote1;
  const short* col1;
  const short* row1;
  const short* mate2;
  const short* vote2;
  const short* col2;  // not read
  const short* row2;  // not read
  int peakCol;
  int peakRow;
};

int ConcurrencyMatch(const ConcurrencySettings& s, const ConcurrencyInput& in);
// The plain form computes every candidate's aligned position and distance
// before its direction; the fast form tests the direction first, skips the
// square root where the squared distance already rules a candidate out, and
// gives the same result for every input.
int ConcurrencyNbrScoring(const ConcurrencySettings& s, const ConcurrencyInput& in);
int ConcurrencyNbrScoringFast(const ConcurrencySettings& s, const ConcurrencyInput& in);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
