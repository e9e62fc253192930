// The direction-difference histogram of the pair-consistency stage, in a
// four-lane form for every x86-64 processor and an eight-lane form for AVX2.
#include "match/couple_histogram.h"

#include "match/kernels/generic.h"

#include <cstddef>
#include <cstring>

#if R7Q_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace R7Q_6_6 {
namespace detail {
#if R7Q_HAVE_AVX2_KERNELS
namespace {

using namespace couple_avx2;

// The eight-lane histogram works on the entries packed two 16-bit values to
// a lane: x << 16 | y for each position (so that one subtraction gives both
// components of a vector, and one multiply-add the Manhattan length, another
// the numerator of the direction's quotient) and w + (15 << 16) for the
// weights (so that the weight sum and 15 - diff share a lane and one
// multiply-add squares and adds both). Entries are packed up to
// kPackedEntries at a time, with kLanePad spare entries after them that the
// length rule skips, like the list's own, and kLanePad before them that
// the loads of the last couples of two rows read and never use.
constexpr int kPackedEntries = 512;
constexpr std::int32_t kPackedPad = kPadProbePosition << 16 | kPadProbePosition;
constexpr std::int32_t kWeightLane = 15 << 16;

struct PackedEntries {
  alignas(32) std::int32_t p[kLanePad + kPackedEntries + kLanePad];
  alignas(32) std::int32_t g[kLanePad + kPackedEntries + kLanePad];
  alignas(32) std::int32_t w[kLanePad + kPackedEntries + kLanePad];
};

// For each byte value, the places of its clear bits in increasing order,
// then zeros, and their number: the lanes that a mask of dropped lanes
// keeps, as the bytes of a word.
struct KeptLanes {
  std::uint64_t of[256];
  std::uint8_t count[256];
  constexpr KeptLanes() : of(), count() {
    for (int v = 0; v < 256; ++v) {
      int n = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (!((v >> bit) & 1)) of[v] |= static_cast<std::uint64_t>(bit) << (8 * n++);
      count[v] = static_cast<std::uint8_t>(n);
    }
  }
};
inline constexpr KeptLanes kKeptLanes{};

// Lanes below t all ones, the others 0, for t = 0..8.
struct LowLanes {
  alignas(32) std::int32_t of[9][8];
  constexpr LowLanes() : of() {
    for (int t = 0; t <= 8; ++t)
      for (int l = 0; l < 8; ++l) of[t][l] = l < t ? -1 : 0;
  }
};
inline constexpr LowLanes kLowLanes{};

R7Q_TARGET_AVX2 inline __m256i LoadEight(const std::int32_t* a) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
}
R7Q_TARGET_AVX2 inline void StoreEight(std::int32_t* a, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), v);
}

// Entries from..from+7 of the list into places to..to+7 of the packed ones.
R7Q_TARGET_AVX2 inline void PackEight(const CoupleList& list, int from, int to, PackedEntries& e) {
  StoreEight(e.p + kLanePad + to,
             _mm256_or_si256(_mm256_slli_epi32(LoadEight(list.px + from), 16), LoadEight(list.py + from)));
  StoreEight(e.g + kLanePad + to,
             _mm256_or_si256(_mm256_slli_epi32(LoadEight(list.gx + from), 16), LoadEight(list.gy + from)));
  StoreEight(e.w + kLanePad + to, _mm256_add_epi32(LoadEight(list.w + from), _mm256_set1_epi32(kWeightLane)));
}

// The list is emptied into the histogram whenever it holds more than
// kRestCapacity couples, checked after at most kRestCapacity more were
// listed (a row, a group of last couples), or never when a chunk's couples
// cannot fill it; so it never holds more than twice as many, plus the lanes
// of one store past them.
constexpr int kRestCapacity = 512;
constexpr int kRestRoom = 2 * kRestCapacity + 8;
// Lists of at most this many couples are added into one histogram; longer
// ones go to four in turn, so that couples of one bin that follow each other
// need not wait for each other's sums.
constexpr int kFewListed = 64;

// The couples of the center bin (direction differences -8..8, where most
// couples of a good match fall) are summed in vector lanes; every other kept
// couple is listed, its difference of directions (in the low 16 bits) and
// its term kRestRoom places further, and added into the slot histograms T
// and K when the list fills and at the end.
// One array, differences first and terms kRestRoom places after them, so
// that a pointer into the differences reaches its term inside the array.
struct RestList {
  alignas(32) std::int32_t entries[2 * kRestRoom];
  std::int32_t* difference() { return entries; }
  std::int32_t* term() { return entries + kRestRoom; }
};
struct RestHistogram {
  alignas(32) std::uint32_t T[4][kRestSlots];
  alignas(32) std::int32_t K[4][kRestSlots];
  bool wide;  // sub-histograms 1..3 are in use (and were cleared)
};

