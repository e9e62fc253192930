// The concurrency re-scoring written plainly from its description, with the
// trigonometry taken from the runtime library: a check on the library's
// forms, which must give the same scores.
#ifndef R7Q_TESTS_REFERENCE_CONCURRENCY_H
#define R7Q_TESTS_REFERENCE_CONCURRENCY_H

#include "match/concurrency.h"

namespace r7qref {

// Mates outside 0..nB-1 give no support and no seed, as in the library.
int ReferenceConcurrencyMatching(const R7Q_6_6::detail::ConcurrencySettings& s,
                                 const R7Q_6_6::detail::ConcurrencyInput& in);
int ReferenceConcurrencyNbrScoring(const R7Q_6_6::detail::ConcurrencySettings& s,
                                   const R7Q_6_6::detail::ConcurrencyInput& in);

}  // namespace r7qref

#endif
