// The rules the matchers share, each stated once in the stages: the
// candidate-scan range, the neighbour vote, the interleaving permutation.
// Each is checked against the rule written out plainly here, and every other
// form of it (table, lane form, the matcher's own copy) against the stage.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "format/nbr_interleave.h"
#include "format/sample.h"
#include "match/candidate_scan.h"
#include "match/cpu_features.h"
#include "match/interleaved.h"
#include "match/mate_pair.h"
#include "match/finger_votes.h"
#include "match/probe_parts.h"
#if R7Q_HAVE_AVX2_KERNELS
#include "match/candidate_runs_avx2.h"
#endif

namespace {

namespace d = R7Q_6_6::detail;

// The scan as its rule reads: from the first entry on, wrapping from P - 1
// to 0, up to the last entry; none for kNoCandidate or a first entry that
// names no minutia; never more than P minutiae.
std::vector<int> PlainScan(unsigned first, unsigned last, int P) {
  std::vector<int> out;
  if (first == d::kNoCandidate || first >= static_cast<unsigned>(P)) return out;
  unsigned i = first;
  for (int visited = 0; visited < P; ++visited) {
    out.push_back(static_cast<int>(i));
    if (i == last) break;
    if (++i == static_cast<unsigned>(P)) i = 0;
  }
  return out;
}

// Index tables with entry a of each table set, in a buffer laid out as a
// probe sample's tables.
std::vector<unsigned char> TablesWith(int a, unsigned first, unsigned last) {
  std::vector<unsigned char> t(d::kProbeBase, 0);
  d::WriteU16(t.data() + d::kIndexTableA1 + 2 * a, first);
  d::WriteU16(t.data() + d::kIndexTableB1 + 2 * a, last);
  return t;
}

// Entries around the edges that matter (0, P - 1, P, beyond, kNoCandidate)
// and random ones.
std::vector<unsigned> EntriesFor(int P, std::mt19937& rng) {
  std::vector<unsigned> e = {0u, 1u, static_cast<unsigned>(P - 1), static_cast<unsigned>(P),
                             static_cast<unsigned>(P + 1), 2550u, 0xFFFEu, d::kNoCandidate};
  for (int k = 0; k < 6; ++k) e.push_back(static_cast<unsigned>(rng() % (P + 3)));
  return e;
}

TEST(SharedRules, CandidateScanRangeInEveryForm) {
  std::mt19937 rng(18);
  for (int P : {1, 2, 7, 40, 254, 255, 256, 2550}) {
    for (unsigned first : EntriesFor(P, rng)) {
      for (unsigned last : EntriesFor(P, rng)) {
        SCOPED_TRACE(testing::Message() << "P " << P << " first " << first << " last " << last);
        const std::vector<int> plain = PlainScan(first, last, P);
        const int a = static_cast<int>(rng() % 128);
        const std::vector<unsigned char> t = TablesWith(a, first, last);

        const d::CandidateRun run = d::CandidateRunAt(t.data(), d::kIndexTableA1, d::kIndexTableB1, a, P);
        ASSERT_EQ(run.length, static_cast<int>(plain.size()));
        ASSERT_EQ(d::CandidateRunLength(static_cast<int>(first), static_cast<int>(last), P), run.length);
        for (int k = 0; k < run.length; ++k) ASSERT_EQ((run.first + k) % P, plain[k]);

        std::vector<int> visited;
        d::ScanCandidates(t.data(), d::kIndexTableA1, d::kIndexTableB1, a, P, [&](int i) {
          visited.push_back(i);
          return true;
        });
        ASSERT_EQ(visited, plain);
        // A visitor that ends the scan stops it after that candidate.
        if (plain.size() > 1) {
          int seen = 0;
          d::ScanCandidates(t.data(), d::kIndexTableA1, d::kIndexTableB1, a, P, [&](int) { return ++seen < 2; });
          ASSERT_EQ(seen, 2);
        }
      }
    }
  }
}

#if R7Q_HAVE_AVX2_KERNELS
// The eight-lane form over entries that a sample of P minutiae can hold.
R7Q_TARGET_AVX2 void LaneRuns(const unsigned char* tables, const int* codes, int P, int* first, int* end) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes));
  __m256i f, e;
  d::CandidateRunsAvx2(tables, a, _mm256_set1_epi32(P), f, e);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), f);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(end), e);
}

