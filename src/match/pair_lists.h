// The lists of the pair-consistency stage, as plain types: the selected
// pairs near the peak (SelectedPairs, written by the selection), the view
// of them the couple histogram reads (CoupleList) and the histogram's sums
// (CoupleSums). Types and constants only, so that the kernels compiled for
// AVX2 (kernels/avx2.cpp) can take them.
#ifndef R7Q_SRC_MATCH_PAIR_LISTS_H
#define R7Q_SRC_MATCH_PAIR_LISTS_H

#include <cstdint>

namespace R7Q_6_6 {
namespace detail {

// Room for the lanes past the last entry of a list of kMaxSelectable: one
// group of the widest kernel. The spare entries hold a probe position far
// outside the 10-bit range and a gallery position of 0 (SetCouplePads): a
// couple of a real entry with a spare one has a probe vector at least 6146
// long and a gallery vector at most 2046 long, so the length rule skips it,
// and the kernels need no mask for the lanes past the end of a list.
constexpr int kLanePad = 8;
constexpr std::int32_t kPadProbePosition = 4096;

// The most probe minutiae whose best pairs are looked at by the selection.
constexpr int kMaxSelectable = 2550;

// The selected pairs, one array per value, with kLanePad spare entries past
// the k in use (for the couple kernels' pads, and for the selection's
// stores of whole groups).
struct alignas(64) SelectedPairs {
  static_assert(kLanePad >= 8, "a group of eight fits past the last entry");
  static constexpr int kRoom = kMaxSelectable + kLanePad;
  alignas(32) std::int32_t w[kRoom];
  alignas(32) std::int32_t px[kRoom];
  alignas(32) std::int32_t py[kRoom];
  alignas(32) std::int32_t gx[kRoom];
  alignas(32) std::int32_t gy[kRoom];
  int k = 0;
};

// The selected pairs of the pair-consistency stage, one array per value,
// each with the kLanePad spare entries of SetCouplePads past the k in use.
// Weights are pair weights (0..66), so that a kept couple's term stays
// below 2^15; positions are 10-bit.
struct CoupleList {
  const std::int32_t* w;
  const std::int32_t* px;
  const std::int32_t* py;
  const std::int32_t* gx;
  const std::int32_t* gy;
  int k;
};

// Term sums (modulo 2^32) and couple counts of the 40 direction bins over
// every couple a < b of the list.
struct CoupleSums {
  std::uint32_t T[40];
  std::int32_t K[40];
};

// Histogram slot of a skipped couple, past the 40 bins.
constexpr int kSkippedSlot = 40;

}  // namespace detail
}  // namespace R7Q_6_6

#endif
