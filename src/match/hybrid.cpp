// Hybrid matching (flavor 11): neighbour blocks propose the 20 best seed
// correspondences; each seed fixes a rotation and a translation, under which
// every geometrically consistent pair of minutiae is collected with its
// neighbour score; a greedy one-to-one selection gives the seed's total.
#include "match/hybrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "format/sample.h"
#include "match/fixed_trig.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

struct HybridCandidate {
  std::int32_t score;
  std::uint8_t probe;
  std::uint8_t gallery;
};

// Pairs of templates up to this many probe x gallery minutiae keep their
// candidate table on the stack of the call (16 KB); larger ones use the
// calling thread's own table of kHybridTableEntries entries, allocated on
// that thread's first such match and released when the thread ends. Either
// way two matches running at the same time never share a table.
constexpr int kStackCandidates = 2048;

HybridCandidate* ThreadCandidateTable() {
  thread_local std::unique_ptr<HybridCandidate[]> table;
  if (!table) table.reset(new (std::nothrow) HybridCandidate[kHybridTableEntries]);
  return table.get();
}

inline int Mod80(int v) {
  const int r = v % 80;
  return r < 0 ? r + 80 : r;
}

struct HybridSide {
  int n;
  int x[255];
  int y[255];
  int angle[255];
  std::uint64_t nbr[255];

  void Load(const unsigned char* minutiae, const unsigned char* nbrs, int count) {
    n = count;
    for (int i = 0; i < n; ++i) {
      const unsigned char* m = minutiae + 4 * i;
      x[i] = PackedX10(m);
      y[i] = PackedY10(m);
      angle[i] = m[3] & 127;
      nbr[i] = ReadU64(nbrs + 8 * i);
    }
  }
};

}  // namespace

int HybridMinutiaCount(int c, int divisor, int minCount, int maxCount) {
  int n = c / (divisor == 0 ? 1 : divisor);
  if (n < minCount) n = std::min(c, minCount);
  n = std::min(n, maxCount);
  return std::max(0, std::min(n, 255));
}

int HybridPass(const unsigned char* probeMinutiae, const unsigned char* probeNbrs, int cP,
               const unsigned char* galleryMinutiae, const unsigned char* galleryNbrs, int cG,
               int toleranceDegrees, int divisor, int minCount, int maxCount) {
  const int nP = HybridMinutiaCount(cP, divisor, minCount, maxCount);
  const int nG = HybridMinutiaCount(cG, divisor, minCount, maxCount);
  if (nP < 5 || nG < 5) return 0;
  const long long tol = (static_cast<long long>(toleranceDegrees) * 80 + 180) / 360;

  HybridSide P, G;
  P.Load(probeMinutiae, probeNbrs, nP);
  G.Load(galleryMinutiae, galleryNbrs, nG);

  // Seeds: the 20 best neighbour scores of pairs within the angle tolerance,
  // in descending order; a new score goes below every entry at least as high.
  int seedScore[kHybridSeeds] = {};
  int seedProbe[kHybridSeeds] = {};
  int seedGallery[kHybridSeeds] = {};
  for (int j = 0; j < nG; ++j) {
    for (int i = 0; i < nP; ++i) {
      int delta = P.angle[i] - G.angle[j];
      if (delta > 40) {
        delta -= 80;
      } else if (delta < -39) {
        delta += 80;
      }
      if (std::abs(delta) > tol) continue;
      const int s = HybridNbrScore(P.nbr[i], G.nbr[j]);
      if (s <= seedScore[kHybridSeeds - 1]) continue;
      int pos = kHybridSeeds - 1;
      for (; pos > 0 && seedScore[pos - 1] < s; --pos) {
        seedScore[pos] = seedScore[pos - 1];
        seedProbe[pos] = seedProbe[pos - 1];
        seedGallery[pos] = seedGallery[pos - 1];
      }
      seedScore[pos] = s;
      seedProbe[pos] = i;
      seedGallery[pos] = j;
    }
  }

  HybridCandidate stackTable[kStackCandidates];
  HybridCandidate* table = nP * nG <= kStackCandidates ? stackTable : ThreadCandidateTable();
  if (table == nullptr) return 0;

  int best = 0;
  int alignedAngle[255];
  unsigned char usedP[256];
  unsigned char usedG[256];
  const int maxPairs = std::min(nP, nG);
  for (int e = 0; e < kHybridSeeds && seedScore[e] > 0; ++e) {
    const int p = seedProbe[e];
    const int g = seedGallery[e];
    const int r = Mod80(P.angle[p] - G.angle[g]);
    const int phi = DirectionCodeDegrees(r);
    const std::int32_t c = FixedCos(phi);
    const std::int32_t s = FixedSin(phi);
    for (int i = 0; i < nP; ++i) alignedAngle[i] = Mod80(P.angle[i] - r);

    int m = 0;
    for (int j = 0; j < nG; ++j) {
      const std::int32_t dx = G.x[j] - G.x[g];
      const std::int32_t dy = G.y[j] - G.y[g];
      const int tx = P.x[p] + ((dx * c - dy * s) >> 16);
      const int ty = P.y[p] + ((dx * s + dy * c) >> 16);
      for (int i = 0; i < nP; ++i) {
        const int ex = P.x[i] - tx;
        if (ex > 20 || ex < -20) continue;  // ex * ex alone exceeds 400
        const int ey = P.y[i] - ty;
        if (ex * ex + ey * ey > 400) continue;
        int da = std::abs(G.angle[j] - alignedAngle[i]);
        da = std::min(da, std::abs(80 - da));
        if (da > 4) continue;
        table[m++] = {HybridNbrScore(P.nbr[i], G.nbr[j]), static_cast<std::uint8_t>(i),
                      static_cast<std::uint8_t>(j)};
      }
    }

    // Selection order (at step k the first largest of k..m-1 is exchanged
    // with k), consumed greedily as it is produced. Scores are never
    // negative, so once the largest remaining score is 0 nothing can add to
    // the total; once every minutia of the smaller side is used nothing can
    // be taken either.
    // The whole arrays are cleared: a size taken from nP or nG trips a false
    // -Wstringop-overflow in builds with -fsanitize=undefined.
    std::memset(usedP, 0, sizeof usedP);
    std::memset(usedG, 0, sizeof usedG);
    int total = 0;
    int pairs = 0;
    for (int k = 0; k < m; ++k) {
      int at = k;
      int top = table[k].score;
      for (int t = k + 1; t < m; ++t) {
        if (table[t].score > top) {
          top = table[t].score;
          at = t;
        }
      }
      if (top == 0) break;
      std::swap(table[k], table[at]);
      const HybridCandidate& h = table[k];
      if (usedP[h.probe] || usedG[h.gallery]) continue;
      usedP[h.probe] = 1;
      usedG[h.gallery] = 1;
      total += top;
      if (++pairs == maxPairs) break;
    }
    best = std::max(best, total);
  }

  return HybridNormalise(best, nP, nG);
}

