// The direction-difference histogram of the pair-consistency stage, in a
// four-lane form for every x86-64 processor and an eight-lane form for AVX2.
#include "match/pair_direction.h"

#include <cstddef>
#include <cstring>

namespace R7Q_6_6 {
namespace detail {
namespace {

// The 32-bit lanes of two vectors interleaved within each 128-bit half (one
// unpack instruction for each of the two results), and the lane of a group
// that the q-th 64-bit sum of the two results comes from.
template <int N>
R7Q_LANES_INLINE void InterleaveHalves(const typename LaneSet<N>::Int& a, const typename LaneSet<N>::Int& b,
                                       std::int32_t* low, std::int32_t* high) {
  if constexpr (N == 8) {
    StoreLanesAt(low, __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13));
    StoreLanesAt(high, __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15));
  } else {
    StoreLanesAt(low, __builtin_shufflevector(a, b, 0, 4, 1, 5));
    StoreLanesAt(high, __builtin_shufflevector(a, b, 2, 6, 3, 7));
  }
}
template <int N>
constexpr int InterleavedLane(int q) {
  const int half = q / (N / 2), r = q % (N / 2);  // which vector, which sum in it
  return (r / 2) * 4 + half * 2 + r % 2;
}
static_assert(InterleavedLane<8>(2) == 4 && InterleavedLane<8>(5) == 3 && InterleavedLane<8>(7) == 7,
              "interleaved lanes of an eight-lane group");
static_assert(InterleavedLane<4>(1) == 1 && InterleavedLane<4>(2) == 2, "interleaved lanes of four");

// Histogram slots (40 bins and the skipped slot) rounded up to whole vectors.
constexpr int kSlotsRounded = 44;

// Lists of up to this many entries (at most 45 couples) are added into one
// histogram: for them clearing and summing four cost more than the waits
// they save.
constexpr int kSmallCoupleList = 10;

// Every couple a < b: the couples of entry a with the entries after it, N
// at a time (with kHalfTail, a last group of at most N / 2 couples is worked
// out N / 2 at a time). The lanes past the end of the list meet the spare
// entries and go to the skipped slot. Each couple adds its term and, at bit
// 40, a count of one to its slot. The 64-bit sums cannot carry from the term
// part into the count: at most 2550 * 2549 / 2 < 2^22 couples of terms below
// 2^15 (the skipped slot, whose sums are never read, takes larger terms).
// With kSubs 4, the couples of one group go to the four sub-histograms in
// turn, so that couples of one bin that follow each other are added to
// different counters and need not wait for each other's store.
template <int N, bool kHalfTail, bool kAvx2, int kSubs>
R7Q_LANES_INLINE void CoupleHistogramOf(const CoupleList& list, CoupleSums& sums) {
  typedef typename LaneSet<N>::Int I;
  typedef typename LaneSet<N / 2>::Int H;
  constexpr std::uint64_t kCountOne = std::uint64_t{1} << 40;
  const int k = list.k;
  if (k < 2) {
    sums = CoupleSums{};
    return;
  }
  // Cleared with whole-vector stores.
  alignas(32) std::uint64_t sub[kSubs][kSlotsRounded];
  static_assert(sizeof sub % sizeof(I) == 0, "histogram area made of whole vectors");
  for (std::size_t off = 0; off < sizeof sub; off += sizeof(I)) {
    const I zero = {};
    std::memcpy(reinterpret_cast<unsigned char*>(sub) + off, &zero, sizeof zero);
  }
  alignas(32) std::int32_t slot[N], term[N];
  const std::int32_t *const px = list.px, *const py = list.py, *const gx = list.gx, *const gy = list.gy,
                            *const w = list.w;
  for (int a = 0; a + 1 < k; ++a) {
    const I zero = {};
    const I px0 = zero + px[a], py0 = zero + py[a], gx0 = zero + gx[a], gy0 = zero + gy[a], w0 = zero + w[a];
    for (int b = a + 1; b < k; b += N) {
      if constexpr (kHalfTail) {
        if (k - b <= N / 2) {
          // The low halves of the broadcast values.
          static_assert(N == 8, "half groups of four lanes");
          const H hpx0 = __builtin_shufflevector(px0, px0, 0, 1, 2, 3),
                  hpy0 = __builtin_shufflevector(py0, py0, 0, 1, 2, 3),
                  hgx0 = __builtin_shufflevector(gx0, gx0, 0, 1, 2, 3),
                  hgy0 = __builtin_shufflevector(gy0, gy0, 0, 1, 2, 3),
                  hw0 = __builtin_shufflevector(w0, w0, 0, 1, 2, 3);
          CoupleGroup<N / 2, kAvx2>(hpx0, hpy0, hgx0, hgy0, hw0, px + b, py + b, gx + b, gy + b, w + b, slot,
                                    term);
          for (int l = 0; l < N / 2; ++l)
            sub[l % kSubs][slot[l]] += static_cast<std::uint32_t>(term[l]) + kCountOne;
          break;
        }
      }
      CoupleGroup<N, kAvx2>(px0, py0, gx0, gy0, w0, px + b, py + b, gx + b, gy + b, w + b, slot, term);
      // Each term beside a 256 (a count of one at bit 40 of the 64-bit
      // sum), interleaved within each 128-bit half: the first N / 2 sums
      // are lanes 0, 1 (and 4, 5) of the group, the others 2, 3 (and 6, 7).
      I t;
      LoadLanesAt(term, t);
      I count;
      CoupleConstantAt<N>(kCountAt40, count);
      alignas(32) std::int32_t addend[2 * N];
      InterleaveHalves<N>(t, count, addend, addend + N);
      for (int q = 0; q < N; ++q) {
        std::uint64_t add;
        std::memcpy(&add, addend + 2 * q, sizeof add);
        sub[q % kSubs][static_cast<std::uint32_t>(slot[InterleavedLane<N>(q)])] += add;
      }
    }
  }
  for (int bin = 0; bin < 40; ++bin) {
    std::uint64_t v = sub[0][bin];
    for (int q = 1; q < kSubs; ++q) v += sub[q][bin];
    sums.T[bin] = static_cast<std::uint32_t>(v);
    sums.K[bin] = static_cast<std::int32_t>(v >> 40);
  }
}

}  // namespace

