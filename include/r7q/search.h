// r7q/search.h - 1:N search: galleries of one flavor held as one block (or
// a mapped pack file) with their identifiers, searches of one probe or of a
// batch of probes, many-against-many score matrices, and the pack writer.
//
// A gallery is the templates of one flavor laid end to end in one block, an
// index of offsets into it, and an identifier per template. The search runs
// on a small pool of std::threads of the library's own (no other
// dependency), each thread with its own matcher; the loop over the gallery
// sees only the block's bytes and allocates nothing per comparison. The k
// best candidates are selected with bounded heaps, never by sorting every
// score. Every call is noexcept: failures come back as Error or Result.
//
// The pack file format, the threading and the sizing are described in
// docs/search.md.
#ifndef R7Q_SEARCH_H
#define R7Q_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "r7q/match.h"
#include "r7q/template.h"

namespace r7q {

// ---------------------------------------------------------------------------
// Galleries
// ---------------------------------------------------------------------------

// What opening a pack checks besides the header, the sizes and the layout,
// which are always checked (see docs/search.md for what each costs).
struct PackOpenOptions {
  // Each template's structure (check_template with the pack's flavor and the
  // gallery kind, sample checksums not verified: the pack checksum covers
  // them). A pack opened without it is trusted to hold what its writer
  // checked; a damaged one may then give wrong scores (the matcher reads
  // inside each template's stated size only if the template is whole, so
  // turn this off only for packs whose checksum was verified once).
  bool check_templates = true;
  // Recomputes the checksum of everything after the header and compares it
  // with the stored one. Reads every byte of the file; off by default.
  bool verify_checksum = false;
  // Threads of the template check, the calling one included (0: one per
  // core of the process's CPU affinity; 1: the calling thread alone). The
  // failure reported is that of the first damaged template whatever the
  // count.
  int threads = 0;
};

// Templates of one flavor, gallery kind, in one contiguous block, with an
// identifier each. Made by GalleryBuilder, by from_templates or by
// open_pack; immutable afterwards. Movable, not copyable; a moved-from or
// default-made gallery is empty (flavor straight, no templates).
//
// Identifiers are byte strings of 1..65535 bytes (any bytes; a caller that
// prints them one per line refuses control characters itself). They need
// not be unique: equal identifiers are ranked by their position in the
// gallery. All const members may be called from several threads at once.
class R7Q_API Gallery {
 public:
  Gallery() noexcept;
  ~Gallery();
  Gallery(Gallery&&) noexcept;
  Gallery& operator=(Gallery&&) noexcept;
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

  // A gallery of `flavor` from templates and identifiers of equal count
  // (ids[i] names templates[i]). Copies the bytes into one block.
  // Status: kInvalidArgument (counts differ, an identifier empty or longer
  // than 65535 bytes, the identifiers' total beyond 4 GiB), kWrongFlavor,
  // kWrongKind (a probe template), kOutOfMemory. Empty vectors give an empty
  // gallery of that flavor.
  static Result<Gallery> from_templates(Flavor flavor, const std::vector<std::string>& ids,
                                        const std::vector<Template>& templates) noexcept;

  // Maps a pack file read-only (mmap, shared: processes that open one pack
  // share one copy in the page cache) and checks it. The file must not be
  // truncated while mapped (the pack writer never changes a published file:
  // it renames a new one into place). Status: kIoError (cannot open, stat
  // or map; not a regular file), kMalformed (the reason names the field or
  // the template and what is wrong), kChecksumMismatch (header checksum, or
  // with verify_checksum the body checksum), kUnsupported (another pack
  // version), kInvalidArgument (negative threads). Allocates the gallery
  // object and the check's threads only (the index, the identifiers and the
  // templates stay in the mapping).
  static Result<Gallery> open_pack(const std::string& path, const PackOpenOptions& options = {}) noexcept;

  Flavor flavor() const noexcept;
  std::size_t size() const noexcept;  // templates
  bool empty() const noexcept { return size() == 0; }
  // Identifier, bytes and size of template i (i < size(); not checked).
  std::string_view id(std::size_t i) const noexcept;
  const unsigned char* template_data(std::size_t i) const noexcept;
  std::size_t template_size(std::size_t i) const noexcept;
  // Bytes of all templates together (the block).
  std::size_t template_bytes() const noexcept;
  // True when the gallery is a mapped pack file.
  bool mapped() const noexcept;

  struct Impl;  // internal

