// Interleaved 360 matching (flavor 13) as a function of the template bytes
// and the matcher's settings.
#ifndef R7Q_SRC_MATCH_INTERLEAVED360_H
#define R7Q_SRC_MATCH_INTERLEAVED360_H

#include "match/interleaved.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {

// Per-probe-minutia arrays hold every minutia that can take part.
constexpr int kInterleaved360MaxMinutiae = 255;

struct Interleaved360Settings {
  int distanceCeiling;  // m_nNbrDistanceCeiling
  int distanceWeight;   // m_nNbrDistanceWeight
  int voteWeight;       // m_nNbrVoteWeight
  int gridWeight;       // m_nGridWeight
  int matePairWeight;   // m_nMatePairWeight
  bool interleaveOnTheFly;
  InterleavedLevels levels;
};

// Score of a 40-sample probe against a gallery: a is the rotation range in
// degrees (negative: from the two uncertainties), b the gallery cap. Writes
// *data at every new best rotation when data is not null.
int Interleaved360Score(const unsigned char* probe, const unsigned char* gallery, int a, int b,
                        const Interleaved360Settings& s, R7QMatcherData* data);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
