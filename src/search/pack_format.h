// pack_format.h - the byte layout of a gallery pack file, version 1 (every
// integer little-endian; docs/search.md has the table):
//
//   header    128 bytes (below)
//   templates T bytes: the templates end to end, in gallery order
//   padding   zero bytes up to the next multiple of 8
//   index     (N + 1) u64: offset of template i from the templates' start;
//             index[0] = 0, strictly increasing, index[N] = T
//   id index  (N + 1) u32: offset of identifier i in the id bytes;
//             id_index[0] = 0, strictly increasing, id_index[N] = I
//   id bytes  I bytes: the identifiers end to end
//
// Header: 0 magic "R7QGPACK"; 8 u32 version (1); 12 u32 header size (128);
// 16 u32 flavor (0..13); 20 u32 flags (0); 24 u64 N; 32 u64 templates
// offset (128); 40 u64 T; 48 u64 index offset; 56 u64 id index offset;
// 64 u64 id bytes offset; 72 u64 I; 80 u64 file size; 88 u64 body checksum
// (Hash64 of bytes [128, file size)); 96..119 reserved (0); 120 u64 header
// checksum (Hash64 of bytes [0, 120)).
#ifndef R7Q_SRC_SEARCH_PACK_FORMAT_H
#define R7Q_SRC_SEARCH_PACK_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace r7q {
namespace detail {

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the mapped pack index is read in place: little-endian hosts only"
#endif

constexpr char kPackMagic[8] = {'R', '7', 'Q', 'G', 'P', 'A', 'C', 'K'};
constexpr std::uint32_t kPackVersion = 1;
constexpr std::size_t kPackHeaderSize = 128;
constexpr std::size_t kMaxIdBytes = 65535;                  // one identifier
constexpr std::uint64_t kMaxIdTotal = 0xFFFFFFFFULL;        // all identifiers (u32 offsets)

struct PackHeader {
  std::uint32_t version = kPackVersion;
  std::uint32_t header_size = kPackHeaderSize;
  std::uint32_t flavor = 0;
  std::uint32_t flags = 0;
  std::uint64_t count = 0;
  std::uint64_t templates_offset = kPackHeaderSize;
  std::uint64_t templates_size = 0;
  std::uint64_t index_offset = 0;
  std::uint64_t id_index_offset = 0;
  std::uint64_t id_bytes_offset = 0;
  std::uint64_t id_bytes_size = 0;
  std::uint64_t file_size = 0;
  std::uint64_t body_checksum = 0;
  std::uint64_t header_checksum = 0;
};

// Field offsets in the header.
enum PackField : std::size_t {
  kFieldVersion = 8,
  kFieldHeaderSize = 12,
  kFieldFlavor = 16,
  kFieldFlags = 20,
  kFieldCount = 24,
  kFieldTemplatesOffset = 32,
  kFieldTemplatesSize = 40,
  kFieldIndexOffset = 48,
  kFieldIdIndexOffset = 56,
  kFieldIdBytesOffset = 64,
  kFieldIdBytesSize = 72,
  kFieldFileSize = 80,
  kFieldBodyChecksum = 88,
  kFieldReserved = 96,
  kFieldHeaderChecksum = 120,
};

inline std::uint32_t LoadU32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint64_t LoadU64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StoreU32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void StoreU64(unsigned char* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

constexpr std::uint64_t Align8(std::uint64_t v) { return (v + 7) & ~std::uint64_t{7}; }

// The layout of a pack of N templates of T bytes and I identifier bytes.
inline void PlanLayout(PackHeader* h) {
  h->templates_offset = kPackHeaderSize;
  h->index_offset = Align8(h->templates_offset + h->templates_size);
  h->id_index_offset = h->index_offset + 8 * (h->count + 1);
  h->id_bytes_offset = h->id_index_offset + 4 * (h->count + 1);
  h->file_size = h->id_bytes_offset + h->id_bytes_size;
}

// Writes the header's 128 bytes (the header checksum included).
void EncodePackHeader(const PackHeader& h, unsigned char* out);
// Reads the fields (no check).
PackHeader DecodePackHeader(const unsigned char* in);

}  // namespace detail
}  // namespace r7q

#endif
