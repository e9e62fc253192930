// synthetic.cpp - synthetic finger and palm minutiae (see synthetic.h).
#include "synthetic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace r7q_synth {
namespace {

// Builds synthetic minutiae in three stages that share the Print structure: a generator scatters a
// master over a ridge-flow field, Impress turns that master into one distorted, incomplete
// capture, and ToT9W packs a print into header and record bytes. Randomness comes from an Rng
// created locally from the caller's seed, so no state outlives a call. The order and number of
// draws are therefore part of the result: adding, removing or moving one changes what follows it
// for the same seed.
constexpr double kPi = 3.14159265358979323846;

// Takes the state by reference and advances it, so successive calls on one variable yield
// successive values. The mixing steps are one-to-one, so different states never give the same
// output.
std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// k must stay within 1..63, because a shift by 64 is undefined; the callers use 7 and 45.
std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// fmod keeps the sign of its argument, so a negative remainder is moved up one turn: -pi/2 becomes
// 3pi/2. A tiny negative angle can round to exactly 2pi, which DirectionCode folds back to 0.
double WrapAngle(double a) {
  a = std::fmod(a, 2 * kPi);
  return a < 0 ? a + 2 * kPi : a;
}

// Ridge-flow field of the zero-pole model: the ridge orientation at z is
// base + (sum of arg(z - core) - sum of arg(z - delta)) / 2, defined modulo pi.
struct FlowField {
  double base = 0;
  std::vector<double> coreX, coreY, deltaX, deltaY;
  double archBend = 0;  // arch pattern: orientation bends with x
  double archPeriod = 1;

  // Halving the angles makes one trip around a core turn the ridges by pi, not 2pi. The 2pi jump
  // of atan2 likewise becomes a jump of pi, which is the same ridge orientation.
  double Orientation(double x, double y) const {
    double o = base;
    for (size_t k = 0; k < coreX.size(); ++k) o += 0.5 * std::atan2(y - coreY[k], x - coreX[k]);
    for (size_t k = 0; k < deltaX.size(); ++k) o -= 0.5 * std::atan2(y - deltaY[k], x - deltaX[k]);
    if (archBend != 0) o += archBend * std::sin(2 * kPi * x / archPeriod);
    return o;
  }
};

// Places up to `target` minutiae by dart throwing inside the area `inside`,
// at least `spacing` apart, directions along the flow (either sense).
template <typename Inside>
void Scatter(Rng& rng, const FlowField& field, int target, double spacing, double x0, double y0, double x1,
             double y1, Inside inside, std::vector<Minutia>& out) {
  const double spacing2 = spacing * spacing;
  int attempts = 0;
  // Bounds the loop when the area is too full for the spacing: a target of 60 allows 13000 tries,
  // after which the print simply keeps fewer minutiae. Rejected points count as tries too.
  const int maxAttempts = 200 * target + 1000;
  while (static_cast<int>(out.size()) < target && attempts++ < maxAttempts) {
    const double x = rng.Uniform(x0, x1);
    const double y = rng.Uniform(y0, y1);
    if (!inside(x, y)) continue;
    bool clear = true;
    for (const Minutia& m : out) {
      const double dx = m.x - x, dy = m.y - y;
      if (dx * dx + dy * dy < spacing2) {
        clear = false;
        break;
      }
    }
    if (!clear) continue;
    Minutia m;
    m.x = x;
    m.y = y;
    // A ridge orientation has no sense, so a coin toss picks one of the two opposite directions
    // along it.
    m.direction = WrapAngle(field.Orientation(x, y) + (rng.Chance(0.5) ? kPi : 0.0));
    m.type = rng.Chance(0.55) ? MinutiaType::kEnding : MinutiaType::kBifurcation;
    m.quality = rng.UniformInt(25, 99);
    out.push_back(m);
  }
}

}  // namespace

Rng::Rng(std::uint64_t seed) {
  std::uint64_t x = seed;
  // Fills the state from consecutive SplitMix outputs. They differ from one another, so even seed
  // 0 cannot produce the all-zero state, in which the engine would return 0 forever.
  for (auto& s : s_) s = SplitMix(x);
}

