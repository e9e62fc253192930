// The generic kernel bodies compiled for AVX2 (8 lanes). This translation
// unit alone is compiled with -mavx2 -mbmi -mbmi2 -mpopcnt (CMakeLists.txt);
// its functions are called only through the AVX2 dispatch record, which
// exists only where the processor has AVX2. The kernel bodies call nothing
// but the lane layer, whose inline functions lie in its AVX2 namespace, and
// constant tables; the stage headers included for the types the kernels
// take (finger_votes.h) have none of their inline functions called here.
// So no inline function compiled here is taken for a baseline one at link
// time.
#include "match/kernels/generic.h"

#if R7Q_HAVE_GENERIC_AVX2
#if !defined(__AVX2__)
#error "avx2.cpp must be compiled with -mavx2 -mbmi -mbmi2 -mpopcnt"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "match/finger_votes.h"
#include "match/kernels/couple_lanes.h"
#include "match/kernels/lanes.h"
#include "match/kernels/pair_list_lanes.h"
#include "match/pair_lists.h"
#include "match/pair_pass.h"
#include "match/run_pass.h"
#include "match/screened_pass.h"
#include "match/set_bit_lanes.h"

#define R7Q_KERNEL_LANES 8

namespace R7Q_6_6 {
namespace detail {
namespace avx2 {

#include "match/kernels/scan_range.inl"
#include "match/kernels/mate_pair.inl"
#include "match/kernels/pair_stage.inl"
#include "match/kernels/finger_gather.inl"
#include "match/kernels/run_scan.inl"
#include "match/kernels/screened.inl"
#include "match/kernels/pair_geometry.inl"
#include "match/kernels/pair_pass.inl"

}  // namespace avx2
}  // namespace detail
}  // namespace R7Q_6_6

#endif
