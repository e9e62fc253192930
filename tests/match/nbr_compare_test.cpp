// The byte-parallel neighbour comparison against a plain byte loop.
#include "match/nbr_compare.h"

#include <gtest/gtest.h>

#include <random>

#include "reference/fixed.h"
#include "match/straight_pass.h"

namespace r7qmatch {
namespace {

using namespace R7Q_6_6::detail;

void ExpectSameAsByteLoop(std::uint64_t a, std::uint64_t b) {
  unsigned char pa[8], pb[8];
  std::memcpy(pa, &a, 8);
  std::memcpy(pb, &b, 8);
  const r7qref::Agreement p = r7qref::Compare(pa, pb, 0x9F), s = r7qref::Compare(pa, pb, 0xF8);
  const NbrAgreement fp = CompareNbrWords<kStandardNbrMask>(a, b),
                     fs = CompareNbrWords<kScreenedNbrMask>(a, b);
  ASSERT_EQ(fp.n, p.n) << std::hex << a << " " << b;
  ASSERT_EQ(fp.e, p.e) << std::hex << a << " " << b;
  ASSERT_EQ(fs.n, s.n) << std::hex << a << " " << b;
  ASSERT_EQ(fs.e, s.e) << std::hex << a << " " << b;
  ASSERT_EQ(EqualBytes(a ^ b), p.e);
  ASSERT_EQ(CountByteFlags(GatheredAgreementFlags(GatherComparedBits(a) ^ GatherComparedBits(b))), p.n)
      << std::hex << a << " " << b;
  // The straight pass's one byte sum n + 16 e, from either form of the
  // agreement flags, and the pair weights it looks up.
  const std::uint64_t equal = ZeroByteFlags(a ^ b);
  const int ne =
      AgreeingPlus16Equal(GatheredAgreementFlags(GatherComparedBits(a) ^ GatherComparedBits(b)), equal);
  ASSERT_EQ(ne, p.n + 16 * p.e) << std::hex << a << " " << b;
  ASSERT_EQ(AgreeingPlus16Equal(ZeroByteFlags((a ^ b) & (kEachByte01 * kStandardNbrMask)), equal), ne);
  ASSERT_EQ(kStraightWeights<PairWeight::kPlain>.w[ne], ((p.n + 2 * p.e) * p.n) / 4);
  ASSERT_EQ(kStraightWeights<PairWeight::kPacked>.w[ne], ((p.n + 3 * p.e + 1) * p.n) / 4);
}

TEST(NbrCompare, HandPickedBlocks) {
  struct Case {
    std::uint64_t a, b;
    int n9f, e;
  } cases[] = {
      {0, 0, 8, 8},
      {0x8080808080808080ull, 0xFFFFFFFFFFFFFFFFull, 0, 0},  // probe empty vs gallery empty never agrees
      {0xAFAFAFAFAFAFAFAFull, 0x8F8F8F8F8F8F8F8Full, 8, 0},  // far agrees with far (bit 5 differs)
      {0x6060606060606060ull, 0, 8, 0},                      // bits 5 and 6 only
      {0x0000000000000001ull, 0, 7, 7},
      {0x0100000000000080ull, 0, 6, 6},
  };
  for (const Case& c : cases) {
    const NbrAgreement r = CompareNbrWords<kStandardNbrMask>(c.a, c.b);
    EXPECT_EQ(r.n, c.n9f) << std::hex << c.a;
    EXPECT_EQ(r.e, c.e) << std::hex << c.a;
    ExpectSameAsByteLoop(c.a, c.b);
  }
}

// Random words, and words built from a few byte values so that equal and
// masked-equal bytes are frequent.
TEST(NbrCompare, RandomBlocksMatchByteLoop) {
  std::mt19937_64 rng(42);
  for (int k = 0; k < 200000; ++k) ExpectSameAsByteLoop(rng(), rng());
  const unsigned char pool[] = {0x00, 0x01, 0x20, 0x40, 0x60, 0x80, 0x8F, 0xAF, 0xFF, 0x07, 0xF8, 0xC0, 0xD0};
  std::uniform_int_distribution<int> pick(0, sizeof(pool) - 1);
  for (int k = 0; k < 200000; ++k) {
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) {
      a |= std::uint64_t{pool[pick(rng)]} << (8 * i);
      b |= std::uint64_t{pool[pick(rng)]} << (8 * i);
    }
    ExpectSameAsByteLoop(a, b);
    ExpectSameAsByteLoop(a, a ^ (std::uint64_t{pool[pick(rng)]} << (8 * pick(rng) % 64)));
  }
}

}  // namespace
}  // namespace r7qmatch
