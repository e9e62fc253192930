// Minutia grading and pruning of the working copy to the minutia budget.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert/neighbours.h"
#include "r7q.h"

namespace R7Q_6_6 {

using detail::kT9WHeaderSize;
using detail::kT9WWorkRecordSize;

int CR7QConverter::CalculateQuality(const _tagT9WTemplateHeader* pT9W, int* pnQuality) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(pT9W);
  const int n = detail::T9WCount(t);
  if (n <= 0 || n > detail::kMaxConvertMinutiae) return 0;
  const unsigned char* records = t + kT9WHeaderSize;
  int xs[detail::kMaxConvertMinutiae], ys[detail::kMaxConvertMinutiae];
  for (int i = 0; i < n; ++i) {
    xs[i] = detail::T9WShort(records + i * kT9WWorkRecordSize);
    ys[i] = detail::T9WShort(records + i * kT9WWorkRecordSize + 2);
  }
  // Pairwise Chebyshev distances, the full symmetric matrix row by row; the
  // diagonal holds INT_MAX so that it never counts among the smallest.
  constexpr int kFar = INT_MAX;
  int* const m = m_pDistanceMatrix;
  for (int i = 0; i < n; ++i) {
    int* row = m + i * n;
    const int xi = xs[i], yi = ys[i];
    for (int j = 0; j < n; ++j) {
      const int dx = std::abs(xs[j] - xi);
      const int dy = std::abs(ys[j] - yi);
      row[j] = dx > dy ? dx : dy;
    }
    row[i] = kFar;
  }
  // Grade: the sum of the three smallest distances to other minutiae (of all
  // of them when there are fewer than three), kept as a sorted triple. The
  // matrix is symmetric, so entry [j][i] is entry [i][j]: blocks of eight
  // rows are graded at once from eight consecutive entries of every row, in
  // independent lanes without a chain between them; the rows after the last
  // full block one by one.
  const int others = n - 1 < 3 ? n - 1 : 3;
  auto grade = [others](int b0, int b1, int b2) {
    return others == 3 ? b0 + b1 + b2 : others == 2 ? b0 + b1 : others == 1 ? b0 : 0;
  };
  constexpr int kLanes = 8;
  int i0 = 0;
  // The lanes hold the distances as floats (exact: they are below 2^17), whose
  // minimum and maximum every x86-64 vector unit has.
  constexpr float kFarLane = 1e30f;
  for (; i0 + kLanes <= n; i0 += kLanes) {
    float b0[kLanes], b1[kLanes], b2[kLanes];
    for (int k = 0; k < kLanes; ++k) b0[k] = b1[k] = b2[k] = kFarLane;
    for (int j = 0; j < n; ++j) {
      const int* col = m + j * n + i0;
      for (int k = 0; k < kLanes; ++k) {
        const float d = static_cast<float>(col[k]);
        b2[k] = std::min(b2[k], std::max(b1[k], d));
        b1[k] = std::min(b1[k], std::max(b0[k], d));
        b0[k] = std::min(b0[k], d);
      }
    }
    for (int k = 0; k < kLanes; ++k)
      pnQuality[i0 + k] = grade(static_cast<int>(b0[k]), static_cast<int>(b1[k]), static_cast<int>(b2[k]));
  }
  for (int i = i0; i < n; ++i) {
    const int* row = m + i * n;
    int b0 = kFar, b1 = kFar, b2 = kFar;
    for (int j = 0; j < n; ++j) {
      const int d = row[j];
      b2 = std::min(b2, std::max(b1, d));
      b1 = std::min(b1, std::max(b0, d));
      b0 = std::min(b0, d);
    }
    pnQuality[i] = grade(b0, b1, b2);
  }
  return 0;
}

