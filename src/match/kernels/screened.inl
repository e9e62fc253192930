// The generic bodies of the screened 11-sample matcher's kernels (flavor 3:
// the screening and the pass, screened_pass.h), compiled once per
// instruction set: baseline.cpp includes this file for the x86-64 baseline,
// avx2.cpp for AVX2. The includer opens namespace
// R7Q_6_6::detail::<its target>; everything called from here is inline in
// the lane layer's per-target namespace, the scan's length
// (scan_range.inl, included in the same namespace) or local to this body.
//
// Each candidate scan is one run of the probe's doubled words
// (ScreenedWords), tested eight entries at a time (two groups of four
// words) by the number of agreeing bytes alone: most scans are then one
// step of the loop. The few entries that pass are taken one by one in scan order
// and read from the template (equal bytes, position, direction), so that the
// order of additions, the best cell and the end of each scan are those of
// the candidate-by-candidate scan.

// The layout and the rules these bodies share with the rest of the matcher,
// restated here because the bodies may call nothing outside the lane layer
// (screened.cpp checks the offsets against format/sample.h, and the tests
// compare the kernels with the plain matcher).
constexpr int kScreenedTableA1 = 16, kScreenedTableB1 = 376;   // the scan of the pass
constexpr int kScreenedTableA2 = 736, kScreenedTableB2 = 1096;  // the scan of the screening
constexpr std::uint64_t kScreenedMaskWord = 0xF8F8F8F8F8F8F8F8ull;
constexpr int kScreenedGridSide = 41;
constexpr int kScreenedGridRange = 162;

