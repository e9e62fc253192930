/*
 * Scores how well the proposed mates of two minutia sets agree on one rigid movement. A seed pair
 * fixes a rotation and a shift; SupportOf moves another mate by them and measures how near it
 * lands to its first-side minutia, and BestOf takes the better of that minutia's two mates.
 * ReferenceConcurrencyMatching averages the support of the best seed from either mate list.
 * ReferenceConcurrencyNbrScoring seeds from first mates near the peak, then turns the winning
 * seed's supports into vote multipliers.
 */
#include "reference/concurrency.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace r7qref {
namespace {

using R7Q_6_6::detail::ConcurrencyInput;
using R7Q_6_6::detail::ConcurrencySettings;

// Coordinates have 10 bits: the high eight in bytes 0 and 1, the low two packed in byte 2. Bytes
// 25, 10, 0x4C give x = 100 + 3 = 103 and y = 40 + 1 = 41.
int X(const unsigned char* r, int i) { return 4 * r[4 * i] + ((r[4 * i + 2] >> 2) & 3); }
int Y(const unsigned char* r, int i) { return 4 * r[4 * i + 1] + (r[4 * i + 2] >> 6); }
int Angle(const unsigned char* r, int i) { return r[4 * i + 3] & 127; }
// The % operator keeps the sign of v, so the second step is needed for negatives: -5 with n = 80
// gives 75.
int Mod(int v, int n) { return ((v % n) + n) % n; }
// Fixed point with 16 fraction bits, cut towards zero: cos 45 gives 46340, not 46341.
int Trig(bool sine, int d) {
  const double x = Mod(d, 360) * 3.14159265358979323846 / 180.0;
  return static_cast<int>((sine ? std::sin(x) : std::cos(x)) * 65536.0);
}

struct Support {
  // Kept apart from value, because a mate exactly at both tolerances is accepted with a value of
  // 0.
  bool has = false;
  long long value = 0;
};

// Support of first-side k with partner mp under the seed (i, m).
Support SupportOf(const ConcurrencySettings& s, const ConcurrencyInput& in, int i, int m, int k, int mp) {
  Support out;
  if (mp < 0 || mp >= in.nB) return out;
  const int rot = Mod(Angle(in.a, i) - Angle(in.b, m), 80);
  // Angles count 80 steps a turn; adding 40 rounds to the nearest whole degree, so rot = 1 (4.5
  // degrees) gives 400 / 80 = 5.
  const int phi = (rot * 360 + 40) / 80;
  const int c = Trig(false, phi), sn = Trig(true, phi);
  const int dx = X(in.b, mp) - X(in.b, m), dy = Y(in.b, mp) - Y(in.b, m);
  // Turns the mate about m, then moves m onto i; the shift by 16 removes the scale of Trig.
  const int tx = X(in.a, i) + ((dx * c - dy * sn) >> 16);
  const int ty = Y(in.a, i) + ((dx * sn + dy * c) >> 16);
  const int ex = X(in.a, k) - tx, ey = Y(in.a, k) - ty;
  const int d = static_cast<int>(std::sqrt(static_cast<float>(ex * ex + ey * ey)));
  const int a = Mod(Angle(in.a, k) - rot, 80);
  const int delta = std::abs(Angle(in.b, mp) - a);
  // Gap round the 80-step circle: 78 counts as 2. The outer abs matters because Angle can return
  // up to 127, which makes 80 - delta negative.
  const int e = delta < std::abs(80 - delta) ? delta : std::abs(80 - delta);
  if (d <= s.distTolerance && e <= s.angleTolerance) {
    out.has = true;
    out.value = 1LL * (s.distTolerance - d) * (s.distTolerance - d) * s.distWeight +
                1LL * (s.angleTolerance - e) * (s.angleTolerance - e) * s.angleWeight;
  }
  return out;
}

// 0 none, 1 first, 2 second.
int BestOf(const ConcurrencySettings& s, const ConcurrencyInput& in, int i, int m, int k, long long* v) {
  const Support s1 = SupportOf(s, in, i, m, k, in.mate1[k]);
  const Support s2 = SupportOf(s, in, i, m, k, in.mate2[k]);
  if (!s1.has && !s2.has) return 0;
  // On equal values the first mate wins.
  if (s1.has && (!s2.has || s1.value >= s2.value)) {
    *v = s1.value;
    return 1;
  }
  *v = s2.value;
  return 2;
}

long long Clamp(long long v) {
  return v > 2147483647LL ? 2147483647LL : v < -2147483648LL ? -2147483648LL : v;
}

}  // namespace

