// The rotation search of the 40-sample flavors: a window of rotation indices
// around the estimate from the two headers, a coarse pass with step 2 and a
// fine pass with step 1 around the best rotation, one visited flag for every
// alias of a sample, and the first of equal scores kept.
#ifndef R7Q_SRC_MATCH_ROTATION_SEARCH_H
#define R7Q_SRC_MATCH_ROTATION_SEARCH_H

namespace R7Q_6_6 {
namespace detail {

// Rotation indices run from -40 to 79; index r names probe sample r mod 40,
// so -40, 0 and 40 are aliases of sample 0.
constexpr int kMinRotationIndex = -40;
constexpr int kMaxRotationIndex = 79;
constexpr int kRotationIndexCount = kMaxRotationIndex - kMinRotationIndex + 1;  // 120
constexpr int kRotationSamples = 40;

// The probe sample an index names, 0..39.
constexpr int SampleOfRotation(int r) {
  return ((r % kRotationSamples) + kRotationSamples) % kRotationSamples;
}

// Brings an index outside -40..79 into range by steps of 40, so it still
// names the same sample (-41 becomes -1, 80 becomes 40).
constexpr int WrapRotationIndex(int r) {
  while (r < kMinRotationIndex) r += kRotationSamples;
  while (r > kMaxRotationIndex) r -= kRotationSamples;
  return r;
}

// Rotation of an index in degrees as the matcher record reports it.
constexpr int RotationIndexDegrees(int r) { return (360 * r + 180) / 40; }

struct RotationWindow {
  int r0;  // centre index
  int w;   // half-width, 0..20
};

// Window from the two rotation offsets (units of 2 degrees), the rotation
// range a in degrees (negative: taken from the two uncertainties, units of 2
// degrees).
constexpr RotationWindow SearchWindow(int probeRotOffset, int galleryRotOffset, int a, int probeUncertainty,
                                      int galleryUncertainty) {
  const int dRot = probeRotOffset - galleryRotOffset;
  const int r0 = (80 * dRot + 20) / 360;
  const int u = a >= 180 ? 180 : a >= 0 ? a : 2 * (probeUncertainty + galleryUncertainty);
  const int w = (40 * u + 20) / 360;
  return RotationWindow{r0, w > 20 ? 20 : w};
}

// How the bounds of a fine pass are brought into -40..79.
enum class FineBounds {
  kClampAndPrint,  // clamp, printing one line per clamped bound
  kClampSilently,  // clamp, print nothing
  kUnclamped,      // keep the bounds; indices are wrapped by steps of 40
};

struct RotationSearchResult {
  int bestScore;
  int bestRotation;
  int scoredCount;  // rotations scored
};

// Prints the clamp message of a window bound outside -40..79 and returns the
// clamped bound. upper selects the "end" wording, else "start".
int ClampFineBound(int bound, bool upper, bool print);

// Runs the search. score(r) scores rotation index r (already inside -40..79)
// and returns its score; onBest(r, score) is called each time a rotation
// becomes the best, right after it was scored. Indices of the first window
// below -40, and of an unclamped fine pass outside -40..79, are wrapped by
// steps of 40 before they are scored and flagged.
template <class ScoreFn, class BestFn>
RotationSearchResult SearchRotations(RotationWindow window, FineBounds policy, ScoreFn&& score,
                                     BestFn&& onBest) {
  bool visited[kRotationIndexCount] = {};
  RotationSearchResult result{0, window.r0, 0};
  bool haveBest = false;
  int step = window.w >= 1 ? 2 : 1;
  int lo = window.r0 - window.w;
  int hi = window.r0 + window.w;
  for (;;) {
    for (int raw = lo; raw <= hi; raw += step) {
      const int r = WrapRotationIndex(raw);
      if (visited[r - kMinRotationIndex]) continue;
      const int s = score(r);
      ++result.scoredCount;
      for (int alias = r - 80; alias <= r + 80; alias += kRotationSamples) {
        if (alias >= kMinRotationIndex && alias <= kMaxRotationIndex)
          visited[alias - kMinRotationIndex] = true;
      }
      if (!haveBest || s > result.bestScore) {
        haveBest = true;
        result.bestScore = s;
        result.bestRotation = r;
        onBest(r, s);
      }
    }
    step /= 2;
    lo = result.bestRotation - step;
    hi = result.bestRotation + step;
    if (policy != FineBounds::kUnclamped) {
      const bool print = policy == FineBounds::kClampAndPrint;
      hi = ClampFineBound(hi, true, print);
      lo = ClampFineBound(lo, false, print);
    }
    if (step < 1) break;
  }
  return result;
}

template <class ScoreFn>
RotationSearchResult SearchRotations(RotationWindow window, FineBounds policy, ScoreFn&& score) {
  return SearchRotations(window, policy, score, [](int, int) {});
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
