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
// part: at most 2550 * 2549 / 2 < 2^22 couples of terms below 2^15). With
// kSubs 4, couples that follow each other go to different sub-histograms,
// so that couples of one bin need not wait for each other's store.
template <int kSubs>
R7Q_FORCE_INLINE void AddListedCouples(const std::int32_t* slot, const std::int32_t* term, int n,
                                       std::uint64_t (*sub)[kSlotsRounded]) {
  int i = 0;
  for (; i + kSubs <= n; i += kSubs)
    for (int q = 0; q < kSubs; ++q)
      sub[q][slot[i + q]] += static_cast<std::uint64_t>(static_cast<std::uint32_t>(term[i + q])) | 1ull << 40;
  for (; i < n; ++i)
    sub[0][slot[i]] += static_cast<std::uint64_t>(static_cast<std::uint32_t>(term[i])) | 1ull << 40;
}

// Every couple a < b: the couples of entry a with the entries after it, N
// at a time. The lanes past the end of the list meet the spare entries and
// go to the skipped slot. The couples of the center bin (where most couples
// of a good match fall) are summed in the lanes; the other kept ones are
// listed and added into the sub-histograms (four of them once the list has
// been filled once, else one). The center sums wrap modulo 2^32 like the
// sums they are reported as.
template <int N>
R7Q_FORCE_INLINE void CoupleHistogramOf(const CoupleList& list, CoupleSums& sums) {
  typedef typename LaneSet<N>::Int I;
  const int k = list.k;
  if (k < 2) {
    sums = CoupleSums{};
    return;
  }
  alignas(32) std::uint64_t sub[4][kSlotsRounded];
  std::memset(sub[0], 0, sizeof sub[0]);
  bool wide = false;
  // N spare entries: each group stores N lanes from the end of the list.
  alignas(32) std::int32_t restSlot[kRestListed + 2 * N], restTerm[kRestListed + 2 * N];
  int listed = 0;
  const I zero = {};
  I twenty, forty;
  CoupleConstantAt<N>(kTwenty, twenty);
  CoupleConstantAt<N>(kForty, forty);
  I centerSum = zero, centerCount = zero;
  const std::int32_t *const px = list.px, *const py = list.py, *const gx = list.gx, *const gy = list.gy,
                            *const w = list.w;
  for (int a = 0; a + 1 < k; ++a) {
    const I px0 = zero + px[a], py0 = zero + py[a], gx0 = zero + gx[a], gy0 = zero + gy[a], w0 = zero + w[a];
    for (int b = a + 1; b < k; b += N) {
      I slot, term;
      CoupleGroupLanes<N>(px0, py0, gx0, gy0, w0, px + b, py + b, gx + b, gy + b, w + b, slot, term);
      const I center = slot == twenty;
      centerSum += term & center;
      centerCount -= center;
      const unsigned rest = SignMaskOf(~center & (slot != forty));
      if (rest != 0) {
        const KeptLaneOrder<I> order(rest);
        StoreKeptLanes(restSlot + listed, slot, order);
        StoreKeptLanes(restTerm + listed, term, order);
        listed += __builtin_popcount(rest);
        if (listed > kRestListed) {
          if (!wide) {
            std::memset(sub[1], 0, 3 * sizeof sub[0]);
            wide = true;
          }
          AddListedCouples<4>(restSlot, restTerm, listed, sub);
          listed = 0;
        }
      }
    }
  }
  if (wide)
    AddListedCouples<4>(restSlot, restTerm, listed, sub);
  else
    AddListedCouples<1>(restSlot, restTerm, listed, sub);
  std::uint32_t centerT = 0;
  std::int32_t centerK = 0;
  for (int l = 0; l < N; ++l) {
    centerT += static_cast<std::uint32_t>(centerSum[l]);
    centerK += centerCount[l];
  }
  for (int bin = 0; bin < 40; ++bin) {
    std::uint64_t v = sub[0][bin];
    if (wide) v += sub[1][bin] + sub[2][bin] + sub[3][bin];
    sums.T[bin] = static_cast<std::uint32_t>(v);
    sums.K[bin] = static_cast<std::int32_t>(v >> 40);
  }
  sums.T[kCenterSlot] += centerT;
  sums.K[kCenterSlot] += centerK;
}

// The term sums and counts of the 40 direction bins (CoupleHistogram,
// couple_histogram.h).
void CoupleHistogram(const CoupleList& list, CoupleSums& sums) { CoupleHistogramOf<R7Q_KERNEL_LANES>(list, sums); }
