/*
 * Searches the rotations around an expected one for the best match of a multi-sample probe. Unless
 * the window is a single rotation, a sweep in steps of two is followed by single steps beside the
 * best. Each rotation picks one of 40 samples, which is scored from an offset grid and from the
 * mates found while filling it. The winner's details go to the optional result record, which stays
 * untouched when either side has fewer than two minutiae.
 */
#include "reference/interleaved360.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "reference/interleaved.h"
#include "reference/rot.h"

namespace r7qref {
namespace {

int U16(const unsigned char* p) { return p[0] | (p[1] << 8); }
int X(const unsigned char* m) { return 4 * m[0] + ((m[2] >> 2) & 3); }
int Y(const unsigned char* m) { return 4 * m[1] + (m[2] >> 6); }
int Sat(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

struct Scored {
  int score;
  long long grid[961];
  int peakCell;
  long long h;
};

// nP comes from the first sample and is applied to the sample of every rotation, while the
// neighbour entries are located by that sample's own count.
void ScoreRotation(const unsigned char* probe, const unsigned char* gallery, int r, int nP, int nG,
                   const Reference360Settings& s, Scored& out) {
  const int stride = U16(probe + 2) * 12 + 122 * 12 + probe[15];
  // Rotations 40 apart use the same sample: -3 and 37 both give 37.
  const int k = ((r % 40) + 40) % 40;
  const unsigned char* sample = probe + k * stride;
  const unsigned char* pm = sample + 1456;
  const unsigned char* pn = pm + 4 * U16(sample + 2) + sample[15];
  const unsigned char* gm = gallery + 16;
  const unsigned char* gn = gm + 4 * U16(gallery + 2) + gallery[15];

  for (long long& c : out.grid) c = 0;
  // 255 entries suffice because the caller limits both counts to 255. A mate of -1 means none was
  // found.
  std::int16_t best[255], mate[255], col[255], row[255];
  for (int i = 0; i < 255; ++i) best[i] = 0, mate[i] = -1, col[i] = 0, row[i] = 0;
  int peakCell = 0;
  long long peakValue = 0;
  const int ox = X(gallery + 9) - X(probe + 9) + 96;
  const int oy = Y(gallery + 9) - Y(probe + 9) + 96;
  for (int j = 0; j < nG; ++j) {
    const int g = gm[4 * j + 3] & 127;
    const int first = U16(sample + 16 + 2 * g);
    if (first == 0xFFFF || first >= nP) continue;  // an entry naming no minutia lists nothing
    const int last = U16(sample + 376 + 2 * g);
    // The visit count stops the scan after nP candidates even if last is never met.
    for (int i = first, visits = 0; visits < nP; i = (i + 1) % nP, ++visits) {
      unsigned char ga[8], pa[8];
      for (int t = 0; t < 8; ++t) {
        // With onTheFly set, the bytes are interleaved for the distance alone; the neighbour vote
        // reads them as stored.
        ga[t] = s.onTheFly ? ReferenceInterleaveByte(gn[8 * j + t]) : gn[8 * j + t];
        pa[t] = s.onTheFly ? ReferenceInterleaveByte(pn[8 * i + t]) : pn[8 * i + t];
      }
      const int d = ReferenceInterleavedDistance(ga, pa, s.oneEmpty, s.bothEmpty);
      const int nv = r7qref::NeighbourVote(gn + 8 * j, pn + 8 * i);
      const int tx = X(pm + 4 * i) - X(gm + 4 * j) + ox;
      const int ty = Y(pm + 4 * i) - Y(gm + 4 * j) + oy;
      // A pair without a neighbour vote must be closer than the ceiling. One with a vote stays in
      // even beyond it, and the distance part of v is then negative.
      if (!(nv == 0 && d >= s.ceiling) && tx >= 0 && tx <= 216 && ty >= 0 && ty <= 216) {
        long long v = 1LL * (s.ceiling - d) * s.distanceWeight + 1LL * s.voteWeight * nv * 100;
        const int cell = (ty / 7) * 31 + tx / 7;
        // The current peak's cell gets one extra per vote, so the order of the pairs matters. On
        // equal values the test below moves the peak to the newer cell.
        if (cell == peakCell) v = v + 1;
        out.grid[cell] += v;
        if (out.grid[cell] >= peakValue) {
          peakValue = out.grid[cell];
          peakCell = cell;
        }
        const long long q = v / 100;
        if (q > best[i]) {
          best[i] = static_cast<std::int16_t>(q);
          mate[i] = static_cast<std::int16_t>(j);
          col[i] = static_cast<std::int16_t>(tx / 7);
          row[i] = static_cast<std::int16_t>(ty / 7);
        }
      }
      if (i == last) break;
    }
  }
  const int pr = peakCell / 31, pc = peakCell % 31;
  long long sum9 = 0;
  for (int rr = pr - 1; rr <= pr + 1; ++rr) {
    for (int cc = pc - 1; cc <= pc + 1; ++cc) {
      if (rr >= 0 && rr < 31 && cc >= 0 && cc < 31) sum9 += out.grid[rr * 31 + cc];
    }
  }
  out.peakCell = peakCell;
  // sum9 already contains the peak, so the peak counts five times and its neighbours three times.
  out.h = 3 * sum9 + 2 * out.grid[peakCell];
  const long long mp = r7qref::MatePairValue(pm, nP, gm, nG, mate, best, col, row, pc, pr, false);
  const long long sum = mp * s.matePairWeight + s.gridWeight * out.h;
  out.score = sum <= 0 ? 0 : Sat(sum / 100);
}

}  // namespace

int ReferenceInterleaved360(const unsigned char* probe, const unsigned char* gallery, int a, int b,
                            const Reference360Settings& s, R7Q_6_6::R7QMatcherData* data) {
  int nP = U16(probe + 2);
  if (nP > 255) nP = 255;
  int nG = U16(gallery + 2);
  if (nG > 255) nG = 255;
  if (b < nG) nG = b;
  if (nP < 2 || nG < 2) return 0;

  const int dRot = static_cast<signed char>(probe[5]) - static_cast<signed char>(gallery[5]);
  // A header difference of 9 gives (720 + 20) / 360 = 2 rotation steps.
  const int r0 = (80 * dRot + 20) / 360;
  const int u = a >= 180 ? 180 : a >= 0 ? a : 2 * (probe[4] + gallery[4]);
  // u = 45 gives a half width of 5. The limit of 20 is half of the 40 rotations, so a wider window
  // would only repeat samples.
  int w = (40 * u + 20) / 360;
  if (w > 20) w = 20;

  bool visited[120] = {};
  bool haveBest = false;
  int bestScore = 0, bestRotation = 0;
  int step = w >= 1 ? 2 : 1;
  int lo = r0 - w, hi = r0 + w;
  std::vector<Scored> scratch(1);
  for (;;) {
    for (int r = lo; r <= hi; r += step) {
      int idx = r;
      while (idx < -40) idx += 40;  // a first window below -40
      if (visited[idx + 40]) continue;
      ScoreRotation(probe, gallery, idx, nP, nG, s, scratch[0]);
      // Rotations 40 or 80 away use the same sample and would score the same, so they are marked
      // as visited too.
      for (int alias = idx - 80; alias <= idx + 80; alias += 40) {
        if (alias >= -40 && alias <= 79) visited[alias + 40] = true;
      }
      // The first rotation is taken even with a score of 0, so the record gets filled. Later ones
      // must be strictly better.
      if (!haveBest || scratch[0].score > bestScore) {
        haveBest = true;
        bestScore = scratch[0].score;
        bestRotation = idx;
        if (data) {
          const Scored& sc = scratch[0];
          const int pr = sc.peakCell / 31, pc = sc.peakCell % 31;
          // Reverses the shift used for voting: the cell's lower edge, less the 96 bias and the
          // distance between the reference points, times 4.
          data->nOffsetX = 4 * (7 * pc - X(gallery + 9) + X(probe + 9) - 96);
          data->nOffsetY = 4 * (7 * pr - Y(gallery + 9) + Y(probe + 9) - 96);
          data->nRotationDegrees = (360 * idx + 180) / 40;
          data->nSampleIndex = ((idx % 40) + 40) % 40;
          for (auto& m : data->ausMateIndex) m = 0xFFFF;
          data->nPeakScore = Sat(sc.h);
          data->nMinutiaBasis = nP < nG ? nP : nG;
          for (int c = 0; c < 961; ++c) data->anVoteGrid[c] = Sat(sc.grid[c]);
          data->nGridWidth = data->nGridHeight = 31;
          for (int c = 0; c < 961; ++c) data->anNbrGridA[c] = data->anNbrGridB[c] = 0;
          data->nPeakCell = sc.peakCell;
        }
      }
    }
    // Step 2 becomes 1 for one more round beside the best rotation, then 0, which ends the search.
    // The limits keep the index within the visited table.
    step /= 2;
    lo = bestRotation - step;
    hi = bestRotation + step;
    if (lo < -40) lo = -40;
    if (hi > 79) hi = 79;
    if (lo > 79) lo = 79;
    if (hi < -40) hi = -40;
    if (step < 1) break;
  }
  return bestScore / 2;
}

}  // namespace r7qref
