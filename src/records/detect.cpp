// detect.cpp - telling every supported format and version apart by content
// alone, in one place (the rules are listed at detect_format in records.h).
#include <cstring>

#include "records/common.h"

namespace r7q {
namespace records {
namespace {

bool IsXytChar(unsigned char c) {
  return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-' || c == '+';
}

unsigned BE16(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }

template <class Reader>
bool Walks(Reader read, const unsigned char* data, std::size_t size) {
  try {
    read(data, size, ReadOptions{});
    return true;
  } catch (const RecordError&) {
    return false;
  }
}

}  // namespace

bool LooksLikeXyt(const unsigned char* data, std::size_t size) {
  bool digit = false;
  for (std::size_t i = 0; i < size; ++i) {
    if (!IsXytChar(data[i])) return false;
    digit = digit || (data[i] >= '0' && data[i] <= '9');
  }
  return digit;
}

Format Detect(const unsigned char* data, std::size_t size) {
  if (size >= 4 && std::memcmp(data, "FMR\0", 4) == 0) {
    if (size < 8) return Format::iso2005;  // too short to tell; the reader says why
    const unsigned char* version = data + 4;
    if (std::memcmp(version, " 20\0", 4) == 0) {
      if (size < 12) return Format::iso2005;
      const unsigned at8 = BE16(data + 8);
      if (at8 >= 26) return Format::ansi2004;
      if (at8 >= 1) return Format::iso2005;
      return BE16(data + 10) >= 24 ? Format::iso2005 : Format::ansi2004;
    }
    if (std::memcmp(version, "030\0", 4) == 0) {
      // Shared by ISO 2011 and ANSI 2009: the structure tells.
      if (Walks(ReadIso2011, data, size)) return Format::iso2011;
      if (Walks(ReadAnsi2009, data, size)) return Format::ansi2009;
      return Format::iso2011;
    }
    if (std::memcmp(version, "035\0", 4) == 0) return Format::ansi2009;
    return Format::unknown;
  }
  if (LooksLikeXyt(data, size)) return Format::xyt;
  if (T9WRecordSize(data, size) != 0) return Format::t9w;
  return Format::unknown;
}

}  // namespace records
}  // namespace r7q
