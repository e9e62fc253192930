/*
 * Pins a fine-pass bound to -40..79, printing the value before clamping on request.
 */
#include "match/rotation_search.h"

#include <cstdio>

namespace R7Q_6_6 {
namespace detail {

int ClampFineBound(int bound, bool upper, bool print) {
  const char* which = upper ? "end" : "start";
  if (bound < kMinRotationIndex) {
    if (print) std::printf("%s out of range low : %d\n", which, bound);
    return kMinRotationIndex;
  }
  // Unlike wrapping, clamping changes the sample named: 80 becomes 79, sample 39 instead of sample
  // 0.
  if (bound > kMaxRotationIndex) {
    if (print) std::printf("%s out of range hight: %d\n", which, bound);
    return kMaxRotationIndex;
  }
  return bound;
}

}  // namespace detail
}  // namespace R7Q_6_6
