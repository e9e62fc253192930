// Concurrency re-scoring of candidate correspondences (see concurrency.h).
#include "match/concurrency.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "format/sample.h"
#include "match/fixed_trig.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

// Returned for a candidate that fails a tolerance or names no second-side minutia. As the smallest
// long long it loses against a real support in BestSupport, and the v > 0 tests in the callers
// drop it before it can reach a total.
constexpr long long kNoSupport = LLONG_MIN;

// C++ % keeps the sign of the dividend, so a negative remainder is lifted by 80: -70 gives 10.
inline int Mod80(int v) {
  const int r = v % 80;
  return r < 0 ? r + 80 : r;
}

inline int Saturate32(long long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Works in 64 bits so that the difference of two int positions cannot overflow.
inline long long AbsDiff(long long a, long long b) { return a > b ? a - b : b - a; }

// Which candidate of a minutia holds its best support.
enum Choice : signed char { kChoiceNone = 0, kChoiceFirst = 1, kChoiceSecond = 2, kChoiceSeed = 3 };

// The alignment of one seed and the support of candidates under it.
class SeedAlignment {
 public:
  SeedAlignment(const ConcurrencySettings& s, const ConcurrencyInput& in) : s_(s), in_(in) {
    // The direction and distance tests of the fast form: a squared distance
    // of (DT + 1)^2 or more always truncates to a distance above DT (the
    // bound and every sum below 2^24 are exact in single precision).
    if (s_.distTolerance < 0) {
      // A squared distance is never below 0, so a bound of 0 rejects each candidate, as a negative
      // tolerance demands.
      distBound_ = 0;
    } else if (s_.distTolerance < 4095) {
      // For a tolerance of 10 the bound is 121: a squared distance of 120 truncates to 10 and
      // passes, 121 gives 11 and fails. The limit of 4095 on this branch keeps the square below
      // 2^24.
      distBound_ = (s_.distTolerance + 1) * (s_.distTolerance + 1);
    } else {
      // The bound no longer filters here; the check of d after the square root in SupportFast
      // decides.
      distBound_ = INT_MAX;
    }
  }

  // Sets the seed (first-side minutia i, partner m); false when m names no
  // second-side minutia.
  bool Seed(int i, int m) {
    // Returning before any assignment leaves the previous seed's alignment in place, so callers
    // skip the seed on false and ask for no support.
    if (m < 0 || m >= in_.nB) return false;
    // The rotation that carries the partner's direction onto the seed's, in steps of 1/80 turn.
    // Codes 5 and 75 differ by -70, which becomes 10.
    rot_ = Mod80(AngleA(i) - AngleB(m));
    const int phi = DirectionCodeDegrees(rot_);
    c_ = FixedCos(phi);
    s_sin_ = FixedSin(phi);
    xi_ = XA(i);
    yi_ = YA(i);
    xm_ = XB(m);
    ym_ = YB(m);
    return true;
  }

  // Support of first-side minutia k with candidate partner mp, in the order
  // of the description: position, distance, then direction.
  long long SupportPlain(int k, int mp) const {
    if (mp < 0 || mp >= in_.nB) return kNoSupport;
    const int d = Distance(k, mp);
    const int e = DirectionDifference(k, mp);
    return Score(d, e);
  }

  // The same value: the direction first, then the position, and the square
  // root only when the squared distance can still pass.
  long long SupportFast(int k, int mp) const {
    if (mp < 0 || mp >= in_.nB) return kNoSupport;
    const int e = DirectionDifference(k, mp);
    if (e > s_.angleTolerance) return kNoSupport;
    const int sq = SquaredDistance(k, mp);
    if (sq >= distBound_) return kNoSupport;
    const int d = static_cast<int>(std::sqrt(static_cast<float>(sq)));
    if (d > s_.distTolerance) return kNoSupport;
    const long long dd = s_.distTolerance - d, de = s_.angleTolerance - e;
    // Each margin left under its tolerance is squared and weighted. With tolerances 10 and 5,
    // weights 1 and 2, and d = 4, e = 3, this is 36 + 8 = 44. A candidate exactly at both
    // tolerances gets 0, which callers treat like no support. Score must keep the same formula, or
    // the plain and fast forms diverge.
    return dd * dd * s_.distWeight + de * de * s_.angleWeight;
  }

 private:
  int XA(int i) const { return PackedX10(in_.a + 4 * i); }
  int YA(int i) const { return PackedY10(in_.a + 4 * i); }
  int AngleA(int i) const { return in_.a[4 * i + 3] & 127; }
  int XB(int i) const { return PackedX10(in_.b + 4 * i); }
  int YB(int i) const { return PackedY10(in_.b + 4 * i); }
  int AngleB(int i) const { return in_.b[4 * i + 3] & 127; }

  // Takes the offset of mp from the seed's partner, rotates it by the seed's angle and adds it to
  // the seed's position; the result is how far minutia k lies from that predicted point. The shift
  // by 16 removes the fixed-point scale and rounds down, also for negative values. Both support
  // forms share this function, so their rounding agrees.
  int SquaredDistance(int k, int mp) const {
    const std::int32_t dx = XB(mp) - xm_;
    const std::int32_t dy = YB(mp) - ym_;
    const int tx = xi_ + ((dx * c_ - dy * s_sin_) >> 16);
    const int ty = yi_ + ((dx * s_sin_ + dy * c_) >> 16);
    const int ex = XA(k) - tx, ey = YA(k) - ty;
    return ex * ex + ey * ey;
  }
  int Distance(int k, int mp) const {
    return static_cast<int>(std::sqrt(static_cast<float>(SquaredDistance(k, mp))));
  }
  // Turns k's direction back by the seed rotation and takes the shorter way round the 80-step
  // circle. With rotation 10, code 5 becomes 75; against a partner code of 3 delta is 72, so the
  // difference is 8.
  int DirectionDifference(int k, int mp) const {
    const int a = Mod80(AngleA(k) - rot_);
    const int delta = std::abs(AngleB(mp) - a);
    return std::min(delta, std::abs(80 - delta));
  }
  long long Score(int d, int e) const {
    if (d > s_.distTolerance || e > s_.angleTolerance) return kNoSupport;
    const long long dd = s_.distTolerance - d, de = s_.angleTolerance - e;
    return dd * dd * s_.distWeight + de * de * s_.angleWeight;
  }

  // Settings and input are held by reference and must outlive this object.
  const ConcurrencySettings& s_;
  const ConcurrencyInput& in_;
  int distBound_;
  int rot_ = 0;
  std::int32_t c_ = 0, s_sin_ = 0;
  int xi_ = 0, yi_ = 0, xm_ = 0, ym_ = 0;
};

// Best support of minutia k: the larger of its two candidates', the first on
// equal support; kNoSupport when neither has support.
template <bool kFast>
long long BestSupport(const SeedAlignment& al, const ConcurrencyInput& in, int k, Choice* which) {
  const long long s1 = kFast ? al.SupportFast(k, in.mate1[k]) : al.SupportPlain(k, in.mate1[k]);
  const long long s2 = kFast ? al.SupportFast(k, in.mate2[k]) : al.SupportPlain(k, in.mate2[k]);
  // The strict comparison leaves a tie, including two kNoSupport values, to the first candidate.
  if (s2 > s1) {
    *which = kChoiceSecond;
    return s2;
  }
  *which = s1 == kNoSupport ? kChoiceNone : kChoiceFirst;
  return s1;
}

// Tries each first-candidate pair near the peak as a seed and adds up the support the other
// minutiae give its alignment. The choices made under the strongest seed then decide which votes
// count and with what multiplier. kFast changes only how this is computed: a prebuilt list,
// cheaper tests and buffer swaps.
template <bool kFast>
int NbrScoring(const ConcurrencySettings& s, const ConcurrencyInput& in) {
  // The work arrays below have kConcurrencyMaxFirst entries; first-side minutiae past that are
  // ignored.
  const int nA = std::min(in.nA, kConcurrencyMaxFirst);
  const int minAB = std::min(nA, in.nB);
  if (minAB < 1) return 0;
  if (s.weightDivisor == 0) return 0;
  // The support of a perfect fit (d = 0, e = 0) divided by weightDivisor; it is the unit that
  // turns support into a vote multiplier. Distance tolerance 10 with weight 1, angle tolerance 5
  // with weight 2 and divisor 15 give 150 / 15 = 10.
  const long long D = (static_cast<long long>(s.angleTolerance) * s.angleTolerance * s.angleWeight +
                       static_cast<long long>(s.distTolerance) * s.distTolerance * s.distWeight) /
                      s.weightDivisor;
  // D is a divisor in the final sum, and integer division makes it 0 when the perfect support is
  // smaller than weightDivisor.
  if (D == 0) return 0;

  auto nearPeak = [&](int k, long long radius) {
    return AbsDiff(in.col1[k], in.peakCol) <= radius && AbsDiff(in.row1[k], in.peakRow) <= radius;
  };

  // The fast form lists the minutiae within the mate radius once; the plain
  // form tests the radius for every seed.
  int eligible[kConcurrencyMaxFirst];
  int nEligible = 0;
  // Closeness to the peak does not depend on the seed, so one list serves all seeds. It keeps
  // ascending order; the seed itself is left out later.
  if (kFast) {
    for (int k = 0; k < nA; ++k) {
      if (nearPeak(k, s.mateRadius)) eligible[nEligible++] = k;
    }
  }

  Choice bufChoice[2][kConcurrencyMaxFirst];
  long long bufSupport[2][kConcurrencyMaxFirst];
  Choice* bestChoice = bufChoice[0];
  long long* bestSupport = bufSupport[0];
  Choice* curChoice = bufChoice[1];
  long long* curSupport = bufSupport[1];
  // If no seed qualifies, these cleared entries make the final sum 0.
  std::fill(bestChoice, bestChoice + nA, kChoiceNone);
  std::fill(bestSupport, bestSupport + nA, 0LL);
  // Starting below 0 lets a seed that nobody supports still become the best one and contribute its
  // own votes.
  long long bestTotal = -1;

  SeedAlignment al(s, in);
  for (int i = 0; i < nA; ++i) {
    if (in.vote1[i] <= 0 || !nearPeak(i, s.peakRadius)) continue;
    if (!al.Seed(i, in.mate1[i])) continue;
    // After a swap these buffers hold an earlier seed's choices, so they must be cleared for each
    // seed.
    std::fill(curChoice, curChoice + nA, kChoiceNone);
    std::fill(curSupport, curSupport + nA, 0LL);
    curChoice[i] = kChoiceSeed;
    // The seed's own votes are stored but kept out of total, so seeds are ranked purely by the
    // support of others.
    curSupport[i] = static_cast<long long>(in.vote1[i]) * s.voteWeight;
    long long total = 0;
    auto consider = [&](int k) {
      Choice which;
      const long long v = BestSupport<kFast>(al, in, k, &which);
      if (v > 0) {
        curChoice[k] = which;
        curSupport[k] = v;
        total += v;
      }
    };
    if (kFast) {
      for (int e = 0; e < nEligible; ++e) {
        if (eligible[e] != i) consider(eligible[e]);
      }
    } else {
      for (int k = 0; k < nA; ++k) {
        if (k != i && nearPeak(k, s.mateRadius)) consider(k);
      }
    }
    // Strict, so the earliest seed wins on equal totals.
    if (total > bestTotal) {
      bestTotal = total;
      if (kFast) {
        std::swap(bestChoice, curChoice);
        std::swap(bestSupport, curSupport);
      } else {
        std::copy(curChoice, curChoice + nA, bestChoice);
        std::copy(curSupport, curSupport + nA, bestSupport);
      }
    }
  }

  long long sum = 0;
  for (int k = 0; k < nA; ++k) {
    switch (bestChoice[k]) {
      case kChoiceFirst:
        // Votes are multiplied by the whole units of D in the support, at least 1. With D = 10,
        // support 44 and 6 votes add 24, while support 7 still adds 6.
        sum += in.vote1[k] * std::max(1LL, bestSupport[k] / D);
        break;
      case kChoiceSecond:
        sum += in.vote2[k] * std::max(1LL, bestSupport[k] / D);
        break;
      case kChoiceSeed:
        // Already votes times voteWeight, so it is not divided by D.
        sum += bestSupport[k];
        break;
      case kChoiceNone:
        break;
    }
  }
  // Scaled by 100 before dividing to keep two decimal places: a sum of 84 over 40 minutiae gives
  // 210.
  return Saturate32(sum * 100 / minAB);
}

}  // namespace