void CoupleHistogram(const CoupleList& list, CoupleSums& sums) {
  if (list.k <= kSmallCoupleList)
    CoupleHistogramOf<4, false, false, 1>(list, sums);
  else
    CoupleHistogramOf<4, false, false, 4>(list, sums);
}

#if R7Q_HAVE_AVX2_KERNELS
R7Q_TARGET_AVX2 void CoupleHistogramAvx2(const CoupleList& list, CoupleSums& sums) {
  if (list.k <= kSmallCoupleList)
    CoupleHistogramOf<8, true, true, 1>(list, sums);
  else
    CoupleHistogramOf<8, true, true, 4>(list, sums);
}

R7Q_TARGET_AVX2 void DirectionLanesAvx2(const std::int32_t* x, const std::int32_t* y, std::int32_t* dir) {
  typedef LaneSet<8>::Int I;
  I vx, vy, ax, ay, d;
  LoadLanesAt(x, vx);
  LoadLanesAt(y, vy);
  AbsOf(vx, ax);
  AbsOf(vy, ay);
  DirectionOf<I, LaneSet<8>::Float, true>(vx, vy, ax, ay, ax + ay, d);
  StoreLanesAt(dir, d);
}
#else
void DirectionLanesAvx2(const std::int32_t* x, const std::int32_t* y, std::int32_t* dir) {
  for (int l = 0; l < 8; l += 4) {
    Lanes vx, vy;
    LoadLanesAt(x + l, vx);
    LoadLanesAt(y + l, vy);
    StoreLanesAt(dir + l, DirectionLanes(vx, vy, AbsLanes(vx), AbsLanes(vy), AbsLanes(vx) + AbsLanes(vy)));
  }
}
void CoupleHistogramAvx2(const CoupleList& list, CoupleSums& sums) { CoupleHistogram(list, sums); }
#endif

}  // namespace detail
}  // namespace R7Q_6_6
