// Index generation: for each direction code the first and last position of
// the sorted minutiae within a tolerance, wrapping across code 79/0.
#include "convert/index.h"

#include <cstdint>
#include <cstring>

#include "convert/neighbours.h"

namespace R7Q_6_6 {

namespace {

constexpr int kNone = -1;
constexpr int kStoredEntries = 180;

int ClampTolerance(int T) { return T < 0 ? 0 : T > 79 ? 79 : T; }

// The first/last entries of a sample for any tolerance: the parts that do
// not depend on the tolerance (the first and last position of each occupied
// code, the nearest occupied codes above and below each code) are found
// once, and Resolve reads the 80 entries of one tolerance from them.
class IndexScan {
 public:
  IndexScan(const _tagR7QMinutia* m, int n);
  // False when no code is occupied at all (possible only for direction
  // bytes outside 0..79).
  bool Any() const { return any_; }
  // The 80 first/last entries (kNone where the window is empty) for
  // tolerance T in 0..79; every entry kNone when !Any().
  void Resolve(int T, int first[80], int last[80]) const;

 private:
  int d(int i) const {
    return static_cast<int>(local_ ? dirs_[i] : static_cast<signed char>(m_[i].ucDir));
  }
  const _tagR7QMinutia* m_;
  bool local_;
  bool any_ = false;
  // Direction codes as signed values; the first 2550 are held locally.
  signed char dirs_[detail::kMaxConvertMinutiae];
  int F_[80], E_[80];
  int up_[80], down_[80];  // nearest occupied code at or above / at or below
};

IndexScan::IndexScan(const _tagR7QMinutia* m, int n)
    : m_(m), local_(n <= detail::kMaxConvertMinutiae) {
  int* const F = F_;
  int* const E = E_;
  for (int b = 0; b < 80; ++b) F[b] = E[b] = kNone;
  // Codes in 0..79 in ascending order (what the direction sort leaves): the
  // scan below then finds for each code its lowest position, and the run of
  // equal codes from there ends at its highest; both are read in one pass.
  bool sorted = local_;
  if (local_) {
    int previous = 0;
    for (int i = 0; i < n; ++i) {
      const int v = static_cast<signed char>(m[i].ucDir);
      dirs_[i] = static_cast<signed char>(v);
      sorted &= v >= previous && v < 80;
      previous = v;
    }
  }
  if (sorted) {
    for (int i = n - 1; i >= 0; --i) F[dirs_[i]] = i;
    for (int i = 0; i < n; ++i) E[dirs_[i]] = i;
  } else {
    int k = 0, g = d(0);
    for (int b = 0; b < 80; ++b) {
      if (b < g) continue;
      if (b == g) {
        F[b] = k;
        continue;
      }
      while (k < n && d(k) <= g) ++k;
      if (k == n) k = 0;
      g = d(k);
      if (g == b) F[b] = k;
    }
    for (int b = 0; b < 80; ++b) {
      if (F[b] == kNone) continue;
      int j = F[b];
      while (j < n - 1 && d(j + 1) == b) ++j;
      E[b] = j;
    }
  }
  int lowest = 80, highest = -1;
  for (int b = 0; b < 80; ++b) {
    const bool occupied = F[b] != kNone;
    lowest = occupied && b < lowest ? b : lowest;
    highest = occupied ? b : highest;
  }
  any_ = highest >= 0;
  if (!any_) return;
  // Selects instead of branches: occupancy follows the data. Above the
  // highest occupied code the nearest one upward is the lowest (the circle
  // wraps), below the lowest the nearest one downward is the highest.
  int next = lowest;
  for (int b = 79; b >= 0; --b) {
    const int none = F[b] >> 31;  // -1 when no minutia has code b, else 0
    next = (next & none) | (b & ~none);
    up_[b] = next;
  }
  int prev = highest;
  for (int b = 0; b < 80; ++b) {
    const int none = F[b] >> 31;
    prev = (prev & none) | (b & ~none);
    down_[b] = prev;
  }
}

void IndexScan::Resolve(int T, int first[80], int last[80]) const {
  if (!any_) {
    for (int b = 0; b < 80; ++b) first[b] = last[b] = kNone;
    return;
  }
  for (int b = 0; b < 80; ++b) {
    const int lo = b - T < 0 ? b - T + 80 : b - T;    // (b - T) mod 80, T in 0..79
    const int hi = b + T >= 80 ? b + T - 80 : b + T;  // (b + T) mod 80
    // The minutia at F[c] holds code c.
    const int code = up_[lo];
    const int s = F_[code];
    const int e = E_[down_[hi]];
    int delta = b - code;
    if (delta > 40 || delta < -40) delta = b < code ? delta + 80 : code - b + 80;
    if (delta > T || delta < -T) {
      first[b] = last[b] = kNone;
    } else {
      first[b] = s;
      last[b] = e;
    }
  }
}

bool ComputeIndex(const _tagR7QMinutia* m, int n, int T, int first[80], int last[80]) {
  const IndexScan scan(m, n);
  scan.Resolve(T, first, last);
  return scan.Any();
}

void Store16(unsigned char* table, int i, int v) {
  const unsigned u = v == kNone ? 0xFFFFu : static_cast<unsigned>(v) & 0xFFFFu;
  table[2 * i] = static_cast<unsigned char>(u & 0xFF);
  table[2 * i + 1] = static_cast<unsigned char>(u >> 8);
}


void StoreTables(const IndexScan& scan, int T, unsigned char* pFirst, unsigned char* pLast) {
  int first[80], last[80];
  scan.Resolve(T, first, last);
  for (int b = 0; b < 80; ++b) {
    Store16(pFirst, b, first[b]);
    Store16(pLast, b, last[b]);
  }
}

void StoreEmptyTables(int T, unsigned char* pFirst, unsigned char* pLast) {
  const int count = 2 * T + 80 < kStoredEntries ? 2 * T + 80 : kStoredEntries;
  std::memset(pFirst, 0xFF, static_cast<std::size_t>(2 * count));
  std::memset(pLast, 0xFF, static_cast<std::size_t>(2 * count));
}

// Direction codes of n >= 1 minutiae that are in 0..79 and ascending (what
// the direction sort leaves): the counts of codes below each code, over
// three turns of the circle, C[k] = (k / 80) * n + the number of codes
// below k % 80, for k = 0..240. Returns false for any other order.
bool SortedCounts(const _tagR7QMinutia* m, int n, int C[241]) {
  int count[80] = {};
  int previous = 0;
  bool sorted = true;
  for (int i = 0; i < n; ++i) {
    const int v = static_cast<signed char>(m[i].ucDir);
    sorted &= v >= previous && v < 80;
    previous = v;
    count[v < 0 || v >= 80 ? 0 : v] += 1;
  }
  if (!sorted) return false;
  int below = 0;
  for (int k = 0; k < 80; ++k) {
    C[k] = below;
    below += count[k];
  }
  for (int k = 0; k < 80; ++k) {
    C[80 + k] = n + C[k];
    C[160 + k] = 2 * n + C[k];
  }
  C[240] = 3 * n;
  return true;
}

// The entries of one tolerance T in 0..39 from those counts. The window of
// code b runs from lo = b - T to hi = b + T around the circle (2T + 1 < 80
// codes, so no code is counted twice); it holds C[b + T + 81] - C[b - T + 80]
// minutiae. Its first candidate lies at the first position of the nearest
// occupied code at or above lo: the number of codes below lo, or 0 when
// every code lies below lo (the search wraps to the lowest code), which is
// C[b - T + 80] modulo n. Its last candidate lies at the last position of
// the nearest occupied code at or below hi: the number of codes up to hi,
// less one, or n - 1 when none is (the search wraps to the highest code),
// which is (C[b + T + 81] - 1) modulo n. This is what IndexScan::Resolve
// gives for sorted codes, the window test being its circular distance test.
void StoreSortedTables(const int C[241], int n, int T, unsigned char* pFirst, unsigned char* pLast) {
  std::uint16_t first[80], last[80];
  for (int b = 0; b < 80; ++b) {
    const int below = C[b - T + 80];
    const int upTo = C[b + T + 81];
    int f = below >= n ? below - n : below;  // below is 0..2n: modulo n
    f = f >= n ? f - n : f;
    int l = upTo - 1 - n;  // upTo - 1 is n - 1..3n - 1: modulo n
    l = l >= n ? l - n : l;
    l = l < 0 ? l + n : l;
    const bool empty = upTo == below;
    first[b] = static_cast<std::uint16_t>(empty ? 0xFFFF : f);
    last[b] = static_cast<std::uint16_t>(empty ? 0xFFFF : l);
  }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(pFirst, first, sizeof first);
  std::memcpy(pLast, last, sizeof last);
#else
  for (int b = 0; b < 80; ++b) {
    Store16(pFirst, b, first[b]);
    Store16(pLast, b, last[b]);
  }
#endif
}

}  // namespace

void detail::WriteIndexTables(const _tagR7QMinutia* pMinutiae, int n, unsigned char* pFirst,
                              unsigned char* pLast, int T) {
  T = ClampTolerance(T);
  if (n <= 0) return StoreEmptyTables(T, pFirst, pLast);
  StoreTables(IndexScan(pMinutiae, n), T, pFirst, pLast);
}

void detail::WriteIndexTablePair(const _tagR7QMinutia* pMinutiae, int n, unsigned char* pFirst1,
                                 unsigned char* pLast1, int T1, unsigned char* pFirst2, unsigned char* pLast2,
                                 int T2) {
  T1 = ClampTolerance(T1);
  T2 = ClampTolerance(T2);
  if (n <= 0) {
    StoreEmptyTables(T1, pFirst1, pLast1);
    StoreEmptyTables(T2, pFirst2, pLast2);
    return;
  }
  int C[241];
  if (T1 < 40 && T2 < 40 && n <= 0xFFFF && SortedCounts(pMinutiae, n, C)) {
    StoreSortedTables(C, n, T1, pFirst1, pLast1);
    StoreSortedTables(C, n, T2, pFirst2, pLast2);
    return;
  }
  const IndexScan scan(pMinutiae, n);
  StoreTables(scan, T1, pFirst1, pLast1);
  StoreTables(scan, T2, pFirst2, pLast2);
}

int CR7QConverter::GenerateIndex(R7QProbeHeader* pHeader, _tagR7QMinutia* pMinutiae, unsigned short* pusFirst,
                                 unsigned short* pusLast, int nTolerance) {
  const int n = pHeader->usMntCount;
  const int T = ClampTolerance(nTolerance);
  if (n <= 0) {
    const int count = 2 * T + 80 < kStoredEntries ? 2 * T + 80 : kStoredEntries;
    for (int b = 0; b < count; ++b) pusFirst[b] = pusLast[b] = 0xFFFF;
    return 0;
  }
  int first[80], last[80];
  ComputeIndex(pMinutiae, n, T, first, last);
  for (int b = 0; b < 80; ++b) {
    pusFirst[b] = first[b] == kNone ? 0xFFFF : static_cast<unsigned short>(first[b]);
    pusLast[b] = last[b] == kNone ? 0xFFFF : static_cast<unsigned short>(last[b]);
  }
  return 0;
}

int CR7QConverter::GenerateIndex(R7QProbeHeader* pHeader, _tagR7QMinutia* pMinutiae, unsigned char* pucFirst,
                                 unsigned char* pucLast) {
  const int n = pHeader->usMntCount;
  if (n <= 0) {
    std::memset(pucFirst, 0xFF, 80);
    std::memset(pucLast, 0xFF, 80);
    return 0;
  }
  int first[80], last[80];
  ComputeIndex(pMinutiae, n, 4, first, last);
  for (int b = 0; b < 80; ++b) {
    pucFirst[b] = first[b] == kNone ? 0xFF : static_cast<unsigned char>(first[b] & 0xFF);
    pucLast[b] = last[b] == kNone ? 0xFF : static_cast<unsigned char>(last[b] & 0xFF);
  }
  return 0;
}

}  // namespace R7Q_6_6
