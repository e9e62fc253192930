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
// nothing.
struct ConvertOptions {
  int max_minutiae = 0;           // 0: the flavor's limit; else 3..limit (others refused)
  int rotation_offset = 0;        // degrees, -180..180
  int rotation_uncertainty = -1;  // degrees 0..189; -1: unknown, every rotation is searched
  int image_width = 0;            // 0: the size the record states (else the minutiae's extent)
  int image_height = 0;
};

// A converter: owns the core converter's scratch memory (about 26 MB) and
// serves one conversion at a time. Separate objects are independent.
class R7Q_API Converter {
 public:
  Converter() noexcept;  // allocation failure is reported by each convert call (kOutOfMemory)
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  Result<Template> convert(const Record& record, Flavor flavor, Kind kind,
                           const ConvertOptions& options = {}) noexcept;
  // A T9W template of 108- or 52-byte records (checked first).
  Result<Template> convert_t9w(const void* t9w, std::size_t size, Flavor flavor, Kind kind,
                               const ConvertOptions& options = {}) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-shot conversion on a converter owned by the calling thread (made on
// the thread's first call, released when the thread ends).
R7Q_API Result<Template> convert(const Record& record, Flavor flavor, Kind kind,
                                 const ConvertOptions& options = {}) noexcept;

}  // namespace r7q

#endif  // R7Q_CONVERT_H
