// hash64.h - the 64-bit checksum of pack files: XXH64 with seed 0, written
// from the published algorithm (four 64-bit lanes over 32-byte stripes,
// then the tail and the avalanche), in one-shot and streaming forms.
#ifndef R7Q_SRC_SEARCH_HASH64_H
#define R7Q_SRC_SEARCH_HASH64_H

#include <cstddef>
#include <cstdint>

namespace r7q {
namespace detail {

// XXH64(data, size, seed 0).
std::uint64_t Hash64(const void* data, std::size_t size) noexcept;

// The same hash over bytes given in pieces.
class Hash64Stream {
 public:
  Hash64Stream() noexcept;
  void Update(const void* data, std::size_t size) noexcept;
  std::uint64_t Digest() const noexcept;

 private:
  std::uint64_t lane_[4];
  unsigned char buffer_[32];
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace detail
}  // namespace r7q

#endif
