// members_fuzzer - the matcher's building blocks that callers (and derived
// classes) reach directly, on arbitrary arguments within their documented
// contracts: the concurrency re-scoring forms, the mate-pair value, the pair
// test, the quality score, one hybrid pass and the neighbour-block helpers.
// Every array holds exactly the entries its contract asks for.
//
// Input: operation byte, then the operation's parameters and data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "r7q.h"

using namespace R7Q_6_6;

namespace {

class Members : public CR7QMatcher {
 public:
  using CR7QMatcher::CalculateQualityScore;
  using CR7QMatcher::ConcurrencyMatching;
  using CR7QMatcher::ConcurrencyMatchingWithNbrScoring;
  using CR7QMatcher::ConcurrencyMatchingWithNbrScoringFast;
  using CR7QMatcher::HyrbidMatchPass;
  using CR7QMatcher::MatePairMatching;
  using CR7QMatcher::PairMatchMultiplier;
};

// n entries of T filled from the input (zero past its end).
template <typename T>
std::vector<T> Take(r7q_fuzz::Reader& in, size_t n) {
  std::vector<T> v(n);
  const size_t bytes = n * sizeof(T);
  const size_t take = in.remaining() < bytes ? in.remaining() : bytes;
  if (take) std::memcpy(v.data(), in.rest(), take);
  in.Skip(take);
  return v;
}

int Int(r7q_fuzz::Reader& in) {
  const unsigned lo = in.U16();
  return static_cast<int>(lo | (static_cast<unsigned>(in.U16()) << 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static Members m;
  r7q_fuzz::Reader in(data, size);
  const int op = in.U8() % 6;
  switch (op) {
    case 0:
    case 1:
    case 2: {
      // The concurrency forms: nA first-side and nB second-side records,
      // eight arrays of min(nA, 256) entries.
      const int nA = in.U16() % 600, nB = in.U16() % 600;
      const int peakCol = in.S16(), peakRow = in.S16();
      const size_t k = static_cast<size_t>(nA < 256 ? nA : 256);
      std::vector<std::vector<short>> a;
      for (int j = 0; j < 8; ++j) a.push_back(Take<short>(in, k));
      const std::vector<_tagR7QXMinutiae> A = Take<_tagR7QXMinutiae>(in, static_cast<size_t>(nA));
      const std::vector<_tagR7QXMinutiae> B = Take<_tagR7QXMinutiae>(in, static_cast<size_t>(nB));
      auto form = op == 0   ? &Members::ConcurrencyMatching
                  : op == 1 ? &Members::ConcurrencyMatchingWithNbrScoring
                            : &Members::ConcurrencyMatchingWithNbrScoringFast;
      const int score =
          (m.*form)(A.data(), nA, B.data(), nB, a[0].data(), a[1].data(), a[2].data(), a[3].data(),
                    a[4].data(), a[5].data(), a[6].data(), a[7].data(), peakCol, peakRow);
      if (op != 0) {
        // The two neighbour-scoring forms give the same result.
        const int other =
            op == 1 ? m.ConcurrencyMatchingWithNbrScoringFast(
                          A.data(), nA, B.data(), nB, a[0].data(), a[1].data(), a[2].data(), a[3].data(),
                          a[4].data(), a[5].data(), a[6].data(), a[7].data(), peakCol, peakRow)
                    : m.ConcurrencyMatchingWithNbrScoring(
                          A.data(), nA, B.data(), nB, a[0].data(), a[1].data(), a[2].data(), a[3].data(),
                          a[4].data(), a[5].data(), a[6].data(), a[7].data(), peakCol, peakRow);
        if (other != score) __builtin_trap();
      }
      break;
    }
    case 3: {
      // Mate-pair value: four arrays of nA entries.
      const int nA = in.U16() % 3000, nB = in.U16() % 3000;
      const int peakCol = in.S16(), peakRow = in.S16();
      std::vector<std::vector<short>> a;
      for (int j = 0; j < 4; ++j) a.push_back(Take<short>(in, static_cast<size_t>(nA)));
      const std::vector<_tagR7QXMinutiae> A = Take<_tagR7QXMinutiae>(in, static_cast<size_t>(nA));
      const std::vector<_tagR7QXMinutiae> B = Take<_tagR7QXMinutiae>(in, static_cast<size_t>(nB));
      const int value = m.MatePairMatching(A.data(), nA, B.data(), nB, a[0].data(), a[1].data(), a[2].data(),
                                           a[3].data(), peakCol, peakRow, nullptr);
      if (value < 0) __builtin_trap();
      break;
    }
    case 4: {
      // Pair test on arbitrary coordinates and votes, and the quality score
      // of probe and gallery headers with one mate per minutia.
      int v[10];
      for (int& x : v) x = Int(in);
      int pairs = 0;
      m.PairMatchMultiplier(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], pairs);
      // The headers start samples: the minutia records (flag bits) follow.
      const unsigned nP = in.U16() % 3000, nG = in.U16() % 3000;
      r7q_fuzz::Block probe = r7q_fuzz::MakeBlock(1456 + 4 * size_t(nP));
      r7q_fuzz::Block gallery = r7q_fuzz::MakeBlock(16 + 4 * size_t(nG));
      std::memset(probe.data(), 0, probe.size);
      std::memset(gallery.data(), 0, gallery.size);
      r7q_fuzz::WriteU16(probe.data() + 2, nP);
      r7q_fuzz::WriteU16(gallery.data() + 2, nG);
      const std::vector<short> probeMates = Take<short>(in, nP);
      const std::vector<short> probeWeights = Take<short>(in, nP);
      const std::vector<short> galleryMates = Take<short>(in, nG);
      const std::vector<unsigned char> probeRecords = Take<unsigned char>(in, 4 * size_t(nP));
      const std::vector<unsigned char> galleryRecords = Take<unsigned char>(in, 4 * size_t(nG));
      if (nP) std::memcpy(probe.data() + 1456, probeRecords.data(), probeRecords.size());
      if (nG) std::memcpy(gallery.data() + 16, galleryRecords.data(), galleryRecords.size());
      m.CalculateQualityScore(reinterpret_cast<const R7QXProbeHeader*>(probe.data()), probeMates.data(),
                              probeWeights.data(), reinterpret_cast<const R7QXGalleryHeader*>(gallery.data()),
                              galleryMates.data(), nullptr);
      break;
    }
    case 5: {
      // One hybrid pass: records and neighbour blocks of the counts in the
      // two headers, with arbitrary tolerance, divisor and count limits.
      R7QXProbeHeader probe;
      R7QXGalleryHeader gallery;
      std::memset(&probe, 0, sizeof(probe));
      std::memset(&gallery, 0, sizeof(gallery));
      probe.usMntCount = static_cast<unsigned short>(in.U16() % 700);
      gallery.usMntCount = static_cast<unsigned short>(in.U16() % 700);
      const int tolerance = Int(in), divisor = Int(in), minCount = Int(in), maxCount = Int(in);
      const std::vector<_tagR7QXMinutiae> pm = Take<_tagR7QXMinutiae>(in, probe.usMntCount);
      const std::vector<_tagR7QXNeighbors> pn = Take<_tagR7QXNeighbors>(in, probe.usMntCount + 1u);
      const std::vector<_tagR7QXMinutiae> gm = Take<_tagR7QXMinutiae>(in, gallery.usMntCount);
      const std::vector<_tagR7QXNeighbors> gn = Take<_tagR7QXNeighbors>(in, gallery.usMntCount + 1u);
      const int score = m.HyrbidMatchPass(&probe, pm.data(), pn.data(), &gallery, gm.data(), gn.data(),
                                          tolerance, divisor, minCount, maxCount, 0);
      if (score < 0) __builtin_trap();
      unsigned char a[8], b[8], outA[8], outB[8];
      std::memcpy(a, pn.data(), 8);
      std::memcpy(b, gn.data(), 8);
      m.BuildInterleavedNbrs(a, b, outA, outB, tolerance & 1);
      int distance = -1;
      const int d = m.MatchInterleavedNbrs(outA, outB, &distance, nullptr, nullptr);
      if (d != distance || d < 0 || d > 2040) __builtin_trap();
      int vote = -1;
      unsigned int wa[2], wb[2];
      std::memcpy(wa, a, 8);
      std::memcpy(wb, b, 8);
      if (m.Latent360NbrMatch(wa, wb, &vote) && (vote < 1 || vote > 67)) __builtin_trap();
      break;
    }
  }
  return 0;
}
