// The generic body of the pair-consistency matcher's accumulation pass
// (PairPass, pair_pass.h), compiled once per instruction set: baseline.cpp
// includes this file for the x86-64 baseline, avx2.cpp for AVX2. The
// includer opens namespace R7Q_6_6::detail::<its target> and defines
// R7Q_KERNEL_LANES; everything called from here is inline in the lane
// layer's per-target namespace, the scan's length (scan_range.inl, included
// in the same namespace), or local to this body (the decoding of the records
// is written out here for that reason; it is the rule of PackedX10/PackedY10
// and AgreeingPlus16Equal, and the pass is tested equal to its plain
// reading).
//
// The pass is the strict straight pass: for each gallery minutia in order,
// its candidates in scan order; a candidate whose neighbour word agrees
// with the gallery minutia's in two bytes or more under the standard mask,
// and whose displacement lies on the grid, is a pair of weight
// w(n + 16 e); it is entered into its cell, and a strong pair (w > 3) ends
// the scan. Beside it each probe minutia keeps its best pair (the largest
// best-pair word).
//
// Per scan, four candidates at a time: the lanes agreeing in two bytes or
// more first (by the words alone, WordsAgreeingUnderMaskOver4); of a group
// with such lanes, those on the grid (PositionsWithin) entered in order. A run's groups
// before its last need no mask for the entries past its end; the last
// group's lanes past the run are dropped. (A form that first lists every
// group of sixteen of each scan and then enters them, as the run scans do,
// measured 2 to 3 times as slow here: with many candidates per scan, most
// scans end early on a strong pair.)

namespace {

// 0x80 in every zero byte of v (ZeroByteFlags, nbr_compare.h).
R7Q_FORCE_INLINE std::uint64_t PairZeroBytes80(std::uint64_t v) {
  constexpr std::uint64_t k7F = 0x7F7F7F7F7F7F7F7Full;
  return ~(((v & k7F) + k7F) | v | k7F);
}

R7Q_FORCE_INLINE std::uint64_t PairWordAt(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

R7Q_FORCE_INLINE int PairU16At(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

typedef std::uint32_t PairPositionLanes __attribute__((vector_size(4 * R7Q_KERNEL_LANES)));

// The positions of R7Q_KERNEL_LANES minutia records at m as x | y << 16
// (PackedPosition of PackedX10, PackedY10: x = 4 byte 0 + bits 2, 3 of
// byte 2, y = 4 byte 1 + bits 6, 7 of byte 2).
R7Q_FORCE_INLINE PairPositionLanes PairPositionsOf(const unsigned char* m) {
  PairPositionLanes r;
  std::memcpy(&r, m, sizeof r);
  return ((r & 0xFF) << 2 | (r >> 18 & 3)) | ((r >> 6 & 0x3FC) | (r >> 22 & 3)) << 16;
}

R7Q_FORCE_INLINE std::int32_t PairPositionOf(const unsigned char* m) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(4 * m[0] + ((m[2] >> 2) & 3)) |
                                   static_cast<std::uint32_t>(4 * m[1] + (m[2] >> 6)) << 16);
}

}  // namespace

