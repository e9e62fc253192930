// identify.h - probes against a whole gallery, on several threads.
#ifndef R7Q_TOOLS_R7Q_IDENTIFY_H
#define R7Q_TOOLS_R7Q_IDENTIFY_H

#include <string>
#include <vector>

#include "store.h"

namespace r7q_tool {

struct Candidate {
  std::string id;
  float score = 0;
  size_t index = 0;  // position in the gallery
};

// Scores every probe against every template of the gallery on `threads`
// threads (0: one per core of the process's affinity), each with its own
// matcher: the result holds probe p's score against gallery template i at
// p * gallery.size() + i. The work is handed out in chunks of one probe's
// run over a stretch of the gallery, so that one probe or many keep every
// thread busy. With progress, a bar is drawn on standard error (only on a
// terminal, once the work has taken a second). A failed match status
// throws ToolError(kExitFailedStatus).
std::vector<float> MatchMany(const std::vector<const unsigned char*>& probes, const Gallery& gallery, int flavor,
                             const MatchOptions& options, int threads, bool progress);
// One probe.
std::vector<float> MatchGallery(const Bytes& probe, const Gallery& gallery, int flavor,
                                const MatchOptions& options, int threads, bool progress);

// The k best candidates of one probe's scores (gallery.size() of them),
// highest score first, ties broken by identifier; selected, not sorted in full.
std::vector<Candidate> TopCandidates(const Gallery& gallery, const float* scores, size_t k);
inline std::vector<Candidate> TopCandidates(const Gallery& gallery, const std::vector<float>& scores, size_t k) {
  return TopCandidates(gallery, scores.data(), k);
}

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_R7Q_IDENTIFY_H
