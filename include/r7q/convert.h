// r7q/convert.h - records and T9W templates into R7Q templates, with safe
// defaults.
#ifndef R7Q_CONVERT_H
#define R7Q_CONVERT_H

#include <cstddef>
#include <memory>

#include "r7q/records.h"
#include "r7q/template.h"

namespace r7q {

// Options of a conversion; the defaults are what a caller means by saying
// nothing. A value outside its range is refused (kInvalidArgument, the
// reason naming the option), never quietly changed into another.
struct ConvertOptions {
  // Minutiae kept at most: 0 means the flavor's limit (FlavorFacts::
  // minutia_limit); else 3..limit. 1 and 2 are refused (the core would keep
  // 3), and so are negative values and values above the limit.
  int max_minutiae = 0;
  // The rotation of the print in degrees, -180..180 (stored in 2-degree
  // units).
  int rotation_offset = 0;
  // How far the stated rotation may be wrong, in degrees 0..189; -1 (the
  // default) means unknown and stores 189, so that every rotation is
  // searched. 0 states that the rotation is known exactly: the 40-sample
  // flavors then try one rotation only, unless the match gives
  // MatchOptions::max_rotation; Matcher::match refuses to match two such
  // templates without it (see match.h).
  int rotation_uncertainty = -1;
  // Image size in pixels at 500 ppi, 1..4095 each, stored in the template.
  // 0: the size the record states (to_t9w); for a T9W template, which
  // states none, or a record that states none, the extent of the minutiae
  // plus 16 pixels (at most 4095). Minutiae outside the image are refused.
  int image_width = 0;
  int image_height = 0;
  // A record or T9W template of no minutiae is refused with kEmpty (its
  // template would match nothing), unless this is set.
  bool allow_empty = false;
};

// A converter: owns the core converter (R7Q_6_6::CR7QConverter) and its
// scratch memory (about 26 MB), made when the Converter is made. The
// constructor never throws: when that memory cannot be had, every convert
// call tries again and fails with kOutOfMemory if it still cannot. Calls on
// one Converter must not overlap; separate Converters are independent.
class R7Q_API Converter {
 public:
  Converter() noexcept;
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts one finger view of a record (read by read_record, or filled in
  // by the caller) into a template of `flavor` and `kind`: to_t9w, then
  // convert_t9w with the record's image size unless options give one.
  // Template::source_indices() then index record.minutiae.
  // Result: the Template; or the failure of to_t9w, or any of convert_t9w.
  // Allocates the template and the T9W copy.
  Result<Template> convert(const Record& record, Flavor flavor, Kind kind,
                           const ConvertOptions& options = {}) noexcept;

  // Converts a T9W template into a template of `flavor` and `kind`.
  //   t9w, size  the T9W bytes: a 20-byte header whose sMntCount n is
  //              0..2550 (the most the core converter holds), then n
  //              records of 108 bytes (16 neighbours) or of 52 bytes (8
  //              neighbours, 8-bit indices): size is 20 + 108 n or 20 + 52 n.
  //              Only the first 12 bytes of each record are read; the
  //              converter selects the neighbours itself.
  //   flavor, kind, options  as above.
  // The template is the core's TemplateFromT9W output byte for byte; it is
  // checked (check_template) before it is returned, and its source indices
  // are worked out from the core's trimmed copy and the order in which the
  // core writes every sample.
  // Result: the Template, or
  //   kInvalidArgument  a flavor, kind or option outside its range; null t9w
  //   kMalformed        the size does not fit the count, a negative count, or
  //                     a minutia outside 0..4095 or outside the image
  //   kUnsupported      more than 2550 minutiae
  //   kEmpty            no minutiae and not options.allow_empty
  //   kOutOfMemory      the scratch memory, the trimmed copy or the template
  //   kInternal         the core failed or wrote what does not check
  // Allocates the template (and a copy of a 52-byte-record input).
  Result<Template> convert_t9w(const void* t9w, std::size_t size, Flavor flavor, Kind kind,
                               const ConvertOptions& options = {}) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-shot conversion of a record on a Converter owned by the calling
// thread (made on the thread's first call, about 26 MB, released when the
// thread ends). Result and statuses as Converter::convert. Calls from
// different threads may overlap.
R7Q_API Result<Template> convert(const Record& record, Flavor flavor, Kind kind,
                                 const ConvertOptions& options = {}) noexcept;

}  // namespace r7q

#endif  // R7Q_CONVERT_H
