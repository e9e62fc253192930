// The voting of one rotation of a finger match over the 40 probe samples,
// shared by the full-rotation and latent matchers: the counts taking part,
// the core offsets, the gallery decoded once, the gathering kernel and the
// 31 x 31 vote grid, whose cells outside `touched` are zero between
// rotations. Each matcher keeps its own correspondences and score.
#ifndef R7Q_SRC_MATCH_FINGER_ROTATION_H
#define R7Q_SRC_MATCH_FINGER_ROTATION_H

#include <algorithm>

#include "format/sample.h"
#include "match/finger_votes.h"
#include "match/probe_parts.h"
#include "match/vote_grid.h"
#include "match/rotation_search.h"

namespace R7Q_6_6 {
namespace detail {

class FingerRotationVoting {
 public:
  static constexpr int kFingerLimit = 255;
  static constexpr int kGrid = 31;
  static constexpr int kGridCells = kGrid * kGrid;

  // The first 255 minutiae of each side take part, on the gallery side at
  // most `cap`; nothing else is read or set up until Start.
  FingerRotationVoting(const unsigned char* probe, const unsigned char* gallery, int cap)
      : p0(probe, true),
        g(gallery, false),
        nP(std::min(p0.count(), kFingerLimit)),
        nG(std::min({g.count(), kFingerLimit, cap})),
        m(std::min(nP, nG)),
        ox(PackedX10(g.core()) - PackedX10(p0.core()) + 64),
        oy(PackedY10(g.core()) - PackedY10(p0.core()) + 64),
        probe_(probe),
        n0_(p0.count()),
        e0_(p0.padding()),
        stride_(ProbeSampleSize(n0_, e0_)),
        slotMinutia_(nP) {}

  // False when either side has fewer than 2 minutiae taking part (the
  // score is then 0); else decodes the gallery and chooses the kernel.
  bool Start() {
    if (nP < 2 || nG < 2) return false;
    gal.Load(g, nG, ox, oy);
    gather_ = ChooseFingerGather();
    return true;
  }

  // The rotation window of the two templates for the range a.
  RotationWindow Window(int a) const {
    return SearchWindow(p0.rotOffset(), g.rotOffset(), a, p0.rotUncertainty(), g.rotUncertainty());
  }

  // Votes rotation r into a cleared grid: onVote(c, j) for every vote cast,
  // in scan order, with c the cast vote and j its gallery minutia; the
  // candidates of a gallery minutia after its first strong vote (above 6)
  // cast none, as they would change nothing. Returns the peak cell's block.
  template <class OnVote>
  PeakBlock Vote(int r, OnVote&& onVote) {
    const unsigned char* sample = probe_ + static_cast<long>(SampleOfRotation(r)) * stride_;
    s.Load(LocateProbeParts(sample, nP, stride_, n0_, e0_), nP);
    for (int t = 0; t < touchedCount_; ++t) grid[touched_[t]] = 0;
    touchedCount_ = 0;
    int peakCell = 0, peakValue = 0;
    int ended = -1;  // the gallery minutia whose scan a strong vote ended
    CollectFingerVotes(gather_, sample, gal, nG, s, batch_, [&](VoteBatch& b) {
      b.ForEach([&](int slot, int j, int v, int cell) {
        if (j == ended) return;
        const CastVote c =
            CastFingerVote(slot, v, cell, slotMinutia_, grid, touched_, touchedCount_, peakCell, peakValue);
        onVote(c, j);
        ended = c.v > 6 ? j : ended;
      });
    });
    return AnalysePeak(grid, kGrid, peakCell);
  }

  const SampleView p0, g;
  const int nP, nG, m;
  const int ox, oy;  // gallery core - probe core + 64, each axis
  FingerSample s;    // the sample of the rotation voted last
  FingerGallery gal;
  int grid[kGridCells] = {};

 private:
  const unsigned char* probe_;
  const int n0_, e0_, stride_;
  const SlotMinutia slotMinutia_;
  FingerGatherFn gather_ = nullptr;
  VoteBatch batch_;
  int touched_[kGridCells + 1];  // one spare: each vote writes a slot before counting it
  int touchedCount_ = 0;
};

}  // namespace detail
}  // namespace R7Q_6_6

#endif
