// gallery_impl.h - what a Gallery holds: pointers the search loop reads, and
// the storage behind them (owned vectors, or a read-only file mapping).
#ifndef R7Q_SRC_SEARCH_GALLERY_IMPL_H
#define R7Q_SRC_SEARCH_GALLERY_IMPL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "r7q/search.h"

namespace r7q {

struct Gallery::Impl {
  Flavor flavor = Flavor::straight;
  std::size_t count = 0;
  // The views every reader uses: templates end to end, count + 1 template
  // offsets into them, count + 1 identifier offsets into the id bytes.
  const unsigned char* templates = nullptr;
  const std::uint64_t* offsets = nullptr;
  const std::uint32_t* id_offsets = nullptr;
  const char* id_bytes = nullptr;
  // Owned storage (built galleries).
  std::vector<unsigned char> block;
  std::vector<std::uint64_t> offset_store{0};
  std::vector<std::uint32_t> id_offset_store{0};
  std::string id_store;
  // The mapping (opened packs).
  void* map = nullptr;
  std::size_t map_size = 0;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  // Points the views at the owned storage.
  void Attach() noexcept {
    templates = block.data();
    offsets = offset_store.data();
    id_offsets = id_offset_store.data();
    id_bytes = id_store.data();
    count = offset_store.size() - 1;
  }
  std::string_view Id(std::size_t i) const noexcept {
    return std::string_view(id_bytes + id_offsets[i], id_offsets[i + 1] - id_offsets[i]);
  }
  const unsigned char* Data(std::size_t i) const noexcept { return templates + offsets[i]; }
  std::size_t Size(std::size_t i) const noexcept { return static_cast<std::size_t>(offsets[i + 1] - offsets[i]); }
};

// The search's way to the views of a gallery (null for an empty one made
// by default or moved from).
struct GalleryAccess {
  static const Gallery::Impl* Of(const Gallery& g) noexcept { return g.impl_.get(); }
};

namespace detail {
// The identifier rule of galleries and packs (1..65535 bytes).
Error CheckId(std::string_view id) noexcept;
}  // namespace detail

}  // namespace r7q

#endif