std::uint64_t Rng::Next() {
  const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  // Saved before s_[1] is overwritten below; the updates depend on each other, so their order must
  // not change.
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

// Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The largest
// result is 1 - 2^-53, so 1 is never returned.
double Rng::Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

double Rng::Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

int Rng::UniformInt(int lo, int hi) {
  // Widened to 64 bits so that a large range cannot overflow int. For 25..99 the span is 75 and
  // the remainder 0..74. hi must not be below lo: hi = lo - 1 would make the span 0 and the modulo
  // undefined.
  const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
  return lo + static_cast<int>(Next() % span);
}

// Uses two draws per call and discards the second value Box-Muller could supply, so no spare is
// carried between calls.
double Rng::Normal(double mean, double sigma) {
  // Box-Muller; 1 - Uniform() is in (0, 1], so the logarithm is finite.
  const double u1 = 1.0 - Uniform();
  const double u2 = Uniform();
  return mean + sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * kPi * u2);
}

Print GenerateFinger(std::uint64_t seed, const FingerParams& params) {
  Rng rng(seed);
  Print print;
  print.width = params.width;
  print.height = params.height;
  const double cx = params.width / 2.0, cy = params.height / 2.0;
  // Semi-axes of the fingertip ellipse. With the default 388 by 374 frame they are about 163 and
  // 172 pixels, leaving some 31 pixels free at the sides and 15 at top and bottom.
  const double ax = 0.42 * params.width, ay = 0.46 * params.height;

  // Pattern: 0 arch, 1 and 2 loops (left, right), 3 whorl.
  FlowField field;
  const int pattern = rng.UniformInt(0, 3);
  field.base = rng.Normal(0, 0.15);
  const double coreX = cx + rng.Uniform(-0.15, 0.15) * params.width;
  const double coreY = cy + rng.Uniform(-0.25, 0.0) * params.height;
  if (pattern == 0) {
    field.archBend = rng.Uniform(0.3, 0.6);
    // Twice the width puts half a sine wave across the frame: the bend is zero at the left and
    // right edges and largest in the middle.
    field.archPeriod = 2.0 * params.width;
    print.coreX = coreX;
    print.coreY = coreY;
  } else if (pattern == 3) {
    const double sep = rng.Uniform(8, 30);
    // Two cores are paired with two deltas, so far from them the half angles cancel and the flow
    // returns to the base orientation. The braced lists evaluate left to right, which keeps the
    // draw order fixed.
    field.coreX = {coreX - sep / 2, coreX + sep / 2};
    field.coreY = {coreY, coreY + rng.Uniform(-10, 10)};
    field.deltaX = {coreX - rng.Uniform(0.3, 0.45) * params.width,
                    coreX + rng.Uniform(0.3, 0.45) * params.width};
    field.deltaY = {coreY + rng.Uniform(0.3, 0.45) * params.height,
                    coreY + rng.Uniform(0.3, 0.45) * params.height};
    print.coreX = coreX;
    print.coreY = coreY;
  } else {
    // The single delta lies to the left of the core for pattern 1 and to the right for pattern 2,
    // and below it in both cases.
    const double side = pattern == 1 ? -1.0 : 1.0;
    field.coreX = {coreX};
    field.coreY = {coreY};
    field.deltaX = {coreX + side * rng.Uniform(0.2, 0.4) * params.width};
    field.deltaY = {coreY + rng.Uniform(0.3, 0.45) * params.height};
    print.coreX = coreX;
    print.coreY = coreY;
  }

  const int target = rng.UniformInt(params.minMinutiae, params.maxMinutiae);
  auto inside = [&](double x, double y) {
    const double u = (x - cx) / ax, v = (y - cy) / ay;
    return u * u + v * v <= 1.0;
  };
  Scatter(rng, field, target, params.minSpacing, cx - ax, cy - ay, cx + ax, cy + ay, inside, print.minutiae);
  // Minutiae near the rim of the print are found less reliably.
  for (Minutia& m : print.minutiae) {
    const double u = (m.x - cx) / ax, v = (m.y - cy) / ay;
    // The limit applies to the squared radius, so the rim starts at about 0.84 of the semi-axes. A
    // quality of 99 drops to 69, and 35 stops at the floor of 10.
    if (u * u + v * v > 0.7) m.quality = std::max(10, m.quality - 30);
  }
  return print;
}