void CR7QConverter::TrimT9W(const unsigned char* pSource, unsigned char* pDest, int nXOffset, int nYOffset,
                            int nMaxMinutiae, MNT_PRUNE_METHODS eMethod, bool bPalm) {
  const int budget = nMaxMinutiae < 1 ? (bPalm ? 2550 : 250) : nMaxMinutiae;
  const int n = detail::T9WCount(pSource);
  if (pSource != pDest) {
    // A negative count (which the driver refuses earlier) copies the header alone.
    const int records = n > 0 ? n : 0;
    std::memmove(pDest, pSource, static_cast<std::size_t>(kT9WHeaderSize + kT9WWorkRecordSize * records));
  }
  if (n < 1) return;
  // Grades and ordering keys are held for at most 2550 minutiae.
  if (n > detail::kMaxConvertMinutiae) return;
  unsigned char* const records = pDest + kT9WHeaderSize;

  int cx = detail::T9WShort(pDest) + nXOffset;
  int cy = detail::T9WShort(pDest + 2) + nYOffset;
  if (cx < 25 || cx > 487 || cy < 25 || cy > 487) {
    int sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
      sx += detail::T9WShort(records + i * kT9WWorkRecordSize);
      sy += detail::T9WShort(records + i * kT9WWorkRecordSize + 2);
    }
    cx = sx / n;
    cy = sy / n;
  }

  if (eMethod == MNT_PRUNE_UNIFORM) {
    if (n <= budget) return;
    const float ratio = static_cast<float>(n) / static_cast<float>(budget);
    const unsigned char* srcRecords = pSource + kT9WHeaderSize;
    int w = 0;
    for (int k = 0; k < n && w < budget; ++k) {
      const int idx = static_cast<int>(static_cast<float>(k) * ratio + 0.5);
      if (idx >= n) break;
      std::memmove(records + w * kT9WWorkRecordSize, srcRecords + idx * kT9WWorkRecordSize,
                   kT9WWorkRecordSize);
      ++w;
    }
    detail::PutT9WShort(pDest + 18, w);
    return;
  }
  if (eMethod != MNT_PRUNE_CENTER_DISTANCE && eMethod != MNT_PRUNE_QUALITY &&
      eMethod != MNT_PRUNE_QUALITY_CENTER)
    return;

  // Each record's key depends on the record alone, so it is computed once and
  // moves with its record; larger keys come first.
  std::int64_t keys[detail::kMaxConvertMinutiae];
  int quality[detail::kMaxConvertMinutiae];
  if (eMethod != MNT_PRUNE_CENTER_DISTANCE) {
    CalculateQuality(reinterpret_cast<const _tagT9WTemplateHeader*>(pDest), quality);
  }
  for (int i = 0; i < n; ++i) {
    const unsigned char* rec = records + i * kT9WWorkRecordSize;
    const std::int64_t dx = detail::T9WShort(rec) - cx;
    const std::int64_t dy = detail::T9WShort(rec + 2) - cy;
    const std::int64_t sq = dx * dx + dy * dy;
    if (eMethod == MNT_PRUNE_CENTER_DISTANCE) {
      keys[i] = -sq;
    } else if (eMethod == MNT_PRUNE_QUALITY) {
      keys[i] = quality[i];
    } else {
      const int rho = static_cast<int>(std::sqrt(static_cast<float>(sq)));
      keys[i] = 4 * static_cast<std::int64_t>(quality[i]) - rho + 400;
    }
  }

  const int last = std::min(budget, n);
  unsigned char tmp[kT9WWorkRecordSize];
  for (int i = 0; i < last; ++i) {
    int best = i;
    std::int64_t bestKey = keys[i];
    for (int k = i + 1; k < n; ++k) {
      const bool better = keys[k] > bestKey;  // the first of equal keys stays
      bestKey = better ? keys[k] : bestKey;
      best = better ? k : best;
    }
    if (best != i) {
      std::swap(keys[i], keys[best]);
      unsigned char* a = records + i * kT9WWorkRecordSize;
      unsigned char* b = records + best * kT9WWorkRecordSize;
      std::memcpy(tmp, a, kT9WWorkRecordSize);
      std::memcpy(a, b, kT9WWorkRecordSize);
      std::memcpy(b, tmp, kT9WWorkRecordSize);
    }
  }
  if (n > budget) detail::PutT9WShort(pDest + 18, budget);
}

}  // namespace R7Q_6_6
