// Working copy and neighbour selection.
#include "convert/neighbours.h"

#include <cstdlib>
#include <cstring>

#include "match/kernels/kernel_set.h"

namespace R7Q_6_6 {
namespace detail {

int VectorDirection(short dx, short dy) {
  const int a = std::abs(static_cast<int>(dx));
  const int b = std::abs(static_cast<int>(dy));
  if (a == 0 && b == 0) return 81;
  const int r = a >= b ? (10 * b + a / 2) / a : 20 - (10 * a + b / 2) / b;
  if (dx >= 0) return dy >= 0 ? r : 80 - r;
  return dy < 0 ? 40 + r : 40 - r;
}

namespace {

#if defined(__GNUC__) || defined(__clang__)
#define R7Q_NBR_INLINE __attribute__((always_inline)) inline
#else
#define R7Q_NBR_INLINE inline
#endif

constexpr int kSlots = 5;           // candidates kept per sector
constexpr short kEmptySlot = 1000;  // distance of a slot without candidate
constexpr short kNoChoice = 900;    // distance P starts every pass with
constexpr int kMaxSectors = 16;

struct Candidate {
  int j;
  int d;  // a 16-bit signed distance
  int r;  // bearing relative to the minutia's direction, 0..79
};

// Bearing r = (w(D - theta) + h) mod 80 and its sector r div W, for
// D - theta in -81..79, one table per layout.
struct BearingTable {
  std::uint32_t rBits[161];  // r << 16, its place in a slot word
  unsigned char slot[161];   // first slot of the sector in a minutia's lists
  constexpr BearingTable(int h, int W) : rBits(), slot() {
    for (int i = 0; i < 161; ++i) {
      const int r = Mod80(WrapDirection(i - 81) + h);
      rBits[i] = static_cast<std::uint32_t>(r) << 16;
      slot[i] = static_cast<unsigned char>(r / W * kSlots);
    }
  }
};
constexpr BearingTable kBearing8(5, 10);
constexpr BearingTable kBearing16(2, 5);

// VectorDirection in arithmetic (same results): no branch the compiler
// could keep, since on real prints every quadrant and octant test follows
// the data. Inputs are differences of two shorts, wrapped to 16 bits.
R7Q_NBR_INLINE int VectorDirectionBranchless(int dx, int dy) {
  const int sx = dx < 0, sy = dy < 0;
  const int a = (dx ^ -sx) + sx;  // |dx|
  const int b = (dy ^ -sy) + sy;
  const int wide = -static_cast<int>(a >= b);  // all ones when a >= b
  const int lo = (b & wide) | (a & ~wide), hi = (a & wide) | (b & ~wide);
  const int q = (10 * lo + hi / 2) / (hi | (hi == 0));
  const int r = (q & wide) | ((20 - q) & ~wide);
  // Quadrant: r, 80 - r, 40 + r or 40 - r.
  const int neg = sx ^ sy;
  const int code = 40 * sx + 80 * (sy & (sx ^ 1)) + ((r ^ -neg) + neg);
  const int zero = -static_cast<int>(hi == 0);
  return (81 & zero) | (code & ~zero);
}

constexpr int kClosedReach = 1 << 20;  // above every distance P can hold

constexpr std::uint64_t kEmptyWord = static_cast<std::uint64_t>(kEmptySlot + 32768) << 32;
inline int SlotDistance(std::uint64_t w) { return static_cast<int>(w >> 32) - 32768; }

// w(v) < 0 for a difference v of two bearings 0..79: v mod 80 lies in 41..79.
inline bool WrapsNegative(int v) {
  if (v < 0) v += 80;
  return v > 40;
}

// The two forms of a sector's candidate list. Both hold up to five
// candidates in ascending order of distance, later equal distances behind
// earlier ones, an empty slot having distance 1000.
//
// Word slots: one 64-bit word per slot, distance (biased by 32768) in bits
// 32..47, bearing in bits 16..23, index in bits 0..15; five per sector.
struct WordSlots {
  static constexpr int kStride = kSlots;  // slots from one sector to the next
  const std::uint64_t* lists;
  bool Empty(int k) const { return lists[k] == kEmptyWord; }
  int Distance(int k) const { return SlotDistance(lists[k]); }
  int Bearing(int k, int /*sector*/, int /*W*/) const { return static_cast<int>((lists[k] >> 16) & 0xFF); }
  int Index(int k) const { return static_cast<int>(lists[k] & 0xFFFF); }
};
// Key slots (FillNeighbourLists): one 32-bit key per slot, distance (biased
// by 32768) in bits 16..31, index in bits 4..15, the position in the sector
// in bits 0..3; eight per sector, of which the first five count. The keys
// ascend as the candidates do, an index being entered only once.
constexpr std::uint32_t kEmptyKey = static_cast<std::uint32_t>(kEmptySlot + 32768) << 16;
struct KeySlots {
  static constexpr int kStride = 8;
  const std::uint32_t* lists;
  bool Empty(int k) const { return lists[k] == kEmptyKey; }
  int Distance(int k) const { return static_cast<int>(lists[k] >> 16) - 32768; }
  int Bearing(int k, int sector, int W) const { return sector * W + static_cast<int>(lists[k] & 15); }
  int Index(int k) const { return static_cast<int>((lists[k] >> 4) & 0xFFF); }
};

// The provisional choice P and the selection passes, over the lists of the
// minutiae one after the other (rowLists(i) gives minutia i's). P lives for
// the whole run: its bearing carries from pass to pass and from minutia to
// minutia. Empty slots (distance 1000) and the slots of a chosen sector
// (1001) can never replace P (its distance stays within a few units of 900
// or below), so the scan skips them: a chosen sector is a flag, and a scan
// stops at the first empty slot.
template <class Slots, class RowLists, class Direction>
R7Q_NBR_INLINE void ChooseNeighbours(unsigned char* records, int n, const NbrLayoutInfo& info, RowLists rowLists,
                                     Direction direction) {
  const int N = info.sectors, W = info.width, rs = info.recordSize;
  const int indexOffset = kT9WNeighbourOffset + 4 * N;
  constexpr int S = Slots::kStride;
  Candidate P{0, kNoChoice, 0};
  int pSector = 0;
  for (int i = 0; i < n; ++i) {
    unsigned char* rec = records + i * rs;
    const int Di = direction(i);
    const Slots L{rowLists(i)};

    // Each sector's first slot (its nearest distance, bearing and index; a
    // closed sector's distance is out of reach), and whether its second slot
    // lies within 2 of the first, the one case in which rule (b) may move P
    // on within the sector once rule (a) has taken the first.
    int nearest[kMaxSectors], nearR[kMaxSectors], nearJ[kMaxSectors];
    bool closeSecond[kMaxSectors];
    int open = 0;  // sectors with a candidate and not yet chosen
    for (int s = 0; s < N; ++s) {
      const int first = s * S;
      nearest[s] = L.Distance(first);
      nearR[s] = L.Bearing(first, s, W);
      nearJ[s] = L.Index(first);
      closeSecond[s] = !L.Empty(first + 1) && L.Distance(first + 1) - nearest[s] <= 2;
      open += nearest[s] < kEmptySlot;
    }
    // The slots of sector s from slot k on, by both rules, in order.
    auto scanSector = [&](int s, int k) {
      const int first = s * S;
      for (; k < kSlots && !L.Empty(first + k); ++k) {
        const int d = L.Distance(first + k);
        const int r = L.Bearing(first + k, s, W);
        if (d < P.d - 2 || (s == pSector && d - P.d <= 2 && P.d - d <= 2 && WrapsNegative(P.r - r))) {
          P = Candidate{L.Index(first + k), d, r};
          pSector = s;
        }
      }
    };
    for (int pass = 0; pass < N; ++pass) {
      P.d = kNoChoice;
      if (open == 0) break;  // the scan could not move P
      // A pass starts in sector 0, P's sector (pSector is 0, P's distance
      // 900). Its first slot takes P by rule (a) when nearer than 898; the
      // rest of the sector then matters only when the second slot is within
      // 2 of the first. Otherwise rule (b) may take a slot within 2 of 900,
      // so the sector is scanned slot by slot when its first slot lies below
      // 903; a closed or empty sector lies out of reach.
      {
        const bool take = nearest[0] < kNoChoice - 2;
        P.j = take ? nearJ[0] : P.j;
        P.r = take ? nearR[0] : P.r;
        P.d = take ? nearest[0] : P.d;
        if (nearest[0] <= kNoChoice + 2 && (!take || closeSecond[0])) scanSector(0, take ? 1 : 0);
      }
      // P moves only into the sector being scanned, so every later sector
      // lies outside P's: only rule (a) applies, and the list is in
      // ascending order, so when its first slot is not nearer than P by more
      // than 2, no slot of the sector is. Empty slots never replace P. The
      // first slot is taken with selects (whether it wins follows the
      // data); the rest of the sector is scanned only when its second slot
      // is within 2 of the first.
      for (int s = 1; s < N; ++s) {
        const bool take = nearest[s] < P.d - 2;
        P.j = take ? nearJ[s] : P.j;
        P.r = take ? nearR[s] : P.r;
        P.d = take ? nearest[s] : P.d;
        pSector = take ? s : pSector;
        if (take & closeSecond[s]) scanSector(s, 1);
      }
      if (P.d == kNoChoice) break;
      const int sector = pSector;
      const int position = P.r - sector * W;
      P.r = position;
      pSector = 0;
      nearest[sector] = kClosedReach;
      --open;

      unsigned char* entry = rec + kT9WNeighbourOffset + 4 * sector;
      entry[0] = static_cast<unsigned char>(P.d > 255 ? 255 : P.d);
      entry[1] = 15;
      const int relDir = direction(P.j) - Di;  // -79..79
      entry[2] = static_cast<unsigned char>(relDir < 0 ? relDir + 80 : relDir);
      entry[3] = static_cast<unsigned char>(position);
      if (info.wideIndex) {
        PutT9WShort(rec + indexOffset + 2 * sector, P.j);
      } else {
        rec[indexOffset + sector] = static_cast<unsigned char>(P.j & 0xFF);
      }
    }
  }
}

// For each bearing index b = D - bearing + 81 (0..160): the first key slot
// of its sector in a minutia's key lists, and its position in the sector.
struct KeyTable {
  unsigned char list[161];
  unsigned char pos[161];
  constexpr KeyTable(int h, int W) : list(), pos() {
    for (int i = 0; i < 161; ++i) {
      const int r = Mod80(WrapDirection(i - 81) + h);
      list[i] = static_cast<unsigned char>(r / W);
      pos[i] = static_cast<unsigned char>(r % W);
    }
  }
};
constexpr KeyTable kKeys8(5, 10);
constexpr KeyTable kKeys16(2, 5);

}  // namespace

void SelectNeighbors(unsigned char* pT9W, NbrLayout layout, int* pScratch) {
  const int n = T9WCount(pT9W);
  if (n <= 0) return;
  const NbrLayoutInfo info = LayoutInfo(layout);
  const int N = info.sectors;
  const BearingTable& bearing = N == 8 ? kBearing8 : kBearing16;
  const int angleOffset = T9WShort(pT9W + 4);
  unsigned char* const records = pT9W + kT9WHeaderSize;
  const int rs = info.recordSize;
  const int indexOffset = kT9WNeighbourOffset + 4 * N;

  for (int i = 0; i < n; ++i) {
    unsigned char* rec = records + i * rs;
    std::memset(rec + kT9WNeighbourOffset, 0, 4 * N);
    for (int s = 0; s < N; ++s) {
      if (info.wideIndex) {
        PutT9WShort(rec + indexOffset + 2 * s, 255);
      } else {
        rec[indexOffset + s] = 255;
      }
    }
  }

  // Directions 0..79 of the minutiae, read once (for counts the converter's
  // work areas hold).
  unsigned char dirs[kMaxConvertMinutiae];
  const bool haveDirs = n <= kMaxConvertMinutiae;
  if (haveDirs) {
    for (int i = 0; i < n; ++i)
      dirs[i] = static_cast<unsigned char>(T9WDirection(records + i * rs, angleOffset));
  }
  auto direction = [&](int k) { return haveDirs ? dirs[k] : T9WDirection(records + k * rs, angleOffset); };

  // With scratch room, the key lists of all minutiae are filled at once by
  // the kernel record (FillNeighbourLists): the distance and bearing of
  // every pair computed once for both of its minutiae, a vector of pairs at
  // a time. Every list receives its candidates in ascending order of index:
  // those of lower index while the outer loop reaches its minutia, then the
  // higher ones in its own row.
  if (pScratch != nullptr && n <= kMaxConvertMinutiae) {
    const int stride = N * KeySlots::kStride;
    std::uint32_t* const lists = reinterpret_cast<std::uint32_t*>(pScratch);
    std::int32_t* const xs = pScratch + static_cast<std::size_t>(n) * stride;
    std::int32_t* const ys = xs + n;
    std::int32_t* const dir32 = ys + n;
    for (int k = 0; k < n; ++k) {
      xs[k] = T9WShort(records + k * rs);
      ys[k] = T9WShort(records + k * rs + 2);
      dir32[k] = dirs[k];
    }
    const KeyTable& keys = N == 8 ? kKeys8 : kKeys16;
    Kernels().fillNeighbourLists(xs, ys, dir32, n, keys.list, keys.pos, N, lists, dir32 + n);
    ChooseNeighbours<KeySlots>(
        records, n, info, [lists, stride](int i) { return lists + static_cast<std::size_t>(i) * stride; },
        direction);
    return;
  }

  // Without it, each minutia's word lists are filled from its own row.
  // Candidate j at distance d, bearing index b (D - bearing + 81) goes into
  // its sector's list behind every slot of equal or smaller distance. A
  // distance of 1000 or more (every slot holds 1000 or less) and one that
  // would go behind the last slot of a full list are dropped by the first
  // test.
  auto insert = [&bearing](std::uint64_t* lists, int j, int d, int b) {
    std::uint64_t* L = lists + bearing.slot[b];
    const std::uint64_t biased = static_cast<std::uint64_t>(d + 32768) << 32;
    const std::uint64_t limit = biased | 0xFFFFFFFFu;
    const std::uint64_t w = biased | bearing.rBits[b] | static_cast<std::uint64_t>(j);
    // In masks, not branches (whether a candidate enters, and where, follows
    // the data): slot k keeps its word when its distance is not above d,
    // else takes the new word when slot k-1 keeps its own, else slot k-1's
    // word (the list is in ascending order, so the kept slots come first).
    const std::uint64_t l0 = L[0], l1 = L[1], l2 = L[2], l3 = L[3], l4 = L[4];
    const std::uint64_t k0 = 0 - static_cast<std::uint64_t>(l0 <= limit);
    const std::uint64_t k1 = 0 - static_cast<std::uint64_t>(l1 <= limit);
    const std::uint64_t k2 = 0 - static_cast<std::uint64_t>(l2 <= limit);
    const std::uint64_t k3 = 0 - static_cast<std::uint64_t>(l3 <= limit);
    const std::uint64_t k4 = 0 - static_cast<std::uint64_t>(l4 <= limit);
    L[0] = (l0 & k0) | (w & ~k0);
    L[1] = (l1 & k1) | (((w & k0) | (l0 & ~k0)) & ~k1);
    L[2] = (l2 & k2) | (((w & k1) | (l1 & ~k1)) & ~k2);
    L[3] = (l3 & k3) | (((w & k2) | (l2 & ~k2)) & ~k3);
    L[4] = (l4 & k4) | (((w & k3) | (l3 & ~k3)) & ~k4);
  };
  const int perMinutia = N * kSlots;
  std::uint64_t local[kMaxSectors * kSlots];
  auto rowLists = [&](int i) {
    const unsigned char* rec = records + i * rs;
    const int xi = T9WShort(rec), yi = T9WShort(rec + 2);
    const int Di = direction(i);
    for (int k = 0; k < perMinutia; ++k) local[k] = kEmptyWord;
    const unsigned char* other = records;
    for (int j = 0; j < n; ++j, other += rs) {
      if (j == i) continue;
      const short dx = static_cast<short>(T9WShort(other) - xi);
      const short dy = static_cast<short>(T9WShort(other + 2) - yi);
      insert(local, j, static_cast<short>(PointDistance(dx, dy)), Di - VectorDirectionBranchless(dx, dy) + 81);
    }
    return static_cast<const std::uint64_t*>(local);
  };
  ChooseNeighbours<WordSlots>(records, n, info, rowLists, direction);
}

int CopyT9WToWorkingCopy(const unsigned char* pT9W, unsigned char* pWork, int* pnSize, int* pScratch) {
  std::memcpy(pWork, pT9W, kT9WHeaderSize);
  const int n = T9WCount(pT9W);
  for (int k = 0; k < n; ++k) {
    const unsigned char* in = pT9W + kT9WHeaderSize + k * kT9WInputRecordSize;
    unsigned char* out = pWork + kT9WHeaderSize + k * kT9WWorkRecordSize;
    std::memcpy(out, in, 7);          // sX, sY, ucRadialDir, cRelDir, ucAux
    std::memcpy(out + 8, in + 8, 3);  // usHalfRadius, ucAttribute
    out[7] = 0;
    out[11] = 0;
  }
  SelectNeighbors(pWork, NbrLayout::k8Nbrs16Bit, pScratch);
  if (pnSize) *pnSize = n * 1200;
  return 0;
}

}  // namespace detail
}  // namespace R7Q_6_6
