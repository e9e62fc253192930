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

// The 41 x 41 grid of 16-bit counters of the fixed-rotation matchers (cells
// of 4 quarter-scale units, additions wrapping modulo 65536). Rows are
// cleared when a pass first writes them, so a pass costs only the rows its
// pairs reach; a row never written reads as 0.
class Grid41 {
 public:
  static constexpr int kSide = 41;
  static constexpr int kCells = kSide * kSide;

  void Clear() { rows_ = 0; }

  // Adds w to the cell (row, col) and returns the cell's new value.
  std::uint16_t Add(int row, int col, int w) {
    std::uint16_t* line = cells_ + row * kSide;
    const std::uint64_t bit = std::uint64_t{1} << row;
    if (!(rows_ & bit)) {
      std::memset(line, 0, sizeof(std::uint16_t) * kSide);
      rows_ |= bit;
    }
    line[col] = static_cast<std::uint16_t>(line[col] + w);
    return line[col];
  }

  int At(int row, int col) const { return (rows_ >> row) & 1 ? cells_[row * kSide + col] : 0; }

  PeakTerms Peak(int best) const {
    return PeakAroundCell(kSide, kSide, best, [this](int r, int c) { return At(r, c); });
  }

 private:
  std::uint64_t rows_ = 0;
  std::uint16_t cells_[kCells];
};

}  // namespace detail
}  // namespace R7Q_6_6

#endif