int HybridNormalise(int best, int nP, int nG) {
  const int q = static_cast<int>(std::sqrt(static_cast<float>(std::max(nP, 7) * std::max(nG, 7))));
  return best * 1000 / q;
}

}  // namespace detail

int CR7QMatcher::HybridMatchTemplates(const unsigned char* pProbe, const unsigned char* pGallery,
                                      int nReserved, int nToleranceDegrees, int nDivisor,
                                      short /*sMaxGalleryMinutiae*/) {
  const detail::SampleView probe(pProbe, true);
  const detail::SampleView gallery(pGallery, false);
  return HyrbidMatchPass(reinterpret_cast<const R7QXProbeHeader*>(pProbe),
                         reinterpret_cast<const _tagR7QXMinutiae*>(probe.minutia(0)),
                         reinterpret_cast<const _tagR7QXNeighbors*>(probe.neighbours(0)),
                         reinterpret_cast<const R7QXGalleryHeader*>(pGallery),
                         reinterpret_cast<const _tagR7QXMinutiae*>(gallery.minutia(0)),
                         reinterpret_cast<const _tagR7QXNeighbors*>(gallery.neighbours(0)), nToleranceDegrees,
                         nDivisor, 7, 255, nReserved);
}

int CR7QMatcher::HyrbidMatchPass(const R7QXProbeHeader* pProbeHeader, const _tagR7QXMinutiae* pProbeMinutiae,
                                 const _tagR7QXNeighbors* pProbeNbrs, const R7QXGalleryHeader* pGalleryHeader,
                                 const _tagR7QXMinutiae* pGalleryMinutiae,
                                 const _tagR7QXNeighbors* pGalleryNbrs, int nToleranceDegrees, int nDivisor,
                                 int nMinCount, int nMaxCount, int /*nReserved*/) {
  return detail::HybridPass(reinterpret_cast<const unsigned char*>(pProbeMinutiae),
                            reinterpret_cast<const unsigned char*>(pProbeNbrs), pProbeHeader->usMntCount,
                            reinterpret_cast<const unsigned char*>(pGalleryMinutiae),
                            reinterpret_cast<const unsigned char*>(pGalleryNbrs), pGalleryHeader->usMntCount,
                            nToleranceDegrees, nDivisor, nMinCount, nMaxCount);
}

}  // namespace R7Q_6_6
