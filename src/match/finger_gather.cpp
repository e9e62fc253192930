// The gathering of voting candidates for the 40-sample finger matchers: the
// scans laid out in groups of eight candidates here, the groups' counts,
// cells and listing by the kernel of the dispatch record (the generic body
// kernels/finger_gather.inl, compiled for the baseline and for AVX2), chosen
// once per match.
#include <cstdint>

#include "match/kernels/kernel_set.h"
#include "match/finger_votes.h"
#include "match/kernels/generic.h"


namespace R7Q_6_6 {
namespace detail {

namespace {

// The groups of eight slots of the scans of gallery minutiae j0, j0 + 1, ...
// into b (owner, first slot and lanes within the scan of each), until all nG
// are laid out or the batch is full; returns the number of groups and sets
// `next` to the first gallery minutia not laid out. A scan over n minutiae
// runs from its first entry on, wrapping past n - 1, up to its last entry:
// none when the first entry names no minutia (0xFFFF included), all n when
// the last names none. Laying the groups out first leaves the kernels one
// plain loop over groups.
R7Q_FORCE_INLINE int LayOutScans(const unsigned char* tables, const FingerGallery& gal, int j0, int nG, int n,
                       VoteBatch& b, int& next) {
  int groups = 0;
  int j = j0;
  for (; j < nG && groups <= VoteBatch::kGroups; ++j) {
    const CandidateRun run = CandidateRunAt(tables, kIndexTableA1, kIndexTableB1, gal.angle[j], n);
    if (run.length == 0) continue;
    const int first = run.first, length = run.length;
    const unsigned char lastLanes = static_cast<unsigned char>(0xFFu >> (-length & 7));
    int t = 0;
    do {
#if defined(__GNUC__)
      // Most scans make one group: the empty asm keeps the compiler from
      // turning this loop into calls of memset and vector code for long runs
      // (without it FingerGather takes 4 to 13 % longer in bench_stages and
      // flavors 4, 5 and 9 run 1 to 2.5 % slower in bench_match_real).
      __asm__("" : "+r"(t));
#endif
      b.owner[groups] = static_cast<unsigned char>(j);
      b.slot[groups] = static_cast<std::int16_t>(first + t);
      t += 8;
      b.lanes[groups] = t < length ? 0xFF : lastLanes;
      ++groups;
    } while (t < length);
  }
  next = j;
  return groups;
}

// The scans laid out, then their groups handed to the kernel `groups` (one
// call per batch).
template <void (*groups)(const FingerGallery&, const FingerSample&, VoteBatch&, int)>
R7Q_FORCE_INLINE int GatherWith(const unsigned char* tables, const FingerGallery& gal, int j0, int nG, const FingerSample& s,
               VoteBatch& b) {
  int next = nG;
  groups(gal, s, b, LayOutScans(tables, gal, j0, nG, s.n, b, next));
  return next;
}

}  // namespace

int GatherFingerVotes(const unsigned char* tables, const FingerGallery& gal, int j0, int nG,
                      const FingerSample& s, VoteBatch& b) {
  return GatherWith<baseline::FingerVoteGroups>(tables, gal, j0, nG, s, b);
}

// The layout compiled for AVX2 as well.
R7Q_TARGET_AVX2 int GatherFingerVotesAvx2(const unsigned char* tables, const FingerGallery& gal, int j0, int nG,
                                          const FingerSample& s, VoteBatch& b) {
#if R7Q_HAVE_GENERIC_AVX2
  return GatherWith<avx2::FingerVoteGroups>(tables, gal, j0, nG, s, b);
#else
  return GatherFingerVotes(tables, gal, j0, nG, s, b);
#endif
}

FingerGatherFn ChooseFingerGather() { return Kernels().fingerGather; }

}  // namespace detail
}  // namespace R7Q_6_6
