// The votes of a scan over doubled blocks (run_votes.h) against the shared
// scan with votes (vote_scan.h): the same candidates, votes and order, and
// the same end when the visitor stops.
#include "match/run_votes.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "match/vote_scan.h"

namespace {

using namespace R7Q_6_6;
using namespace R7Q_6_6::detail;

void PutU16(std::vector<unsigned char>& b, int at, int v) {
  b[static_cast<std::size_t>(at)] = static_cast<unsigned char>(v & 0xFF);
  b[static_cast<std::size_t>(at) + 1] = static_cast<unsigned char>(v >> 8);
}

TEST(RunVotes, VisitsWhatTheSharedScanVisits) {
  std::mt19937 rng(2027);
  // Bytes that often agree under the mask and are sometimes equal.
  const unsigned char alphabet[] = {0x00, 0x20, 0x40, 0x60, 0x01, 0x80};
  auto randomBlock = [&] {
    std::uint64_t b = 0;
    for (int k = 0; k < 8; ++k) b |= static_cast<std::uint64_t>(alphabet[rng() % 6]) << (8 * k);
    return b;
  };
  int visits = 0, stops = 0, longRuns = 0;
  for (const int n : {1, 2, 5, 63, 64, 65, 129, 300}) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> tables(kIndexTableB1 + 2 * 180, 0);
    for (int g = 0; g < 180; ++g) {
      // Entries that give none (0xFFFF, or a first entry past the side), a
      // whole side (a last entry past it), short runs and runs that wrap.
      const int kind = static_cast<int>(rng() % 6);
      const int first = kind == 0 ? 0xFFFF : kind == 1 ? n + static_cast<int>(rng() % 3) : static_cast<int>(rng() % n);
      const int last = kind == 2 ? n + static_cast<int>(rng() % 3)
                       : kind == 3 ? (first + n - 1 - static_cast<int>(rng() % 3)) % n
                                   : (first + static_cast<int>(rng() % 9)) % n;
      PutU16(tables, kIndexTableA1 + 2 * g, first);
      PutU16(tables, kIndexTableB1 + 2 * g, last);
    }
    // The blocks as a sample holds them (and the trailing block the shared
    // scan may read), and the doubled copy.
    std::vector<unsigned char> nbrs(8 * static_cast<std::size_t>(n + 1));
    for (int i = 0; i <= n; ++i) {
      const std::uint64_t b = randomBlock();
      for (int k = 0; k < 8; ++k) nbrs[8 * static_cast<std::size_t>(i) + k] = static_cast<unsigned char>(b >> (8 * k));
    }
    std::vector<std::uint64_t> run(2 * static_cast<std::size_t>(n) + kRunSlack, ~std::uint64_t{0});
    DoubleBlocks(nbrs.data(), n, run.data());
    for (int g = 0; g < 180; ++g) {
      for (const int stopAbove : {100, 6}) {
        const std::uint64_t block = randomBlock();
        std::vector<std::pair<int, int>> want, got;
        ForEachVote(tables.data(), g, n, nbrs.data(), LoadBlock(block), [&](int i, int v) {
          want.emplace_back(i, v);
          return v <= stopAbove;
        });
        ForEachRunVote(tables.data(), g, n, run.data(), block, [&](int i, int v) {
          got.emplace_back(i, v);
          return v <= stopAbove;
        });
        ASSERT_EQ(got, want) << "entry " << g << ", stop above " << stopAbove;
        visits += static_cast<int>(want.size());
        stops += !want.empty() && want.back().second > stopAbove;
        longRuns += static_cast<int>(want.size()) > 64;
      }
    }
  }
  // The rows reached what they are there for: visits, stopped scans, and
  // scans of more than one chunk of 64.
  EXPECT_GT(visits, 5000);
  EXPECT_GT(stops, 50);
  EXPECT_GT(longRuns, 5);
}

}  // namespace