int ReferenceConcurrencyMatching(const ConcurrencySettings& s, const ConcurrencyInput& in) {
  const int nA = in.nA < 256 ? in.nA : 256;
  long long best = -1;
  for (int q = 1; q <= 2; ++q) {
    const short* mate = q == 1 ? in.mate1 : in.mate2;
    const short* vote = q == 1 ? in.vote1 : in.vote2;
    for (int i = 0; i < nA; ++i) {
      if (vote[i] <= 0 || mate[i] < 0 || mate[i] >= in.nB) continue;
      long long total = 0;
      for (int k = 0; k < nA; ++k) {
        long long v = 0;
        if (k != i && BestOf(s, in, i, mate[i], k, &v) != 0 && v > 0) total += v;
      }
      if (total > best) best = total;
    }
  }
  const int m = nA < in.nB ? nA : in.nB;
  return m < 1 ? 0 : static_cast<int>(Clamp(best / m));
}

int ReferenceConcurrencyNbrScoring(const ConcurrencySettings& s, const ConcurrencyInput& in) {
  const int nA = in.nA < 256 ? in.nA : 256;
  const int m = nA < in.nB ? nA : in.nB;
  if (m < 1 || s.weightDivisor == 0) return 0;
  // D is the support of an exact hit divided by weightDivisor. With tolerances 12 and 5, weights
  // of 1 and a divisor of 4, it is (25 + 144) / 4 = 42, and a support of 130 then multiplies a
  // vote by 3.
  const long long D = (1LL * s.angleTolerance * s.angleTolerance * s.angleWeight +
                       1LL * s.distTolerance * s.distTolerance * s.distWeight) /
                      s.weightDivisor;
  if (D == 0) return 0;
  // Choice: 0 none, 1 first, 2 second, 3 seed.
  std::vector<int> bestChoice(nA, 0);
  std::vector<long long> bestSupport(nA, 0);
  long long bestTotal = -1;
  for (int i = 0; i < nA; ++i) {
    if (in.vote1[i] <= 0) continue;
    if (std::llabs(1LL * in.col1[i] - in.peakCol) > s.peakRadius) continue;
    if (std::llabs(1LL * in.row1[i] - in.peakRow) > s.peakRadius) continue;
    if (in.mate1[i] < 0 || in.mate1[i] >= in.nB) continue;
    std::vector<int> choice(nA, 0);
    std::vector<long long> support(nA, 0);
    choice[i] = 3;
    // The seed's own support stays out of total, so seeds are compared by what the other minutiae
    // give them.
    support[i] = 1LL * in.vote1[i] * s.voteWeight;
    long long total = 0;
    for (int k = 0; k < nA; ++k) {
      if (k == i) continue;
      if (std::llabs(1LL * in.col1[k] - in.peakCol) > s.mateRadius) continue;
      if (std::llabs(1LL * in.row1[k] - in.peakRow) > s.mateRadius) continue;
      long long v = 0;
      const int which = BestOf(s, in, i, in.mate1[i], k, &v);
      if (which != 0 && v > 0) {
        choice[k] = which;
        support[k] = v;
        total += v;
      }
    }
    // The strict comparison keeps the earliest seed on a tie, and the start at -1 lets a seed with
    // no support at all be chosen.
    if (total > bestTotal) {
      bestTotal = total;
      bestChoice = choice;
      bestSupport = support;
    }
  }
  long long sum = 0;
  for (int k = 0; k < nA; ++k) {
    // At least 1, so a supported mate counts its votes at least once.
    const long long f = bestSupport[k] / D > 1 ? bestSupport[k] / D : 1;
    if (bestChoice[k] == 1) sum += in.vote1[k] * f;
    if (bestChoice[k] == 2) sum += in.vote2[k] * f;
    if (bestChoice[k] == 3) sum += bestSupport[k];
  }
  return static_cast<int>(Clamp(sum * 100 / m));
}

}  // namespace r7qref
