// The accumulation pass of the pair-consistency matcher, in a baseline form
// and an AVX2 form that tests four candidates at once.
#include "match/pair_pass.h"

#include <cstring>

namespace R7Q_6_6 {
namespace detail {
namespace {

#if defined(__GNUC__) || defined(__clang__)
#define R7Q_PASS_INLINE __attribute__((always_inline)) inline
#else
#define R7Q_PASS_INLINE inline
#endif

// The candidates of each gallery minutia are scanned as one or two plain
// ranges (first..last; first..P - 1 and 0..last when the scan wraps; all P
// minutiae from first on when last is not below P). ScanRange(lo, hi,
// enter) calls enter(i) for the candidates i of lo..hi, in order, that have
// at least two agreeing neighbour bytes, and returns true as soon as enter
// does (the scan of the gallery minutia ends there).
//
// The gallery minutiae are decoded first (direction code, grid offsets of
// their pairs, neighbour word and its compared bits), eight or four at a
// time with vector types (compiled for AVX2 inside that kernel) and the rest
// one by one; the vectors read only whole minutiae and words below G.
struct DecodedGallery {
  std::int32_t a[256], baseX[256], baseY[256];
  std::uint64_t word[256], compared[256];
};

R7Q_PASS_INLINE void DecodeGallery(const StraightInputs& in, DecodedGallery& g) {
  typedef std::uint32_t Quads __attribute__((vector_size(32)));
  typedef std::uint64_t Words __attribute__((vector_size(32)));
  const int G = in.G;
  int j = 0;
  for (const Quads zero = {}; j + 8 <= G; j += 8) {
    Quads v;  // minutia records, little-endian: x, y, low bits, angle
    std::memcpy(&v, in.galleryMnt + 4 * j, sizeof v);
    const Quads x = (v & 0xFF) << 2 | (v >> 18 & 3), y = (v >> 6 & 0x3FC) | (v >> 22 & 3);
    const Quads a = v >> 24 & 0x7F, bx = (zero + static_cast<std::uint32_t>(in.offX)) - x,
                by = (zero + static_cast<std::uint32_t>(in.offY)) - y;
    std::memcpy(g.a + j, &a, sizeof a);
    std::memcpy(g.baseX + j, &bx, sizeof bx);
    std::memcpy(g.baseY + j, &by, sizeof by);
  }
  for (; j < G; ++j) {
    const unsigned char* gm = in.galleryMnt + 4 * j;
    g.a[j] = gm[3] & 0x7F;
    g.baseX[j] = in.offX - PackedX10(gm);
    g.baseY[j] = in.offY - PackedY10(gm);
  }
  j = 0;
  for (; j + 4 <= G; j += 4) {
    Words w;
    std::memcpy(&w, in.galleryNbr + 8 * j, sizeof w);
    const Words c = (w & kEachByte1F) | (w & kEachByte80) >> 2;  // GatherComparedBits
    std::memcpy(g.word + j, &w, sizeof w);
    std::memcpy(g.compared + j, &c, sizeof c);
  }
  for (; j < G; ++j) {
    g.word[j] = LoadNbrWord(in.galleryNbr + 8 * j);
    g.compared[j] = GatherComparedBits(g.word[j]);
  }
}

template <class ScanRange>
R7Q_PASS_INLINE StraightPassResult PairPassWith(const StraightInputs& in, PairProbe& pr, Grid41& grid,
                                                std::uint32_t* bestPair, const ScanRange& scanRange) {
  pr.Load(in.probeMnt, in.probeNbr, in.P);
  BestCell best;
  int E = 0, S = 0;
  const int P = in.P;
  const unsigned char* const pn = in.probeNbr;
  DecodedGallery g;
  DecodeGallery(in, g);
  for (int j = 0; j < in.G; ++j) {
    const int a = g.a[j];
    const int first = ReadU16(in.probe + kIndexTableA1 + 2 * a);
    if (first == kNoCandidate || first >= P) continue;
    const int last = ReadU16(in.probe + kIndexTableB1 + 2 * a);
    const std::uint64_t gw = g.word[j], gc = g.compared[j];
    const int baseX = g.baseX[j], baseY = g.baseY[j];
    // An entered pair: its vote, its counts, and the probe minutia's best
    // pair; true for a strong pair, which ends the scan.
    auto enter = [&](int i) -> bool {
      const int dx = pr.x[i] + baseX, dy = pr.y[i] + baseY;
      if (static_cast<unsigned>(dx) > kStraightGridRange || static_cast<unsigned>(dy) > kStraightGridRange)
        return false;
      const int ne = AgreeingPlus16Equal(GatheredAgreementFlags(pr.compared[i] ^ gc),
                                         ZeroByteFlags(LoadNbrWord(pn + 8 * i) ^ gw));
      const int w = kStraightWeights<PairWeight::kPacked>.w[ne];
      const int cell = (dy >> 2) * Grid41::kSide + (dx >> 2);
      best.Note(cell, grid.Add(cell, w));
      if (static_cast<std::uint32_t>(w) > bestPair[i] >> 24) bestPair[i] = BestPairWord(w, dx, dy);
      ++E;
      if (w > 3) {
        ++S;
        return true;
      }
      return false;
    };
    if (last < first || last >= P) {
      if (scanRange(first, P - 1, gc, enter)) continue;
      const int wrapEnd = last < P ? last : first - 1;
      if (wrapEnd >= 0) scanRange(0, wrapEnd, gc, enter);
    } else {
      scanRange(first, last, gc, enter);
    }
  }
  return {best.cell, E, S};
}

}  // namespace

StraightPassResult PairPass(const StraightInputs& in, PairProbe& pr, Grid41& grid, std::uint32_t* bestPair) {
  return PairPassWith(in, pr, grid, bestPair, [&pr](int lo, int hi, std::uint64_t gc, auto& enter) {
    for (int i = lo; i <= hi; ++i) {
      const std::uint64_t flags = GatheredAgreementFlags(pr.compared[i] ^ gc);
      if ((flags & (flags - 1)) == 0) continue;  // fewer than two agreeing bytes
      if (enter(i)) return true;
    }
    return false;
  });
}

#if R7Q_HAVE_AVX2_KERNELS
// Four candidates at a time: a byte of a gathered XOR is 0 where the blocks
// agree; the bytes that are 0 become 0xFF, and the byte sum of each 64-bit
// lane (255 per agreeing byte) is above 255 for two or more. Written with
// vector types, and the byte sums and lane signs as the instructions
// themselves, and always inlined, so that inside the AVX2 kernel it is
// compiled for AVX2 (intrinsics would not inline into the shared pass).
struct FourAtATime {
  typedef std::uint64_t Words __attribute__((vector_size(32)));
  typedef std::int64_t SignedWords __attribute__((vector_size(32)));
  typedef unsigned char Bytes __attribute__((vector_size(32)));
  const PairProbe& pr;

