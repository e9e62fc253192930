// The generic bodies of the mate-pair kernels, written once over the lane
// layer and compiled once per instruction set: baseline.cpp includes this
// file for the x86-64 baseline (4 lanes), avx2.cpp for AVX2 (8 lanes, the
// translation unit compiled with -mavx2 -mbmi -mbmi2 -mpopcnt). The
// includer opens namespace R7Q_6_6::detail::<its target> and defines
// R7Q_KERNEL_LANES; everything called from here is inline in the lane
// layer's per-target namespace, or local to the translation unit.

// 4*Q / m + 2*P over every two entries of a selection list (see
// PairListValue32, mate_pair.h).
int PairListValue32(const std::int32_t* xa, const std::int32_t* ya, const std::int32_t* xb,
                    const std::int32_t* yb, const std::int32_t* vt, int count, int m) {
  return PairListValueLanes<R7Q_KERNEL_LANES>(xa, ya, xb, yb, vt, count, m);
}

// MatePairValueOfWords (mate_pair.h): the words with a positive vote and a
// cell within two columns and two rows of the peak's (pc, pr) are listed in
// order, among the first min(nA, 256); their
// positions and their mates' go into the selection list, whose pair sum is
// PairListValue32 while every listed vote is at most 68, and the same sum
// with the vote square in 32 unsigned bits, widened per pair, for larger
// votes (up to 32767).
int MatePairValueOfWords(const std::int16_t* xA, const std::int16_t* yA, int nA, const std::int16_t* xB,
                         const std::int16_t* yB, int nB, const std::uint64_t* corr, int pc, int pr) {
  if (nA < 1 || nB < 1) return 0;
  constexpr int kCap = 256;
  const int limit = nA < kCap ? nA : kCap;
  // A word is kept when each of its four 16-bit fields (vote, mate, column,
  // row) lies within its bounds: vote at least 1, any mate, column and row
  // within two of the peak's. The indices of the kept ones (base + lane, at
  // most 255) are listed eight words at a time without a branch per word.
  const WordFieldBounds bounds = {
      {1, -32768, static_cast<std::int16_t>(pc - 2), static_cast<std::int16_t>(pr - 2)},
      {32767, 32767, static_cast<std::int16_t>(pc + 2), static_cast<std::int16_t>(pr + 2)}};
  unsigned char kept[kCap + 8];
  int listed = 0;
  for (int base = 0; base < limit; base += 8) {
    unsigned bits = WordsWithin8(corr + base, bounds);
    if (limit - base < 8) bits &= (1u << (limit - base)) - 1;
    const std::uint64_t lanes = kSetBitLanes.of[bits] + 0x0101010101010101ull * static_cast<unsigned>(base);
    std::memcpy(kept + listed, &lanes, 8);
    listed += __builtin_popcount(bits);
  }
  if (listed < 2) return 0;  // no pair
  alignas(32) std::int32_t xa[kCap + 8], ya[kCap + 8], xb[kCap + 8], yb[kCap + 8], vt[kCap + 8];
  int largest = 0;
  for (int c = 0; c < listed; ++c) {
    const int i = kept[c];
    const std::uint64_t w = corr[i];
    const int mi = static_cast<std::int16_t>(w >> 16);
    xa[c] = xA[i];
    ya[c] = yA[i];
    xb[c] = xB[mi];
    yb[c] = yB[mi];
    vt[c] = static_cast<std::int16_t>(w);
    largest = vt[c] > largest ? vt[c] : largest;
  }
  for (std::int32_t* a : {xa, ya, xb, yb, vt})
    std::memset(a + listed, 0, 8 * sizeof(a[0]));  // read past the list
  const int m = nA < nB ? nA : nB;
  if (largest <= 68) return PairListValue32(xa, ya, xb, yb, vt, listed, m);
  return PairListValueLanes<R7Q_KERNEL_LANES, std::int32_t, true>(xa, ya, xb, yb, vt, listed, m);
}
