// Full-rotation matching of 40-sample probes (flavors 4 and 5) and the latent
// variant (flavor 9), as functions of the template bytes.
#ifndef R7Q_SRC_MATCH_MATCH360_H
#define R7Q_SRC_MATCH_MATCH360_H

#include "match/rotation_search.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {

// Score of a 40-sample probe against a gallery: a is the rotation range in
// degrees (negative: from the two uncertainties), b the gallery cap. The
// search prints clamp messages only under FineBounds::kClampAndPrint.
int Match360Score(const unsigned char* probe, const unsigned char* gallery, int a, int b, FineBounds policy);

// Latent score of a 40-sample probe against a gallery; writes *data at every
// new best rotation when data is not null.
int LatentScore(const unsigned char* probe, const unsigned char* gallery, int a, int b, R7QMatcherData* data);

}  // namespace detail
}  // namespace R7Q_6_6

#endif
