// The neighbour selection written step by step as the rules read, without
// any shortcut: the reference the library's selection must equal.
#include "reference/neighbours.h"

#include <cstdlib>
#include <cstring>

namespace r7qref {

using namespace R7Q_6_6;

namespace {

constexpr int kSlots = 5;            // candidates kept per sector
constexpr short kEmptySlot = 1000;   // distance of a slot without candidate
constexpr short kClosedSlot = 1001;  // distance of a slot of a chosen sector
constexpr short kNoChoice = 900;     // distance P starts every pass with

struct Candidate {
  int j;
  short d;
  int r;
};

}  // namespace

// Clears every neighbour entry, then for each minutia gathers the five nearest others per sector
// and picks one sector's winner per pass. A count of zero or less leaves the buffer untouched.
void ReferenceSelectNeighbors(unsigned char* pT9W, detail::NbrLayout layout) {
  const int n = detail::T9WCount(pT9W);
  if (n <= 0) return;
  const detail::NbrLayoutInfo info = detail::LayoutInfo(layout);
  const int N = info.sectors, W = info.width, h = info.offset;
  const int angleOffset = detail::T9WShort(pT9W + 4);
  unsigned char* const records = pT9W + detail::kT9WHeaderSize;
  const int indexOffset = detail::kT9WNeighbourOffset + 4 * N;

  // Distance 0 with index 255 is what a sector keeps when no neighbour is found for it.
  for (int i = 0; i < n; ++i) {
    unsigned char* rec = records + i * info.recordSize;
    std::memset(rec + detail::kT9WNeighbourOffset, 0, 4 * N);
    for (int s = 0; s < N; ++s) {
      if (info.wideIndex) {
        detail::PutT9WShort(rec + indexOffset + 2 * s, 255);
      } else {
        rec[indexOffset + s] = 255;
      }
    }
  }

  // The provisional choice lives for the whole run: its bearing carries from
  // pass to pass and from minutia to minutia.
  Candidate P{0, kNoChoice, 0};
  // Fixed room for 16 sectors, so info.sectors must not exceed that.
  Candidate lists[16][kSlots];

  for (int i = 0; i < n; ++i) {
    unsigned char* rec = records + i * info.recordSize;
    const int xi = detail::T9WShort(rec), yi = detail::T9WShort(rec + 2);
    const int Di = detail::T9WDirection(rec, angleOffset);
    for (int s = 0; s < N; ++s)
      for (int k = 0; k < kSlots; ++k) lists[s][k] = Candidate{0, kEmptySlot, 0};

    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const unsigned char* other = records + j * info.recordSize;
      const short dx = static_cast<short>(detail::T9WShort(other) - xi);
      const short dy = static_cast<short>(detail::T9WShort(other + 2) - yi);
      const short d = static_cast<short>(detail::PointDistance(dx, dy));
      const int theta = detail::VectorDirection(dx, dy);
      const int r = detail::Mod80(detail::WrapDirection(Di - theta) + h);
      Candidate* list = lists[r / W];
      // The lists stay sorted by distance. Passing equal distances keeps the lower j first, and a
      // distance of 1000 or more passes even the empty slots and is dropped.
      int slot = 0;
      while (slot < kSlots && list[slot].d <= d) ++slot;
      if (slot == kSlots) continue;
      for (int k = kSlots - 1; k > slot; --k) list[k] = list[k - 1];
      list[slot] = Candidate{j, d, r};
    }

    for (int pass = 0; pass < N; ++pass) {
      // Only the distance is reset. P.r still holds a position inside a sector, which divides to
      // sector 0, so at this point only sector 0 candidates at 898 to 902 can pass the same-sector
      // test.
      P.d = kNoChoice;
      for (int s = 0; s < N; ++s) {
        for (int k = 0; k < kSlots; ++k) {
          const Candidate& c = lists[s][k];
          // A rival must be more than 2 nearer to win outright: against P.d = 50 a distance of 47
          // wins, while 48 to 52 wins only from the same sector with a higher wrapped bearing. The
          // result therefore depends on the scan order.
          const bool nearer = c.d < P.d - 2;
          const bool sameSectorAbove = !nearer && c.r / W == P.r / W && std::abs(P.d - c.d) <= 2 &&
                                       detail::WrapDirection(P.r - c.r) < 0;
          if (nearer || sameSectorAbove) P = c;
        }
      }
      if (P.d == kNoChoice) break;
      const int sector = P.r / W;
      const int position = P.r % W;
      P.r = position;
      // Closing the whole sector lets it win once at most, so N passes are enough; 1001 fails both
      // tests above.
      for (int s = 0; s < N; ++s)
        for (int k = 0; k < kSlots; ++k)
          if (lists[s][k].r / W == sector) lists[s][k].d = kClosedSlot;

      unsigned char* entry = rec + detail::kT9WNeighbourOffset + 4 * sector;
      entry[0] = static_cast<unsigned char>(P.d > 255 ? 255 : P.d);
      entry[1] = 15;
      entry[2] = static_cast<unsigned char>(
          detail::Mod80(detail::T9WDirection(records + P.j * info.recordSize, angleOffset) - Di));
      entry[3] = static_cast<unsigned char>(position);
      if (info.wideIndex) {
        detail::PutT9WShort(rec + indexOffset + 2 * sector, P.j);
      } else {
        // Only the low byte fits here: j = 300 is stored as 44.
        rec[indexOffset + sector] = static_cast<unsigned char>(P.j & 0xFF);
      }
    }
  }
}

}  // namespace r7qref
