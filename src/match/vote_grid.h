// Vote grids of translation cells and the analysis of the peak cell: the
// matchers add pair weights into a square grid and score the best cell
// together with its up to eight neighbours.
#ifndef R7Q_SRC_MATCH_VOTE_GRID_H
#define R7Q_SRC_MATCH_VOTE_GRID_H

#include <cstdint>
#include <cstring>

namespace R7Q_6_6 {
namespace detail {

// The best cell C and, over the cells around it that lie inside the grid, the
// sum N, the largest value M1 and the second largest M2 (both start at 0; a
// value above M1 moves M1 to M2, otherwise a value above M2 replaces M2).
struct PeakTerms {
  int C;
  int N;
  int M1;
  int M2;
};

// cellAt(row, column) returns the value of a cell inside the grid.
template <class CellAt>
inline PeakTerms PeakAroundCell(int width, int height, int best, CellAt&& cellAt) {
  const int row = best / width;
  const int col = best % width;
  PeakTerms t{static_cast<int>(cellAt(row, col)), 0, 0, 0};
  for (int r = row - 1; r <= row + 1; ++r) {
    if (r < 0 || r >= height) continue;
    for (int c = col - 1; c <= col + 1; ++c) {
      if (c < 0 || c >= width || (r == row && c == col)) continue;
      const int v = static_cast<int>(cellAt(r, c));
      t.N += v;
      if (v > t.M1) {
        t.M2 = t.M1;
        t.M1 = v;
      } else if (v > t.M2) {
        t.M2 = v;
      }
    }
  }
  return t;
}

template <class Cell>
inline PeakTerms PeakAround(const Cell* grid, int width, int height, int best) {
  return PeakAroundCell(width, height, best, [grid, width](int r, int c) { return grid[r * width + c]; });
}

// The best cell of a pass: a cell whose new value exceeds the current value
// of the best cell becomes the best cell (ties keep the earlier one), and
// additions to the best cell itself follow its value, wrapped or not.
struct BestCell {
  int cell = 0;
  int value = 0;

  void Note(int c, int v) {
    if (c == cell)
      value = v;
    else if (v > value) {
      cell = c;
      value = v;
    }
  }
};

// The 41 x 41 grid of 16-bit counters of the fixed-rotation matchers: cells
// of 4 quarter-scale units, additions wrapping modulo 65536.
// Aligned to a cache line, like the other work areas of the matchers: their
// vector stores and loads then fall the same way on lines wherever the
// caller's stack puts them (unaligned, some stack positions made the
// 7-sample matcher up to a third slower).
class alignas(64) Grid41 {
 public:
  static constexpr int kSide = 41;
  static constexpr int kCells = kSide * kSide;

  // One block store of the whole grid (3362 bytes) costs less than clearing
  // rows one by one as they are reached.
  void Clear() { std::memset(cells_, 0, sizeof cells_); }

  // Adds w to a cell (row * 41 + col) and returns the cell's new value.
  int Add(int cell, int w) {
    cells_[cell] = static_cast<std::uint16_t>(cells_[cell] + w);
    return cells_[cell];
  }
  int Add(int row, int col, int w) { return Add(row * kSide + col, w); }

  // Clears the listed cells only: after a pass whose cells are all listed,
  // the grid is clear again at the cost of the pairs, not of the grid.
  void ClearCells(const std::uint16_t* cells, int count) {
    int k = 0;
    for (; k + 4 <= count; k += 4) {
      cells_[cells[k]] = 0;
      cells_[cells[k + 1]] = 0;
      cells_[cells[k + 2]] = 0;
      cells_[cells[k + 3]] = 0;
    }
    for (; k < count; ++k) cells_[cells[k]] = 0;
  }

  int At(int row, int col) const { return cells_[row * kSide + col]; }
  int Value(int cell) const { return cells_[cell]; }

  // The terms of PeakAround; a cell away from the border reads its eight
  // neighbours directly, the two largest kept without branches (a value
  // above M1 moves M1 to M2, so M2 = max(M2, min(M1, v)) before M1 =
  // max(M1, v)).
  PeakTerms Peak(int best) const {
    const int row = best / kSide, col = best - row * kSide;
    if (row == 0 || row == kSide - 1 || col == 0 || col == kSide - 1)
      return PeakAround(cells_, kSide, kSide, best);
    const std::uint16_t* c = cells_ + best;
    const int v[8] = {c[-kSide - 1], c[-kSide],    c[-kSide + 1], c[-1],
                      c[1],          c[kSide - 1], c[kSide],      c[kSide + 1]};
    PeakTerms t{c[0], 0, 0, 0};
    for (int k = 0; k < 8; ++k) {
      t.N += v[k];
      const int low = v[k] < t.M1 ? v[k] : t.M1;
      t.M2 = low > t.M2 ? low : t.M2;
      t.M1 = v[k] > t.M1 ? v[k] : t.M1;
    }
    return t;
  }

 private:
  std::uint16_t cells_[kCells];
};

// Values of the 3 x 3 block of cells around the peak cell of a dim x dim
// grid: the peak K, the sum of the block (K included) and the largest value
// of the block other than the peak (0 when none is positive), as
// PeakAround finds them.
struct PeakBlock {
  int row, column;
  long long peak, sum9, neighbourMax;
};

template <class Cell>
inline PeakBlock AnalysePeak(const Cell* grid, int dim, int peakCell) {
  const PeakTerms t = PeakAround(grid, dim, dim, peakCell);
  return PeakBlock{peakCell / dim, peakCell % dim, t.C, static_cast<long long>(t.C) + t.N, t.M1};
}

}  // namespace detail
}  // namespace R7Q_6_6

#endif
