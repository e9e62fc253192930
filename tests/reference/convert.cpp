/*
 * Plain forms of the steps that turn T9W templates into matcher data. ReferenceTrim ranks
 * minutiae, for some methods by the isolation that ReferenceGrades measures, and cuts the count to
 * a limit. ReferenceNeighbourCode packs one neighbour entry into a byte. ReferenceIndex relies on
 * directions in ascending order, the order that ReferenceSort gives for values below 128, to find
 * the run of positions near each direction.
 */
#include "reference/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert/neighbours.h"

namespace r7qref {

using namespace R7Q_6_6;

namespace {
// Minutia records are 60 bytes long and start at offset 20, with x first and y two bytes later.
int X(const unsigned char* t, int i) { return detail::T9WShort(t + 20 + 60 * i); }
int Y(const unsigned char* t, int i) { return detail::T9WShort(t + 20 + 60 * i + 2); }
}  // namespace

std::vector<int> ReferenceGrades(const unsigned char* t) {
  const int n = detail::T9WCount(t);
  std::vector<int> grades(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) {
    std::vector<int> d;
    for (int j = 0; j < n; ++j)
      if (j != i) d.push_back(std::max(std::abs(X(t, i) - X(t, j)), std::abs(Y(t, i) - Y(t, j))));
    std::sort(d.begin(), d.end());
    int sum = 0;
    // Sums the three smallest distances, or fewer in a small template, so a high grade means an
    // isolated minutia: 5, 9, 12, 40 gives 26.
    for (size_t k = 0; k < d.size() && k < 3; ++k) sum += d[k];
    grades[i] = sum;
  }
  return grades;
}

std::vector<unsigned char> ReferenceTrim(const std::vector<unsigned char>& source, int xOffset, int yOffset,
                                         int maxMinutiae, int method, bool palm) {
  const int B = maxMinutiae < 1 ? (palm ? 2550 : 250) : maxMinutiae;
  std::vector<unsigned char> t = source;
  const int n = detail::T9WCount(t.data());
  if (n < 1) return t;
  int cx = detail::T9WShort(&t[0]) + xOffset, cy = detail::T9WShort(&t[2]) + yOffset;
  // A centre outside 25..487 on either axis is replaced by the mean position of the minutiae.
  if (!(cx >= 25 && cx <= 487 && cy >= 25 && cy <= 487)) {
    long sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
      sx += X(t.data(), i);
      sy += Y(t.data(), i);
    }
    cx = static_cast<int>(sx / n);
    cy = static_cast<int>(sy / n);
  }
  if (method == 3) {
    if (n <= B) return t;
    const float ratio = static_cast<float>(n) / static_cast<float>(B);
    int w = 0;
    for (int k = 0; k < n; ++k) {
      // Takes records at even spacing: n = 375 and B = 250 give a ratio of 1.5 and indices 0, 2,
      // 3, 5 and so on.
      const int idx = static_cast<int>(k * ratio + 0.5);
      if (idx >= n) break;
      std::memcpy(&t[20 + 60 * w], &source[20 + 60 * idx], 60);
      if (++w == B) break;
    }
    detail::PutT9WShort(&t[18], w);
    return t;
  }
  if (method < 0 || method > 2) return t;
  std::vector<int> grades = ReferenceGrades(t.data());
  // The larger key is kept first. Method 0 prefers minutiae near the centre, method 1 isolated
  // ones, and method 2 weighs isolation four times against distance.
  auto key = [&](int pos) -> double {
    const double dx = X(t.data(), pos) - cx, dy = Y(t.data(), pos) - cy;
    const std::int64_t sq = static_cast<std::int64_t>(dx * dx + dy * dy);
    if (method == 0) return -static_cast<double>(sq);
    if (method == 1) return grades[pos];
    return 4.0 * grades[pos] - static_cast<int>(std::sqrt(static_cast<float>(sq))) + 400;
  };
  // Selection sort that stops once the first B places are settled. With n no greater than B
  // nothing is dropped, but the records are still reordered.
  for (int i = 0; i < n && i < B; ++i) {
    int best = i;
    for (int k = i + 1; k < n; ++k)
      if (key(k) > key(best)) best = k;
    if (best != i) {
      std::swap_ranges(t.begin() + 20 + 60 * i, t.begin() + 20 + 60 * (i + 1), t.begin() + 20 + 60 * best);
      // Grades were computed once, before any swap, so they have to travel with their records.
      std::swap(grades[i], grades[best]);
    }
  }
  // Only the count shrinks; the vector keeps its length and the bytes behind the kept records.
  if (n > B) detail::PutT9WShort(&t[18], B);
  return t;
}

