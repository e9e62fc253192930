// fuzz_input.h - helpers shared by the fuzz targets: a reader that takes
// parameters from the front of the fuzz input, and builders of R7Q templates
// that hold exactly the bytes their own headers declare, so that the address
// sanitizer reports any read past the end of a template.
#ifndef R7Q_FUZZ_FUZZ_INPUT_H
#define R7Q_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace r7q_fuzz {

// Reads little-endian values from the front of the input; past its end every
// value reads as zero.
class Reader {
 public:
  Reader(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t U16() {
    const unsigned lo = U8();
    return static_cast<std::uint16_t>(lo | (U8() << 8));
  }
  std::int16_t S16() { return static_cast<std::int16_t>(U16()); }
  const std::uint8_t* rest() const { return data_ + pos_; }
  size_t remaining() const { return size_ - pos_; }
  void Skip(size_t n) { pos_ += n < remaining() ? n : remaining(); }

 private:
  const std::uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A heap block of exactly `size` bytes (at least 1), so that one byte past
// the end is outside the allocation.
struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;
  unsigned char* data() { return bytes.get(); }
};

inline Block MakeBlock(size_t size) {
  Block b;
  b.size = size;
  b.bytes.reset(new unsigned char[size ? size : 1]);
  return b;
}

inline void WriteU16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline unsigned ReadU16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// Sizes of one sample as its header declares it: n minutiae, padding e.
inline size_t ProbeSampleBytes(unsigned n, unsigned e) { return 12 * (size_t(n) + 122) + e; }
inline size_t GallerySampleBytes(unsigned n, unsigned e) { return 12 * (size_t(n) + 2) + e; }

// Takes a template from the front of the reader's remaining input: the
// first 16 bytes are the header of its first sample (zero when the input is
// shorter). The declared count is reduced modulo maxCount + 1 when above
// maxCount (the fuzz run stays fast) and written back, the template is
// `samples` samples of the size that header declares (probe or gallery
// layout), and its bytes come from the input, zero past its end. Later
// samples keep whatever header the input gives them.
inline Block TakeTemplate(Reader& in, bool probeLayout, int samples, unsigned maxCount) {
  unsigned char header[16] = {0};
  const size_t avail = in.remaining();
  std::memcpy(header, in.rest(), avail < 16 ? avail : 16);
  unsigned n = ReadU16(header + 2);
  if (n > maxCount) n %= maxCount + 1;
  const size_t sample = probeLayout ? ProbeSampleBytes(n, header[15]) : GallerySampleBytes(n, header[15]);
  Block b = MakeBlock(sample * samples);
  const size_t take = avail < b.size ? avail : b.size;
  std::memcpy(b.data(), in.rest(), take);
  std::memset(b.data() + take, 0, b.size - take);
  WriteU16(b.data() + 2, n);
  in.Skip(take);
  return b;
}

}  // namespace r7q_fuzz

#endif
