// r7q/template.h - flavors, and templates checked from untrusted bytes.
#ifndef R7Q_TEMPLATE_H
#define R7Q_TEMPLATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "r7q/status.h"

namespace r7q {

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

// What an application needs to know of a flavor; every value comes from the
// library's one flavor table.
struct FlavorFacts {
  const char* name;             // the tool's name: "straight", "7sample", "360", "latent_360", ...
  int probe_samples;            // 1, 7, 11 or 40
  int minutia_limit;            // 250, or 2550 for palm_360
  bool gallery_in_probe_layout; // palm_360
  bool searches_rotation;       // tries rotations beyond the probe samples' own
  bool fills_alignment;         // the matcher reports an alignment (latent_360, interleaved_360)
  bool checksum_verifiable;     // the stored checksums can be checked (not 12, 13: see check_template)
};
// Facts of a flavor. `flavor` must be one of the fourteen.
R7Q_API const FlavorFacts& flavor_facts(Flavor flavor) noexcept;
// The tool's name of a flavor ("flavor N" text for a value outside 0..13 is
// not given: returns "unknown").
R7Q_API const char* flavor_name(Flavor flavor) noexcept;
// Parses a flavor name (case-insensitive) or a number 0..13.
R7Q_API Result<Flavor> parse_flavor(const std::string& text) noexcept;
// Bytes of a template of a flavor, kind and minutia count as the converter
// writes it (every sample included); 0 for a count outside 0..limit.
R7Q_API std::size_t template_size(Flavor flavor, Kind kind, int minutiae) noexcept;

// What check_template found.
struct TemplateInfo {
  Flavor flavor = Flavor::straight;
  Kind kind = Kind::gallery;
  int minutiae = 0;  // count of each sample
  int samples = 0;
};

// What check_template asks of the bytes besides their structure.
struct CheckOptions {
  int flavor = -1;         // -1: any flavor; else the flavor the bytes must have
  int kind = -1;           // -1: either; else static_cast<int>(Kind)
  bool verify_checksum = true;
};

// Checks that `size` bytes at `data` form one complete R7Q template: flavor
// byte, kind bits, minutia count within the flavor's limit, padding byte,
// every sample's header and blocks inside the buffer, index-table entries
// inside the count, the size exactly what the header declares, and the
// checksum of every sample whose flavor's checksum can be verified. A
// template that passes is safe to match, dump and reverse: the library then
// reads nothing outside the buffer. Returns an Error with status 0 on
// success and fills *info when info is not null. Reads only; no allocation
// on success; calls may overlap.
R7Q_API Error check_template(const void* data, std::size_t size, TemplateInfo* info = nullptr,
                             const CheckOptions& options = {}) noexcept;

// An R7Q template that is known to be whole: made by conversion or by
// validation only, so a Template in hand never needs checking again. Owns
// its bytes. Copyable and movable; a moved-from Template is empty (size 0)
// and may only be assigned to or destroyed.
class R7Q_API Template {
 public:
  // Checks the bytes (check_template) and copies them into a Template.
  static Result<Template> validate(const void* data, std::size_t size, const CheckOptions& options = {}) noexcept;
  static Result<Template> validate(const std::vector<unsigned char>& bytes,
                                   const CheckOptions& options = {}) noexcept;

  Flavor flavor() const noexcept { return info_.flavor; }
  Kind kind() const noexcept { return info_.kind; }
  int minutia_count() const noexcept { return info_.minutiae; }
  int samples() const noexcept { return info_.samples; }
  const unsigned char* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  const std::vector<unsigned char>& bytes() const noexcept { return bytes_; }
  // For a template made by conversion: for each minutia of sample 0 in its
  // stored order, the index of the input record's minutia it came from
  // (empty for a template made by validation).
  const std::vector<int>& source_indices() const noexcept { return source_; }

 private:
  friend class Converter;
  Template() = default;
  TemplateInfo info_;
  std::vector<unsigned char> bytes_;
  std::vector<int> source_;
};

}  // namespace r7q

#endif  // R7Q_TEMPLATE_H
