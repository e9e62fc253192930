// r7q/template.h - flavors, their facts and sizes, and templates checked
// from untrusted bytes.
#ifndef R7Q_TEMPLATE_H
#define R7Q_TEMPLATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "r7q/status.h"

namespace r7q {

// ---------------------------------------------------------------------------
// Flavors
// ---------------------------------------------------------------------------

// The fourteen matching flavors, with the values of R7Q_6_6::R7Q_FLAVOR.
enum class Flavor : int {
  straight = 0,
  straight_mmx = 1,
  sample7 = 2,
  sample11 = 3,
  rot360 = 4,
  rot360_mmx = 5,
  sample11_select = 6,
  sample11_select_pairs = 7,
  sample11_select_onepass = 8,
  latent_360 = 9,
  palm_360 = 10,
  hybrid = 11,
  interleaved = 12,
  interleaved_360 = 13,
};
constexpr int kFlavorCount = 14;

// The two sides of a comparison.
enum class Kind : int { gallery = 0, probe = 1 };

// What an application needs to know of a flavor. Every value but the name
// and fills_alignment is read from the library's one flavor table.
struct FlavorFacts {
  const char* name;              // "straight", "straight_mmx", "7sample", "11sample", "360", "360_mmx",
                                 // "11sample_select", "11sample_select_pairs", "11sample_select_onepass",
                                 // "latent_360", "palm_360", "hybrid", "interleaved", "interleaved_360"
  int probe_samples;             // samples of a probe template: 1, 7, 11 or 40 (a gallery has one)
  int minutia_limit;             // most minutiae a template holds: 250, or 2550 for palm_360
  bool gallery_in_probe_layout;  // palm_360: the gallery has index tables too
  bool searches_rotation;        // the 40-sample flavors: a rotation search over the probe's samples,
                                 // whose width comes from MatchOptions::max_rotation or the templates'
                                 // rotation uncertainties
  bool fills_alignment;          // the matcher reports an alignment (latent_360, interleaved_360)
  bool checksum_verifiable;      // check_template verifies the stored checksums (all but 12 and 13)
};
// The facts of a flavor. `flavor` must be one of the fourteen (any other
// value gives the facts of straight). A static table: no allocation; calls
// may overlap.
R7Q_API const FlavorFacts& flavor_facts(Flavor flavor) noexcept;
// The name of a flavor (FlavorFacts::name), "unknown" for a value outside
// the fourteen. No allocation; calls may overlap.
R7Q_API const char* flavor_name(Flavor flavor) noexcept;
// Parses a flavor: a name (case-insensitive, with or without the prefix
// "r7q_flavor_") or a number 0..13. Fails with kInvalidArgument, the reason listing the names.
// Allocates the reason on failure; calls may overlap.
R7Q_API Result<Flavor> parse_flavor(const std::string& text) noexcept;
// Bytes of a template of the flavor, kind and minutia count exactly as the
// converter writes it and check_template accepts it (every sample
// included). 0 for a flavor or kind outside the enumerations or a count
// outside 0..minutia_limit. No allocation; calls may overlap.
R7Q_API std::size_t template_size(Flavor flavor, Kind kind, int minutiae) noexcept;

// ---------------------------------------------------------------------------
// Checking template bytes
// ---------------------------------------------------------------------------

// What check_template found.
struct TemplateInfo {
  Flavor flavor = Flavor::straight;
  Kind kind = Kind::gallery;
  int minutiae = 0;                // count of each sample
  int samples = 0;                 // 1 for a gallery, FlavorFacts::probe_samples for a probe
  bool checksum_verified = false;  // the stored checksums were verified (and agreed)
};

// What check_template asks of the bytes besides their structure.
struct CheckOptions {
  int flavor = -1;  // -1: any flavor; else 0..13, the flavor the bytes must have (kWrongFlavor)
  int kind = -1;    // -1: either; else static_cast<int>(Kind), the kind they must be (kWrongKind)
  bool verify_checksum = true;  // false: skip the checksums (e.g. to look at a damaged template)
};

// Checks that `size` bytes at `data` form one complete R7Q template.
//   data, size  the bytes; data may be null only when size is 0
//   info        when not null, receives what was found (on success only)
//   options     the flavor and kind required, and whether to verify checksums
// The checks, in this order (the first that fails is reported):
//   - the size is at least a sample header (16 bytes);
//   - byte 0 (ucVersion): the high nibble is a flavor 0..13; the low nibble
//     is 0x0 (gallery) or 0x8 (probe), or 0xA for palm_360, whose probe and
//     gallery both have the probe layout and differ only in their number of
//     samples;
//   - bytes 2..3 (usMntCount) within the flavor's minutia limit; byte 15
//     (the padding) equal to (-4 n) mod 16;
//   - the size exactly that of one sample (gallery) or probe_samples samples
//     (probe) of that count (template_size);
//   - the flavor and kind asked for (kWrongFlavor, kWrongKind);
//   - every sample: byte 0, the count and the padding equal to sample 0's
//     (so every sample's header and blocks lie inside the buffer); in the
//     probe layout every entry of the four index tables (180 each) is 0xFFFF
//     or names one of the count's minutiae (entries 80..179, which the
//     converter leaves 0, may also be 0); every minutia's direction code
//     (low 7 bits of its angle byte) is below 80;
//   - when options.verify_checksum, every sample's checksum (byte 1) equals
//     the one computed from its bytes (kChecksumMismatch). Not verifiable,
//     so never verified: flavors 12 and 13 (interleaved, interleaved_360),
//     whose converter takes the checksum before it interleaves the
//     neighbour blocks, and interleaving cannot be undone (every byte with
//     bit 7 set becomes 0x80). Palm galleries carry the checksum of the
//     probe layout they are stored in, and are verified.
// A template that passes is safe to give to the core matcher, the dumps and
// the reverse converter with its own flavor and kind: none of them reads a
// byte outside the buffer. Result: status 0 (Error converts to false), or
// kInvalidArgument (options, or null data with a size), kMalformed,
// kWrongFlavor, kWrongKind or kChecksumMismatch with a one-line reason
// naming the field, its offset and its value. Allocates only the reason of a
// failure; reads only; calls may overlap.
R7Q_API Error check_template(const void* data, std::size_t size, TemplateInfo* info = nullptr,
                             const CheckOptions& options = {}) noexcept;

// ---------------------------------------------------------------------------
// Template
// ---------------------------------------------------------------------------

// An R7Q template known to be whole: made by conversion (Converter) or by
// validation only, so a Template in hand never needs checking again. Owns
// its bytes. Copyable and movable; a moved-from Template is empty (size 0,
// no samples) and may only be assigned to or destroyed. Const member calls
// may overlap.
class R7Q_API Template {
 public:
  // Checks the bytes (check_template with `options`) and copies them into a
  // Template. Result: the Template, or the failure of check_template, or
  // kOutOfMemory. Allocates the copy.
  static Result<Template> validate(const void* data, std::size_t size, const CheckOptions& options = {}) noexcept;
  static Result<Template> validate(const std::vector<unsigned char>& bytes,
                                   const CheckOptions& options = {}) noexcept;