Print GeneratePalm(std::uint64_t seed, const PalmParams& params) {
  Rng rng(seed);
  Print print;
  print.width = params.width;
  print.height = params.height;
  const double margin = 0.04 * std::min(params.width, params.height);
  FlowField field;
  field.base = rng.Normal(0, 0.3);
  // A palm has a few deltas under the fingers and one in the wrist area.
  for (int k = 0; k < 4; ++k) {
    // Across the default 2000-pixel frame the four deltas centre on x = 300, 760, 1220 and 1680,
    // before the random offset.
    field.deltaX.push_back(params.width * (0.15 + 0.23 * k) + rng.Normal(0, 20));
    field.deltaY.push_back(params.height * 0.2 + rng.Normal(0, 30));
  }
  field.deltaX.push_back(params.width * rng.Uniform(0.4, 0.6));
  field.deltaY.push_back(params.height * 0.85);
  for (int k = 0; k < 3; ++k) {
    field.coreX.push_back(params.width * rng.Uniform(0.2, 0.8));
    field.coreY.push_back(params.height * rng.Uniform(0.35, 0.7));
  }
  // The reference point is the frame centre, not one of the three flow cores, since no single core
  // stands for the whole palm.
  print.coreX = params.width / 2.0;
  print.coreY = params.height / 2.0;
  const int target = rng.UniformInt(params.minMinutiae, params.maxMinutiae);
  auto inside = [](double, double) { return true; };
  Scatter(rng, field, target, params.minSpacing, margin, margin, params.width - margin,
          params.height - margin, inside, print.minutiae);
  return print;
}

ImpressionParams RandomImpressionParams(std::uint64_t seed, double maxRotationDegrees, double maxShift) {
  // The XOR gives this function a different stream from an Rng seeded with the plain value, so a
  // caller may pass the same seed to Impress without reusing these draws.
  Rng rng(seed ^ 0x5EEDF00Dull);
  ImpressionParams p;
  p.rotationDegrees = rng.Uniform(-maxRotationDegrees, maxRotationDegrees);
  p.shiftX = rng.Uniform(-maxShift, maxShift);
  p.shiftY = rng.Uniform(-maxShift, maxShift);
  p.elasticAmplitude = rng.Uniform(0.0, 4.0);
  p.positionJitter = 1.5;
  p.directionJitter = 5.0;
  p.missingRate = rng.Uniform(0.10, 0.20);
  p.spuriousCount = rng.UniformInt(1, 5);
  return p;
}