R7Q_FORCE_INLINE int ScreenedU16(const unsigned char* p) { return p[0] | p[1] << 8; }
R7Q_FORCE_INLINE std::uint64_t ScreenedWord(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
R7Q_FORCE_INLINE int ScreenedX10(const unsigned char* m) { return 4 * m[0] + ((m[2] >> 2) & 3); }
R7Q_FORCE_INLINE int ScreenedY10(const unsigned char* m) { return 4 * m[1] + (m[2] >> 6); }

// The number of zero bytes of v (ZeroByteFlags and CountByteFlags,
// nbr_compare.h).
R7Q_FORCE_INLINE int ScreenedZeroBytes(std::uint64_t v) {
  constexpr std::uint64_t k7F = 0x7F7F7F7F7F7F7F7Full, k01 = 0x0101010101010101ull;
  const std::uint64_t flags = ~(((v & k7F) + k7F) | v | k7F);
  return static_cast<int>(((flags >> 7) * k01) >> 56);
}

R7Q_FORCE_INLINE int ScreenedWeight(int n, int e) { return ((n + 1 + 3 * e) * (n + 1)) / 4 + 1; }

// The masked words of a sample, twice in a row, and the spare entries
// cleared.
void LoadScreenedWords(const unsigned char* sample, const unsigned char* nbr, int P, ScreenedWords& out) {
  std::uint64_t* const c = out.compared;
  for (int i = 0; i < P; ++i) {
    const std::uint64_t w = ScreenedWord(nbr + 8 * i) & kScreenedMaskWord;
    c[i] = w;
    c[P + i] = w;
  }
  for (int k = 2 * P; k < 2 * P + ScreenedWords::kSpare; ++k) c[k] = 0;
  out.P = P;
  out.sample = sample;
}

// The rotation histogram of the screening: gallery minutiae 0, step,
// 2 step, ... against the candidates of sample 0's second pair of tables;
// pairs of four agreeing bytes or more add their weight to the bin of their
// direction difference, and one of weight above 7 ends its scan.
void ScreenedScreening(const ScreenedInputs& in, const ScreenedWords& words, int step, ScreenedHistogram& h) {
  for (int& b : h.bins) b = 0;
  int strongCount = 0, strongSum = 0;
  const int P = in.P;
  const std::uint64_t* const c = words.compared;
  for (int j = 0; j < in.G; j += step) {
    const unsigned char* gm = in.galleryMnt + 4 * j;
    const int a = gm[3] & 0x7F;
    const int first = ScreenedU16(in.sample + kScreenedTableA2 + 2 * a);
    const int stop = first + CandidateRunLength(first, ScreenedU16(in.sample + kScreenedTableB2 + 2 * a), P);
    if (first >= stop) continue;
    const std::uint64_t gw = ScreenedWord(in.galleryNbr + 8 * j);
    const std::uint64_t gc = gw & kScreenedMaskWord;
    for (int k = first; k < stop; k += 8) {
      unsigned bits = WordsAgreeingOver4(c + k, gc, 3) | WordsAgreeingOver4(c + k + 4, gc, 3) << 4;
      if (stop - k < 8) bits &= (1u << (stop - k)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        int i = k + __builtin_ctz(bits);
        if (i >= P) i -= P;
        const std::uint64_t x = ScreenedWord(in.probeNbr + 8 * i) ^ gw;
        const int w = ScreenedWeight(ScreenedZeroBytes(x & kScreenedMaskWord), ScreenedZeroBytes(x));
        int da = a - (in.probeMnt[4 * i + 3] & 0x7F);
        if (da < 0) da += 80;
        if (da > 80) da -= 80;
        if (da < 0 || da >= 80) da = ((da % 80) + 80) % 80;  // only angles of 80 or more get here
        h.bins[da / 2] += w;
        if (w > 5) {
          ++strongCount;
          strongSum += w;
        }
        if (w > 7) goto next;
      }
    }
  next:;
  }
  h.strongCount = strongCount;
  h.strongSum = strongSum;
}

// The pass on the translation grid (41 x 41 cells of 16 bits, clear on
// entry): every gallery minutia against the candidates of the sample's
// first pair of tables; pairs of two agreeing bytes or more on the grid add
// their weight to their cell, the best cell moves when a cell's new value
// exceeds the best value seen, and a pair of weight above 7 counts in S and
// ends its scan. offX and offY are the reference offsets (gallery - probe)
// plus 84.
ScreenedPassResult ScreenedPass(const ScreenedInputs& in, const ScreenedWords& words, int offX, int offY,
                                std::uint16_t* grid) {
  int best = 0, bestSeen = 0, S = 0;
  const int P = in.P;
  const std::uint64_t* const c = words.compared;
  for (int j = 0; j < in.G; ++j) {
    const unsigned char* gm = in.galleryMnt + 4 * j;
    const int a = gm[3] & 0x7F;
    const int first = ScreenedU16(in.sample + kScreenedTableA1 + 2 * a);
    const int stop = first + CandidateRunLength(first, ScreenedU16(in.sample + kScreenedTableB1 + 2 * a), P);
    if (first >= stop) continue;
    const std::uint64_t gw = ScreenedWord(in.galleryNbr + 8 * j);
    const std::uint64_t gc = gw & kScreenedMaskWord;
    for (int k = first; k < stop; k += 8) {
      unsigned bits = WordsAgreeingOver4(c + k, gc, 1) | WordsAgreeingOver4(c + k + 4, gc, 1) << 4;
      if (stop - k < 8) bits &= (1u << (stop - k)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        int i = k + __builtin_ctz(bits);
        if (i >= P) i -= P;
        const unsigned char* m = in.probeMnt + 4 * i;
        const int dx = ScreenedX10(m) + offX - ScreenedX10(gm);
        const int dy = ScreenedY10(m) + offY - ScreenedY10(gm);
        if (static_cast<unsigned>(dx) > kScreenedGridRange || static_cast<unsigned>(dy) > kScreenedGridRange)
          continue;
        const std::uint64_t x = ScreenedWord(in.probeNbr + 8 * i) ^ gw;
        const int w = ScreenedWeight(ScreenedZeroBytes(x & kScreenedMaskWord), ScreenedZeroBytes(x));
        const int cell = (dy >> 2) * kScreenedGridSide + (dx >> 2);
        const int v = static_cast<std::uint16_t>(grid[cell] + w);
        grid[cell] = static_cast<std::uint16_t>(v);
        if (v > bestSeen) {
          bestSeen = v;
          best = cell;
        }
        if (w > 7) {
          ++S;
          goto next;
        }
      }
    }
  next:;
  }
  return ScreenedPassResult{best, S};
}