 private:
  friend class GalleryBuilder;
  friend struct GalleryAccess;
  std::unique_ptr<Impl> impl_;
};

// Builds a gallery one template at a time (the way a store streams rows
// into it). Not copyable; one builder serves one thread at a time.
class R7Q_API GalleryBuilder {
 public:
  explicit GalleryBuilder(Flavor flavor) noexcept;
  ~GalleryBuilder();
  GalleryBuilder(GalleryBuilder&&) noexcept;
  GalleryBuilder& operator=(GalleryBuilder&&) noexcept;
  GalleryBuilder(const GalleryBuilder&) = delete;
  GalleryBuilder& operator=(const GalleryBuilder&) = delete;

  // Room for `templates` templates of `bytes` bytes in all (a hint; an
  // allocation failure here is reported by the next add).
  void reserve(std::size_t templates, std::size_t bytes) noexcept;
  // Checks `size` bytes at `data` (check_template: the builder's flavor,
  // gallery kind, sample checksums verified) and appends them with `id`.
  // A refused template leaves the builder as it was. Status: kMalformed,
  // kChecksumMismatch, kWrongFlavor, kWrongKind (from the check),
  // kInvalidArgument (the identifier), kOutOfMemory.
  Error add(std::string_view id, const void* data, std::size_t size) noexcept;
  // Appends a template already checked (only its flavor and kind are).
  Error add(std::string_view id, const Template& gallery_template) noexcept;
  std::size_t size() const noexcept;
  // The gallery built so far; the builder is empty afterwards (same flavor).
  Result<Gallery> finish() noexcept;

 private:
  Error add_checked(std::string_view id, const void* data, std::size_t size) noexcept;
  std::unique_ptr<Gallery::Impl> impl_;
  Error error_;  // an allocation failure of reserve, reported by the next add
};

// ---------------------------------------------------------------------------
// Search
// ---------------------------------------------------------------------------

// Options of a search; the defaults are what a caller means by saying
// nothing.
struct SearchOptions {
  // Candidates per probe: the top_k best (0: every candidate that passes
  // min_score). A top_k at or above the gallery's size means the same as 0
  // (SIZE_MAX is a fine way to say "all"); nothing is allocated for the
  // candidates a gallery cannot hold.
  std::size_t top_k = 10;
  // Candidates scoring below this are dropped (the default keeps all).
  float min_score = -std::numeric_limits<float>::infinity();
  // Largest estimated false match rate of a candidate, in (0, 1]: below 1,
  // a candidate is kept only when estimate_fmr(flavor, score, probe,
  // gallery template) (<r7q/calibration.h>, the estimate from both
  // templates, as MatchResult::fmr) is at most this. The estimate is worked
  // out for candidates that pass min_score only (a few hundred nanoseconds
  // each, no allocation). 0, negative, NaN or above 1: kInvalidArgument.
  double max_fmr = 1.0;
  // Threads, the calling one included (0: one per core of the process's
  // CPU affinity, sched_getaffinity). Never more than there is work for.
  int threads = 0;
  // How each pair is matched (want_alignment is not used: a search reports
  // scores only). Refused as Matcher::match refuses them (kInvalidArgument):
  // max_rotation outside -1..180, a cap outside 0 or 2..limit, a cap for
  // palm_360 or hybrid, a region for another flavor than palm_360 or with
  // percentages out of range or order. The core matcher gets max_rotation
  // as it is (-1: the templates' uncertainties decide), the cap 2550 for 0
  // (no cap), -1 for palm_360. Unlike Matcher::match, a pair whose
  // uncertainties allow only one rotation (both 0) is not refused: it is
  // scored at that rotation, as the core matcher does, so that one such
  // gallery template does not fail a whole search.
  MatchOptions match;
};

// One candidate of a search.
struct Candidate {
  std::string id;          // the gallery's identifier
  std::size_t index = 0;   // the template's position in the gallery
  float score = 0.0f;
};

// Searches `gallery` with one probe: every template is matched (one
// CR7QMatcher per thread) and the best candidates are returned, highest
// score first, equal scores by identifier (ascending bytes), equal
// identifiers by index. The probe must be a probe template of the
// gallery's flavor. Status: kWrongFlavor, kWrongKind, kInvalidArgument
// (an option out of range, an empty probe),
// kOutOfMemory, or a failure status of the matcher (the reason names the
// template). An empty gallery gives no candidates. Allocates the result,
// the threads, and a bounded heap of top_k entries per thread; nothing per
// comparison. Calls may overlap (each call has its own threads and
// matchers).
R7Q_API Result<std::vector<Candidate>> search(const Gallery& gallery, const Template& probe,
                                              const SearchOptions& options = {}) noexcept;

// Searches `gallery` with `count` probes at once (the threads share out
// probe-and-gallery-range pieces, so a small batch still uses every
// thread). Result i holds the candidates of probes[i], exactly as search()
// gives them. Statuses and allocation as search(); a failure of any probe
// fails the whole call, naming the probe.
R7Q_API Result<std::vector<std::vector<Candidate>>> search_batch(const Gallery& gallery, const Template* probes,
                                                                 std::size_t count,
                                                                 const SearchOptions& options = {}) noexcept;
R7Q_API Result<std::vector<std::vector<Candidate>>> search_batch(const Gallery& gallery,
                                                                 const std::vector<Template>& probes,
                                                                 const SearchOptions& options = {}) noexcept;

// Options of a score matrix.
struct MatrixOptions {
  int threads = 0;     // as SearchOptions::threads
  MatchOptions match;  // as SearchOptions::match
};

// Scores of every probe against every gallery template: scores[p * n + g]
// is the score of probes[p] against template g of the gallery, n =
// gallery.size(); `scores` must hold count * n floats. Statuses as
// search(); after a failure the array's content is unspecified. Allocates
// the threads only. Calls may overlap.
R7Q_API Error score_matrix(const Template* probes, std::size_t count, const Gallery& gallery, float* scores,
                           const MatrixOptions& options = {}) noexcept;
// The same into a vector of probes.size() * gallery.size() floats.
R7Q_API Result<std::vector<float>> score_matrix(const std::vector<Template>& probes, const Gallery& gallery,
                                                const MatrixOptions& options = {}) noexcept;

// Threads a call with threads = 0 uses: the cores of the process's CPU
// affinity (at least 1). No allocation; calls may overlap.
R7Q_API int default_thread_count() noexcept;

// ---------------------------------------------------------------------------
// Pack files
// ---------------------------------------------------------------------------

struct PackWriteOptions {
  // Checks each added template as GalleryBuilder::add does (kind, flavor,
  // structure, sample checksums). Off only for bytes checked already.
  bool check_templates = true;
  // fsync the file before the rename and the folder after it, so that a
  // power loss leaves the old file or the whole new one.
  bool sync = true;
};

// Writes a pack file one template at a time, in constant memory apart from
// the index and the identifiers (12 bytes plus the identifier per
// template). The bytes go to a temporary file in the target's folder
// (named PATH.tmp-PID-N); finish() completes it and renames it over PATH,
// so that until then, and after any failure or crash, an older file at
// PATH stays untouched. A writer destroyed before finish() removes its
// temporary file (a killed process leaves it behind; such files are never
// mistaken for a pack, their name differs). One writer serves one thread
// at a time; separate writers are independent.
class R7Q_API PackWriter {
 public:
  // Creates the temporary file. PATH may name a regular file, which the
  // pack replaces keeping its mode, or a symbolic link, whose target it
  // replaces (the link stays). Status: kIoError (the folder cannot be
  // written), kInvalidArgument (empty path; PATH names something that is
  // not a regular file: a device, a pipe, a folder, which a rename would
  // replace as a node, so it is refused and left as it is).
  static Result<PackWriter> create(const std::string& path, Flavor flavor,
                                   const PackWriteOptions& options = {}) noexcept;
  PackWriter(PackWriter&&) noexcept;
  PackWriter& operator=(PackWriter&&) noexcept;
  PackWriter(const PackWriter&) = delete;
  PackWriter& operator=(const PackWriter&) = delete;
  ~PackWriter();

