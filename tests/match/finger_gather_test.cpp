// The gathering kernels of the 40-sample finger matchers against a plain
// scan: every kernel this machine runs lists the same candidates (slot,
// gallery minutia, vote, cell), in the same order, as a byte-by-byte loop over
// the scans of the index tables.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "format/sample.h"
#include "match/cpu_features.h"
#include "match/finger_votes.h"
#include "support/fixtures.h"
#include "match/kernel_sets.h"

using namespace R7Q_6_6;
using namespace R7Q_6_6::detail;

namespace {

struct Listed {
  int slot, owner, vote, cell;
  bool operator==(const Listed& o) const {
    return slot == o.slot && owner == o.owner && vote == o.vote && cell == o.cell;
  }
};

std::ostream& operator<<(std::ostream& os, const Listed& c) {
  return os << "{slot " << c.slot << " j " << c.owner << " vote " << c.vote << " cell " << c.cell << "}";
}

// One rotation's probe sample (records, blocks and index tables) and a
// gallery, drawn so that many candidates vote and many fall off the grid.
struct Scene {
  int n = 0, nG = 0;
  std::vector<unsigned char> tables = std::vector<unsigned char>(kProbeBase, 0);
  std::vector<unsigned char> records, blocks;  // blocks: n + 1 (the trailing one)
  std::vector<int> gx, gy, gAngle;
  std::vector<std::uint64_t> gBlock;
  int ox = 0, oy = 0;
};

std::uint64_t DrawBlock(std::mt19937& rng) {
  static const std::uint64_t kCodes[3] = {0x1807160514032211ull, 0x8D8C8B8A14032211ull,
                                          0x0807060504030201ull};
  std::uint64_t b = kCodes[rng() % 3];
  for (int k = 0; k < 8; ++k) {
    const unsigned r = rng() % 6;
    b ^= static_cast<std::uint64_t>(r == 0   ? 0x20
                                    : r == 1 ? 0x40
                                    : r == 2 ? 0x01
                                    : r == 3 ? 0x80
                                             : 0)
         << (8 * k);
  }
  return b;
}

Scene DrawScene(int n, int nG, int span, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Scene sc;
  sc.n = n;
  sc.nG = nG;
  for (int i = 0; i < n; ++i) {
    // Positions near the middle of the 10-bit range, packed as the records
    // store them.
    const int x = 400 + static_cast<int>(rng() % 240), y = 380 + static_cast<int>(rng() % 260);
    sc.records.push_back(static_cast<unsigned char>(x >> 2));
    sc.records.push_back(static_cast<unsigned char>(y >> 2));
    sc.records.push_back(static_cast<unsigned char>(((x & 3) << 2) | ((y & 3) << 6) | (rng() & 0x33)));
    sc.records.push_back(static_cast<unsigned char>(rng()));
  }
  for (int i = 0; i <= n; ++i) {
    const std::uint64_t b = DrawBlock(rng);
    for (int k = 0; k < 8; ++k) sc.blocks.push_back(static_cast<unsigned char>(b >> (8 * k)));
  }
  r7qtest::DenseIndexTables(sc.tables.data(), n, span, rng);
  sc.ox = 64 + static_cast<int>(rng() % 9) - 4;
  sc.oy = 64 + static_cast<int>(rng() % 9) - 4;
  for (int j = 0; j < nG; ++j) {
    sc.gx.push_back(400 + static_cast<int>(rng() % 240));
    sc.gy.push_back(380 + static_cast<int>(rng() % 260));
    sc.gAngle.push_back(static_cast<int>(rng() % 128));
    sc.gBlock.push_back(DrawBlock(rng));
  }
  return sc;
}

// The plain scan: gallery minutia by gallery minutia, the candidates from
// the first entry on, wrapping from n - 1 to 0, up to the last entry (all n
// when the last names no minutia, none when the first names none), each
// compared byte by byte.
std::vector<Listed> PlainGather(const Scene& sc) {
  std::vector<Listed> out;
  const int n = sc.n;
  for (int j = 0; j < sc.nG; ++j) {
    const int first = ReadU16(sc.tables.data() + kIndexTableA1 + 2 * sc.gAngle[j]);
    const int last = ReadU16(sc.tables.data() + kIndexTableB1 + 2 * sc.gAngle[j]);
    if (first >= n) continue;
    const int count = last >= n ? n : last >= first ? last - first + 1 : last + n - first + 1;
    for (int t = 0; t < count; ++t) {
      const int i = (first + t) % n;
      int agree = 0, exact = 0;
      for (int k = 0; k < 8; ++k) {
        const unsigned p = sc.blocks[8 * i + k], q = static_cast<unsigned>(sc.gBlock[j] >> (8 * k)) & 0xFF;
        agree += (p & 0x9F) == (q & 0x9F);
        exact += p == q;
      }
      if (agree == 0) continue;
      const int vote = ((1 + agree + 3 * exact) * agree) / 4 + 1;
      const int tx = PackedX10(&sc.records[4 * i]) + sc.ox - sc.gx[j];
      const int ty = PackedY10(&sc.records[4 * i]) + sc.oy - sc.gy[j];
      if (tx < 0 || tx > 154 || ty < 0 || ty > 154) continue;
      out.push_back(Listed{first + t, j, vote, (ty / 5) * 31 + tx / 5});
    }
  }
  return out;
}

std::vector<Listed> KernelGather(const Scene& sc, FingerGatherFn gather, int* batches) {
  auto s = std::make_unique<FingerSample>();
  s->Load(SampleParts{sc.records.data(), sc.blocks.data()}, sc.n);
  auto gal = std::make_unique<FingerGallery>();
  for (int j = 0; j < sc.nG; ++j) gal->Set(j, sc.gx[j], sc.gy[j], sc.ox, sc.oy, sc.gAngle[j], sc.gBlock[j]);
  auto b = std::make_unique<VoteBatch>();
  std::vector<Listed> out;
  *batches = 0;
  CollectFingerVotes(gather, sc.tables.data(), *gal, sc.nG, *s, *b, [&](VoteBatch& batch) {
    ++*batches;
    batch.ForEach([&](int slot, int j, int v, int cell) { out.push_back(Listed{slot, j, v, cell}); });
  });
  return out;
}

TEST(FingerGather, EveryKernelListsThePlainScansCandidates) {
  std::vector<std::pair<const char*, FingerGatherFn>> kernels;
  for (const KernelSet* k : EveryKernelSet()) kernels.push_back({k->name, k->fingerGather});
  struct Case {
    int n, nG, span;
  };
  // Short and long scans, scans wrapping past the last minutia, scans of
  // all 255 minutiae and enough of them to fill several batches.
  const Case cases[] = {{2, 2, 2}, {9, 40, 9}, {40, 40, 12}, {40, 40, 40}, {100, 90, 70}, {255, 255, 255}};
  for (const Case& c : cases) {
    size_t listed = 0;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << c.n << "/" << c.nG << " span " << c.span << " seed " << seed);
      const Scene sc = DrawScene(c.n, c.nG, c.span, seed * 131u + static_cast<std::uint32_t>(c.n));
      const std::vector<Listed> plain = PlainGather(sc);
      listed += plain.size();
      for (const auto& k : kernels) {
        SCOPED_TRACE(k.first);
        int batches = 0;
        EXPECT_EQ(KernelGather(sc, k.second, &batches), plain);
        if (c.n == 255) {
          EXPECT_GT(batches, 1);
        }
      }
    }
    EXPECT_GT(listed, 0u) << c.n << "/" << c.nG;
  }
}

}  // namespace
