// The generic kernel bodies compiled for the x86-64 baseline (4 lanes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "match/kernels/generic.h"
#include "match/finger_votes.h"
#include "match/kernels/couple_lanes.h"
#include "match/kernels/lanes.h"
#include "match/kernels/pair_list_lanes.h"
#include "match/pair_lists.h"
#include "match/pair_pass.h"
#include "match/run_pass.h"
#include "match/screened_pass.h"
#include "match/set_bit_lanes.h"

// The .inl files below are pasted into namespace baseline, so this count has to be defined ahead
// of them. avx2.cpp pastes the same bodies with 8 lanes into namespace avx2, which keeps the two
// sets of symbols apart. Headers stay above, outside the namespace.
#define R7Q_KERNEL_LANES 4

namespace R7Q_6_6 {
namespace detail {
namespace baseline {

#include "match/kernels/scan_range.inl"
#include "match/kernels/mate_pair.inl"
#include "match/kernels/pair_stage.inl"
#include "match/kernels/finger_gather.inl"
#include "match/kernels/run_scan.inl"
#include "match/kernels/screened.inl"
#include "match/kernels/pair_geometry.inl"
#include "match/kernels/pair_pass.inl"

}  // namespace baseline
}  // namespace detail
}  // namespace R7Q_6_6