struct CoupleLanes {
  __m256i sum, count;  // the center bin, lane by lane
  std::int32_t* at;    // the end of the list
};

R7Q_TARGET_AVX2 inline void ClearSlots(std::uint32_t* t, std::int32_t* k) {
  static_assert(kRestSlots == 48, "six vectors a histogram");
  const __m256i zero = _mm256_setzero_si256();
  __m256i* const vt = reinterpret_cast<__m256i*>(t);
  __m256i* const vk = reinterpret_cast<__m256i*>(k);
  _mm256_store_si256(vt, zero), _mm256_store_si256(vt + 1, zero), _mm256_store_si256(vt + 2, zero);
  _mm256_store_si256(vt + 3, zero), _mm256_store_si256(vt + 4, zero), _mm256_store_si256(vt + 5, zero);
  _mm256_store_si256(vk, zero), _mm256_store_si256(vk + 1, zero), _mm256_store_si256(vk + 2, zero);
  _mm256_store_si256(vk + 3, zero), _mm256_store_si256(vk + 4, zero), _mm256_store_si256(vk + 5, zero);
}

R7Q_TARGET_AVX2 inline void EmptyRestList(RestList& rest, CoupleLanes& s, RestHistogram& h) {
  const int n = static_cast<int>(s.at - rest.difference());
  if (n <= kFewListed && !h.wide) {
    std::uint32_t* const t = h.T[0];
    std::int32_t* const k = h.K[0];
    for (int i = 0; i < n; ++i) {
      const int slot = kDifferenceSlots.of[static_cast<std::int16_t>(rest.difference()[i]) + 360];
      t[slot] += static_cast<std::uint32_t>(rest.term()[i]);
      k[slot] += 1;
    }
  } else {
    if (!h.wide) {
      for (int q = 1; q < 4; ++q) ClearSlots(h.T[q], h.K[q]);
      h.wide = true;
    }
    for (int i = n; i < n + 3; ++i) rest.difference()[i] = kFillerDifference, rest.term()[i] = 0;
    for (int i = 0; i < n; i += 4) {
      for (int q = 0; q < 4; ++q) {
        const int slot = kDifferenceSlots.of[static_cast<std::int16_t>(rest.difference()[i + q]) + 360];
        h.T[q][slot] += static_cast<std::uint32_t>(rest.term()[i + q]);
        h.K[q][slot] += 1;
      }
    }
  }
  s.at = rest.difference();
}

alignas(32) constexpr std::int32_t kTermConstant[8] = {324, 324, 324, 324, 324, 324, 324, 324};

// Eight couples of the entries (p0, g0, w0) with the entries (p, g, w),
// packed: the couples of the center bin summed into the lanes, the other
// kept couples appended to the list.
R7Q_TARGET_AVX2 inline void CoupleGroupPacked(__m256i p0, __m256i g0, __m256i w0, __m256i p, __m256i g,
                                              __m256i w, CoupleLanes& s) {
  const __m256i vp = _mm256_sub_epi16(p0, p), vg = _mm256_sub_epi16(g0, g);
  const __m256i ap = _mm256_abs_epi16(vp), ag = _mm256_abs_epi16(vg);
  const __m256i lp = _mm256_madd_epi16(ap, _mm256_set1_epi32(0x00010001)),
                lg = _mm256_madd_epi16(ag, _mm256_set1_epi32(0x00010001));
  const __m256i dirP = PackedDirection(vp, ap, lp), dirG = PackedDirection(vg, ag, lg);

  // The difference of the directions, in the low halves.
  const __m256i d = _mm256_sub_epi16(dirP, dirG);
  const __m256i center = CenterBinOf(d);

  // Skipped: a zero length, or diff > 5 with 30 diff > lp + lg (one test
  // against the larger of lp + lg and 179, since 30 diff is a multiple of
  // 30).
  const __m256i diff = _mm256_abs_epi32(_mm256_sub_epi32(lp, lg));
  const __m256i bound = _mm256_max_epi32(_mm256_add_epi32(lp, lg), _mm256_set1_epi32(179));
  const __m256i skip =
      _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_min_epi32(lp, lg), _mm256_setzero_si256()),
                      _mm256_cmpgt_epi32(_mm256_madd_epi16(diff, _mm256_set1_epi32(30)), bound));

  // (w0 + w) + (15 - diff) << 16, squared half by half and summed: the term
  // less its constant 324.
  const __m256i pair = _mm256_sub_epi32(_mm256_add_epi32(w0, w), _mm256_slli_epi32(diff, 16));
  const __m256i term = _mm256_madd_epi16(pair, pair);

  // The kept couples of the center bin into the lanes, the others listed.
  const __m256i kept = _mm256_andnot_si256(skip, center);
  s.sum = _mm256_add_epi32(s.sum, _mm256_and_si256(term, kept));
  s.count = _mm256_sub_epi32(s.count, kept);
  const unsigned dropped =
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(center, skip))));
  const __m256i lanes =
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeptLanes.of + dropped)));
  StoreEight(s.at, _mm256_permutevar8x32_epi32(d, lanes));
  StoreEight(s.at + kRestRoom, _mm256_permutevar8x32_epi32(term, lanes));
  s.at += kKeptLanes.count[dropped];
}

