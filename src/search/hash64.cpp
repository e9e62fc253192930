// hash64.cpp - XXH64 (see hash64.h).
#include "search/hash64.h"

#include <cstring>

namespace r7q {
namespace detail {
namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5ULL;

inline std::uint64_t Rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline std::uint64_t Read64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline std::uint32_t Read32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t Round(std::uint64_t acc, std::uint64_t input) {
  acc += input * kP2;
  acc = Rotl(acc, 31);
  return acc * kP1;
}
inline std::uint64_t Merge(std::uint64_t acc, std::uint64_t lane) {
  acc ^= Round(0, lane);
  return acc * kP1 + kP4;
}
inline void Stripe(std::uint64_t* lane, const unsigned char* p) {
  lane[0] = Round(lane[0], Read64(p));
  lane[1] = Round(lane[1], Read64(p + 8));
  lane[2] = Round(lane[2], Read64(p + 16));
  lane[3] = Round(lane[3], Read64(p + 24));
}
inline void Seed(std::uint64_t* lane) {
  lane[0] = kP1 + kP2;
  lane[1] = kP2;
  lane[2] = 0;
  lane[3] = 0 - kP1;
}
// The tail (fewer than 32 bytes) and the avalanche.
std::uint64_t Finish(const std::uint64_t* lane, std::uint64_t total, const unsigned char* p, std::size_t n) {
  std::uint64_t h;
  if (total >= 32) {
    h = Rotl(lane[0], 1) + Rotl(lane[1], 7) + Rotl(lane[2], 12) + Rotl(lane[3], 18);
    for (int i = 0; i < 4; ++i) h = Merge(h, lane[i]);
  } else {
    h = kP5;
  }
  h += total;
  for (; n >= 8; n -= 8, p += 8) {
    h ^= Round(0, Read64(p));
    h = Rotl(h, 27) * kP1 + kP4;
  }
  if (n >= 4) {
    h ^= static_cast<std::uint64_t>(Read32(p)) * kP1;
    h = Rotl(h, 23) * kP2 + kP3;
    n -= 4;
    p += 4;
  }
  for (; n > 0; --n, ++p) {
    h ^= *p * kP5;
    h = Rotl(h, 11) * kP1;
  }
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

}  // namespace

std::uint64_t Hash64(const void* data, std::size_t size) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::uint64_t lane[4];
  Seed(lane);
  std::size_t n = size;
  for (; n >= 32; n -= 32, p += 32) Stripe(lane, p);
  return Finish(lane, size, p, n);
}

Hash64Stream::Hash64Stream() noexcept { Seed(lane_); }

void Hash64Stream::Update(const void* data, std::size_t size) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  total_ += size;
  if (buffered_ > 0) {
    const std::size_t take = size < 32 - buffered_ ? size : 32 - buffered_;
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    size -= take;
    if (buffered_ < 32) return;
    Stripe(lane_, buffer_);
    buffered_ = 0;
  }
  for (; size >= 32; size -= 32, p += 32) Stripe(lane_, p);
  std::memcpy(buffer_, p, size);
  buffered_ = size;
}

std::uint64_t Hash64Stream::Digest() const noexcept { return Finish(lane_, total_, buffer_, buffered_); }

}  // namespace detail
}  // namespace r7q
