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

// Histogram slots (40 bins and the skipped slot) rounded up to whole vectors.
constexpr int kSlotsRounded = 44;

// The couples outside the center bin are listed (slot and term) and added
// into the histogram when more than kRestListed are listed, and at the end.
constexpr int kRestListed = 256;
constexpr int kCenterSlot = 20;

// The listed couples added into the sub-histograms: each term beside a
// count of one at bit 40 of a 64-bit sum (which cannot carry from the term
// part: at most 2550 * 2549 / 2 < 2^22 couples of terms below 2^15), the
// slot from the difference of directions in the low half of each entry.
// With kSubs 4, couples that follow each other go to different
// sub-histograms, so that couples of one bin need not wait for each other's
// store.
template <int kSubs>
R7Q_FORCE_INLINE void AddListedCouples(const std::int32_t* d, const std::int32_t* term, int n,
                                       std::uint64_t (*sub)[kSlotsRounded]) {
  auto add = [&](int q, int i) {
    sub[q][kDifferenceSlotTable.of[static_cast<std::int16_t>(d[i]) + 360]] +=
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(term[i])) | 1ull << 40;
  };
  int i = 0;
  for (; i + kSubs <= n; i += kSubs)
    for (int q = 0; q < kSubs; ++q) add(q, i + q);
  for (; i < n; ++i) add(0, i);
}

// Entries are packed (couple_lanes.h) kPackedEntries at a time, with
// kLanePad spare entries after them that the length rule skips (as the
// list's own).
constexpr int kPackedEntries = 512;

struct PackedCoupleEntries {
  alignas(32) std::int32_t p[kPackedEntries + kLanePad];
  alignas(32) std::int32_t g[kPackedEntries + kLanePad];
  alignas(32) std::int32_t w[kPackedEntries + kLanePad];
};

// What a histogram keeps while it runs: the center bin's sums lane by
// lane, the list of the other kept couples (difference and term) and the
// sub-histograms they are added into (one, or four once the list has been
// emptied once).
template <int N>
struct CoupleRun {
  typedef typename LaneSet<N>::Int I;
  typedef std::uint32_t U __attribute__((vector_size(4 * N)));
  U centerSum;  // modulo 2^32
  I centerCount;
  int listed;
  bool wide;
  // 2 N spare entries: each group stores N lanes from the end of the list.
  alignas(32) std::int32_t restD[kRestListed + 2 * N];
  alignas(32) std::int32_t restTerm[kRestListed + 2 * N];
  alignas(32) std::uint64_t sub[4][kSlotsRounded];

  R7Q_FORCE_INLINE void Group(const I& p0, const I& g0, const I& w0, const std::int32_t* p, const std::int32_t* g,
                              const std::int32_t* w) {
    I d, term, center, dropped;
    PackedCoupleGroup<N>(p0, g0, w0, p, g, w, d, term, center, dropped);
    centerSum += reinterpret_cast<U>(term & center);
    centerCount -= center;
    const unsigned rest = SignMaskOf(~dropped);
    if (rest == 0) return;
    const KeptLaneOrder<I> order(rest);
    StoreKeptLanes(restD + listed, d, order);
    StoreKeptLanes(restTerm + listed, term, order);
    listed += __builtin_popcount(rest);
    if (listed > kRestListed) {
      if (!wide) {
        std::memset(sub[1], 0, 3 * sizeof sub[0]);
        wide = true;
      }
      AddListedCouples<4>(restD, restTerm, listed, sub);
      listed = 0;
    }
  }
};

