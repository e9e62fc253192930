// t9w.cpp - T9W templates: a 20-byte little-endian header and 108-byte
// minutia records (the converter's input) or 52-byte ones (the reverse
// converter's 8-neighbour output). The writer is the mapping of
// `r7q import` (records.h, to_t9w).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "records/common.h"

namespace r7q {
namespace records {
namespace {

// Converts between Record values and T9W templates, whose positions are at 500 ppi and whose
// directions come in 80 steps of 4.5 degrees. Writing scales and checks all positions, chooses a
// reference point, then stores each minutia with its bearing from that point, its direction
// relative to the bearing, and half its distance. Reading adds the two codes again, so it needs no
// bearing. Both directions use CentroidOf, which lets the reader tell a stored centroid from a
// core.
constexpr int kMaxPosition = 4095;

// The cast through int16_t restores the sign: the bytes FF FF give -1, not 65535.
int GetI16(const unsigned char* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
void PutU16(unsigned char* p, int v) {
  const auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>(u >> 8);
}

// v * num / den rounded half up, for v >= 0 and num, den > 0.
int ScaleRound(long long v, long long num, long long den) {
  // Adding den before dividing by 2 * den rounds in integers: 301 pixels at 1000 ppi give (2 * 301
  // * 500 + 1000) / 2000 = 151 at 500 ppi.
  return static_cast<int>((2 * v * num + den) / (2 * den));
}

// Bearing of (dx, dy) as a direction code 0..81 with the converter's octant
// tangent approximation (80 is the bearing 0, 81 the zero vector).
int VectorDirectionCode(int dx, int dy) {
  const int a = dx < 0 ? -dx : dx;
  const int b = dy < 0 ? -dy : dy;
  // This return also protects the division below, where the larger of a and b is the divisor and
  // is now at least 1.
  if (a == 0 && b == 0) return 81;
  // r covers one quadrant as 0..20, with 10 on the diagonal, where both formulas meet. The returns
  // below mirror it into the other three.
  const int r = a >= b ? (10 * b + a / 2) / a : 20 - (10 * a + b / 2) / b;
  if (dx >= 0) return dy >= 0 ? r : 80 - r;
  return dy < 0 ? 40 + r : 40 - r;
}

// Brings a difference into -39..40, which fits a signed byte: 41 becomes -39 and -81 becomes -1.
int SignedWrap(int i) { return ((i + 39) % 80 + 80) % 80 - 39; }

int RoundedDistance(int dx, int dy) {
  const float d2 = static_cast<float>(dx * dx + dy * dy);
  return static_cast<int>(std::sqrt(d2) + 0.5f);
}

// The type takes the top two bits, and quality 0..100 is scaled to 0..63 in the rest: 50 gives (50
// * 63 + 50) / 100 = 32.
unsigned char AttributeByte(int type, int quality) {
  const int q = std::min(100, std::max(0, quality));
  return static_cast<unsigned char>(((type & 3) << 6) | ((q * 63 + 50) / 100));
}

// In C++ the remainder of a negative number is not positive, so 80 is added to land in 0..79.
int Mod80(int v) { return ((v % 80) + 80) % 80; }

struct Centroid {
  int x = 0, y = 0;
};
// The mean is cut to a whole number, so x values 10 and 11 give 10. ReadT9W compares the result
// for equality, so a change of rounding here would make stored centroids look like cores. No
// points give (0, 0).
template <class GetX, class GetY>
Centroid CentroidOf(int n, GetX gx, GetY gy) {
  long long sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    sx += gx(i);
    sy += gy(i);
  }
  Centroid c;
  if (n > 0) {
    c.x = static_cast<int>(sx / n);
    c.y = static_cast<int>(sy / n);
  }
  return c;
}

}  // namespace

// Accepts a template only when its size matches the count at byte 18 exactly: two minutiae need
// 236 bytes with long records or 124 with short ones. Without minutiae both sizes are 20 and the
// answer is 108. Detect relies on 0 meaning no T9W template.
int T9WRecordSize(const unsigned char* data, std::size_t size) {
  if (size < static_cast<std::size_t>(kT9WHeaderSize)) return 0;
  const int n = GetI16(data + 18);
  if (n < 0 || n > kT9WMaxMinutiae) return 0;
  if (size == kT9WHeaderSize + 108 * static_cast<std::size_t>(n)) return 108;
  if (size == kT9WHeaderSize + 52 * static_cast<std::size_t>(n)) return 52;
  return 0;
}

std::vector<Record> ReadT9W(const unsigned char* data, std::size_t size, const ReadOptions& options) {
  if (size < static_cast<std::size_t>(kT9WHeaderSize))
    Fail("too short for a T9W template (" + std::to_string(size) + " bytes, the header alone is 20)");
  // Repeats tests of T9WRecordSize, whose 0 does not say which one failed, to give each its own
  // message.
  const int n = GetI16(data + 18);
  if (n < 0 || n > kT9WMaxMinutiae)
    Fail("T9W minutia count " + std::to_string(n) + " at byte 18 is outside 0.." + std::to_string(kT9WMaxMinutiae));
  const int record_size = T9WRecordSize(data, size);
  if (record_size == 0)
    Fail("T9W template of " + std::to_string(size) + " bytes, but its minutia count " + std::to_string(n) +
         " asks for " + std::to_string(kT9WHeaderSize + 108 * static_cast<std::size_t>(n)) + " (108-byte records) or " +
         std::to_string(kT9WHeaderSize + 52 * static_cast<std::size_t>(n)) + " (52-byte records)");
  if (options.width < 0 || options.height < 0)
    Fail("image size " + std::to_string(options.width) + "x" + std::to_string(options.height) + " is negative",
         kInvalidArgument);
  Record r;
  r.format = Format::t9w;
  r.ppi_x = r.ppi_y = 500;
  // These four bytes mark a header that carries the image size, which then wins over the caller's
  // options. The sizes are read as unsigned, so values above 32767 stay positive.
  if (data[6] == 'r' && data[7] == '7' && data[8] == 'q' && data[9] == 'i') {
    r.width = data[10] | (data[11] << 8);
    r.height = data[12] | (data[13] << 8);
  } else {
    r.width = options.width;
    r.height = options.height;
  }
  const int offset = GetI16(data + 4);
  r.minutiae.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const unsigned char* rec = data + kT9WHeaderSize + static_cast<std::size_t>(i) * record_size;
    const std::string name = "minutia " + std::to_string(i);
    Minutia m;
    m.x = GetI16(rec);
    m.y = GetI16(rec + 2);
    if (m.x < 0 || m.x > kMaxPosition) Fail(name + ": x " + std::to_string(m.x) + " is outside 0..4095");
    if (m.y < 0 || m.y > kMaxPosition) Fail(name + ": y " + std::to_string(m.y) + " is outside 0..4095");
    // Both codes are signed bytes; their sum less the header's offset is the direction in steps of
    // 4.5 degrees.
    const int code = Mod80(static_cast<signed char>(rec[4]) + static_cast<signed char>(rec[5]) - offset);
    // Codes run opposite to Record directions: code 20 gives 60 * 4.5 = 270 degrees, and code 0
    // wraps from 80 to 0.
    m.direction = Mod80(80 - code) * 4.5;
    const unsigned type = rec[10] >> 6;
    m.type = type == 3 ? MinutiaType::other : static_cast<MinutiaType>(type);
    m.quality = ((rec[10] & 0x3F) * 100 + 31) / 63;
    r.minutiae.push_back(m);
  }
  // The tagged size is the record's size scaled to 500 ppi and rounded, as
  // are the positions: a position may round onto the size itself.
  for (std::size_t k = 0; k < r.minutiae.size(); ++k) {
    const Minutia& m = r.minutiae[k];
    const std::string name = "minutia " + std::to_string(k);
    // A size of 0 means unknown and turns this check off.
    if (r.width > 0 && m.x > r.width)
      Fail(name + ": x " + std::to_string(m.x) + " is outside the image width " + std::to_string(r.width));
    if (r.height > 0 && m.y > r.height)
      Fail(name + ": y " + std::to_string(m.y) + " is outside the image height " + std::to_string(r.height));
  }
  const int core_x = GetI16(data), core_y = GetI16(data + 2);
  const Centroid c = CentroidOf(n, [&](int i) { return r.minutiae[i].x; }, [&](int i) { return r.minutiae[i].y; });
  // A reference point equal to the centroid counts as no core; any other point is kept as one.
  if (core_x != c.x || core_y != c.y) {
    if (core_x < 0 || core_y < 0 || core_x > kMaxPosition || core_y > kMaxPosition)
      Fail("reference point (" + std::to_string(core_x) + ", " + std::to_string(core_y) + ") is outside 0..4095");
    SingularPoint core;
    core.x = core_x;
    core.y = core_y;
    r.cores.push_back(core);
  }
  return {r};
}

T9WTemplate WriteT9W(const Record& record) {
  const std::size_t count = record.minutiae.size();
  if (count > static_cast<std::size_t>(kT9WMaxMinutiae))
    Fail("minutiae: " + std::to_string(count) + " exceed the T9W limit of " + std::to_string(kT9WMaxMinutiae),
         kInvalidArgument);
  const int n = static_cast<int>(count);
  auto scale = [](int v, int ppcm, int ppi) {
    // Pixels per cm take precedence over ppi, and 197 per cm is the 500 ppi scale. With neither
    // given, values pass through unscaled.
    if (ppcm > 0) return ScaleRound(v, 197, ppcm);
    if (ppi > 0) return ScaleRound(v, 500, ppi);
    return v;
  };
  auto scale_x = [&](int v) { return scale(v, record.ppcm_x, record.ppi_x); };
  auto scale_y = [&](int v) { return scale(v, record.ppcm_y, record.ppi_y); };
  auto position = [&](int v, bool x, const std::string& field) {
    // Has to precede the scaling, because ScaleRound rounds correctly only from 0 up.
    if (v < 0) Fail(field + " " + std::to_string(v) + " is negative", kInvalidArgument);
    const int s = x ? scale_x(v) : scale_y(v);
    if (s > kMaxPosition)
      Fail(field + " " + std::to_string(s) + " exceeds 4095 at 500 ppi", kInvalidArgument);
    return s;
  };
  T9WTemplate t;
  t.width = record.width > 0 ? scale_x(record.width) : 0;
  t.height = record.height > 0 ? scale_y(record.height) : 0;
  std::vector<int> xs(count), ys(count);
  // All positions are scaled before the reference point is chosen, since the centroid is taken
  // from the scaled values, as it is when reading.
  for (int i = 0; i < n; ++i) {
    const std::string name = "minutia " + std::to_string(i);
    CheckDirection(record.minutiae[i].direction, name + " direction");
    xs[i] = position(record.minutiae[i].x, true, name + " x");
    ys[i] = position(record.minutiae[i].y, false, name + " y");
  }
  Centroid ref;
  if (!record.cores.empty()) {
    ref.x = position(record.cores[0].x, true, "core x");
    ref.y = position(record.cores[0].y, false, "core y");
  } else {
    ref = CentroidOf(n, [&](int i) { return xs[i]; }, [&](int i) { return ys[i]; });
  }
  Bytes& out = t.bytes;
  // Filled with zeros, so the bytes not set below are 0.
  out.assign(kT9WHeaderSize + count * 108, 0);
  PutU16(&out[0], ref.x);
  PutU16(&out[2], ref.y);
  PutU16(&out[4], 0);  // angle offset
  // Without both sizes the mark is left out, and a reader falls back on its options.
  if (t.width > 0 && t.height > 0) {
    out[6] = 'r';
    out[7] = '7';
    out[8] = 'q';
    out[9] = 'i';
    // The field has 16 bits; without the limit PutU16 would keep just the low ones.
    PutU16(&out[10], std::min(t.width, 65535));
    PutU16(&out[12], std::min(t.height, 65535));
  }
  PutU16(&out[18], n);
  for (int i = 0; i < n; ++i) {
    const Minutia& m = record.minutiae[i];
    unsigned char* rec = &out[kT9WHeaderSize + static_cast<std::size_t>(i) * 108];
    const int dx = xs[i] - ref.x, dy = ys[i] - ref.y;
    const int theta = VectorDirectionCode(dx, dy);
    // The inverse of the reader's formula: 270 degrees give 90 / 4.5 = 20, and 0 degrees give 80,
    // which wraps to 0.
    const int d = static_cast<int>(RoundHalfUp((360.0 - NormalizeDegrees(m.direction)) / 4.5) % 80);
    // The attribute byte has no room for the special values, so they are stored as a middle
    // quality of 50.
    const int quality = (m.quality == kQualityNotReported || m.quality == kQualityNotComputed) ? 50 : m.quality;
    PutU16(rec + 0, xs[i]);
    PutU16(rec + 2, ys[i]);
    rec[4] = static_cast<unsigned char>(theta % 80);
    // The two bytes have to add up to d modulo 80. This holds for the zero vector too: theta 81 is
    // stored as 1, and d - 81 wraps to the same value as d - 1.
    rec[5] = static_cast<unsigned char>(static_cast<signed char>(SignedWrap(d - theta)));
    rec[6] = 15;
    PutU16(rec + 8, RoundedDistance(dx, dy) / 2);
    rec[10] = AttributeByte(static_cast<int>(m.type), quality);
    // Empty neighbour sectors (zero entries, index 0x00FF): the converter
    // selects the neighbours itself.
    for (int k = 0; k < 16; ++k) PutU16(rec + 76 + 2 * k, 0x00FF);
  }
  return t;
}

}  // namespace records
}  // namespace r7q
