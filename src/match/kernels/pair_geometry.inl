// The generic body of the neighbour selection's pair geometry, written once
// over the lane layer and compiled once per instruction set (baseline.cpp:
// 4 lanes, avx2.cpp: 8 lanes). The includer opens namespace
// R7Q_6_6::detail::<its target> and defines R7Q_KERNEL_LANES.

namespace {

// The lanes of count minutiae from the start of the row, seen from the
// minutia (xi, yi) of direction di: the rules of PairGeometryRow
// (neighbours.h), lane for lane. The differences wrap to 16 bits; the
// square sum of two differences of -32768 wraps to -2^31, whose magnitude
// as a float is exactly 2^31. The bearing's tangent ratio is a quotient of
// values below 2^19 by one below 2^16 + 1, which single precision gives
// exactly (a fraction at least 1 / divisor from every integer stays on its
// side of it).
template <int N>
R7Q_FORCE_INLINE unsigned PairGeometryLanes(const std::int32_t* xs, const std::int32_t* ys, const std::int32_t* dirs,
                                            int xi, int yi, int di, std::int32_t* dist, std::int32_t* fromI,
                                            std::int32_t* fromJ) {
  typedef typename LaneSet<N>::Int I;
  typedef typename LaneSet<N>::Float F;
  typedef std::uint32_t U __attribute__((vector_size(4 * N)));
  // The low 16 bits of each lane as a signed value.
  auto low16 = [](const I& v) { return reinterpret_cast<I>(reinterpret_cast<U>(v) << 16) >> 16; };
  I x, y, d;
  LoadLanesAt(xs, x);
  LoadLanesAt(ys, y);
  LoadLanesAt(dirs, d);
  const I zero = {};
  const I dx = low16(x - xi);
  const I dy = low16(y - yi);
  const U sq = reinterpret_cast<U>(dx) * reinterpret_cast<U>(dx) + reinterpret_cast<U>(dy) * reinterpret_cast<U>(dy);
  F fsq = __builtin_convertvector(reinterpret_cast<I>(sq), F);
  fsq = reinterpret_cast<F>(reinterpret_cast<I>(fsq) & 0x7FFFFFFF);
  F root;
  SqrtOf(fsq, root);
  const I len = __builtin_convertvector(root + 0.5f, I);
  StoreLanesAt(dist, low16(len));

  I a, b;
  AbsOf(dx, a);
  AbsOf(dy, b);
  const I wide = a >= b;  // all ones where |dx| >= |dy|
  const I lo = (b & wide) | (a & ~wide);
  const I hi = (a & wide) | (b & ~wide);
  const I none = hi == zero;
  const I num = lo * 10 + (hi >> 1);
  const I den = hi | (none & 1);
  const I q = __builtin_convertvector(__builtin_convertvector(num, F) / __builtin_convertvector(den, F), I);
  const I r = (q & wide) | ((20 - q) & ~wide);
  const I sx = dx < zero, sy = dy < zero;  // all ones where negative
  // Quadrant: r, 80 - r, 40 + r or 40 - r.
  const I neg = sx ^ sy;
  const I code = (40 & sx) | (80 & sy & ~sx);
  const I theta = (((code + ((r ^ neg) - neg)) & ~none) | (81 & none));
  // Seen from the other minutia the vector is negated: 40 codes on, and the
  // zero vector keeps 81.
  const I back = theta + 40 - (80 & (theta >= 40)) + (40 & (theta == 81));
  StoreLanesAt(fromI, di + 81 - theta);
  StoreLanesAt(fromJ, d + 81 - back);
  return SignMaskOf((dx == -32768) | (dy == -32768));
}

}  // namespace

