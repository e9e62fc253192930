// cursor.h - the checked big-endian cursor every record reader walks with,
// the byte writer every record writer fills, and the error they raise.
//
// A Cursor reads from [pos, end) of a buffer and checks every length before
// it reads: a read past the end raises RecordError naming the field and the
// offset. RecordError never leaves the library: the entry points of
// records.cpp turn it into a Result.
#ifndef R7Q_SRC_RECORDS_CURSOR_H
#define R7Q_SRC_RECORDS_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "r7q/status.h"

namespace r7q {
namespace records {

struct RecordError {
  int status;
  std::string reason;
};

[[noreturn]] inline void Fail(const std::string& reason, int status = kMalformed) {
  throw RecordError{status, reason};
}

class Cursor {
 public:
  Cursor(const unsigned char* data, std::size_t begin, std::size_t end) : data_(data), pos_(begin), end_(end) {}
  std::size_t pos() const { return pos_; }
  std::size_t end() const { return end_; }
  std::size_t left() const { return end_ - pos_; }
  bool at_end() const { return pos_ == end_; }

  // Fails unless n bytes are left.
  void need(std::size_t n, const std::string& field) const {
    if (left() < n)
      Fail(field + " at byte " + std::to_string(pos_) + " needs " + std::to_string(n) + " bytes, " +
           std::to_string(left()) + " left");
  }
  unsigned u8(const std::string& field) {
    need(1, field);
    return data_[pos_++];
  }
  unsigned u16(const std::string& field) {
    need(2, field);
    const unsigned v = (unsigned{data_[pos_]} << 8) | data_[pos_ + 1];
    pos_ += 2;
    return v;
  }
  std::uint32_t u32(const std::string& field) {
    need(4, field);
    const std::uint32_t v = (std::uint32_t{data_[pos_]} << 24) | (std::uint32_t{data_[pos_ + 1]} << 16) |
                            (std::uint32_t{data_[pos_ + 2]} << 8) | data_[pos_ + 3];
    pos_ += 4;
    return v;
  }
  void skip(std::size_t n, const std::string& field) {
    need(n, field);
    pos_ += n;
  }
  // A cursor over the next n bytes, which this one skips.
  Cursor sub(std::size_t n, const std::string& field) {
    need(n, field);
    Cursor c(data_, pos_, pos_ + n);
    pos_ += n;
    return c;
  }
  const unsigned char* data() const { return data_; }

 private:
  const unsigned char* data_;
  std::size_t pos_;
  std::size_t end_;
};

// Big-endian output with range checks: a value that does not fit raises
// RecordError (kInvalidArgument) naming the field.
class ByteWriter {
 public:
  std::vector<unsigned char> bytes;

  void u8(long long v, const std::string& field) {
    check(v, 0xFF, field);
    bytes.push_back(static_cast<unsigned char>(v));
  }
  void u16(long long v, const std::string& field) {
    check(v, 0xFFFF, field);
    bytes.push_back(static_cast<unsigned char>(v >> 8));
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
  }
  void u32(long long v, const std::string& field) {
    check(v, 0xFFFFFFFFLL, field);
    u16(v >> 16, field);
    u16(v & 0xFFFF, field);
  }
  void raw(const char* s, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) bytes.push_back(static_cast<unsigned char>(s[k]));
  }
  std::size_t size() const { return bytes.size(); }
  // Overwrites a big-endian value written earlier.
  void set16(std::size_t at, long long v, const std::string& field) {
    check(v, 0xFFFF, field);
    bytes[at] = static_cast<unsigned char>(v >> 8);
    bytes[at + 1] = static_cast<unsigned char>(v & 0xFF);
  }
  void set32(std::size_t at, long long v, const std::string& field) {
    check(v, 0xFFFFFFFFLL, field);
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
  }

  static void check(long long v, long long max, const std::string& field) {
    if (v < 0 || v > max)
      Fail(field + " " + std::to_string(v) + " does not fit the format (0.." + std::to_string(max) + ")",
           kInvalidArgument);
  }
};

}  // namespace records
}  // namespace r7q

#endif  // R7Q_SRC_RECORDS_CURSOR_H