StraightPassResult PairPass(const StraightInputs& in, PairProbe& pr, Grid41& grid, std::uint32_t* bestPair) {
  constexpr int L = R7Q_KERNEL_LANES;
  const int P = in.P;
  std::int32_t* const xy = pr.xy.v;
  std::uint64_t* const word = pr.word.v;

  // The probe minutiae, each held twice (PairProbe::Load); a group of four
  // starting inside a run ends inside the spare entries.
  static_assert(PairProbe::kSpare >= 4, "a group of four past a run's last entry");
  int i = 0;
  for (; i + L <= P; i += L) {
    const PairPositionLanes v = PairPositionsOf(in.probeMnt + 4 * i);
    std::memcpy(xy + i, &v, sizeof v);
    std::memcpy(xy + P + i, &v, sizeof v);
  }
  for (; i < P; ++i) xy[i] = xy[P + i] = PairPositionOf(in.probeMnt + 4 * i);
  std::memcpy(word, in.probeNbr, 8 * static_cast<std::size_t>(P));
  std::memcpy(word + P, in.probeNbr, 8 * static_cast<std::size_t>(P));
  for (int k = 2 * P; k < 2 * P + PairProbe::kSpare; ++k) word[k] = 0, xy[k] = 0;

  // The best pair of each entry of the doubled minutiae (entries k and
  // P + k are one minutia, and a scan meets only one of them).
  std::uint32_t pairs[2 * kCachedPositions];
  for (int k = 0; k < 2 * P; ++k) pairs[k] = 0;

  // A grid is its cells (checked in run_pass.cpp).
  std::uint16_t* const cells = reinterpret_cast<std::uint16_t*>(&grid);
  int bestCell = 0, bestValue = 0, E = 0, S = 0;

  const unsigned char* const firstTable = in.probe + kIndexTableA1;
  const unsigned char* const lastTable = in.probe + kIndexTableB1;
  for (int j = 0; j < in.G; ++j) {
    const unsigned char* const gm = in.galleryMnt + 4 * j;
    const int a = gm[3] & 0x7F;
    // The scan's run (CandidateRunAt).
    const int first = PairU16At(firstTable + 2 * a);
    int left = CandidateRunLength(first, PairU16At(lastTable + 2 * a), P);
    if (left <= 0) continue;
    const std::uint64_t gw = PairWordAt(in.galleryNbr + 8 * j);
    const std::int32_t g = PairPositionOf(gm);
    const int baseX = in.offX - (g & 0xFFFF), baseY = in.offY - (g >> 16);
    // A pair's grid coordinates are the probe position less the gallery
    // position less the offsets, in each half.
    const std::uint32_t gridOrigin =
        (static_cast<std::uint32_t>(-baseX) & 0xFFFF) | static_cast<std::uint32_t>(-baseY) << 16;
    const PositionsWithin onGrid(gridOrigin, kStraightGridRange);
    const std::uint32_t key = static_cast<std::uint32_t>(255 - j) << 16;
    for (int k = first;; k += 4, left -= 4) {
      unsigned bits = WordsAgreeingUnderMaskOver4(word + k, gw, kStandardComparedBits, 1);
      const bool last4 = left <= 4;
      if (last4) bits &= (1u << left) - 1;
      if (bits != 0) bits &= onGrid.Of8(reinterpret_cast<const std::uint32_t*>(xy + k));
      bool strong = false;
      if (bits == 0) {
        if (last4) break;
        continue;
      }
      alignas(8) unsigned char counts[8];
      AgreementCountsOfEight(gw, reinterpret_cast<const unsigned char*>(word + k), kStandardNbrMask, counts);
      for (; bits != 0; bits &= bits - 1) {
        const int e = k + __builtin_ctz(bits);
        const std::int32_t pxy = xy[e];
        const int dx = (pxy & 0xFFFF) + baseX, dy = (pxy >> 16) + baseY;
        const int w = kStraightWeights<PairWeight::kPacked>.w[counts[e - k]];
        const int cell = (dy >> 2) * Grid41::kSide + (dx >> 2);
        const int value = static_cast<std::uint16_t>(cells[cell] + w);
        cells[cell] = static_cast<std::uint16_t>(value);
        // The best cell moves to a cell above its value, and its value
        // follows its own cell (BestCell::Note).
        const bool moves = (cell == bestCell) | (value > bestValue);
        bestCell = moves ? cell : bestCell;
        bestValue = moves ? value : bestValue;
        // The best-pair word (BestPairWord).
        const std::uint32_t pairWord =
            static_cast<std::uint32_t>(w) << 24 | key | static_cast<std::uint32_t>(dy << 8 | dx);
        pairs[e] = pairWord > pairs[e] ? pairWord : pairs[e];
        ++E;
        if (w > 3) {
          ++S;
          strong = true;
          break;
        }
      }
      if (strong || last4) break;
    }
  }
  // The larger word of the two entries of each minutia; 0 up to a whole
  // group of eight (BestPairEntries).
  for (i = 0; i < P; ++i) bestPair[i] = pairs[i] > pairs[P + i] ? pairs[i] : pairs[P + i];
  for (; i < ((P + 7) & ~7); ++i) bestPair[i] = 0;
  return {bestCell, E, S};
}
