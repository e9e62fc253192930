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

// The candidate table: per entry the probe and gallery minutiae, and apart
// from them the scores (at most 192, one byte each), so that the largest
// remaining score and its first position are found by two short scans.
template <int kEntries>
struct HybridWorkspace {
  std::uint8_t probe[kEntries];
  std::uint8_t gallery[kEntries];
  std::uint8_t score[kEntries];
};

// Pairs of templates up to this many probe x gallery minutiae keep their
// table on the stack of the call (6 KB); larger ones use the calling
// thread's own table of kHybridTableEntries entries (192 KB), allocated on
// that thread's first such match and released when the thread ends. Either
// way two matches running at the same time never share a table.
constexpr int kStackCandidates = 2048;
using LargeWorkspace = HybridWorkspace<kHybridTableEntries>;

LargeWorkspace* ThreadWorkspace() {
  thread_local std::unique_ptr<LargeWorkspace> workspace;
  if (!workspace) workspace.reset(new (std::nothrow) LargeWorkspace);
  return workspace.get();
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

// The possible neighbour scores (n + 2e) * n for 0 <= e <= n <= 8 in
// ascending order, and the rank of each among them (scores that cannot occur
// keep rank 0).
struct ScoreRanks {
  std::uint8_t rank[193];
  std::uint8_t value[64];
  int count;
};
constexpr ScoreRanks MakeScoreRanks() {
  ScoreRanks t{};
  bool possible[193] = {};
  for (int n = 0; n <= 8; ++n) {
    for (int e = 0; e <= n; ++e) possible[HybridWeight(n, e)] = true;
  }
  for (int v = 0; v <= 192; ++v) {
    if (!possible[v]) continue;
    t.rank[v] = static_cast<std::uint8_t>(t.count);
    t.value[t.count++] = static_cast<std::uint8_t>(v);
  }
  return t;
}
constexpr ScoreRanks kScoreRanks = MakeScoreRanks();
static_assert(kScoreRanks.count <= 64, "the ranks of the possible scores fit one word");
static_assert(kScoreRanks.value[0] == 0 && kScoreRanks.value[kScoreRanks.count - 1] == 192, "");

// The alignment of every seed and its greedy selection, for probes of up to
// 64 * W minutiae (W words of index bits, a constant so that the loops over
// words unroll). Returns the largest seed total.
//
// Probe minutiae are held as bit sets over their indices, built once per
// match: by direction code within 4 codes of each code c (the aligned code of
// minutia i under rotation r is (angle_i - r) mod 80, and it lies within 4
// codes of gallery code g exactly when angle_i mod 80 lies within 4 codes of
// (g + r) mod 80; gallery codes 80..127, which the converter never writes,
// pass that test as g mod 80 does), and by bands of 16 units in x and in y
// (probe positions are not moved). The code sets are held twice over
// (codes 0..159, row c + 80 equal to row c) so that g mod 80 + r, below
// 160, picks its row without a second reduction. The bands are a prefilter
// only: for a gallery minutia the candidates come out in ascending index
// order, the order in which the table is filled, and each still passes the
// exact distance test.
template <int W>
int AlignSeeds(const HybridSide& P, const HybridSide& G, const int* seedScore, const int* seedProbe,
               const int* seedGallery, std::uint8_t* tProbe, std::uint8_t* tGallery, std::uint8_t* tScore) {
  const int nP = P.n, nG = G.n;
  std::uint64_t byCode[80][W] = {};
  std::uint64_t nearCode[160][W] = {};
  // band[b]: minutiae with coordinate >> 4 == b; rows 64 and 65 stay empty.
  // wide[b]: bands b, b + 1 and b + 2 together.
  std::uint64_t xBand[66][W] = {};
  std::uint64_t yBand[66][W] = {};
  std::uint64_t xWide[64][W];
  std::uint64_t yWide[64][W];
  for (int i = 0; i < nP; ++i) {
    const std::uint64_t bit = 1ULL << (i & 63);
    byCode[P.angle[i] % 80][i >> 6] |= bit;
    xBand[P.x[i] >> 4][i >> 6] |= bit;
    yBand[P.y[i] >> 4][i >> 6] |= bit;
  }
  for (int code = 0; code < 80; ++code) {
    for (int d = -4; d <= 4; ++d) {
      const std::uint64_t* from = byCode[(code + d + 80) % 80];
      for (int w = 0; w < W; ++w) nearCode[code][w] |= from[w];
    }
    for (int w = 0; w < W; ++w) nearCode[code + 80][w] = nearCode[code][w];
  }
  for (int b = 0; b < 64; ++b) {
    for (int w = 0; w < W; ++w) {
      xWide[b][w] = xBand[b][w] | xBand[b + 1][w] | xBand[b + 2][w];
      yWide[b][w] = yBand[b][w] | yBand[b + 1][w] | yBand[b + 2][w];
    }
  }
  int gCode[255];
  for (int j = 0; j < nG; ++j) gCode[j] = G.angle[j] % 80;

  int best = 0;
  const int maxPairs = std::min(nP, nG);
  for (int e = 0; e < kHybridSeeds && seedScore[e] > 0; ++e) {
    const int p = seedProbe[e];
    const int g = seedGallery[e];
    const int r = Mod80(P.angle[p] - G.angle[g]);
    const int phi = DirectionCodeDegrees(r);
    const std::int32_t c = FixedCos(phi);
    const std::int32_t s = FixedSin(phi);

    int m = 0;
    for (int j = 0; j < nG; ++j) {
      const std::int32_t dx = G.x[j] - G.x[g];
      const std::int32_t dy = G.y[j] - G.y[g];
      const int tx = P.x[p] + ((dx * c - dy * s) >> 16);
      const int ty = P.y[p] + ((dx * s + dy * c) >> 16);
      // Probe coordinates lie in 0..1023: nothing is within 20 of a point
      // outside -20..1043.
      if (static_cast<unsigned>(tx + 20) > 1063u || static_cast<unsigned>(ty + 20) > 1063u) continue;
      // The bands from (v - 20) >> 4 to (v + 20) >> 4 (within 0..1023), at
      // most four: the wide set of the first and the band of the last.
      const int xlo = std::max(tx - 20, 0) >> 4, xhi = std::min(tx + 20, 1023) >> 4;
      const int ylo = std::max(ty - 20, 0) >> 4, yhi = std::min(ty + 20, 1023) >> 4;
      const std::uint64_t* set = nearCode[gCode[j] + r];
      for (int w = 0; w < W; ++w) {
        const std::uint64_t xs = xWide[xlo][w] | xBand[xhi][w];
        const std::uint64_t ys = yWide[ylo][w] | yBand[yhi][w];
        for (std::uint64_t bits = set[w] & xs & ys; bits != 0; bits &= bits - 1) {
          const int i = 64 * w + __builtin_ctzll(bits);
          // Written in any case and kept only within the distance (about
          // half the prefiltered candidates pass, so a branch would guess
          // wrong often). Each pair is visited once per seed, so m stays
          // below nP * nG, within the table, when a pair is written.
          const int ex = P.x[i] - tx, ey = P.y[i] - ty;
          tProbe[m] = static_cast<std::uint8_t>(i);
          tGallery[m] = static_cast<std::uint8_t>(j);
          tScore[m] = static_cast<std::uint8_t>(HybridNbrScore(P.nbr[i], G.nbr[j]));
          m += ex * ex + ey * ey <= 400;
        }
      }
    }

    // Selection order: at step k the first largest score of k..m-1 is
    // exchanged with k. While the largest value stays the same, its
    // positions q1 < q2 < ... (from k on) are taken in turn, q_t exchanged
    // with position k + t - 1, which never holds that value (the earlier
    // ones have moved before it), so one scan per value gives the order.
    // The order is consumed greedily as it is produced. Scores are never
    // negative: once the largest remaining one is 0 nothing can add to the
    // total, and once every minutia of the smaller side is used nothing can
    // be taken either.
    // The values present are kept as bits of their ranks among the possible
    // scores and taken from the largest down (the same order as every value
    // from 192 down to 1, skipping the absent ones).
    std::uint64_t usedP[4] = {}, usedG[4] = {};
    std::uint64_t present = 0;
    for (int t = 0; t < m; ++t) present |= 1ULL << kScoreRanks.rank[tScore[t]];
    present &= ~1ULL;  // rank 0 is the score 0
    int total = 0;
    int pairs = 0;
    int k = 0;
    while (present != 0 && k < m && pairs < maxPairs) {
      const int rank = 63 - __builtin_clzll(present);
      present &= ~(1ULL << rank);
      const int top = kScoreRanks.value[rank];
      for (int q = k; q < m; ++q) {
        const void* next = std::memchr(tScore + q, top, static_cast<std::size_t>(m - q));
        if (next == nullptr) break;
        q = static_cast<int>(static_cast<const std::uint8_t*>(next) - tScore);
        if (q != k) {
          std::swap(tScore[k], tScore[q]);
          std::swap(tProbe[k], tProbe[q]);
          std::swap(tGallery[k], tGallery[q]);
        }
        const int pi = tProbe[k], gj = tGallery[k];
        ++k;
        const std::uint64_t bitP = 1ULL << (pi & 63), bitG = 1ULL << (gj & 63);
        if ((usedP[pi >> 6] & bitP) | (usedG[gj >> 6] & bitG)) continue;
        usedP[pi >> 6] |= bitP;
        usedG[gj >> 6] |= bitG;
        total += top;
        if (++pairs == maxPairs) break;
      }
    }
    best = std::max(best, total);
  }
  return best;
}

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

  HybridWorkspace<kStackCandidates> small;
  std::uint8_t* tProbe = small.probe;
  std::uint8_t* tGallery = small.gallery;
  std::uint8_t* tScore = small.score;
  if (nP * nG > kStackCandidates) {
    LargeWorkspace* large = ThreadWorkspace();
    if (large == nullptr) return 0;
    tProbe = large->probe;
    tGallery = large->gallery;
    tScore = large->score;
  }

  const int W = (nP + 63) / 64;
  int best;
  switch (W) {
    case 1: best = AlignSeeds<1>(P, G, seedScore, seedProbe, seedGallery, tProbe, tGallery, tScore); break;
    case 2: best = AlignSeeds<2>(P, G, seedScore, seedProbe, seedGallery, tProbe, tGallery, tScore); break;
    case 3: best = AlignSeeds<3>(P, G, seedScore, seedProbe, seedGallery, tProbe, tGallery, tScore); break;
    default: best = AlignSeeds<4>(P, G, seedScore, seedProbe, seedGallery, tProbe, tGallery, tScore); break;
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