Print Impress(const Print& master, const ImpressionParams& params, std::uint64_t seed) {
  Rng rng(seed);
  Print out;
  // Width and height fall back to the master's frame independently of each other.
  out.width = params.width > 0 ? params.width : master.width;
  out.height = params.height > 0 ? params.height : master.height;
  const double mcx = master.width / 2.0, mcy = master.height / 2.0;
  const double ocx = out.width / 2.0 + params.shiftX, ocy = out.height / 2.0 + params.shiftY;
  const double rot = params.rotationDegrees * kPi / 180.0;
  const double c = std::cos(rot), s = std::sin(rot);
  // Smooth elastic bend: a low-frequency displacement field.
  const double phase[4] = {rng.Uniform(0, 2 * kPi), rng.Uniform(0, 2 * kPi), rng.Uniform(0, 2 * kPi),
                           rng.Uniform(0, 2 * kPi)};
  // The wavelength is 1.2 times the longer side, about 466 pixels for a 388-pixel frame, so
  // neighbouring minutiae move almost together.
  const double wave = 2 * kPi / (1.2 * std::max(master.width, master.height));
  auto place = [&](double x, double y, double& ox, double& oy) {
    // Turns about the master's centre, then moves that centre to the shifted window centre. With y
    // downward, +90 degrees carries a point 10 pixels right of the centre to 10 pixels below it.
    // The bend is computed from master coordinates.
    const double dx = x - mcx, dy = y - mcy;
    const double ex = params.elasticAmplitude * std::sin(wave * x + phase[0]) * std::cos(wave * y + phase[1]);
    const double ey = params.elasticAmplitude * std::cos(wave * x + phase[2]) * std::sin(wave * y + phase[3]);
    ox = ocx + c * dx - s * dy + ex;
    oy = ocy + s * dx + c * dy + ey;
  };
  // Extractors miss minutiae right at the border of the image.
  const double border = 6.0;
  auto visible = [&](double x, double y) {
    return x >= border && y >= border && x < out.width - border && y < out.height - border;
  };

  // The core gets the turn, shift and bend but no jitter. It is tested against the whole window,
  // without the 6-pixel border applied to minutiae.
  place(master.coreX, master.coreY, out.coreX, out.coreY);
  out.hasCore =
      master.hasCore && out.coreX >= 0 && out.coreY >= 0 && out.coreX < out.width && out.coreY < out.height;

  for (const Minutia& m : master.minutiae) {
    // All random values are drawn before the loss is acted on, so a lost or cut-off minutia uses
    // as many draws as a kept one, and changing missingRate leaves the jitter of the others
    // unchanged.
    const bool lost = rng.Chance(params.missingRate);
    const double jx = rng.Normal(0, params.positionJitter), jy = rng.Normal(0, params.positionJitter);
    const double jd = rng.Normal(0, params.directionJitter) * kPi / 180.0;
    const int jq = static_cast<int>(std::lround(rng.Normal(0, 8)));
    if (lost) continue;
    Minutia n = m;
    place(m.x, m.y, n.x, n.y);
    n.x += jx;
    n.y += jy;
    if (!visible(n.x, n.y)) continue;
    // The direction follows the rigid turn and its own jitter; the elastic bend moves positions
    // only.
    n.direction = WrapAngle(m.direction + rot + jd);
    n.quality = std::min(100, std::max(1, m.quality + jq));
    out.minutiae.push_back(n);
  }
  // Spurious minutiae: anywhere on the print's footprint inside the window.
  double x0 = out.width, y0 = out.height, x1 = 0, y1 = 0;
  for (const Minutia& m : out.minutiae) {
    x0 = std::min(x0, m.x);
    y0 = std::min(y0, m.y);
    x1 = std::max(x1, m.x);
    y1 = std::max(y1, m.y);
  }
  // With no minutiae left the bounds are still inverted, and with one they have no area; both
  // cases fall back to the window inside its border.
  if (x1 <= x0 || y1 <= y0) {
    x0 = border;
    y0 = border;
    x1 = out.width - border;
    y1 = out.height - border;
  }
  for (int k = 0; k < params.spuriousCount; ++k) {
    Minutia n;
    n.x = rng.Uniform(x0, x1);
    n.y = rng.Uniform(y0, y1);
    n.direction = rng.Uniform(0, 2 * kPi);
    n.type = rng.Chance(0.5) ? MinutiaType::kEnding : MinutiaType::kBifurcation;
    n.quality = rng.UniformInt(5, 50);
    // Matters for a window under 12 pixels wide or high, where the fallback bounds cross and no
    // point is visible. Spurious minutiae are not held to the minimum spacing.
    if (visible(n.x, n.y)) out.minutiae.push_back(n);
  }
  // Extractors report minutiae in scan order, not in the master's order.
  std::stable_sort(out.minutiae.begin(), out.minutiae.end(), [](const Minutia& a, const Minutia& b) {
    // Rows are bands 16 pixels high, sorted by x within a band: y = 15.9 falls in band 0 and y =
    // 16.2 in band 1. The stable sort keeps ties in a defined order.
    const int ya = static_cast<int>(a.y) / 16, yb = static_cast<int>(b.y) / 16;
    return ya != yb ? ya < yb : a.x < b.x;
  });
  return out;
}

int DirectionCode(double radians) {
  const double steps = WrapAngle(radians) * 80.0 / (2 * kPi);
  // The modulo closes the circle: 358 degrees is 79.56 steps, rounds to 80 and becomes code 0.
  return static_cast<int>(std::floor(steps + 0.5)) % 80;
}