  template <class Enter>
  R7Q_PASS_INLINE bool operator()(int lo, int hi, std::uint64_t gc, Enter& enter) const {
    const Words zero = {}, g = zero + gc;
    const SignedWords one = SignedWords{} + 255;
    for (int i = lo; i <= hi; i += 4) {
      Words x;
      std::memcpy(&x, pr.compared + i, sizeof x);
#if R7Q_AVX2_INLINE_ASM
      const Bytes agreeing = reinterpret_cast<Bytes>(x ^ g) == Bytes{};
      SignedWords sums;
      asm("vpsadbw %2, %1, %0" : "=x"(sums) : "x"(agreeing), "x"(zero));
      const SignedWords twoOrMore = sums > one;
      int signs;
      asm("vmovmskpd %1, %0" : "=r"(signs) : "x"(twoOrMore));
      unsigned mask = static_cast<unsigned>(signs);
#else
      // The agreement flags of each lane (a gathered byte is at most 0x3F),
      // two or more when clearing the lowest flag leaves one.
      const Words high = zero + kEachByte80;
      const Words flags = ~((x ^ g) + (zero + kEachByte7F)) & high;
      const SignedWords twoOrMore = reinterpret_cast<SignedWords>((flags & (flags - 1)) != zero);
      (void)one;
      unsigned mask = 0;
      for (int l = 0; l < 4; ++l) mask |= static_cast<unsigned>(twoOrMore[l] & 1) << l;
#endif
      const int left = hi - i + 1;
      if (left < 4) mask &= (1u << left) - 1u;
      for (; mask != 0; mask &= mask - 1)
        if (enter(i + __builtin_ctz(mask))) return true;
    }
    return false;
  }
};

R7Q_TARGET_AVX2 StraightPassResult PairPassAvx2(const StraightInputs& in, PairProbe& pr, Grid41& grid,
                                                std::uint32_t* bestPair) {
  return PairPassWith(in, pr, grid, bestPair, FourAtATime{pr});
}
#else
StraightPassResult PairPassAvx2(const StraightInputs& in, PairProbe& pr, Grid41& grid,
                                std::uint32_t* bestPair) {
  return PairPass(in, pr, grid, bestPair);
}
#endif

}  // namespace detail
}  // namespace R7Q_6_6