// For rows a and b = a - 8 + 2t, the lanes of a load of the eight entries
// from b that hold entry a (the lanes below t) and entry b (the others).
struct RowPairLanes {
  alignas(32) std::int32_t of[4][8];
  constexpr RowPairLanes() : of() {
    for (int t = 1; t <= 3; ++t)
      for (int l = 0; l < 8; ++l) of[t][l] = l < t ? 8 - 2 * t : 0;
  }
};
inline constexpr RowPairLanes kRowPairLanes{};

// The last ta couples of row a and the last tb of row b (ta + tb <= 8; tb
// may be 0) as one group, the entries read from n - ta for the lanes below
// ta and from n - ta - tb for the others (those from ta + tb on meet the
// spare entries; with ta + tb > n, the lanes below ta of the second read
// come from before the entries and are not used).
R7Q_TARGET_AVX2 inline void LastCouplesGroup(int a, int ta, int b, int tb, const std::int32_t* p,
                                             const std::int32_t* g, const std::int32_t* w,
                                             const std::int32_t* rowW, int n, CoupleLanes& s) {
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLowLanes.of[ta]));
  const int from = n - ta, other = n - ta - tb;
  CoupleGroupPacked(_mm256_blendv_epi8(_mm256_set1_epi32(p[b]), _mm256_set1_epi32(p[a]), low),
                    _mm256_blendv_epi8(_mm256_set1_epi32(g[b]), _mm256_set1_epi32(g[a]), low),
                    _mm256_blendv_epi8(_mm256_set1_epi32(rowW[b]), _mm256_set1_epi32(rowW[a]), low),
                    _mm256_blendv_epi8(LoadEight(p + other), LoadEight(p + from), low),
                    _mm256_blendv_epi8(LoadEight(g + other), LoadEight(g + from), low),
                    _mm256_blendv_epi8(LoadEight(w + other), LoadEight(w + from), low), s);
}

R7Q_TARGET_AVX2 inline std::uint32_t SumOfLanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
}

