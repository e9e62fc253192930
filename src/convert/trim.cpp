// Minutia grading and pruning of the working copy to the minutia budget.
#include <algorithm>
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
  int* const m = m_pDistanceMatrix;
  for (int i = 0; i < n; ++i) {
    const int xi = detail::T9WShort(records + i * kT9WWorkRecordSize);
    const int yi = detail::T9WShort(records + i * kT9WWorkRecordSize + 2);
    m[i * n + i] = 0;
    for (int j = i + 1; j < n; ++j) {
      const int dx = std::abs(detail::T9WShort(records + j * kT9WWorkRecordSize) - xi);
      const int dy = std::abs(detail::T9WShort(records + j * kT9WWorkRecordSize + 2) - yi);
      const int d = std::max(dx, dy);
      m[i * n + j] = d;
      m[j * n + i] = d;
    }
  }
  for (int i = 0; i < n; ++i) {
    // The three smallest distances to the other minutiae, kept sorted.
    int best[3];
    int found = 0;
    const int* row = m + i * n;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const int d = row[j];
      int k = found < 3 ? found++ : 3;
      if (k == 3) {
        if (d >= best[2]) continue;
        k = 2;
      }
      while (k > 0 && best[k - 1] > d) {
        best[k] = best[k - 1];
        --k;
      }
      best[k] = d;
    }
    int grade = 0;
    for (int k = 0; k < found; ++k) grade += best[k];
    pnQuality[i] = grade;
  }
  return 0;
}

void CR7QConverter::TrimT9W(const unsigned char* pSource, unsigned char* pDest, int nXOffset, int nYOffset,
                            int nMaxMinutiae, MNT_PRUNE_METHODS eMethod, bool bPalm) {
  const int budget = nMaxMinutiae < 1 ? (bPalm ? 2550 : 250) : nMaxMinutiae;
  const int n = detail::T9WCount(pSource);
  if (pSource != pDest && n >= 0) {
    std::memmove(pDest, pSource, static_cast<std::size_t>(kT9WHeaderSize + kT9WWorkRecordSize * n));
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
    for (int k = i + 1; k < n; ++k)
      if (keys[k] > keys[best]) best = k;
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
