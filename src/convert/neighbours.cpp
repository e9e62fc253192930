// Working copy and neighbour selection.
#include "convert/neighbours.h"

#include <cstdlib>
#include <cstring>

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

void SelectNeighbors(unsigned char* pT9W, NbrLayout layout) {
  const int n = T9WCount(pT9W);
  if (n <= 0) return;
  const NbrLayoutInfo info = LayoutInfo(layout);
  const int N = info.sectors, W = info.width, h = info.offset;
  const int angleOffset = T9WShort(pT9W + 4);
  unsigned char* const records = pT9W + kT9WHeaderSize;
  const int indexOffset = kT9WNeighbourOffset + 4 * N;

  for (int i = 0; i < n; ++i) {
    unsigned char* rec = records + i * info.recordSize;
    std::memset(rec + kT9WNeighbourOffset, 0, 4 * N);
    for (int s = 0; s < N; ++s) {
      if (info.wideIndex) {
        PutT9WShort(rec + indexOffset + 2 * s, 255);
      } else {
        rec[indexOffset + s] = 255;
      }
    }
  }

  // The provisional choice lives for the whole run: its bearing carries from
  // pass to pass and from minutia to minutia.
  Candidate P{0, kNoChoice, 0};
  Candidate lists[16][kSlots];

  for (int i = 0; i < n; ++i) {
    unsigned char* rec = records + i * info.recordSize;
    const int xi = T9WShort(rec), yi = T9WShort(rec + 2);
    const int Di = T9WDirection(rec, angleOffset);
    for (int s = 0; s < N; ++s)
      for (int k = 0; k < kSlots; ++k) lists[s][k] = Candidate{0, kEmptySlot, 0};

    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const unsigned char* other = records + j * info.recordSize;
      const short dx = static_cast<short>(T9WShort(other) - xi);
      const short dy = static_cast<short>(T9WShort(other + 2) - yi);
      const short d = static_cast<short>(PointDistance(dx, dy));
      const int theta = VectorDirection(dx, dy);
      const int r = Mod80(WrapDirection(Di - theta) + h);
      Candidate* list = lists[r / W];
      int slot = 0;
      while (slot < kSlots && list[slot].d <= d) ++slot;
      if (slot == kSlots) continue;
      for (int k = kSlots - 1; k > slot; --k) list[k] = list[k - 1];
      list[slot] = Candidate{j, d, r};
    }

    for (int pass = 0; pass < N; ++pass) {
      P.d = kNoChoice;
      for (int s = 0; s < N; ++s) {
        for (int k = 0; k < kSlots; ++k) {
          const Candidate& c = lists[s][k];
          const bool nearer = c.d < P.d - 2;
          const bool sameSectorAbove =
              !nearer && c.r / W == P.r / W && std::abs(P.d - c.d) <= 2 && WrapDirection(P.r - c.r) < 0;
          if (nearer || sameSectorAbove) P = c;
        }
      }
      if (P.d == kNoChoice) break;
      const int sector = P.r / W;
      const int position = P.r % W;
      P.r = position;
      for (int s = 0; s < N; ++s)
        for (int k = 0; k < kSlots; ++k)
          if (lists[s][k].r / W == sector) lists[s][k].d = kClosedSlot;

      unsigned char* entry = rec + kT9WNeighbourOffset + 4 * sector;
      entry[0] = static_cast<unsigned char>(P.d > 255 ? 255 : P.d);
      entry[1] = 15;
      entry[2] =
          static_cast<unsigned char>(Mod80(T9WDirection(records + P.j * info.recordSize, angleOffset) - Di));
      entry[3] = static_cast<unsigned char>(position);
      if (info.wideIndex) {
        PutT9WShort(rec + indexOffset + 2 * sector, P.j);
      } else {
        rec[indexOffset + sector] = static_cast<unsigned char>(P.j & 0xFF);
      }
    }
  }
}

int CopyT9WToWorkingCopy(const unsigned char* pT9W, unsigned char* pWork, int* pnSize) {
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
  SelectNeighbors(pWork, NbrLayout::k8Nbrs16Bit);
  if (pnSize) *pnSize = n * 1200;
  return 0;
}

}  // namespace detail
}  // namespace R7Q_6_6
