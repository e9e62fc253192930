// The generic bodies of the run kernels (run_pass.h): the strict, relaxed
// and singles scans (ScanRuns, as RunPass<kStrict>, <kRelaxed>, <kSingles>)
// and the table, probe entries and runs they read (PrepareRuns), compiled
// once per instruction set: baseline.cpp includes this file for the x86-64
// baseline, avx2.cpp for AVX2. The includer opens namespace
// R7Q_6_6::detail::<its target> and defines R7Q_KERNEL_LANES; everything
// called from here is inline in the lane layer's per-target namespace, or
// local to this body.
//
// A scan in two steps, per block of gallery minutiae. First every run of
// the block is tested sixteen candidates at a time by its neighbour words
// alone, and each group of sixteen with a candidate that agrees in enough
// bytes is listed (the gallery minutia, the group's first entry and a bit
// per agreeing candidate); that step has no branch that depends on the
// data but the end of a run longer than sixteen. Then the listed candidates
// are entered in order, each scan ending after its strong pair. On real
// prints most runs are shorter than nine entries and three quarters of the
// candidates agree in no byte: a scan that decides four at a time per run
// pays for a mispredicted loop end on nearly every gallery minutia.

namespace {

// 0x80 in every zero byte of v (ZeroByteFlags, nbr_compare.h).
R7Q_FORCE_INLINE std::uint64_t ZeroBytes80(std::uint64_t v) {
  constexpr std::uint64_t k7F = 0x7F7F7F7F7F7F7F7Full;
  return ~(((v & k7F) + k7F) | v | k7F);
}

template <bool kRelaxed, PairWeight W>
StraightPassResult RunScanSteps(const RunProbe& pr, const StridedGallery& table, Grid41& grid, RunWork& work) {
  // A grid is its cells (checked in run_pass.cpp).
  std::uint16_t* const cells = reinterpret_cast<std::uint16_t*>(&grid);
  std::uint16_t* const log = work.entered.cell;
  const int more = kRelaxed ? 0 : 1;
  int bestCell = 0, bestValue = 0, E = 0, S = 0;
  // Gallery minutiae per block: a run has at most 255 entries, so at most
  // 16 groups of sixteen (8 KiB of list). Most galleries are one block: the
  // end of each block's entering loop is mispredicted, and blocks of 16
  // measured 6 % slower on real prints.
  constexpr int kBlock = 64;
  std::uint64_t listed[kBlock * 16];
  const int count = table.count;
  for (int q0 = 0; q0 < count; q0 += kBlock) {
    const int q1 = q0 + kBlock < count ? q0 + kBlock : count;
    int n = 0;
    for (int q = q0; q < q1; ++q) {
      const int first = work.first[q];
      const int left = work.end[q] - first;  // 0 for no candidate
      // A run without candidates may start anywhere (0xFFFF): its one
      // group is read from entry 0 and keeps no bit.
      const int k0 = left > 0 ? first : 0;
      const std::uint64_t gc = table.compared[q];
      int c = 0;
      do {
        const int rest = left - c;
        const std::uint64_t bits =
            WordsAgreeingOver16(pr.compared + k0 + c, gc, more) & (rest >= 16 ? 0xFFFFu : (1u << rest) - 1);
        listed[n] = static_cast<std::uint64_t>(k0 + c) | static_cast<std::uint64_t>(q) << 16 | bits << 32;
        n += bits != 0;
        c += 16;
      } while (c < left);
    }
    int ended = -1;  // the gallery minutia whose scan a strong pair ended
    for (int l = 0; l < n; ++l) {
      const std::uint64_t v = listed[l];
      const int q = static_cast<int>(v >> 16 & 0xFF);
      if (q == ended) continue;
      const int base = static_cast<int>(v & 0xFFFF);
      const std::uint64_t gw = table.word[q];
      const std::uint32_t gxy = table.xy[q];
      const int gx = static_cast<std::int16_t>(gxy & 0xFFFF), gy = static_cast<std::int16_t>(gxy >> 16);
      for (unsigned bits = static_cast<unsigned>(v >> 32); bits != 0; bits &= bits - 1) {
        const int k = base + __builtin_ctz(bits);
        const std::uint32_t pxy = pr.xy[k];
        const int dx = static_cast<std::int16_t>(pxy & 0xFFFF) - gx;
        const int dy = static_cast<std::int16_t>(pxy >> 16) - gy;
        if (static_cast<unsigned>(dx) > kStraightGridRange || static_cast<unsigned>(dy) > kStraightGridRange)
          continue;
        const std::uint64_t x = pr.word[k] ^ gw;
        // n + 16 e (AgreeingPlus16Equal, straight_pass.h).
        const int ne = static_cast<int>(
            (((ZeroBytes80(x & kStandardComparedBits) >> 7) + (ZeroBytes80(x) >> 3)) * kEachByte01) >> 56);
        const int w = kStraightWeights<W>.w[ne];
        const int cell = (dy >> 2) * Grid41::kSide + (dx >> 2);
        const int value = static_cast<std::uint16_t>(cells[cell] + w);
        cells[cell] = static_cast<std::uint16_t>(value);
        // The best cell moves to a cell above its value, and its value
        // follows its own cell (BestCell::Note).
        const bool moves = (cell == bestCell) | (value > bestValue);
        bestCell = moves ? cell : bestCell;
        bestValue = moves ? value : bestValue;
        // Past the log's room the cells are written over earlier ones: the
        // log then counts as overflowed and the whole grid is cleared.
        log[E & (PairLog::kCapacity - 1)] = static_cast<std::uint16_t>(cell);
        ++E;
        if (w > 3) {
          ++S;
          if (!kRelaxed) work.end[q] = static_cast<std::uint16_t>(k + 1);
          ended = q;
          break;
        }
      }
    }
  }
  work.entered.size = E;
  return {bestCell, E, S};
}

// The single-agreement pairs over the runs a strict scan left
// (RunPass<kSingles>): per run, sixteen candidates at a time, those with
// exactly one agreeing byte and on the grid counted at once; with the packed
// weight the cells of those whose agreeing byte is equal are listed too.
template <PairWeight W>
void CountSinglesSteps(const RunProbe& pr, const StridedGallery& table, RunWork& work) {
  int singles = 0;
  int weighted = work.extras.weighted;
  std::uint16_t* const extra = work.extras.cell;
  const int count = table.count;
  for (int q = 0; q < count; ++q) {
    const int first = work.first[q];
    const int left = work.end[q] - first;
    if (left <= 0) continue;
    const std::uint64_t gc = table.compared[q];
    const PositionsWithin onGrid(table.xy[q], kStraightGridRange);
    const std::uint32_t gxy = table.xy[q];
    int c = 0;
    do {
      const int rest = left - c;
      const int k = first + c;
      const unsigned inRun = rest >= 16 ? 0xFFFFu : (1u << rest) - 1;
      const unsigned one = WordsAgreeingOver16(pr.compared + k, gc, 0) & ~WordsAgreeingOver16(pr.compared + k, gc, 1);
      const unsigned counted = one & inRun & (onGrid.Of8(pr.xy + k) | onGrid.Of8(pr.xy + k + 8) << 8);
      singles += __builtin_popcount(counted);
      if constexpr (kSinglesWeigh<W>) {
        // Of one agreeing byte, equal when the words have an equal byte.
        unsigned kept = counted & WordsAgreeingOver16(pr.word + k, table.word[q], 0);
        for (; kept != 0; kept &= kept - 1) {
          const std::uint32_t pxy = pr.xy[k + __builtin_ctz(kept)];
          const int dx = static_cast<std::int16_t>(pxy & 0xFFFF) - static_cast<std::int16_t>(gxy & 0xFFFF);
          const int dy = static_cast<std::int16_t>(pxy >> 16) - static_cast<std::int16_t>(gxy >> 16);
          // Past the room of the extras they count as overflowed, and
          // their cells are not read.
          extra[weighted & (RelaxedExtras::kCapacity - 1)] =
              static_cast<std::uint16_t>((dy >> 2) * Grid41::kSide + (dx >> 2));
          ++weighted;
        }
      }
      c += 16;
    } while (c < left);
  }
  work.extras.count += singles;
  work.extras.weighted = weighted;
}

}  // namespace

