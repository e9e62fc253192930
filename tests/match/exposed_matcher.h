// A matcher whose protected stages and settings the tests can call.
#ifndef R7Q_TESTS_MATCH_EXPOSED_MATCHER_H
#define R7Q_TESTS_MATCH_EXPOSED_MATCHER_H

#include "r7q.h"

namespace r7qmatch {

// Using-declarations in the public section re-export inherited names and add no code or state, so
// a stage called here runs the same base-class code that MatchTemplates is built on. Each name
// must be accessible to a derived class: one made private, renamed or removed in CR7QMatcher stops
// this class from compiling. A setting written through it stays in force for later calls on that
// matcher, so a test that shares one matcher must put it back. ExpectStagesEqual, for example,
// sets m_bSelectByRotOffset to true for Match11SampleR7QX and then to false before the next pair
// is matched.
class ExposedMatcher : public R7Q_6_6::CR7QMatcher {
 public:
  using CR7QMatcher::CalculateQualityScore;
  using CR7QMatcher::Match11SampleR7QX;
  using CR7QMatcher::Match7SampleMMX;
  using CR7QMatcher::MatchStraight;
  using CR7QMatcher::MatchStraightMMX;
  using CR7QMatcher::MatchTemplatesMMXPlusPairs;
  using CR7QMatcher::MatchTemplatesMMXWithStride;
  using CR7QMatcher::MatchTemplatesXMMX;
  using CR7QMatcher::ScreenTemplates;
  using CR7QMatcher::Select11SampleProbeRot;

  using CR7QMatcher::ConcurrencyMatching;
  using CR7QMatcher::ConcurrencyMatchingWithNbrScoring;
  using CR7QMatcher::ConcurrencyMatchingWithNbrScoringFast;
  using CR7QMatcher::HybridMatchTemplates;
  using CR7QMatcher::HyrbidMatchPass;
  using CR7QMatcher::Interleaved360Matcher;
  using CR7QMatcher::InterleavedMatcher;

  using CR7QMatcher::m_abNbrBothEmptyLevel;
  using CR7QMatcher::m_abNbrOneEmptyLevel;
  using CR7QMatcher::m_bInterleaveOnTheFly;
  using CR7QMatcher::m_bSelectByRotOffset;
  using CR7QMatcher::m_nConcurrencyMateRadius;
  using CR7QMatcher::m_nConcurrencyPeakRadius;
  using CR7QMatcher::m_nConcurrencyVoteWeight;
  using CR7QMatcher::m_nGridWeight;
  using CR7QMatcher::m_nMatePairWeight;
  using CR7QMatcher::m_nNbrDistanceCeiling;
  using CR7QMatcher::m_nNbrDistanceWeight;
  using CR7QMatcher::m_nNbrVoteWeight;
  using CR7QMatcher::m_nPairAngleTolerance;
  using CR7QMatcher::m_nPairAngleWeight;
  using CR7QMatcher::m_nPairDistTolerance;
  using CR7QMatcher::m_nPairDistWeight;
  using CR7QMatcher::m_nPairWeightDivisor;
  using CR7QMatcher::m_nQualityMutualFactor;
  using CR7QMatcher::m_nQualityWeightBothFlagged;
  using CR7QMatcher::m_nQualityWeightNoneFlagged;
  using CR7QMatcher::m_nQualityWeightOneFlagged;
  using CR7QMatcher::m_pPalmAccumulator;
};

}  // namespace r7qmatch

#endif