// The couples a < b of the n packed entries p, g, w (rows' weights rowW);
// with kChecked, the list is emptied whenever it might fill.
template <bool kChecked>
R7Q_TARGET_AVX2 inline void ChunkCouples(const std::int32_t* p, const std::int32_t* g, const std::int32_t* w,
                                         const std::int32_t* rowW, int n, CoupleLanes& s, RestList& rest,
                                         RestHistogram& h) {
  // The whole groups of eight of each row (row a has n - 1 - a couples)...
  for (int a = 0; a + 9 <= n; ++a) {
    const __m256i p0 = _mm256_set1_epi32(p[a]), g0 = _mm256_set1_epi32(g[a]), w0 = _mm256_set1_epi32(rowW[a]);
    // At least one group: a <= n - 9.
    std::ptrdiff_t b = a + 1;
    const std::ptrdiff_t rowEnd = b + ((n - 1 - a) & ~7);
    do {
      CoupleGroupPacked(p0, g0, w0, LoadEight(p + b), LoadEight(g + b), LoadEight(w + b), s);
      b += 8;
    } while (b != rowEnd);
    if (kChecked && s.at - rest.difference() > kRestCapacity) EmptyRestList(rest, s, h);
  }
  // ...then the last t = (n - 1 - a) % 8 of each row a, two rows to a group.
  // Rows 8 apart leave as many: the j-th row from the end leaving t goes
  // with the j-th leaving 8 - t (the rows leaving 4 with each other). The
  // entries of the second row's couples are the same in every such group:
  // the last t, then the last 8 - t.
  const __m256i lastP = LoadEight(p + n - 8), lastG = LoadEight(g + n - 8), lastW = LoadEight(w + n - 8);
  int left[5] = {-1, -1, -1, -1, -1};  // a row of each t left without a partner
  for (int t = 1; t <= 3; ++t) {
    // Rows a and b = a - 8 + 2t: the entries of both lie in the eight from b.
    int a = n - 1 - t, b = n - 9 + t;
    if (b >= 0) {
      const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLowLanes.of[t]));
      const __m256i pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(kRowPairLanes.of[t]));
      const __m256i bp = _mm256_blendv_epi8(lastP, LoadEight(p + n - t), low),
                    bg = _mm256_blendv_epi8(lastG, LoadEight(g + n - t), low),
                    bw = _mm256_blendv_epi8(lastW, LoadEight(w + n - t), low);
      do {
        CoupleGroupPacked(_mm256_permutevar8x32_epi32(LoadEight(p + b), pick),
                          _mm256_permutevar8x32_epi32(LoadEight(g + b), pick),
                          _mm256_permutevar8x32_epi32(LoadEight(rowW + b), pick), bp, bg, bw, s);
        if (kChecked && s.at - rest.difference() > kRestCapacity) EmptyRestList(rest, s, h);
        a -= 8, b -= 8;
      } while (b >= 0);
    }
    if (a >= 0) left[t] = a;
  }
  {
    int a = n - 5, b = n - 13;  // rows leaving 4, 8 apart
    if (b >= 0) {
      const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLowLanes.of[4]));
      const __m256i bp = _mm256_blendv_epi8(lastP, LoadEight(p + n - 4), low),
                    bg = _mm256_blendv_epi8(lastG, LoadEight(g + n - 4), low),
                    bw = _mm256_blendv_epi8(lastW, LoadEight(w + n - 4), low);
      do {
        CoupleGroupPacked(_mm256_blendv_epi8(_mm256_set1_epi32(p[b]), _mm256_set1_epi32(p[a]), low),
                          _mm256_blendv_epi8(_mm256_set1_epi32(g[b]), _mm256_set1_epi32(g[a]), low),
                          _mm256_blendv_epi8(_mm256_set1_epi32(rowW[b]), _mm256_set1_epi32(rowW[a]), low), bp,
                          bg, bw, s);
        if (kChecked && s.at - rest.difference() > kRestCapacity) EmptyRestList(rest, s, h);
        a -= 16, b -= 16;
      } while (b >= 0);
    }
    if (a >= 0) left[4] = a;
  }
  // At most one row of each t is left (the rows leaving t outnumber those
  // leaving 8 - t by at most one): each, from the largest t, with the
  // largest other one that fits, or alone.
  for (int t = 4; t >= 1; --t) {
    if (left[t] < 0) continue;
    int u = t - 1 < 8 - t ? t - 1 : 8 - t;
    while (u >= 1 && left[u] < 0) --u;
    if (u >= 1) {
      LastCouplesGroup(left[t], t, left[u], u, p, g, w, rowW, n, s);
      left[u] = -1;
    } else {
      LastCouplesGroup(left[t], t, left[t], 0, p, g, w, rowW, n, s);
    }
  }
  if (kChecked && s.at - rest.difference() > kRestCapacity) EmptyRestList(rest, s, h);
}

// The couples of lists of up to four entries, all in one group: the lanes
// take the entries of the couples (0, 1), (0, 2), (0, 3), (1, 2), (1, 3),
// (2, 3) from the first eight of the list, and lanes 6 and 7 the couple of
// entry 0 with entry 7, a spare one; so do the couples of the entries past
// a shorter list's end, or they are couples of two spare entries, which
// have zero length. The sums are written out directly.
constexpr int kFewEntries = 4;

R7Q_TARGET_AVX2 inline void FewEntriesHistogram(const CoupleList& list, CoupleSums& sums) {
  const __m256i p = _mm256_or_si256(_mm256_slli_epi32(LoadEight(list.px), 16), LoadEight(list.py));
  const __m256i g = _mm256_or_si256(_mm256_slli_epi32(LoadEight(list.gx), 16), LoadEight(list.gy));
  const __m256i w = LoadEight(list.w);
  const __m256i first = _mm256_setr_epi32(0, 0, 0, 1, 1, 2, 0, 0),
                second = _mm256_setr_epi32(1, 2, 3, 2, 3, 3, 7, 7);
  RestList rest;
  CoupleLanes s{_mm256_setzero_si256(), _mm256_setzero_si256(), rest.difference()};
  CoupleGroupPacked(_mm256_permutevar8x32_epi32(p, first), _mm256_permutevar8x32_epi32(g, first),
                    _mm256_permutevar8x32_epi32(w, first), _mm256_permutevar8x32_epi32(p, second),
                    _mm256_permutevar8x32_epi32(g, second),
                    _mm256_add_epi32(_mm256_permutevar8x32_epi32(w, second), _mm256_set1_epi32(kWeightLane)),
                    s);
  sums = CoupleSums{};
  for (const std::int32_t* d = rest.difference(); d != s.at; ++d) {
    const int slot = kDifferenceSlots.of[static_cast<std::int16_t>(*d) + 360];
    sums.T[slot] += static_cast<std::uint32_t>(d[kRestRoom]) + 324u;
    sums.K[slot] += 1;
  }
  const std::uint32_t count = SumOfLanes(s.count);
  sums.T[20] += SumOfLanes(s.sum) + 324u * count;
  sums.K[20] += static_cast<std::int32_t>(count);
}

}  // namespace

