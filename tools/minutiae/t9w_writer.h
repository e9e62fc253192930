// t9w_writer.h - builds T9W templates (20-byte header, 108-byte records) from
// minutiae given in whole pixels and direction codes, and reads back what the
// tool needs from one.
//
// The reserved header bytes 6..13 carry the image size when this writer made
// the template: the tag "r7qi" followed by the width and the height as
// little-endian 16-bit values. No reader of the library interprets reserved
// bytes; the tool uses the tag to pass the image size on to the converter.
#ifndef R7Q_TOOLS_MINUTIAE_T9W_WRITER_H
#define R7Q_TOOLS_MINUTIAE_T9W_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace r7q_tool {

constexpr int kT9WHeaderSize = 20;
constexpr int kT9WRecordSize = 108;
constexpr int kT9WNarrowRecordSize = 52;  // 8 neighbours, 8-bit indices
constexpr int kT9WMaxMinutiae = 2550;  // the converter's largest template

struct T9WMinutia {
  int x = 0;  // pixels at 500 ppi, top-left origin, 0..4095
  int y = 0;
  int direction = 0;  // direction code 0..79, from +x toward +y
  int type = 0;       // 0 other, 1 ridge ending, 2 bifurcation
  int quality = 0;    // 0..100
};

struct T9WPrint {
  int width = 0;  // image size in pixels at 500 ppi (0: unknown)
  int height = 0;
  bool hasCore = false;  // false: the reference point is the centroid
  int coreX = 0;
  int coreY = 0;
  std::vector<T9WMinutia> minutiae;
};

// Bearing of (dx, dy) as a direction code 0..81, with the octant tangent
// approximation the converter uses (80 is the bearing 0, 81 the zero vector).
int VectorDirectionCode(int dx, int dy);
// w(i) = ((i + 39) mod 80) - 39, in -39..40.
int SignedWrap(int i);
// Distance rounded as the converter rounds it (single precision, half up).
int RoundedDistance(int dx, int dy);

// The ucAttribute byte: type in bits 7..6, quality scaled to 0..63 in bits
// 5..0 (the converter flags a minutia when those bits are 30 or more, that
// is from quality 47 up).
unsigned char AttributeByte(int type, int quality);

// Writes the template. The reference point is the core when hasCore is set,
// else the centroid of the minutiae (sums divided and truncated). At most
// kT9WMaxMinutiae minutiae are written; positions are clamped to 0..4095.
std::vector<unsigned char> WriteT9W(const T9WPrint& print, int angleOffset = 0);

// What the tool reads from a T9W template it is given.
struct T9WInfo {
  int count = 0;
  int record = kT9WRecordSize;  // bytes per minutia record: 108 or 52
  int width = 0;  // from the "r7qi" tag, else 0
  int height = 0;
};

// Checks that `size` bytes form a T9W template: at least the header, a
// minutia count of 0..2550 and exactly 20 + 108 * count bytes (108-byte
// records) or 20 + 52 * count bytes (52-byte records).
// On failure returns false with a one-line reason in *error.
bool CheckT9W(const unsigned char* data, size_t size, T9WInfo* info, std::string* error);

// The same template with 108-byte records: the header and every record's
// first 12 bytes and 8 neighbours kept, the other 8 neighbour entries empty
// (zero entries, index 255). A template of 108-byte records is returned as
// it is. `data` must have passed CheckT9W.
std::vector<unsigned char> WidenT9W(const unsigned char* data, size_t size, const T9WInfo& info);

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_MINUTIAE_T9W_WRITER_H
