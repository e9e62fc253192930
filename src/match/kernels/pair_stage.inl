// The generic bodies of the pair-consistency stage's kernels (the
// selection of the pairs near the peak and the couple histogram), written
// once over the lane layer and compiled once per instruction set:
// baseline.cpp includes this file for the x86-64 baseline (4 lanes),
// avx2.cpp for AVX2 (8 lanes). The includer opens namespace
// R7Q_6_6::detail::<its target> and defines R7Q_KERNEL_LANES; everything
// called from here is inline in the lane layer's per-target namespace,
// local to this body, or a constant table.

constexpr int kPeakGridSide = 41;  // Grid41::kSide (checked in pair_pass.cpp)

// SelectNearPeak (pair_pass.h), N minutiae at a time: a lane is kept when
// it has a pair (a weight, so a word above 2^24 - 1; a best-pair word is
// below 2^31, so it reads as a signed lane; the entries past n have no
// pair) and column - (col0 - 2) and row - (row0 - 2) lie in 0..4 read as
// unsigned; each value's kept lanes are stored in order.
void SelectNearPeak(const std::uint32_t* bestPair, const std::int32_t* xy, int n, int offX, int offY, int peak,
                    SelectedPairs& out) {
  constexpr int N = R7Q_KERNEL_LANES;
  typedef LaneSet<N>::Int I;
  const int row0 = peak / kPeakGridSide, col0 = peak % kPeakGridSide;
  typedef std::uint32_t U __attribute__((vector_size(4 * N)));
  const I zero = {}, colLow = zero + (col0 - 2), rowLow = zero + (row0 - 2);
  const I vOffX = zero + offX, vOffY = zero + offY;
  int k = out.k;
  for (int i = 0; i < n; i += N) {
    I b;
    LoadLanesAt(reinterpret_cast<const std::int32_t*>(bestPair + i), b);
    const I dx = b & 0xFF, dy = b >> 8 & 0xFF;
    const U dc = reinterpret_cast<U>((dx >> 2) - colLow), dr = reinterpret_cast<U>((b >> 10 & 0x3F) - rowLow);
    const I kept = (dc <= 4u) & (dr <= 4u) & (b > 0xFFFFFF);
    const unsigned mask = SignMaskOf(kept);
    const KeptLaneOrder<I> order(mask);
    I p;
    LoadLanesAt(xy + i, p);
    const I x = (p << 16) >> 16, y = p >> 16;
    StoreKeptLanes(out.w + k, b >> 24, order);
    StoreKeptLanes(out.px + k, x, order);
    StoreKeptLanes(out.py + k, y, order);
    StoreKeptLanes(out.gx + k, x + vOffX - dx, order);
    StoreKeptLanes(out.gy + k, y + vOffY - dy, order);
    k += __builtin_popcount(mask);
  }
  out.k = k;
}

// The 32-bit lanes of two vectors interleaved within each 128-bit half (one
// unpack instruction for each of the two results), and the lane of a group
// that the q-th 64-bit sum of the two results comes from.
template <int N>
R7Q_FORCE_INLINE void InterleaveHalves(const typename LaneSet<N>::Int& a, const typename LaneSet<N>::Int& b,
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
// at a time. The lanes past the end of the list meet the spare entries and
// go to the skipped slot. Each couple adds its term and, at bit 40, a count
// of one to its slot. The 64-bit sums cannot carry from the term part into
// the count: at most 2550 * 2549 / 2 < 2^22 couples of terms below 2^15
// (the skipped slot, whose sums are never read, takes larger terms). With
// kSubs 4, the couples of one group go to the four sub-histograms in turn,
// so that couples of one bin that follow each other are added to different
// counters and need not wait for each other's store.
template <int N, int kSubs>
R7Q_FORCE_INLINE void CoupleHistogramOf(const CoupleList& list, CoupleSums& sums) {
  typedef typename LaneSet<N>::Int I;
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
      CoupleGroup<N>(px0, py0, gx0, gy0, w0, px + b, py + b, gx + b, gy + b, w + b, slot, term);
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

// The term sums and counts of the 40 direction bins (CoupleHistogram,
// couple_histogram.h).
void CoupleHistogram(const CoupleList& list, CoupleSums& sums) {
  if (list.k <= kSmallCoupleList)
    CoupleHistogramOf<R7Q_KERNEL_LANES, 1>(list, sums);
  else
    CoupleHistogramOf<R7Q_KERNEL_LANES, 4>(list, sums);
}