// Seeds come from both candidate lists, without any peak window, and the largest total support is
// averaged over the smaller minutia count. Votes only decide whether a pair may be a seed; they do
// not weight the result.
int ConcurrencyMatch(const ConcurrencySettings& s, const ConcurrencyInput& in) {
  const int nA = std::min(in.nA, kConcurrencyMaxFirst);
  long long best = -1;
  SeedAlignment al(s, in);
  const short* mates[2] = {in.mate1, in.mate2};
  const short* votes[2] = {in.vote1, in.vote2};
  for (int q = 0; q < 2; ++q) {
    for (int i = 0; i < nA; ++i) {
      if (votes[q][i] <= 0 || !al.Seed(i, mates[q][i])) continue;
      long long total = 0;
      for (int k = 0; k < nA; ++k) {
        if (k == i) continue;
        Choice which;
        const long long v = BestSupport<false>(al, in, k, &which);
        if (v > 0) total += v;
      }
      best = std::max(best, total);
    }
  }
  const int minAB = std::min(nA, in.nB);
  // Must precede the division, since either side may be empty.
  if (minAB < 1) return 0;
  return Saturate32(best / minAB);
}

int ConcurrencyNbrScoring(const ConcurrencySettings& s, const ConcurrencyInput& in) {
  return NbrScoring<false>(s, in);
}
int ConcurrencyNbrScoringFast(const ConcurrencySettings& s, const ConcurrencyInput& in) {
  return NbrScoring<true>(s, in);
}

}  // namespace detail

