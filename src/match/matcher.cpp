// The matcher object: settings fixed by the constructor, the palm grid it
// owns, and the dispatcher that checks the kind bits of both templates and
// runs the flavor's matcher.
#include "format/flavors.h"
#include "match/palm_grid.h"
#include "match/probe_samples.h"
#include "r7q.h"

namespace R7Q_6_6 {

CR7QMatcher::CR7QMatcher()
    : m_bSelectByRotOffset(false),
      m_pPalmAccumulator(nullptr),
      m_nQualityWeightBothFlagged(0),
      m_nQualityWeightOneFlagged(5),
      m_nQualityWeightNoneFlagged(5),
      m_nQualityMutualFactor(4),
      m_nGridWeight(3),
      m_nMatePairWeight(1),
      m_nPairDistTolerance(10),
      m_nPairAngleTolerance(10),
      m_nPairDistWeight(7),
      m_nPairAngleWeight(9),
      m_nPairWeightDivisor(20),
      m_nConcurrencyVoteWeight(1),
      m_nConcurrencyPeakRadius(100),
      m_nConcurrencyMateRadius(100),
      m_abNbrOneEmptyLevel{0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0},
      m_abNbrBothEmptyLevel{0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8},
      m_nNbrDistanceCeiling(400),
      m_bInterleaveOnTheFly(true),
      // The weights of the neighbour vote and of the distance margin in the
      // interleaved 360 matcher, chosen by measurement on real minutiae (every
      // impression pair of eight sets): mean equal error rate 19.9% with 1 and
      // 1, 17.6% with 64 and 16, 13.7% with 768 and 192 (1024 and 256 give the
      // same), 19.6% with 4096 and 1024, where the strongest votes no longer
      // fit the 16-bit best-vote arrays. With these a vote reaches about
      // 16,000, so best votes stay within 16 bits.
      m_nNbrVoteWeight(192),
      m_nNbrDistanceWeight(768) {}

CR7QMatcher::~CR7QMatcher() {
  detail::ReleasePalmGrid(m_pPalmAccumulator);
  m_pPalmAccumulator = nullptr;
}

// Copies every setting; the palm grid stays with its owner, so each block is
// released exactly once. A copy allocates its own grid on its first palm match.
CR7QMatcher::CR7QMatcher(const CR7QMatcher& other) : CR7QMatcher() { *this = other; }

CR7QMatcher& CR7QMatcher::operator=(const CR7QMatcher& other) {
  if (this == &other) return *this;
  void* const ownGrid = m_pPalmAccumulator;
  m_bSelectByRotOffset = other.m_bSelectByRotOffset;
  m_nQualityWeightBothFlagged = other.m_nQualityWeightBothFlagged;
  m_nQualityWeightOneFlagged = other.m_nQualityWeightOneFlagged;
  m_nQualityWeightNoneFlagged = other.m_nQualityWeightNoneFlagged;
  m_nQualityMutualFactor = other.m_nQualityMutualFactor;
  m_nGridWeight = other.m_nGridWeight;
  m_nMatePairWeight = other.m_nMatePairWeight;
  m_nPairDistTolerance = other.m_nPairDistTolerance;
  m_nPairAngleTolerance = other.m_nPairAngleTolerance;
  m_nPairDistWeight = other.m_nPairDistWeight;
  m_nPairAngleWeight = other.m_nPairAngleWeight;
  m_nPairWeightDivisor = other.m_nPairWeightDivisor;
  m_nConcurrencyVoteWeight = other.m_nConcurrencyVoteWeight;
  m_nConcurrencyPeakRadius = other.m_nConcurrencyPeakRadius;
  m_nConcurrencyMateRadius = other.m_nConcurrencyMateRadius;
  for (int b = 0; b < 8; ++b) {
    m_abNbrOneEmptyLevel[b] = other.m_abNbrOneEmptyLevel[b];
    m_abNbrBothEmptyLevel[b] = other.m_abNbrBothEmptyLevel[b];
  }
  m_nNbrDistanceCeiling = other.m_nNbrDistanceCeiling;
  m_bInterleaveOnTheFly = other.m_bInterleaveOnTheFly;
  m_nNbrVoteWeight = other.m_nNbrVoteWeight;
  m_nNbrDistanceWeight = other.m_nNbrDistanceWeight;
  m_pPalmAccumulator = ownGrid;
  return *this;
}

// The flavor's row of the table decides everything after the kind and
// flavor checks: the gallery-cap rule, the probe argument (the whole probe,
// or the sample Select11SampleProbeRot picks, which must lie inside the
// probe: a rotation offset that names no sample scores 0), the matcher and
// the arguments it receives. An int result is stored as a float.
int CR7QMatcher::MatchTemplates(const unsigned char* pProbe, const unsigned char* pGallery,
                                R7Q_FLAVOR eFlavor, float& fScore, short sMaxRotation,
                                short sMaxGalleryMinutiae, _tagR7QRegionOfInterest* pRegion,
                                R7QMatcherData* pData) {
  fScore = 0.0f;
  if ((pProbe[0] & 0x0A) == 0) return -205;
  if ((pGallery[0] & 0x0A) == 0x08) return -206;
  const int flavor = static_cast<int>(eFlavor);
  if (!detail::IsMatchingFlavor(flavor)) return -1;
  const detail::FlavorInfo& row = detail::Flavor(flavor);
  if (row.galleryCap == detail::kCapMustBeNegative && sMaxGalleryMinutiae >= 0) return -207;

  struct Call {
    const unsigned char* probe;
    const unsigned char* gallery;
    short rotation;
    bool twoPass;
    short cap;
    _tagR7QRegionOfInterest* region;
    R7QMatcherData* data;
  };
  Call c{pProbe,
         pGallery,
         sMaxRotation,
         row.pass == detail::kTwoPass,
         sMaxGalleryMinutiae,
         row.takesRegion ? pRegion : nullptr,
         row.takesData ? pData : nullptr};
  if (row.probeArgument == detail::kSelectedSample) {
    c.probe = Select11SampleProbeRot(pProbe, pGallery);
    if (!detail::SampleFitsSlot(c.probe, detail::ProbeSampleStride(pProbe))) return 0;
  }

  // One entry per matcher, in the order of detail::MatcherEntry.
  using Entry = float (*)(CR7QMatcher&, const Call&);
  static constexpr Entry kEntries[] = {
      /* kMatchStraight */
      [](CR7QMatcher& m, const Call& a) {
        return m.MatchStraight(a.probe, a.gallery, a.rotation, a.twoPass, a.cap);
      },
      /* kMatchStraightMMX */
      [](CR7QMatcher& m, const Call& a) {
        return m.MatchStraightMMX(a.probe, a.gallery, a.rotation, a.twoPass, a.cap);
      },
      /* kMatch7SampleMMX */
      [](CR7QMatcher& m, const Call& a) { return m.Match7SampleMMX(a.probe, a.gallery, a.rotation, a.cap); },
      /* kMatch11SampleR7QX */
      [](CR7QMatcher& m, const Call& a) { return m.Match11SampleR7QX(a.probe, a.gallery, a.rotation, a.cap); },
      /* kMatch360 */
      [](CR7QMatcher& m, const Call& a) { return m.Match360(a.probe, a.gallery, a.rotation, a.cap); },
      /* kMatch360MMX */
      [](CR7QMatcher& m, const Call& a) { return m.Match360MMX(a.probe, a.gallery, a.rotation, a.cap); },
      /* kMatchTemplatesMMXPlusPairs */
      [](CR7QMatcher& m, const Call& a) { return m.MatchTemplatesMMXPlusPairs(a.probe, a.gallery, a.cap); },
      /* kLatentMatch360 */
      [](CR7QMatcher& m, const Call& a) {
        return m.LatentMatch360(a.probe, a.gallery, a.rotation, a.cap, a.data);
      },
      /* kMatchPalm360 */
      [](CR7QMatcher& m, const Call& a) {
        return m.MatchPalm360(a.probe, a.gallery, a.rotation, a.region, a.data);
      },
      /* kHybridMatchTemplates: the seed pass with 30 degrees of angle
         tolerance and divisor 1 (the first argument is reserved). */
      [](CR7QMatcher& m, const Call& a) {
        return static_cast<float>(m.HybridMatchTemplates(a.probe, a.gallery, 0, 30, 1, a.cap));
      },
      /* kInterleavedMatcher */
      [](CR7QMatcher& m, const Call& a) {
        return static_cast<float>(m.InterleavedMatcher(a.probe, a.gallery, a.rotation, a.cap));
      },
      /* kInterleaved360Matcher */
      [](CR7QMatcher& m, const Call& a) {
        return static_cast<float>(m.Interleaved360Matcher(a.probe, a.gallery, a.rotation, a.cap, a.data));
      },
  };
  static_assert(sizeof kEntries / sizeof kEntries[0] == detail::kMatcherEntryCount, "one entry per matcher");
  fScore = kEntries[row.matcher](*this, c);
  return 0;
}

}  // namespace R7Q_6_6
