// Working copy of a T9W template and the neighbour selection shared by the
// converter and the reverse converter: direction wrap, bearing code,
// distance, and the choice of at most one neighbour per sector.
#ifndef R7Q_SRC_CONVERT_NEIGHBOURS_H
#define R7Q_SRC_CONVERT_NEIGHBOURS_H

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace R7Q_6_6 {
namespace detail {

// T9W header and record offsets shared by the three record layouts.
constexpr int kT9WHeaderSize = 20;
constexpr int kT9WInputRecordSize = 108;  // 16 neighbours, 16-bit indices
constexpr int kT9WWorkRecordSize = 60;    // 8 neighbours, 16-bit indices
constexpr int kT9WNarrowRecordSize = 52;  // 8 neighbours, 8-bit indices
constexpr int kT9WNeighbourOffset = 12;   // first neighbour entry of a record
// Largest number of minutiae the converter's work areas hold.
constexpr int kMaxConvertMinutiae = 2550;

inline short T9WShort(const unsigned char* p) {
  return static_cast<short>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
inline void PutT9WShort(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}
inline int T9WCount(const unsigned char* t9w) { return T9WShort(t9w + 18); }

// The three record layouts of neighbour selection.
enum class NbrLayout : int {
  k8Nbrs16Bit = 0,   // 60-byte records: the converter's working copy
  k8Nbrs8Bit = 1,    // 52-byte records
  k16Nbrs16Bit = 2,  // 108-byte records
};

struct NbrLayoutInfo {
  int sectors;  // N
  int width;    // W, N * W = 80
  int offset;   // h, added to the bearing before sectoring
  int recordSize;
  bool wideIndex;  // 16-bit indices
};

constexpr NbrLayoutInfo LayoutInfo(NbrLayout layout) {
  return layout == NbrLayout::k8Nbrs16Bit  ? NbrLayoutInfo{8, 10, 5, kT9WWorkRecordSize, true}
         : layout == NbrLayout::k8Nbrs8Bit ? NbrLayoutInfo{8, 10, 5, kT9WNarrowRecordSize, false}
                                           : NbrLayoutInfo{16, 5, 2, kT9WInputRecordSize, true};
}

// Non-negative remainder modulo 80.
constexpr int Mod80(int v) { return ((v % 80) + 80) % 80; }

// Signed wrap of a direction difference into -39..40 (congruent modulo 80).
constexpr int WrapDirection(int i) { return Mod80(i + 39) - 39; }

// Bearing of the vector (dx, dy) as a direction code 0..80 (80 is the same
// bearing as 0), or 81 for the zero vector. Each octant uses the rounded
// tangent ratio in tenths.
int VectorDirection(short dx, short dy);

// Distance of two points: sqrt(dx^2 + dy^2) in single precision plus 0.5,
// truncated (the Euclidean distance rounded half up).
inline int PointDistance(int dx, int dy) {
  const std::int64_t sq = static_cast<std::int64_t>(dx) * dx + static_cast<std::int64_t>(dy) * dy;
  return static_cast<int>(std::sqrt(static_cast<float>(sq)) + 0.5f);
}

// Direction D of a T9W record: (ucRadialDir + cRelDir - sAngleOffset) mod 80,
// with ucRadialDir read unsigned.
inline int T9WDirection(const unsigned char* record, int angleOffset) {
  return Mod80(record[4] + static_cast<signed char>(record[5]) - angleOffset);
}

// Ints of scratch room SelectNeighbors uses for count minutiae: the
// candidate lists of every minutia at once (FillNeighbourLists: up to 16
// sectors of eight 32-bit keys), then six ints per minutia (positions,
// direction, and one row of PairGeometryRow's results).
constexpr std::size_t NeighbourScratchInts(int count) {
  return count > 0 ? 134 * static_cast<std::size_t>(count) : 0;
}

// The geometry of one row of minutia pairs, for the minutia (xi, yi) of
// direction di (0..79) against the count minutiae at xs, ys of directions
// dirs (0..79), k = 0..count-1, with dx = xs[k] - xi and dy = ys[k] - yi
// wrapped to 16 bits:
//   dist[k]  = PointDistance(dx, dy) wrapped to 16 bits (a signed value),
//   fromI[k] = di + 81 - VectorDirection(dx, dy),
//   fromJ[k] = dirs[k] + 81 - the bearing of (-dx, -dy), in 0..160,
// where the negated vector's bearing is taken as VectorDirection(dx, dy)
// turned by 40 codes (81 stays 81): congruent modulo 80 to
// VectorDirection(-dx, -dy) (which may give 80 where this gives 0, the same
// bearing), unless dx or dy is -32768 (its own negation in 16 bits). Returns whether any lane has such a difference;
// the caller then computes those lanes' fromJ itself. Allocates nothing;
// calls may overlap (they share no data). One form per instruction set in
// the kernel record (Kernels().pairGeometryRow, src/match/kernels/
// pair_geometry.inl).

// The candidate lists of the n minutiae at xs, ys of directions dirs
// (0..79), n at most 2550: for minutia i, sectors lists of eight 32-bit keys
// at lists + i * sectors * 8, each in ascending order, whose first five are
// the sector's five nearest candidates j != i by (distance, index), keyed
// (distance + 32768) << 16 | j << 4 | the position in the sector, a
// candidate at distance 1000 or more being left out and an empty slot
// holding (1000 + 32768) << 16. A pair's distance and bearings come from
// PairGeometryRow; bearing index b enters list listOf[b] at position
// posOf[b] (both tables of 161 entries). rowScratch holds 3 * n ints and is
// overwritten. Allocates nothing; calls on separate areas may overlap. One
// form per instruction set in the kernel record (Kernels().fillNeighbourLists).

// Overwrites the neighbour area of every record of the template (header and
// record bases filled in) with at most one neighbour per sector, nearest
// first. Nothing happens for a count of 0 or less. pScratch, when given,
// holds NeighbourScratchInts(count) ints (count at most 2550): the candidate
// lists of all minutiae are then filled at once by the kernel record
// (FillNeighbourLists), each pair's distance and bearing computed once for
// both of its minutiae; its contents are overwritten. Without it (or for
// larger counts) every minutia's lists are filled from its own row, with the
// same result. Allocates nothing; calls on separate templates and scratch
// areas may overlap.
void SelectNeighbors(unsigned char* pT9W, NbrLayout layout, int* pScratch = nullptr);

// Copies the header and the record bases of a 108-byte-record template into
// the 60-byte-record working copy, selects the neighbours of the copy and
// stores count * 1200 through pnSize. Returns 0. The working buffer must
// hold 20 + 60 * count bytes; pScratch is passed on to SelectNeighbors.
int CopyT9WToWorkingCopy(const unsigned char* pT9W, unsigned char* pWork, int* pnSize,
                         int* pScratch = nullptr);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