// Every couple a < b, N at a time: for each chunk of packed entries, the
// rows of the entries before it with all of its entries, then its own
// rows. The lanes past the end of a row meet the spare entries, which the
// length rule skips. The couples of the center bin (where most couples of a
// good match fall) are summed in the lanes, the other kept ones listed and
// added into the sub-histograms; terms are summed less their constant 324,
// which is added per couple at the end (the sums are modulo 2^32).
template <int N>
R7Q_FORCE_INLINE void CoupleHistogramOf(const CoupleList& list, CoupleSums& sums) {
  typedef typename LaneSet<N>::Int I;
  const int k = list.k;
  if (k < 2) {
    sums = CoupleSums{};
    return;
  }
  const I zero = {};
  CoupleRun<N> run;
  run.centerSum = typename CoupleRun<N>::U{};
  run.centerCount = zero;
  run.listed = 0;
  run.wide = false;
  std::memset(run.sub[0], 0, sizeof run.sub[0]);
  PackedCoupleEntries e;
  for (int first = 0; first < k; first += kPackedEntries) {
    const int n = k - first < kPackedEntries ? k - first : kPackedEntries;
    // The entries, N at a time (the last group of the last chunk reads into
    // the list's spare entries), then kLanePad spare entries after them.
    for (int i = 0; i < n; i += N) {
      I x, y;
      LoadLanesAt(list.px + first + i, x);
      LoadLanesAt(list.py + first + i, y);
      StoreLanesAt(e.p + i, x << 16 | y);
      LoadLanesAt(list.gx + first + i, x);
      LoadLanesAt(list.gy + first + i, y);
      StoreLanesAt(e.g + i, x << 16 | y);
      LoadLanesAt(list.w + first + i, x);
      StoreLanesAt(e.w + i, x + kPackedWeightLane);
    }
    for (int i = n; i < n + kLanePad; ++i) e.p[i] = kPackedPadPosition, e.g[i] = 0, e.w[i] = kPackedWeightLane;
    for (int a = 0; a < first; ++a) {
      const I p0 = zero + (list.px[a] << 16 | list.py[a]), g0 = zero + (list.gx[a] << 16 | list.gy[a]),
              w0 = zero + list.w[a];
      for (int b = 0; b < n; b += N) run.Group(p0, g0, w0, e.p + b, e.g + b, e.w + b);
    }
    for (int a = 0; a + 1 < n; ++a) {
      const I p0 = zero + e.p[a], g0 = zero + e.g[a], w0 = zero + list.w[first + a];
      for (int b = a + 1; b < n; b += N) run.Group(p0, g0, w0, e.p + b, e.g + b, e.w + b);
    }
  }
  if (run.wide)
    AddListedCouples<4>(run.restD, run.restTerm, run.listed, run.sub);
  else
    AddListedCouples<1>(run.restD, run.restTerm, run.listed, run.sub);
  std::uint32_t centerT = 0;
  std::int32_t centerK = 0;
  for (int l = 0; l < N; ++l) {
    centerT += run.centerSum[l];
    centerK += run.centerCount[l];
  }
  for (int bin = 0; bin < 40; ++bin) {
    std::uint64_t v = run.sub[0][bin];
    if (run.wide) v += run.sub[1][bin] + run.sub[2][bin] + run.sub[3][bin];
    sums.T[bin] = static_cast<std::uint32_t>(v);
    sums.K[bin] = static_cast<std::int32_t>(v >> 40);
  }
  sums.T[kCenterSlot] += centerT;
  sums.K[kCenterSlot] += centerK;
  for (int bin = 0; bin < 40; ++bin) sums.T[bin] += 324u * static_cast<std::uint32_t>(sums.K[bin]);
}

// Lists of up to this many entries (28 couples) take the couples on the
// entries as they are, each added into one histogram by its slot: for them
// packing the entries and summing the center bin apart cost more than they
// save (bench_stages CoupleHistogram/*/4).
constexpr int kShortCoupleList = 8;

template <int N>
R7Q_FORCE_INLINE void ShortCoupleHistogram(const CoupleList& list, CoupleSums& sums) {
  typedef typename LaneSet<N>::Int I;
  const int k = list.k;
  // Each term beside a count of one at bit 40, as in AddListedCouples.
  std::uint64_t h[kSlotsRounded] = {};
  const I zero = {};
  for (int a = 0; a + 1 < k; ++a) {
    const I px0 = zero + list.px[a], py0 = zero + list.py[a], gx0 = zero + list.gx[a], gy0 = zero + list.gy[a],
            w0 = zero + list.w[a];
    for (int b = a + 1; b < k; b += N) {
      I slot, term;
      CoupleGroupLanes<N>(px0, py0, gx0, gy0, w0, list.px + b, list.py + b, list.gx + b, list.gy + b, list.w + b,
                          slot, term);
      for (int l = 0; l < N; ++l)
        h[slot[l]] += static_cast<std::uint64_t>(static_cast<std::uint32_t>(term[l])) | 1ull << 40;
    }
  }
  for (int bin = 0; bin < 40; ++bin) {
    sums.T[bin] = static_cast<std::uint32_t>(h[bin]);
    sums.K[bin] = static_cast<std::int32_t>(h[bin] >> 40);
  }
}

// The term sums and counts of the 40 direction bins (CoupleHistogram,
// couple_histogram.h).
void CoupleHistogram(const CoupleList& list, CoupleSums& sums) {
  if (list.k <= kShortCoupleList)
    ShortCoupleHistogram<R7Q_KERNEL_LANES>(list, sums);
  else
    CoupleHistogramOf<R7Q_KERNEL_LANES>(list, sums);
}