namespace {
// Wraps the caller's pointers without copying, so the arrays must stay valid during the call. The
// values are matched to fields by position; keep them in the order of ConcurrencyInput.
detail::ConcurrencyInput MakeInput(const _tagR7QXMinutiae* pA, int nA, const _tagR7QXMinutiae* pB, int nB,
                                   const short* mate1, const short* vote1, const short* col1,
                                   const short* row1, const short* mate2, const short* vote2,
                                   const short* col2, const short* row2, int peakCol, int peakRow) {
  return {reinterpret_cast<const unsigned char*>(pA),
          nA,
          reinterpret_cast<const unsigned char*>(pB),
          nB,
          mate1,
          vote1,
          col1,
          row1,
          mate2,
          vote2,
          col2,
          row2,
          peakCol,
          peakRow};
}
}  // namespace

// Generates members that differ only in the function they forward to. The settings are read from
// the matcher on each call, so a changed tolerance or weight applies from the next call; their
// order here must match ConcurrencySettings.
#define R7Q_CONCURRENCY_MEMBER(Name, Impl)                                                                   \
  int CR7QMatcher::Name(const _tagR7QXMinutiae* pA, int nA, const _tagR7QXMinutiae* pB, int nB,              \
                        const short* pMate1, const short* pVote1, const short* pCol1, const short* pRow1,    \
                        const short* pMate2, const short* pVote2, const short* pCol2, const short* pRow2,    \
                        int nPeakCol, int nPeakRow) {                                                        \
    const detail::ConcurrencySettings settings = {                                                           \
        m_nPairDistTolerance, m_nPairAngleTolerance,    m_nPairDistWeight,        m_nPairAngleWeight,        \
        m_nPairWeightDivisor, m_nConcurrencyVoteWeight, m_nConcurrencyPeakRadius, m_nConcurrencyMateRadius}; \
    return detail::Impl(settings, MakeInput(pA, nA, pB, nB, pMate1, pVote1, pCol1, pRow1, pMate2, pVote2,    \
                                            pCol2, pRow2, nPeakCol, nPeakRow));                              \
  }

R7Q_CONCURRENCY_MEMBER(ConcurrencyMatching, ConcurrencyMatch)
R7Q_CONCURRENCY_MEMBER(ConcurrencyMatchingWithNbrScoring, ConcurrencyNbrScoring)
R7Q_CONCURRENCY_MEMBER(ConcurrencyMatchingWithNbrScoringFast, ConcurrencyNbrScoringFast)
#undef R7Q_CONCURRENCY_MEMBER

}  // namespace R7Q_6_6