R7Q_TARGET_AVX2 void CoupleHistogramAvx2(const CoupleList& list, CoupleSums& sums) {
  const int k = list.k;
  if (k < 2) {
    sums = CoupleSums{};
    return;
  }
  if (k <= kFewEntries) {
    FewEntriesHistogram(list, sums);
    return;
  }
  PackedEntries e;
  // The entries before the packed ones are read for lanes that are never
  // used; they are given values all the same.
  StoreEight(e.p, _mm256_setzero_si256());
  StoreEight(e.g, _mm256_setzero_si256());
  StoreEight(e.w, _mm256_setzero_si256());
  RestList rest;
  RestHistogram h;
  h.wide = false;
  ClearSlots(h.T[0], h.K[0]);
  CoupleLanes s{_mm256_setzero_si256(), _mm256_setzero_si256(), rest.difference()};
  const std::int32_t *const p = e.p + kLanePad, *const g = e.g + kLanePad, *const w = e.w + kLanePad;
  // Entries first..end-1 packed at a time, and the couples a < b with b
  // among them.
  for (int first = 0; first < k; first += kPackedEntries) {
    const int end = k - first <= kPackedEntries ? k : first + kPackedEntries, n = end - first;
    for (int i = 0; i < n; i += 8) PackEight(list, first + i, i, e);
    if (end == k) {
      PackEight(list, k, n, e);  // the list's spare entries
    } else {
      for (int i = kLanePad + n; i < kLanePad + n + kLanePad; ++i)
        e.p[i] = kPackedPad, e.g[i] = 0, e.w[i] = kWeightLane;
    }
    // Rows of the entries before the chunk: all of its entries, eight at a
    // time (the last group meets the spare entries).
    for (int a = 0; a < first; ++a) {
      const __m256i p0 = _mm256_set1_epi32(list.px[a] << 16 | list.py[a]),
                    g0 = _mm256_set1_epi32(list.gx[a] << 16 | list.gy[a]), w0 = _mm256_set1_epi32(list.w[a]);
      for (int b = 0; b < n; b += 8)
        CoupleGroupPacked(p0, g0, w0, LoadEight(p + b), LoadEight(g + b), LoadEight(w + b), s);
      if (s.at - rest.difference() > kRestCapacity) EmptyRestList(rest, s, h);
    }
    // The chunk's own couples: checked only when they might fill the list.
    if ((s.at - rest.difference()) + n * (n - 1) / 2 <= 2 * kRestCapacity)
      ChunkCouples<false>(p, g, w, list.w + first, n, s, rest, h);
    else
      ChunkCouples<true>(p, g, w, list.w + first, n, s, rest, h);
  }
  EmptyRestList(rest, s, h);

  std::uint32_t* const T = h.T[0];
  std::int32_t* const K = h.K[0];
  if (h.wide)
    for (int slot = 0; slot < kRestSlots; ++slot) {
      T[slot] += h.T[1][slot] + h.T[2][slot] + h.T[3][slot];
      K[slot] += h.K[1][slot] + h.K[2][slot] + h.K[3][slot];
    }
  T[20] += SumOfLanes(s.sum);
  K[20] += static_cast<std::int32_t>(SumOfLanes(s.count));
  // Each couple's term less its constant 324 went into T.
  const __m256i c324 = LoadEight(kTermConstant);
  for (int bin = 0; bin < 40; bin += 8) {
    const __m256i t = LoadEight(reinterpret_cast<const std::int32_t*>(T + bin)), n = LoadEight(K + bin);
    StoreEight(reinterpret_cast<std::int32_t*>(sums.T + bin),
               _mm256_add_epi32(t, _mm256_mullo_epi32(n, c324)));
    StoreEight(sums.K + bin, n);
  }
}

#else
void CoupleHistogramAvx2(const CoupleList& list, CoupleSums& sums) { baseline::CoupleHistogram(list, sums); }
#endif

}  // namespace detail
}  // namespace R7Q_6_6
