// identify.h - one probe against a whole gallery, on several threads.
#ifndef R7Q_TOOLS_R7Q_IDENTIFY_H
#define R7Q_TOOLS_R7Q_IDENTIFY_H

#include <string>
#include <vector>

#include "store.h"

namespace r7q_tool {

struct Candidate {
  std::string id;
  float score = 0;
};

// Scores the probe against every template of the gallery on `threads`
// threads (0: one per core), each with its own matcher. With progress, a
// bar is drawn on standard error once the work has taken a second. A failed
// match status throws ToolError(kExitFailedStatus).
std::vector<float> MatchGallery(const Bytes& probe, const Gallery& gallery, int flavor,
                                const MatchOptions& options, int threads, bool progress);

// The k best candidates, highest score first, ties broken by identifier.
std::vector<Candidate> TopCandidates(const Gallery& gallery, const std::vector<float>& scores, size_t k);

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_R7Q_IDENTIFY_H
