// t9w_writer.cpp - T9W template writer (see t9w_writer.h).
#include "t9w_writer.h"

#include <algorithm>
#include <cmath>

namespace r7q_tool {
namespace {

// Builds a T9W template as one zero-filled byte buffer, checks a template given from outside, and
// converts 52-byte records into 108-byte ones. The writer fixes the reference point first, because
// each record stores its minutia relative to that point, then fills the header and the records
// through small helpers for bearing, wrapping, distance and attributes. CheckT9W has to run before
// WidenT9W, which takes the record size and count from the T9WInfo and tests nothing again.
void PutU16(unsigned char* p, int v) {
  const auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>(u >> 8);
}

// Goes through int16_t so that the sign survives: the bytes FF FF give -1, not 65535, which lets
// CheckT9W refuse such a count as negative.
int GetI16(const unsigned char* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

int Clamp12(int v) { return std::min(4095, std::max(0, v)); }

}  // namespace

// The result is built from the first-quadrant code r, which is then mirrored into the quadrant of
// (dx, dy). For (3, 4), r = 20 - (30 + 2) / 4 = 12; (-3, 4) gives 40 - 12 = 28 and (-3, -4) gives
// 52.
int VectorDirectionCode(int dx, int dy) {
  const int a = dx < 0 ? -dx : dx;
  const int b = dy < 0 ? -dy : dy;
  // Also keeps the divisions below from dividing by zero: past this line the larger of a and b is
  // at least 1.
  if (a == 0 && b == 0) return 81;
  // The smaller side is divided by the larger, rounded to nearest, so r is 0..10 up to the
  // diagonal and 10..20 beyond it.
  const int r = a >= b ? (10 * b + a / 2) / a : 20 - (10 * a + b / 2) / b;
  // The result is 80, not 0, for a vector just below the +x axis: (100, -1) has r = 0 and yields
  // 80 - 0. Callers that need 0..79 must reduce it.
  if (dx >= 0) return dy >= 0 ? r : 80 - r;
  return dy < 0 ? 40 + r : 40 - r;
}

// The second + 80 is needed because % keeps the sign in C++. For -45: -6 % 80 = -6, plus 80 is 74,
// minus 39 is 35. The edges are 40, which stays 40, and 41, which becomes -39.
int SignedWrap(int i) { return ((i + 39) % 80 + 80) % 80 - 39; }

int RoundedDistance(int dx, int dy) {
  const float d2 = static_cast<float>(dx * dx + dy * dy);
  return static_cast<int>(std::sqrt(d2) + 0.5f);
}

// Quality is clamped before scaling, so it cannot spill into the type bits. Type 1 with quality
// 100 gives 64 | 63 = 127; quality 46 scales to 29 and 47 to 30.
unsigned char AttributeByte(int type, int quality) {
  const int q = std::min(100, std::max(0, quality));
  return static_cast<unsigned char>(((type & 3) << 6) | ((q * 63 + 50) / 100));
}

std::vector<unsigned char> WriteT9W(const T9WPrint& print, int angleOffset) {
  // Minutiae beyond the limit are dropped from the end, and the centroid below is taken over the
  // kept ones only.
  const int n = static_cast<int>(std::min<size_t>(print.minutiae.size(), kT9WMaxMinutiae));
  // The zero fill matters: header and record bytes that no line below sets are written as zero.
  std::vector<unsigned char> out(kT9WHeaderSize + static_cast<size_t>(n) * kT9WRecordSize, 0);
  long long sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    sx += Clamp12(print.minutiae[i].x);
    sy += Clamp12(print.minutiae[i].y);
  }
  int coreX = 0, coreY = 0;
  // The core is clamped like the minutiae, so dx and dy below stay within -4095..4095 and their
  // squares fit an int. With neither a core nor minutiae the reference point stays (0, 0), which
  // also avoids dividing by n = 0.
  if (print.hasCore) {
    coreX = Clamp12(print.coreX);
    coreY = Clamp12(print.coreY);
  } else if (n > 0) {
    coreX = static_cast<int>(sx / n);
    coreY = static_cast<int>(sy / n);
  }
  // Brings a negative offset into 0..79 as well: -8 becomes 72.
  const int offset = ((angleOffset % 80) + 80) % 80;
  PutU16(&out[0], coreX);
  PutU16(&out[2], coreY);
  PutU16(&out[4], offset);
  // Without a known size the tag is left out, and CheckT9W then reports 0 by 0.
  if (print.width > 0 && print.height > 0) {
    out[6] = 'r';
    out[7] = '7';
    out[8] = 'q';
    out[9] = 'i';
    PutU16(&out[10], std::min(print.width, 65535));
    PutU16(&out[12], std::min(print.height, 65535));
  }
  PutU16(&out[18], n);
  for (int i = 0; i < n; ++i) {
    const T9WMinutia& m = print.minutiae[i];
    unsigned char* r = &out[kT9WHeaderSize + static_cast<size_t>(i) * kT9WRecordSize];
    const int x = Clamp12(m.x), y = Clamp12(m.y);
    const int dx = x - coreX, dy = y - coreY;
    const int theta = VectorDirectionCode(dx, dy);
    // Directions outside 0..79 are wrapped rather than refused: -1 becomes 79.
    const int d = ((m.direction % 80) + 80) % 80;
    PutU16(r + 0, x);
    PutU16(r + 2, y);
    // The modulo also folds the two special codes: with offset 0, theta 80 becomes 0 and 81, a
    // minutia on the reference point, becomes 1.
    r[4] = static_cast<unsigned char>((theta + offset) % 80);
    // Direction relative to the bearing, without the offset. SignedWrap keeps it in -39..40, which
    // fits a signed byte.
    r[5] = static_cast<unsigned char>(static_cast<signed char>(SignedWrap(d - theta)));
    r[6] = 15;
    // Half the rounded distance, truncated: (3, 4) has distance 5 and stores 2.
    PutU16(r + 8, RoundedDistance(dx, dy) / 2);
    r[10] = AttributeByte(m.type, m.quality);
    // Empty neighbour sectors (zero entries, index 0x00FF): the converter
    // selects the neighbours itself.
    for (int k = 0; k < 16; ++k) PutU16(r + 76 + 2 * k, 0x00FF);
  }
  return out;
}

bool CheckT9W(const unsigned char* data, size_t size, T9WInfo* info, std::string* error) {
  if (size < static_cast<size_t>(kT9WHeaderSize)) {
    *error = "too short for a T9W template (" + std::to_string(size) + " bytes, the header alone is 20)";
    return false;
  }
  // Safe to read only after the size test above, as the count sits in the last two header bytes.
  const int n = GetI16(data + 18);
  if (n < 0 || n > kT9WMaxMinutiae) {
    *error = "T9W minutia count " + std::to_string(n) + " is outside 0.." + std::to_string(kT9WMaxMinutiae);
    return false;
  }
  // Either record layout: 108-byte records (16 neighbours) or 52-byte ones
  // (8 neighbours with 8-bit indices, as the reverse converter writes them).
  // The two sizes agree only for an empty template.
  const size_t wide = kT9WHeaderSize + static_cast<size_t>(n) * kT9WRecordSize;
  const size_t narrow = kT9WHeaderSize + static_cast<size_t>(n) * kT9WNarrowRecordSize;
  // The size must match exactly, so trailing bytes are refused too. A count of 3 allows 344 or 176
  // bytes.
  if (size != wide && size != narrow) {
    *error = "T9W template of " + std::to_string(size) + " bytes, but its header declares " +
             std::to_string(n) + " minutiae (" + std::to_string(wide) + " bytes with 108-byte records, " +
             std::to_string(narrow) + " with 52-byte records)";
    return false;
  }
  // An empty template fits both layouts and is reported as 108-byte records, so WidenT9W returns
  // it unchanged. *info is written only from here on, after the last check that can fail.
  info->record = size == wide ? kT9WRecordSize : kT9WNarrowRecordSize;
  info->count = n;
  info->width = info->height = 0;
  if (data[6] == 'r' && data[7] == '7' && data[8] == 'q' && data[9] == 'i') {
    info->width = data[10] | (data[11] << 8);
    info->height = data[12] | (data[13] << 8);
  }
  return true;
}

std::vector<unsigned char> WidenT9W(const unsigned char* data, size_t size, const T9WInfo& info) {
  if (info.record == kT9WRecordSize) return std::vector<unsigned char>(data, data + size);
  std::vector<unsigned char> out(kT9WHeaderSize + static_cast<size_t>(info.count) * kT9WRecordSize, 0);
  // Copies the whole header, so the count, the reference point and the image size tag carry over.
  std::copy(data, data + kT9WHeaderSize, out.begin());
  for (int k = 0; k < info.count; ++k) {
    const unsigned char* from = data + kT9WHeaderSize + static_cast<size_t>(k) * kT9WNarrowRecordSize;
    unsigned char* to = out.data() + kT9WHeaderSize + static_cast<size_t>(k) * kT9WRecordSize;
    // These 44 bytes sit at the same place in both layouts. Entries 8..15 stay zero from the fill
    // of `out`.
    std::copy(from, from + 12 + 8 * 4, to);  // fields, then 8 neighbour entries
    for (int j = 0; j < 16; ++j) {
      // Narrow records keep their indices as single bytes at 44..51; wide ones hold 16-bit values
      // from byte 76. The unused ones get 255, the same empty mark WriteT9W writes.
      const unsigned index = j < 8 ? from[44 + j] : 255;
      to[76 + 2 * j] = static_cast<unsigned char>(index);
      to[77 + 2 * j] = 0;
    }
  }
  return out;
}

}  // namespace r7q_tool
