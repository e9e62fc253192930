// Views over the bytes of an R7Q sample: header fields, index tables,
// minutia records and neighbour blocks, for both layouts. Every reader and
// the writer locate the parts of a sample through these offsets.
#ifndef R7Q_SRC_FORMAT_SAMPLE_H
#define R7Q_SRC_FORMAT_SAMPLE_H

#include <cstdint>
#include <cstring>

namespace R7Q_6_6 {
namespace detail {

constexpr int kHeaderSize = 16;
constexpr int kProbeBase = 1456;  // header + four index tables of 360 bytes
constexpr int kGalleryBase = 16;
constexpr int kIndexTableA1 = 16, kIndexTableB1 = 376, kIndexTableA2 = 736, kIndexTableB2 = 1096;
constexpr unsigned short kNoCandidate = 0xFFFF;

inline std::uint16_t ReadU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t ReadU64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);  // little-endian host
  return v;
}
inline void WriteU16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Packed pair of 12-bit values; readers take the upper ten bits.
inline int PackedX10(const unsigned char* xy) { return 4 * xy[0] + ((xy[2] >> 2) & 3); }
inline int PackedY10(const unsigned char* xy) { return 4 * xy[1] + (xy[2] >> 6); }
inline int PackedX12(const unsigned char* xy) { return (xy[0] << 4) | (xy[2] & 0x0F); }
inline int PackedY12(const unsigned char* xy) { return (xy[1] << 4) | (xy[2] >> 4); }

constexpr int PaddingFor(int n) { return (-4 * n) & 15; }
constexpr int GallerySampleSize(int n, int e) { return 12 * (n + 2) + e; }
constexpr int ProbeSampleSize(int n, int e) { return 12 * (n + 122) + e; }

// A read-only view of one sample in either layout.
class SampleView {
 public:
  SampleView(const unsigned char* p, bool probeLayout)
      : p_(p), base_(probeLayout ? kProbeBase : kGalleryBase) {}

  const unsigned char* data() const { return p_; }
  unsigned char version() const { return p_[0]; }
  unsigned char checksum() const { return p_[1]; }
  int count() const { return ReadU16(p_ + 2); }
  unsigned char rotUncertainty() const { return p_[4]; }
  signed char rotOffset() const { return static_cast<signed char>(p_[5]); }
  const unsigned char* imageSize() const { return p_ + 6; }
  const unsigned char* core() const { return p_ + 9; }
  const unsigned char* extents() const { return p_ + 12; }
  int padding() const { return p_[15]; }
  int base() const { return base_; }
  bool probeLayout() const { return base_ == kProbeBase; }
  int size() const {
    return probeLayout() ? ProbeSampleSize(count(), padding()) : GallerySampleSize(count(), padding());
  }

  // Index tables (probe layout): entry g of table at byte offset t.
  unsigned short indexEntry(int tableOffset, int g) const { return ReadU16(p_ + tableOffset + 2 * g); }

  const unsigned char* minutia(int i) const { return p_ + base_ + 4 * i; }
  int x(int i) const { return PackedX10(minutia(i)); }
  int y(int i) const { return PackedY10(minutia(i)); }
  int angleByte(int i) const { return minutia(i)[3]; }
  const unsigned char* neighbours(int i) const { return p_ + base_ + 4 * count() + padding() + 8 * i; }

 private:
  const unsigned char* p_;
  int base_;
};

}  // namespace detail
}  // namespace R7Q_6_6

#endif