// PairGeometryRow (neighbours.h): whole vectors, then the last lanes through
// a padded copy.
bool PairGeometryRow(const std::int32_t* xs, const std::int32_t* ys, const std::int32_t* dirs, int count, int xi,
                     int yi, int di, std::int32_t* dist, std::int32_t* fromI, std::int32_t* fromJ) {
  constexpr int N = R7Q_KERNEL_LANES;
  unsigned wraps = 0;
  int k = 0;
  for (; k + N <= count; k += N)
    wraps |= PairGeometryLanes<N>(xs + k, ys + k, dirs + k, xi, yi, di, dist + k, fromI + k, fromJ + k);
  if (k < count) {
    std::int32_t in[3][N] = {}, out[3][N];
    const int rest = count - k;
    std::memcpy(in[0], xs + k, sizeof(std::int32_t) * static_cast<std::size_t>(rest));
    std::memcpy(in[1], ys + k, sizeof(std::int32_t) * static_cast<std::size_t>(rest));
    std::memcpy(in[2], dirs + k, sizeof(std::int32_t) * static_cast<std::size_t>(rest));
    // Padding lanes sit on the minutia itself (no wrap there).
    for (int l = rest; l < N; ++l) {
      in[0][l] = xi;
      in[1][l] = yi;
    }
    wraps |= PairGeometryLanes<N>(in[0], in[1], in[2], xi, yi, di, out[0], out[1], out[2]);
    std::memcpy(dist + k, out[0], sizeof(std::int32_t) * static_cast<std::size_t>(rest));
    std::memcpy(fromI + k, out[1], sizeof(std::int32_t) * static_cast<std::size_t>(rest));
    std::memcpy(fromJ + k, out[2], sizeof(std::int32_t) * static_cast<std::size_t>(rest));
  }
  return wraps != 0;
}

// FillNeighbourLists (neighbours.h): per row the geometry of its pairs, then
// each pair entered into the lists of both of its minutiae.
void FillNeighbourLists(const std::int32_t* xs, const std::int32_t* ys, const std::int32_t* dirs, int n,
                        const unsigned char* listOf, const unsigned char* posOf, int sectors,
                        std::uint32_t* lists, std::int32_t* rowScratch) {
  constexpr std::uint32_t kEmpty = (1000u + 32768u) << 16;
  const int stride = sectors * 8;
  for (int k = 0; k < n * stride; ++k) lists[k] = kEmpty;
  std::int32_t* const dist = rowScratch;
  std::int32_t* const fromI = dist + n;
  std::int32_t* const fromJ = fromI + n;
  for (int i = 0; i < n; ++i) {
    const int xi = xs[i], yi = ys[i];
    const bool wraps = PairGeometryRow(xs + i + 1, ys + i + 1, dirs + i + 1, n - i - 1, xi, yi, dirs[i], dist + i + 1,
                                       fromI + i + 1, fromJ + i + 1);
    if (wraps) {
      // A difference of -32768 is its own negation: the bearing index from
      // the other minutia is taken from the pair seen from there.
      for (int j = i + 1; j < n; ++j) {
        const int dx = static_cast<short>(xs[j] - xi), dy = static_cast<short>(ys[j] - yi);
        if (dx != -32768 && dy != -32768) continue;
        std::int32_t d, f, g;
        PairGeometryRow(xs + i, ys + i, dirs + i, 1, xs[j], ys[j], dirs[j], &d, &f, &g);
        fromJ[j] = f;
      }
    }
    std::uint32_t* const Li = lists + static_cast<std::size_t>(i) * stride;
    std::uint32_t* Lj = Li + stride;
    const std::uint32_t iKey = static_cast<std::uint32_t>(i) << 4;
    for (int j = i + 1; j < n; ++j, Lj += stride) {
      const std::uint32_t d = static_cast<std::uint32_t>(dist[j] + 32768) << 16;
      const int bi = fromI[j], bj = fromJ[j];
      InsertSortedKey(Li + listOf[bi] * 8, d | static_cast<std::uint32_t>(j) << 4 | posOf[bi]);
      InsertSortedKey(Lj + listOf[bj] * 8, d | iKey | posOf[bj]);
    }
  }
}
