// The direction-difference histogram of the pair-consistency stage, in a
// four-lane form for every x86-64 processor and an eight-lane form for AVX2.
#include "match/pair_direction.h"

#include <cstddef>
#include <cstring>

namespace R7Q_6_6 {
namespace detail {
namespace {

// The terms of one group widened to 64 bits, with the count added.
template <int N>
struct CountLanes {
  typedef std::uint32_t U32 __attribute__((vector_size(4 * N)));
  typedef std::uint64_t U64 __attribute__((vector_size(8 * N)));
};

// Histogram slots (40 bins and the skipped slot) rounded up to whole vectors.
constexpr int kSlotsRounded = 44;

// Lists of up to this many entries (at most 45 couples) are added into one
// histogram: for them clearing and summing four cost more than the waits
// they save.
constexpr int kSmallCoupleList = 10;

// Every couple a < b: the couples of entry a with the entries after it, N
// at a time (with kHalfTail, a last group of at most N / 2 couples is worked
// out N / 2 at a time). Each couple adds its term and, at bit 40, a count of
// one to its slot. The 64-bit sums cannot carry from the term part into the
// count: at most 2550 * 2549 / 2 < 2^22 couples of terms below 2^15. With
// kSubs 4, a couple of lane l goes to sub-histogram l % 4, so that couples of
// one bin that follow each other are added to different counters and need
// not wait for each other's store.
template <int N, bool kHalfTail, bool kIntProducts, int kSubs>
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
      const int valid = k - b;
      if (kHalfTail && valid <= N / 2) {
        const H hz = {};
        const H hpx0 = hz + px[a], hpy0 = hz + py[a], hgx0 = hz + gx[a], hgy0 = hz + gy[a], hw0 = hz + w[a];
        CoupleGroup<N / 2, kIntProducts>(hpx0, hpy0, hgx0, hgy0, hw0, px + b, py + b, gx + b, gy + b, w + b,
                                         valid, slot, term);
        for (int l = 0; l < N / 2; ++l)
          sub[l % kSubs][slot[l]] += static_cast<std::uint32_t>(term[l]) + kCountOne;
        break;
      }
      CoupleGroup<N, kIntProducts>(px0, py0, gx0, gy0, w0, px + b, py + b, gx + b, gy + b, w + b, valid, slot,
                                   term);
      typedef typename CountLanes<N>::U32 U32;
      typedef typename CountLanes<N>::U64 U64;
      U32 t32;
      std::memcpy(&t32, term, sizeof t32);
      const U64 add = __builtin_convertvector(t32, U64) + kCountOne;
      alignas(64) std::uint64_t addend[N];
      std::memcpy(addend, &add, sizeof add);
      for (int l = 0; l < N; ++l) sub[l % kSubs][static_cast<std::uint32_t>(slot[l])] += addend[l];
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
#else
void CoupleHistogramAvx2(const CoupleList& list, CoupleSums& sums) { CoupleHistogram(list, sums); }
#endif

}  // namespace detail
}  // namespace R7Q_6_6