StraightPassResult ScanRuns(const RunProbe& pr, const StridedGallery& table, Grid41& grid, RunWork& work,
                            RunScan scan, bool plainWeight) {
  switch (scan) {
    case RunScan::kRelaxed:
      return plainWeight ? RunScanSteps<true, PairWeight::kPlain>(pr, table, grid, work)
                         : RunScanSteps<true, PairWeight::kPacked>(pr, table, grid, work);
    case RunScan::kSingles:
      if (plainWeight)
        CountSinglesSteps<PairWeight::kPlain>(pr, table, work);
      else
        CountSinglesSteps<PairWeight::kPacked>(pr, table, work);
      return {0, 0, 0};
    case RunScan::kStrict:
      break;
  }
  return plainWeight ? RunScanSteps<false, PairWeight::kPlain>(pr, table, grid, work)
                     : RunScanSteps<false, PairWeight::kPacked>(pr, table, grid, work);
}

namespace {

typedef std::uint32_t PositionLanes __attribute__((vector_size(4 * R7Q_KERNEL_LANES)));

// The positions of R7Q_KERNEL_LANES minutia records at m (four bytes each)
// as x | y << 16, x = 4 byte 0 + bits 2, 3 of byte 2 and y = 4 byte 1 +
// bits 6, 7 of byte 2 (PackedX10, PackedY10), plus the offsets (16-bit
// halves, wrapping).
R7Q_FORCE_INLINE PositionLanes PositionsOf(const unsigned char* m, std::uint32_t offX, std::uint32_t offY) {
  PositionLanes r;
  std::memcpy(&r, m, sizeof r);
  const PositionLanes x = ((r & 0xFF) << 2 | (r >> 18 & 3)) + offX;
  const PositionLanes y = ((r >> 8 & 0xFF) << 2 | (r >> 22 & 3)) + offY;
  return (x & 0xFFFF) | y << 16;
}

R7Q_FORCE_INLINE std::uint64_t WordAt(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

}  // namespace

void PrepareRuns(const StraightInputs& in, int stride, StridedGallery& table, RunProbe& pr, RunWork& work) {
  constexpr int L = R7Q_KERNEL_LANES;
  if (table.count < 0) {
    // Gallery minutiae 0, stride, 2 stride, ... below G (StridedGallery::Load).
    const unsigned char* const gm = in.galleryMnt;
    const unsigned char* const gn = in.galleryNbr;
    int count = 0;
    if (stride == 1) {
      count = in.G < StridedGallery::kCapacity ? in.G : StridedGallery::kCapacity;
      int q = 0;
      for (; q + L <= count; q += L) {
        const PositionLanes v = PositionsOf(gm + 4 * q, 0, 0);
        std::memcpy(table.xy + q, &v, sizeof v);
      }
      for (; q < count; ++q) table.xy[q] = PositionsOf(gm + 4 * q, 0, 0)[0];
      for (q = 0; q < count; ++q) {
        table.a[q] = static_cast<std::uint8_t>(gm[4 * q + 3] & 0x7F);
        table.word[q] = WordAt(gn + 8 * q);
        table.compared[q] = table.word[q] & kStandardComparedBits;
      }
    } else {
      for (int j = 0; j < in.G && count < StridedGallery::kCapacity; j += stride, ++count) {
        const unsigned char* const m = gm + 4 * j;
        table.a[count] = static_cast<std::uint8_t>(m[3] & 0x7F);
        table.xy[count] = static_cast<std::uint32_t>(4 * m[0] + ((m[2] >> 2) & 3)) |
                          static_cast<std::uint32_t>(4 * m[1] + (m[2] >> 6)) << 16;
        table.word[count] = WordAt(gn + 8 * j);
        table.compared[count] = table.word[count] & kStandardComparedBits;
      }
    }
    table.count = count;
    for (int q = count; q % StridedGallery::kPadding != 0; ++q) table.a[q] = 0;
  }
  // The probe entries, each held twice (RunProbe::Load).
  const int P = in.P;
  const std::uint32_t offX = static_cast<std::uint32_t>(in.offX), offY = static_cast<std::uint32_t>(in.offY);
  int i = 0;
  for (; i + L <= P; i += L) {
    const PositionLanes v = PositionsOf(in.probeMnt + 4 * i, offX, offY);
    std::memcpy(pr.xy + i, &v, sizeof v);
    std::memcpy(pr.xy + P + i, &v, sizeof v);
  }
  for (; i < P; ++i) pr.xy[i] = pr.xy[P + i] = PositionsOf(in.probeMnt + 4 * i, offX, offY)[0];
  for (i = 0; i < P; ++i) {
    const std::uint64_t w = WordAt(in.probeNbr + 8 * i);
    pr.word[i] = pr.word[P + i] = w;
    pr.compared[i] = pr.compared[P + i] = w & kStandardComparedBits;
  }
  // The spare entries cleared by stores written out (as a loop, GCC makes
  // it string stores, which take longer to start than these take).
  typedef std::uint64_t SpareWords __attribute__((vector_size(32), may_alias, aligned(8)));
  typedef std::uint32_t SparePositions __attribute__((vector_size(32), may_alias, aligned(4)));
  static_assert(RunProbe::kSpare == 16, "sixteen spare entries");
  const SpareWords noWords = {};
  const SparePositions noPositions = {};
  SpareWords* const w = reinterpret_cast<SpareWords*>(pr.word + 2 * P);
  SpareWords* const c = reinterpret_cast<SpareWords*>(pr.compared + 2 * P);
  SparePositions* const x = reinterpret_cast<SparePositions*>(pr.xy + 2 * P);
  w[0] = noWords, w[1] = noWords, w[2] = noWords, w[3] = noWords;
  c[0] = noWords, c[1] = noWords, c[2] = noWords, c[3] = noWords;
  x[0] = noPositions, x[1] = noPositions;
  // The runs (FillRuns): first .. end - 1 of the doubled entries, a group
  // of lanes at a time (the table's directions are padded with zeros to a
  // multiple of sixteen entries, and the runs' arrays have room for them).
  // The index entries are read one by one; the run's end is chosen by lane
  // masks, as CandidateRunLength (candidate_scan.h) chooses it.
  typedef std::int32_t IntLanes __attribute__((vector_size(4 * L)));
  typedef std::uint16_t HalfLanes __attribute__((vector_size(2 * L)));
  static_assert(StridedGallery::kPadding % L == 0, "the groups end inside the padding");
  const unsigned char* const firstTable = in.probe + kIndexTableA1;
  const unsigned char* const lastTable = in.probe + kIndexTableB1;
  const IntLanes lanesP = IntLanes{} + P;
  for (int q = 0; q < table.count; q += L) {
    IntLanes first, last;
    for (int l = 0; l < L; ++l) {
      std::uint16_t f, e;
      std::memcpy(&f, firstTable + 2 * table.a[q + l], 2);
      std::memcpy(&e, lastTable + 2 * table.a[q + l], 2);
      first[l] = f;
      last[l] = e;
    }
    // last + 1 - first, plus P when the scan wraps; P when last names no
    // minutia; none when first names none.
    const IntLanes span = last + 1 - first + ((last < first) & lanesP);
    const IntLanes lastIn = last < lanesP, firstIn = first < lanesP;
    const IntLanes length = ((span & lastIn) | (lanesP & ~lastIn)) & firstIn;
    const HalfLanes firstHalf = __builtin_convertvector(first, HalfLanes);
    const HalfLanes endHalf = __builtin_convertvector(first + length, HalfLanes);
    std::memcpy(work.first + q, &firstHalf, sizeof firstHalf);
    std::memcpy(work.end + q, &endHalf, sizeof endHalf);
  }
}