TEST(SharedRules, CandidateRunsInEightLanesAsTheScalarRule) {
  if (!d::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(7);
  for (int P : {1, 3, 40, 255, 2550}) {
    for (int round = 0; round < 200; ++round) {
      std::vector<unsigned char> t(d::kProbeBase, 0);
      int codes[8];
      for (int l = 0; l < 8; ++l) {
        codes[l] = static_cast<int>(rng() % 128);
        const std::vector<unsigned> e = EntriesFor(P, rng);
        d::WriteU16(t.data() + d::kIndexTableA1 + 2 * codes[l], e[rng() % e.size()]);
        d::WriteU16(t.data() + d::kIndexTableB1 + 2 * codes[l], e[rng() % e.size()]);
      }
      int first[8], end[8];
      LaneRuns(t.data(), codes, P, first, end);
      for (int l = 0; l < 8; ++l) {
        const d::CandidateRun run = d::CandidateRunAt(t.data(), d::kIndexTableA1, d::kIndexTableB1, codes[l], P);
        ASSERT_EQ(first[l], run.first);
        ASSERT_EQ(end[l] - first[l], run.length) << "P " << P << " lane " << l;
      }
    }
  }
}
#endif

TEST(SharedRules, NeighbourVoteInEveryForm) {
  for (int a = 0; a <= 8; ++a) {
    for (int e = 0; e <= a; ++e) {
      // The vote as its rule reads: none without an agreeing byte, else
      // floor((1 + a + 3 e) a / 4) + 1.
      const int plain = a == 0 ? 0 : (1 + a + 3 * e) * a / 4 + 1;
      EXPECT_EQ(d::NeighbourVoteFromCounts(a, e), plain);
      EXPECT_EQ(d::kVoteOfCount.of[a + 16 * e], plain);
    }
  }
  // Block pairs with every count of agreeing and exact bytes: byte k of q
  // differs from p in bit 5 (agrees, not exact), in bit 0 (disagrees), or
  // not at all.
  std::mt19937 rng(67);
  for (int round = 0; round < 4000; ++round) {
    unsigned char p[16], q[16];
    for (int k = 0; k < 8; ++k) {
      p[k] = p[k + 8] = static_cast<unsigned char>(rng());
      for (int h = 0; h < 2; ++h) {
        const int kind = static_cast<int>(rng() % 3);
        q[k + 8 * h] = static_cast<unsigned char>(p[k] ^ (kind == 0 ? 0 : kind == 1 ? 0x20 : 0x01));
      }
    }
    const int v0 = d::NeighbourVote(d::ReadU64(p), d::ReadU64(q));
    const int v1 = d::NeighbourVote(d::ReadU64(p), d::ReadU64(q + 8));
    const d::NbrAgreement c0 = d::CompareNbrWords<d::kStandardNbrMask>(d::ReadU64(p), d::ReadU64(q));
    ASSERT_EQ(v0, d::NeighbourVoteFromCounts(c0.n, c0.e));
#if defined(__SSE2__)
    const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i both = d::NeighbourVotePair(pair, q);
    ASSERT_EQ(_mm_extract_epi16(both, 0), v0);
    ASSERT_EQ(_mm_extract_epi16(both, 4), v1);
    ASSERT_EQ(d::NeighbourVoteAt(pair, q), v0);
#else
    ASSERT_EQ(d::NeighbourVoteAt(d::ReadU64(p), q), v0);
#endif
  }
}

TEST(SharedRules, InterleavingPermutation) {
  // Output bit k takes input bit kSource[k].
  constexpr int kSource[8] = {5, 0, 6, 3, 4, 1, 2, 7};
  for (unsigned x = 0; x < 256; ++x) {
    unsigned plain = 0;
    for (int k = 0; k < 8; ++k) plain |= ((x >> kSource[k]) & 1u) << k;
    const unsigned char b = static_cast<unsigned char>(x);
    ASSERT_EQ(d::InterleaveNbrByte(b), plain);
  }
  std::mt19937_64 rng(12);
  for (int round = 0; round < 2000; ++round) {
    const std::uint64_t w = rng();
    std::uint64_t plain = 0;
    for (int k = 0; k < 8; ++k) {
      const unsigned char b = static_cast<unsigned char>(w >> (8 * k));
      plain |= static_cast<std::uint64_t>(b & 0x80 ? 0x80 : d::InterleaveNbrByte(b)) << (8 * k);
    }
    ASSERT_EQ(d::InterleaveNbrWord(w), plain);
    ASSERT_EQ(d::InterleaveNbrWord(w), plain);
  }
}

}  // namespace
