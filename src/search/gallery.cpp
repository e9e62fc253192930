// gallery.cpp - galleries built in memory or mapped from a pack file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "search/gallery_impl.h"
#include "search/hash64.h"
#include "search/pack_format.h"
#include "search/template_check.h"
#include "search/thread_pool.h"

namespace r7q {

// Keeps templates end to end in one run of bytes, with two offset tables marking where templates
// and identifiers begin and end. GalleryBuilder appends to growing stores and finish hands them to
// a Gallery; open_pack instead points the same Impl fields into a read-only file map, once header
// and tables have passed their checks. The accessors therefore work alike for both sources. The
// Impl owns the map and releases it here, so pointers and identifier views taken from a mapped
// Gallery must not outlive it. Failures come back as values, a default Error meaning success.
Gallery::Impl::~Impl() {
  if (map != nullptr) munmap(map, map_size);
}

namespace detail {

// Looks at length only: bytes are not interpreted, and add_checked does not compare the identifier
// with earlier ones, so duplicates are accepted.
Error CheckId(std::string_view id) noexcept {
  if (id.empty()) return Error{kInvalidArgument, "empty identifier"};
  if (id.size() > kMaxIdBytes)
    return Error{kInvalidArgument, "identifier of " + std::to_string(id.size()) + " bytes (at most 65535)"};
  return Error{};
}

// Writes kPackHeaderSize bytes to out. The header_checksum in h is ignored and computed afresh, so
// callers need not fill it.
void EncodePackHeader(const PackHeader& h, unsigned char* out) {
  // Clearing first leaves the reserved bytes at 0, which CheckHeader insists on.
  std::memset(out, 0, kPackHeaderSize);
  std::memcpy(out, kPackMagic, 8);
  StoreU32(out + kFieldVersion, h.version);
  StoreU32(out + kFieldHeaderSize, h.header_size);
  StoreU32(out + kFieldFlavor, h.flavor);
  StoreU32(out + kFieldFlags, h.flags);
  StoreU64(out + kFieldCount, h.count);
  StoreU64(out + kFieldTemplatesOffset, h.templates_offset);
  StoreU64(out + kFieldTemplatesSize, h.templates_size);
  StoreU64(out + kFieldIndexOffset, h.index_offset);
  StoreU64(out + kFieldIdIndexOffset, h.id_index_offset);
  StoreU64(out + kFieldIdBytesOffset, h.id_bytes_offset);
  StoreU64(out + kFieldIdBytesSize, h.id_bytes_size);
  StoreU64(out + kFieldFileSize, h.file_size);
  StoreU64(out + kFieldBodyChecksum, h.body_checksum);
  // Must come last: the sum covers the bytes before its own field, so a field stored later would
  // make the header fail its check.
  StoreU64(out + kFieldHeaderChecksum, Hash64(out, kFieldHeaderChecksum));
}

// Only loads fields and judges none of them. The caller must supply a full header's worth of bytes
// and test the magic itself, as CheckHeader does.
PackHeader DecodePackHeader(const unsigned char* in) {
  PackHeader h;
  h.version = LoadU32(in + kFieldVersion);
  h.header_size = LoadU32(in + kFieldHeaderSize);
  h.flavor = LoadU32(in + kFieldFlavor);
  h.flags = LoadU32(in + kFieldFlags);
  h.count = LoadU64(in + kFieldCount);
  h.templates_offset = LoadU64(in + kFieldTemplatesOffset);
  h.templates_size = LoadU64(in + kFieldTemplatesSize);
  h.index_offset = LoadU64(in + kFieldIndexOffset);
  h.id_index_offset = LoadU64(in + kFieldIdIndexOffset);
  h.id_bytes_offset = LoadU64(in + kFieldIdBytesOffset);
  h.id_bytes_size = LoadU64(in + kFieldIdBytesSize);
  h.file_size = LoadU64(in + kFieldFileSize);
  h.body_checksum = LoadU64(in + kFieldBodyChecksum);
  h.header_checksum = LoadU64(in + kFieldHeaderChecksum);
  return h;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Gallery
// ---------------------------------------------------------------------------

Gallery::Gallery() noexcept = default;
Gallery::~Gallery() = default;
Gallery::Gallery(Gallery&&) noexcept = default;
Gallery& Gallery::operator=(Gallery&&) noexcept = default;

Flavor Gallery::flavor() const noexcept { return impl_ ? impl_->flavor : Flavor::straight; }
// A default-constructed or moved-from gallery has no Impl and counts as empty.
std::size_t Gallery::size() const noexcept { return impl_ ? impl_->count : 0; }
// Unlike size(), the per-entry accessors test neither impl_ nor the index: callers must keep i
// below size().
std::string_view Gallery::id(std::size_t i) const noexcept { return impl_->Id(i); }
const unsigned char* Gallery::template_data(std::size_t i) const noexcept { return impl_->Data(i); }
std::size_t Gallery::template_size(std::size_t i) const noexcept { return impl_->Size(i); }
std::size_t Gallery::template_bytes() const noexcept {
  // The offset table has count + 1 entries, so the entry at count is the end of the last template
  // and thus the total.
  return impl_ ? static_cast<std::size_t>(impl_->offsets[impl_->count]) : 0;
}
bool Gallery::mapped() const noexcept { return impl_ && impl_->map != nullptr; }

// All or nothing: the first template refused ends the call, and its index is put in front of the
// reason.
Result<Gallery> Gallery::from_templates(Flavor flavor, const std::vector<std::string>& ids,
                                        const std::vector<Template>& templates) noexcept {
  if (ids.size() != templates.size())
    return Error{kInvalidArgument, std::to_string(ids.size()) + " identifiers for " +
                                       std::to_string(templates.size()) + " templates"};
  GalleryBuilder builder(flavor);
  std::size_t bytes = 0;
  for (const Template& t : templates) bytes += t.size();
  // A failed reserve returns nothing here, but it stays in error_, so the next add, or finish when
  // there are no templates, reports it.
  builder.reserve(templates.size(), bytes);
  for (std::size_t i = 0; i < templates.size(); ++i) {
    Error e = builder.add(ids[i], templates[i]);
    if (e) {
      e.reason = "template " + std::to_string(i) + ": " + e.reason;
      return e;
    }
  }
  return builder.finish();
}

// ---------------------------------------------------------------------------
// GalleryBuilder
// ---------------------------------------------------------------------------

GalleryBuilder::GalleryBuilder(Flavor flavor) noexcept {
  try {
    impl_.reset(new Gallery::Impl);
    impl_->flavor = flavor;
  } catch (...) {
    // A constructor that cannot throw has no other way to report this. impl_ stays null, and the
    // add methods and finish return the stored error.
    error_ = Error{kOutOfMemory, "no memory for a gallery"};
  }
}
GalleryBuilder::~GalleryBuilder() = default;
GalleryBuilder::GalleryBuilder(GalleryBuilder&&) noexcept = default;
GalleryBuilder& GalleryBuilder::operator=(GalleryBuilder&&) noexcept = default;

void GalleryBuilder::reserve(std::size_t templates, std::size_t bytes) noexcept {
  if (!impl_) return;
  try {
    impl_->block.reserve(bytes);
    // One entry more than there are templates, because the tables hold the boundaries around them.
    impl_->offset_store.reserve(templates + 1);
    impl_->id_offset_store.reserve(templates + 1);
  } catch (...) {
    error_ = Error{kOutOfMemory, "no memory for " + std::to_string(templates) + " templates"};
  }
}

// The store holds one boundary more than there are templates, hence the subtraction.
std::size_t GalleryBuilder::size() const noexcept { return impl_ ? impl_->offset_store.size() - 1 : 0; }

// For raw bytes of unknown origin: flavor, kind and content are put to CheckSearchTemplate before
// anything is stored.
Error GalleryBuilder::add(std::string_view id, const void* data, std::size_t size) noexcept {
  // A null impl_ has two causes: the constructor ran out of memory, which left a status in error_,
  // or the contents were moved away, which did not.
  if (!impl_) return error_.status ? error_ : Error{kInvalidArgument, "builder was moved from"};
  Error e = detail::CheckSearchTemplate(data, size, impl_->flavor, Kind::gallery, true);
  if (e) return e;
  return add_checked(id, data, size);
}

// A Template object already states its flavor and kind, so these are compared directly and
// CheckSearchTemplate is not run.
Error GalleryBuilder::add(std::string_view id, const Template& t) noexcept {
  if (!impl_) return error_.status ? error_ : Error{kInvalidArgument, "builder was moved from"};
  if (t.size() == 0) return Error{kInvalidArgument, "empty template"};
  if (t.flavor() != impl_->flavor)
    return Error{kWrongFlavor, std::string("template of flavor ") + std::to_string(static_cast<int>(t.flavor())) +
                                   ", gallery of flavor " + std::to_string(static_cast<int>(impl_->flavor))};
  if (t.kind() != Kind::gallery) return Error{kWrongKind, "a probe template, not a gallery template"};
  return add_checked(id, t.data(), t.size());
}

// Shared end of both add methods, which must have checked the template first. It appends to four
// stores that have to stay in step, and on failure puts them back to their earlier sizes.
Error GalleryBuilder::add_checked(std::string_view id, const void* data, std::size_t size) noexcept {
  if (error_) return error_;
  Error e = detail::CheckId(id);
  if (e) return e;
  Gallery::Impl& g = *impl_;
  // Identifier offsets are stored in 32 bits, so the total is limited before the cast below could
  // cut one short.
  if (g.id_store.size() + id.size() > detail::kMaxIdTotal)
    return Error{kInvalidArgument, "identifiers beyond 4 GiB in all"};
  const std::size_t oldBlock = g.block.size(), oldIds = g.id_store.size();
  const std::size_t oldCount = g.offset_store.size(), oldIdCount = g.id_offset_store.size();
  try {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    g.block.insert(g.block.end(), p, p + size);
    g.id_store.append(id.data(), id.size());
    // Pushes the end of this template, which is also the start of the next. Templates of 300 and
    // 200 bytes after the leading 0 give 0, 300, 500, so template 1 occupies bytes 300 to 499.
    g.offset_store.push_back(g.block.size());
    g.id_offset_store.push_back(static_cast<std::uint32_t>(g.id_store.size()));
  } catch (...) {
    // Shrinking never allocates: the builder is as it was.
    g.block.resize(oldBlock);
    g.id_store.resize(oldIds);
    g.offset_store.resize(oldCount);
    g.id_offset_store.resize(oldIdCount);
    return Error{kOutOfMemory, "no memory for a template of " + std::to_string(size) + " bytes"};
  }
  return Error{};
}

// Moves the collected data into a Gallery without copying the templates, and leaves the builder
// empty but ready for another gallery of the same flavor.
Result<Gallery> GalleryBuilder::finish() noexcept {
  if (error_) return error_;
  if (!impl_) return Error{kInvalidArgument, "builder was moved from"};
  const Flavor flavor = impl_->flavor;
  try {
    // The replacement is allocated before impl_ is given up, so running out of memory here leaves
    // the collected templates in the builder.
    std::unique_ptr<Gallery::Impl> next(new Gallery::Impl);
    next->flavor = flavor;
    Gallery g;
    g.impl_ = std::move(impl_);
    g.impl_->Attach();
    impl_ = std::move(next);
    return g;
  } catch (...) {
    return Error{kOutOfMemory, "no memory for a gallery"};
  }
}

// ---------------------------------------------------------------------------
// Packs
// ---------------------------------------------------------------------------

namespace {

Error Damaged(const std::string& path, const std::string& what) {
  return Error{kMalformed, path + ": damaged pack: " + what};
}

std::string Hex(std::uint64_t v) {
  // Needs 19 bytes: "0x", 16 digits and the closing zero.
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Checks the header against the file's size. Sets *count etc. through h.
Error CheckHeader(const std::string& path, const unsigned char* base, std::uint64_t size, detail::PackHeader* out) {
  using namespace detail;
  if (size < kPackHeaderSize)
    return Error{kMalformed, path + ": " + std::to_string(size) + " bytes, too short for a gallery pack"};
  if (std::memcmp(base, kPackMagic, 8) != 0) return Error{kMalformed, path + ": not a gallery pack (no R7QGPACK magic)"};
  const PackHeader h = DecodePackHeader(base);
  const std::uint64_t headerSum = Hash64(base, kFieldHeaderChecksum);
  // Tested before the checksum, so a pack of another version is reported as unsupported, not as
  // damaged.
  if (h.version != kPackVersion)
    return Error{kUnsupported, path + ": gallery pack version " + std::to_string(h.version) +
                                   " (this library reads version 1)"};
  if (headerSum != h.header_checksum)
    return Error{kChecksumMismatch, path + ": damaged pack: header checksum " + Hex(h.header_checksum) +
                                        ", computed " + Hex(headerSum)};
  if (h.header_size != kPackHeaderSize) return Damaged(path, "header size " + std::to_string(h.header_size));
  // open_pack casts this number to Flavor, so values outside the enumeration's range must stop
  // here.
  if (h.flavor >= static_cast<std::uint32_t>(kFlavorCount))
    return Damaged(path, "flavor " + std::to_string(h.flavor) + " is not a matching flavor");
  if (h.flags != 0) return Damaged(path, "flags " + std::to_string(h.flags) + " (none are defined)");
  for (std::size_t i = kFieldReserved; i < kFieldHeaderChecksum; ++i)
    if (base[i] != 0) return Damaged(path, "reserved header byte " + std::to_string(i) + " is not 0");
  // Catches a file that was cut short or had bytes appended, even when its header is intact.
  if (h.file_size != size)
    return Damaged(path, "file of " + std::to_string(size) + " bytes, the header declares " +
                             std::to_string(h.file_size));
  // Every part must lie where the layout puts it; the checks run in an
  // order that keeps each sum below the file size (no overflow).
  if (h.count > size / 12) return Damaged(path, "count " + std::to_string(h.count) + " does not fit the file");
  if (h.templates_offset != kPackHeaderSize)
    return Damaged(path, "templates offset " + std::to_string(h.templates_offset));
  if (h.templates_size > size - kPackHeaderSize)
    return Damaged(path, "templates size " + std::to_string(h.templates_size) + " beyond the file");
  if (h.id_bytes_size > size) return Damaged(path, "identifier bytes size " + std::to_string(h.id_bytes_size));
  // The layout is recomputed on a copy so that the stored offsets remain for comparison. The count
  // limit above comes from 8 bytes of template offset plus 4 of identifier offset per entry: a
  // 1200-byte file can declare at most 100 templates.
  PackHeader planned = h;
  PlanLayout(&planned);
  if (h.index_offset != planned.index_offset)
    return Damaged(path, "index offset " + std::to_string(h.index_offset) + ", expected " +
                             std::to_string(planned.index_offset));
  if (h.id_index_offset != planned.id_index_offset)
    return Damaged(path, "identifier index offset " + std::to_string(h.id_index_offset) + ", expected " +
                             std::to_string(planned.id_index_offset));
  if (h.id_bytes_offset != planned.id_bytes_offset)
    return Damaged(path, "identifier bytes offset " + std::to_string(h.id_bytes_offset) + ", expected " +
                             std::to_string(planned.id_bytes_offset));
  if (planned.file_size != size)
    return Damaged(path, "parts add up to " + std::to_string(planned.file_size) + " bytes, the file has " +
                             std::to_string(size));
  *out = h;
  return Error{};
}

// check_template on every template of a mapped gallery, in pieces spread
// over a pool; the failure of the lowest template index is reported (a
// piece stops at its first failure, and pieces after a known failure are
// skipped, so every template before the reported one was checked).
Error CheckTemplates(const Gallery::Impl& g, int threadsWanted) {
  constexpr std::size_t kPiece = 4096;
  const std::size_t n = g.count;
  // Rounds up: 10000 templates make 14095 / 4096 = 3 pieces, the last covering 8192 to 9999.
  const std::size_t pieces = (n + kPiece - 1) / kPiece;
  if (pieces == 0) return Error{};
  std::size_t threads = threadsWanted == 0 ? static_cast<std::size_t>(detail::AffinityCoreCount())
                                           : static_cast<std::size_t>(threadsWanted);
  // More threads than pieces would have nothing to do.
  threads = std::min<std::size_t>({threads, pieces, 1024});
  // Starting at n, one past the last index, means no failure yet.
  std::atomic<std::size_t> firstBad{n};
  std::mutex lock;
  Error failure;
  auto job = [&](int, std::size_t piece) {
    const std::size_t begin = piece * kPiece, end = std::min(n, begin + kPiece);
    for (std::size_t i = begin; i < end; ++i) {
      // Relaxed order is enough because this is only a shortcut: an outdated value costs some
      // extra checking, and the decision itself is made under the mutex.
      if (i > firstBad.load(std::memory_order_relaxed)) return;
      Error t = detail::CheckSearchTemplate(g.Data(i), g.Size(i), g.flavor, Kind::gallery, false);
      if (!t) continue;
      std::lock_guard<std::mutex> guard(lock);
      // Compared again under the lock, since another piece may have recorded a lower index
      // meanwhile. If template 5000 fails first and template 100 later, 100 replaces it.
      if (i < firstBad.load()) {
        firstBad.store(i);
        // Inside a pack a differing flavor or kind means the file contradicts its own header, so
        // the caller sees malformed data, not a wrong choice of template.
        t.status = t.status == kWrongFlavor || t.status == kWrongKind ? kMalformed : t.status;
        // Building the longer text may run out of memory; the shorter reason is then kept and the
        // failure is still recorded.
        try {
          t.reason = "template " + std::to_string(i) + " (id \"" + std::string(g.Id(i)) + "\"): " + t.reason;
        } catch (...) {
        }
        failure = std::move(t);
      }
      return;
    }
  };
  detail::ThreadPool pool(static_cast<int>(threads));
  // The job refers to local variables and failure is read without the lock afterwards, so this
  // depends on Run returning only when the pieces are finished.
  pool.Run(pieces, job);
  return failure;
}

}  // namespace

// Checks go from cheap to costly, and each relies on those before: file size, header, index
// tables, then the optional passes over templates and body. A Gallery is returned only after the
// requested ones succeed.
Result<Gallery> Gallery::open_pack(const std::string& path, const PackOpenOptions& options) noexcept {
  using namespace detail;
  if (options.threads < 0)
    return Error{kInvalidArgument, "PackOpenOptions::threads " + std::to_string(options.threads) + " (use 0 or more)"};
  try {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{kIoError, path + ": cannot open: " + std::strerror(errno)};
    struct stat st;
    if (fstat(fd, &st) != 0) {
      // Saved before close, which may overwrite errno; the same holds for the mmap error below.
      const int err = errno;
      ::close(fd);
      return Error{kIoError, path + ": cannot stat: " + std::strerror(err)};
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return Error{kIoError, path + ": not a regular file"};
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Rejected before mapping, as mmap refuses a length of zero and CheckHeader reads a whole
    // header.
    if (size < kPackHeaderSize) {
      ::close(fd);
      return Error{kMalformed, path + ": " + std::to_string(size) + " bytes, too short for a gallery pack"};
    }
    // The mapping outlives the descriptor, which can therefore be closed at once. Pages are loaded
    // on first use and shared with other processes that map the same pack.
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    const int mapErr = errno;
    ::close(fd);
    if (map == MAP_FAILED) return Error{kIoError, path + ": cannot map: " + std::strerror(mapErr)};
    std::unique_ptr<Impl> g(new Impl);
    // From here the Impl owns the mapping, so the error returns below unmap it through its
    // destructor.
    g->map = map;
    g->map_size = size;
    const unsigned char* base = static_cast<const unsigned char*>(map);

    PackHeader h;
    Error e = CheckHeader(path, base, size, &h);
    if (e) return e;
    g->flavor = static_cast<Flavor>(h.flavor);
    g->count = static_cast<std::size_t>(h.count);
    g->templates = base + h.templates_offset;
    // The tables are used in place, with no copy and no byte swapping, so their position in the
    // file must suit the alignment of 8-byte and 4-byte integers.
    g->offsets = reinterpret_cast<const std::uint64_t*>(base + h.index_offset);
    g->id_offsets = reinterpret_cast<const std::uint32_t*>(base + h.id_index_offset);
    g->id_bytes = reinterpret_cast<const char*>(base + h.id_bytes_offset);

    for (std::uint64_t at = h.templates_offset + h.templates_size; at < h.index_offset; ++at)
      if (base[at] != 0) return Damaged(path, "padding byte at " + std::to_string(at) + " is not 0");
    const std::size_t n = g->count;
    // The table has n + 1 entries, so entry n exists even for an empty pack. With n = 0 both tests
    // read the same entry, which forces templates_size to be 0.
    if (g->offsets[0] != 0 || g->offsets[n] != h.templates_size)
      return Damaged(path, "template index does not span the templates");
    if (g->id_offsets[0] != 0 || g->id_offsets[n] != h.id_bytes_size)
      return Damaged(path, "identifier index does not span the identifier bytes");
    // Strictly rising offsets rule out empty and overlapping templates: 0, 300, 300 fails at entry
    // 2. After this loop Data(i) and Size(i) stay inside the templates part.
    for (std::size_t i = 0; i < n; ++i) {
      if (g->offsets[i + 1] <= g->offsets[i] || g->offsets[i + 1] > h.templates_size)
        return Damaged(path, "template index entry " + std::to_string(i + 1) + " out of order");
      const std::uint32_t a = g->id_offsets[i], b = g->id_offsets[i + 1];
      // b <= a is tested first, so the unsigned difference b - a cannot wrap. An empty identifier
      // is refused, as CheckId does when building.
      if (b <= a || b > h.id_bytes_size || b - a > kMaxIdBytes)
        return Damaged(path, "identifier index entry " + std::to_string(i + 1) + " out of order");
    }
    // Has to follow the index checks, because the workers find the templates through those
    // offsets.
    if (options.check_templates) {
      Error t = CheckTemplates(*g, options.threads);
      if (t) {
        t.reason = path + ": damaged pack: " + t.reason;
        return t;
      }
    }
    if (options.verify_checksum) {
      // Covers everything after the header, which has its own checksum. This reads the whole file,
      // so opening a large pack takes longer with the option on.
      const std::uint64_t sum = Hash64(base + kPackHeaderSize, size - kPackHeaderSize);
      if (sum != h.body_checksum)
        return Error{kChecksumMismatch,
                     path + ": damaged pack: checksum " + Hex(h.body_checksum) + ", computed " + Hex(sum)};
    }
    Gallery out;
    // Hands over the Impl together with the mapping; the template bytes stay in the file's pages.
    out.impl_ = std::move(g);
    return out;
  } catch (const std::bad_alloc&) {
    return Error{kOutOfMemory, path + ": no memory"};
  } catch (...) {
    return Error{kInternal, path + ": unexpected failure"};
  }
}

}  // namespace r7q