  Flavor flavor() const noexcept { return info_.flavor; }
  Kind kind() const noexcept { return info_.kind; }
  int minutia_count() const noexcept { return info_.minutiae; }  // of each sample
  int samples() const noexcept { return info_.samples; }
  const unsigned char* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  const std::vector<unsigned char>& bytes() const noexcept { return bytes_; }
  // For a template made by conversion: for each minutia of sample 0 in its
  // stored order, the index of the input minutia it came from (in the T9W
  // template, or in Record::minutiae when converted from a Record). The
  // converter keeps the best minutiae up to the budget, and sorts each probe
  // sample (and a palm gallery) by direction after turning it. Empty for a
  // template made by validation.
  const std::vector<int>& source_indices() const noexcept { return source0_; }
  // The same for minutia i of any sample (the samples of a probe are
  // ordered differently): the input index, or -1 when not known (a
  // validated template) or out of range. No allocation.
  int source_index(int sample, int i) const noexcept;

 private:
  friend class Converter;
  Template() = default;
  TemplateInfo info_;
  std::vector<unsigned char> bytes_;
  std::vector<int> source0_;  // sample 0
  std::vector<int> sources_;  // samples * minutiae, sample by sample
};

}  // namespace r7q

#endif  // R7Q_TEMPLATE_H
