// record_fixtures.h - what the record tests share: the one way to find the
// real data, the sets' image sizes, and a small big-endian byte builder.
#ifndef R7Q_TESTS_RECORDS_RECORD_FIXTURES_H
#define R7Q_TESTS_RECORDS_RECORD_FIXTURES_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "r7q/records.h"
#include "support/real_prints.h"

namespace records_test {

using Bytes = std::vector<unsigned char>;

// The fingerprint data directory (the one helper of tests/support, which
// $R7Q_DATA_DIR overrides). Tests that need it skip when it is absent.
inline std::string FingerprintDir() { return r7qtest::RealDataDir() + "/fingerprints"; }

inline bool ReadFile(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

struct DataSet {
  const char* name;
  int width, height, ppi;
};
// The eight sets of the data README: image size and published resolution.
inline const std::vector<DataSet>& DataSets() {
  static const std::vector<DataSet> sets = {
      {"FVC2002_DB1_B", 388, 374, 500}, {"FVC2002_DB2_B", 296, 560, 569}, {"FVC2002_DB3_B", 300, 300, 500},
      {"FVC2002_DB4_B", 288, 384, 500}, {"FVC2004_DB1_B", 640, 480, 500}, {"FVC2004_DB2_B", 328, 364, 512},
      {"FVC2004_DB3_B", 300, 480, 512}, {"FVC2004_DB4_B", 288, 384, 500}};
  return sets;
}
// "101_1" .. "110_8".
inline std::vector<std::string> ImpressionNames() {
  std::vector<std::string> names;
  for (int f = 101; f <= 110; ++f)
    for (int i = 1; i <= 8; ++i) names.push_back(std::to_string(f) + "_" + std::to_string(i));
  return names;
}

inline r7q::ReadOptions XytOptions(const DataSet& set) {
  r7q::ReadOptions o;
  o.format = r7q::Format::xyt;
  o.width = set.width;
  o.height = set.height;
  o.ppi = set.ppi;
  return o;
}

// Big-endian bytes, appended.
struct Builder {
  Bytes b;
  Builder& u8(unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  Builder& u16(unsigned v) { return u8(v >> 8).u8(v & 0xFF); }
  Builder& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Builder& str(const char* s, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) u8(static_cast<unsigned char>(s[k]));
    return *this;
  }
  Builder& append(const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

inline void Set16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<unsigned char>(v >> 8);
  b[at + 1] = static_cast<unsigned char>(v & 0xFF);
}
inline void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// "46 4D 52 00 ..." into bytes.
inline Bytes Hex(const std::string& text) {
  Bytes b;
  unsigned v = 0;
  int digits = 0;
  for (char c : text) {
    const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) continue;
    v = v * 16 + static_cast<unsigned>(d);
    if (++digits == 2) {
      b.push_back(static_cast<unsigned char>(v));
      v = 0;
      digits = 0;
    }
  }
  return b;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A small record in the common form: a 300x400 image at 197 px/cm with
// the given minutiae.
inline r7q::Record SmallRecord(std::vector<r7q::Minutia> minutiae) {
  r7q::Record r;
  r.width = 300;
  r.height = 400;
  r.ppcm_x = r.ppcm_y = 197;
  r.finger_position = 2;
  r.finger_quality = 60;
  r.minutiae = std::move(minutiae);
  return r;
}
inline r7q::Minutia M(int x, int y, double direction, r7q::MinutiaType type, int quality) {
  r7q::Minutia m;
  m.x = x;
  m.y = y;
  m.direction = direction;
  m.type = type;
  m.quality = quality;
  return m;
}

}  // namespace records_test

#endif  // R7Q_TESTS_RECORDS_RECORD_FIXTURES_H