namespace {

// The T9W writer of the generator: a 20-byte header and 108-byte records,
// positions in whole pixels, directions as codes 0..79.
void PutU16(unsigned char* p, int v) {
  // Keeps the low 16 bits and stores the low byte first, whatever the host's byte order: 300 is
  // written as 2C 01.
  const auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>(u >> 8);
}

int Clamp12(int v) { return std::min(4095, std::max(0, v)); }

// Bearing of (dx, dy) as a code 0..81, with the octant tangent
// approximation the converter uses (80 is the bearing 0, 81 the zero vector).
int VectorDirectionCode(int dx, int dy) {
  const int a = dx < 0 ? -dx : dx;
  const int b = dy < 0 ? -dy : dy;
  if (a == 0 && b == 0) return 81;
  // r is the bearing folded into the first quadrant, 0..20, and the returns below mirror it into
  // the right one. For (30, 10) it is 115 / 30 = 3, so (-30, -10) gives 43 and (30, -10) gives 77.
  // A slightly negative dy can give 80.
  const int r = a >= b ? (10 * b + a / 2) / a : 20 - (10 * a + b / 2) / b;
  if (dx >= 0) return dy >= 0 ? r : 80 - r;
  return dy < 0 ? 40 + r : 40 - r;
}

// Maps a code difference to -39..40, the shorter way round: 41 becomes -39, and -75 becomes 5.
int SignedWrap(int i) { return ((i + 39) % 80 + 80) % 80 - 39; }

// Distance rounded as the converter rounds it (single precision, half up).
int RoundedDistance(int dx, int dy) {
  const float d2 = static_cast<float>(dx * dx + dy * dy);
  return static_cast<int>(std::sqrt(d2) + 0.5f);
}

// Type in bits 7..6, quality scaled to 0..63 in bits 5..0.
unsigned char AttributeByte(int type, int quality) {
  const int q = std::min(100, std::max(0, quality));
  // Adding 50 rounds the scaled quality to nearest. Type 1 with quality 50 gives 64 + 32 = 96.
  return static_cast<unsigned char>(((type & 3) << 6) | ((q * 63 + 50) / 100));
}

constexpr int kHeader = 20;
constexpr int kRecord = 108;
constexpr size_t kMostMinutiae = 2550;  // the most a T9W template the converter takes holds

}  // namespace

std::vector<unsigned char> ToT9W(const Print& print, int sAngleOffset) {
  auto px = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
  const int n = static_cast<int>(std::min(print.minutiae.size(), kMostMinutiae));
  std::vector<unsigned char> out(kHeader + static_cast<size_t>(n) * kRecord, 0);
  long long sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    // The centroid is summed from the same rounded, clamped positions that the records store, and
    // only over the minutiae actually written.
    sx += Clamp12(px(print.minutiae[i].x));
    sy += Clamp12(px(print.minutiae[i].y));
  }
  int coreX = 0, coreY = 0;
  if (print.hasCore) {
    coreX = Clamp12(px(print.coreX));
    coreY = Clamp12(px(print.coreY));
  } else if (n > 0) {
    coreX = static_cast<int>(sx / n);
    coreY = static_cast<int>(sy / n);
  }
  // C++ remainders keep the sign, so a second step brings negative offsets into 0..79: -5 becomes
  // 75.
  const int offset = ((sAngleOffset % 80) + 80) % 80;
  PutU16(&out[0], coreX);
  PutU16(&out[2], coreY);
  PutU16(&out[4], offset);
  // The image size in reserved bytes 6..13: "r7qi", width, height.
  if (print.width > 0 && print.height > 0) {
    std::memcpy(&out[6], "r7qi", 4);
    PutU16(&out[10], std::min(print.width, 65535));
    PutU16(&out[12], std::min(print.height, 65535));
  }
  PutU16(&out[18], n);
  for (int i = 0; i < n; ++i) {
    const Minutia& m = print.minutiae[static_cast<size_t>(i)];
    unsigned char* r = &out[kHeader + static_cast<size_t>(i) * kRecord];
    const int x = Clamp12(px(m.x)), y = Clamp12(px(m.y));
    const int dx = x - coreX, dy = y - coreY;
    const int theta = VectorDirectionCode(dx, dy);
    const int d = DirectionCode(m.direction);
    PutU16(r + 0, x);
    PutU16(r + 2, y);
    // The offset turns only this stored bearing. The modulo also folds the special codes: with
    // offset 0, 80 is stored as 0 and 81, a minutia on the reference point, as 1.
    r[4] = static_cast<unsigned char>((theta + offset) % 80);
    // Relative to the bearing before the offset is added, so sAngleOffset does not affect it.
    // Negative values are stored in two's complement.
    r[5] = static_cast<unsigned char>(static_cast<signed char>(SignedWrap(d - theta)));
    r[6] = 15;
    PutU16(r + 8, RoundedDistance(dx, dy) / 2);
    r[10] = AttributeByte(static_cast<int>(m.type), m.quality);
    // Empty neighbour sectors (zero entries, index 0x00FF): the converter
    // selects the neighbours itself.
    for (int k = 0; k < 16; ++k) PutU16(r + 76 + 2 * k, 0x00FF);
  }
  return out;
}

}  // namespace r7q_synth