  // Appends one template. A refused template (statuses as
  // GalleryBuilder::add) leaves the writer usable; a write failure
  // (kIoError, e.g. a full disk) ends it: every later call returns that
  // failure and the temporary file is removed.
  Error add(std::string_view id, const void* data, std::size_t size) noexcept;
  Error add(std::string_view id, const Template& gallery_template) noexcept;
  std::size_t size() const noexcept;  // templates added
  // Writes the index, the identifiers and the header, syncs and renames the
  // file into place. Status: kIoError (naming the step and the system's
  // reason), or the failure that ended the writer earlier. The writer is
  // finished afterwards either way.
  Error finish() noexcept;

  struct Impl;  // internal

 private:
  PackWriter() noexcept;
  std::unique_ptr<Impl> impl_;
};

// Writes a whole pack at once (ids[i] names templates[i]): a PackWriter fed
// in order. Statuses as PackWriter plus kInvalidArgument (counts differ).
R7Q_API Error write_pack(const std::string& path, Flavor flavor, const std::vector<std::string>& ids,
                         const std::vector<Template>& templates, const PackWriteOptions& options = {}) noexcept;
// Writes a gallery as a pack (templates not checked again).
R7Q_API Error write_pack(const std::string& path, const Gallery& gallery,
                         const PackWriteOptions& options = {}) noexcept;

}  // namespace r7q

#endif  // R7Q_SEARCH_H