unsigned char ReferenceNeighbourCode(const unsigned char* e, bool standard, bool probe) {
  const int d = e[0], r = e[2], p = e[3];
  const bool empty = e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0;
  if (standard) {
    if (empty) return probe ? 0x80 : 0xFF;
    // Steps of 13: quotients 8 to 10 share class 7, and d from 143 up gets the special code. In
    // this layout d = 60, r = 30, p = 5 gives 32 + 8 + 4 = 44.
    int q = d / 13;
    if (q > 10) return probe ? 0xAF : 0x8F;
    q = std::min(q, 7);
    const int a = r < 27 ? 0 : r < 54 ? 1 : 2;
    const int k = p < 3 ? 0 : p < 7 ? 1 : 2;
    return static_cast<unsigned char>(k * 32 + a * 8 + q);
  }
  if (empty) return probe ? 0xC0 : 0xE0;
  int q = static_cast<int>(std::floor(d / 13.0));
  if (q > 10) return probe ? 0xD0 : 0xD2;
  q = std::min(q, 7);
  int a = static_cast<int>(std::floor(r * 3 / 80.0));
  // From r = 80 the quotient reaches 3 and returns to class 0, as a full turn would.
  if (a > 2) a = 0;
  // The added constant lifts p = 3 from 0.9 to just over 1, so the classes change at 3 and 7 as in
  // the standard layout; p = 10 goes back to 0.
  int k = static_cast<int>(std::floor(p * 3 / 10.0 + 0.10000000149011612));
  if (k > 2) k = 0;
  return static_cast<unsigned char>(a * 64 + q * 8 + k * 2);
}

// Directions compare as signed bytes, so 200 counts as -56 and comes before 0. The swaps can
// reverse equal directions: 5a, 5b, 3 becomes 3, 5b, 5a. Both lists move together, so p needs an
// entry for each one in m.
void ReferenceSort(std::vector<_tagR7QMinutia>& m, std::vector<_tagR7QXPackedXY>& p) {
  const int n = static_cast<int>(m.size());
  for (int i = 0; i < n; ++i) {
    int best = i;
    for (int k = i + 1; k < n; ++k)
      if (static_cast<signed char>(m[k].ucDir) < static_cast<signed char>(m[best].ucDir)) best = k;
    if (best != i) {
      std::swap(m[i], m[best]);
      std::swap(p[i], p[best]);
    }
  }
}

// Needs a non-empty d, ascending and within 0..79: d[0] is read at once, and the searches in up
// and down end only at an occupied direction.
void ReferenceIndex(const std::vector<int>& d, int T, unsigned short first[80], unsigned short last[80]) {
  const int n = static_cast<int>(d.size());
  const int none = -1;
  auto mod80 = [](int v) { return ((v % 80) + 80) % 80; };
  int F[80], E[80];
  for (int b = 0; b < 80; ++b) F[b] = E[b] = none;
  int k = 0, g = d[0];
  for (int b = 0; b < 80; ++b) {
    if (b < g) continue;
    if (b == g) {
      F[b] = k;
      continue;
    }
    while (k < n && d[k] <= g) ++k;
    if (k == n) k = 0;
    g = d[k];
    if (g == b) F[b] = k;
  }
  for (int b = 0; b < 80; ++b) {
    if (F[b] == none) continue;
    int j = F[b];
    while (j < n - 1 && d[j + 1] == b) ++j;
    E[b] = j;
  }
  auto up = [&](int b) {
    while (F[b] == none) b = mod80(b + 1);
    return b;
  };
  auto down = [&](int b) {
    while (F[b] == none) b = mod80(b - 1);
    return b;
  };
  for (int b = 0; b < 80; ++b) {
    // The window may cross zero, and first is then greater than last: d = {2, 78}, b = 0 and T = 5
    // give first = 1, last = 0.
    const int s = F[up(mod80(b - T))];
    const int e = E[down(mod80(b + T))];
    int delta = b - d[s];
    // Distance the other way round: b = 78 and d[s] = 2 differ by 76, which becomes 2 - 78 + 80 =
    // 4.
    if (std::abs(delta) > 40) delta = b < d[s] ? delta + 80 : d[s] - b + 80;
    if (std::abs(delta) > T) {
      // The nearest occupied direction from b - T upwards lies beyond the window, so 0xFFFF marks
      // an empty range.
      first[b] = last[b] = 0xFFFF;
    } else {
      first[b] = static_cast<unsigned short>(s);
      last[b] = static_cast<unsigned short>(e);
    }
  }
}

}  // namespace r7qref
