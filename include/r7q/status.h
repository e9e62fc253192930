// r7q/status.h - status codes, results and versions of the integrator layer.
//
// The integrator layer (namespace r7q, headers under <r7q/...>) sits beside
// the byte-level interface of <r7q.h> (namespace R7Q_6_6) in the same shared
// library, and is built on its classes.
//
// Exceptions: no call of this layer lets one out. Every entry point is
// noexcept and catches what the calls beneath it may throw
// (std::bad_alloc becomes kOutOfMemory, anything else kInternal); every
// failure comes back as a negative status with a one-line reason. The core
// of <r7q.h> is not quite so: its functions report failures as negative
// status codes, but the constructor of R7Q_6_6::CR7QConverter allocates
// about 26 MB and throws std::bad_alloc when it cannot (r7q::Converter
// catches that and reports kOutOfMemory). The Result and Error types below
// are header-only; their value() accessors must only be called when ok().
#ifndef R7Q_STATUS_H
#define R7Q_STATUS_H

#include <optional>
#include <string>
#include <utility>

#include "r7q.h"

#define R7Q_VERSION_MAJOR 6
#define R7Q_VERSION_MINOR 6
#define R7Q_VERSION_PATCH 0

namespace r7q {

// Status codes of this layer. 0 is success; the negative codes of <r7q.h>
// (-1, -2, -101..-106, -205..-207) keep their meaning and have texts too;
// the layer's own codes start at -1000 so that the two never collide. The
// layer itself returns only its own codes.
enum Status : int {
  kOk = 0,
  kInvalidArgument = -1001,    // an argument or option is outside its range
  kMalformed = -1002,          // bytes do not form what they claim to be
  kChecksumMismatch = -1003,   // a stored checksum disagrees with the bytes
  kWrongFlavor = -1004,        // a template of another flavor than asked for
  kWrongKind = -1005,          // a probe where a gallery is needed, or back
  kUnknownFormat = -1006,      // the format of a record cannot be told
  kUnsupported = -1007,        // a valid input this layer cannot handle
  kIoError = -1008,            // a file could not be read or written
  kOutOfMemory = -1009,        // an allocation failed
  kEmpty = -1010,              // nothing to work on (no minutiae, no templates)
  kInternal = -1011,           // a failure the layer did not expect
};

// The text of any status code of either layer, a static string:
//   0 "success"; the core's -1 (flavor not 0..13), -2 (trimmed copy not
//   enlarged), -101..-106 (the converter's argument checks), -205..-207 (the
//   matcher's); each of the layer's codes above; any other value gives
//   "unknown status". No allocation; calls may overlap.
R7Q_API const char* status_text(int status) noexcept;

// A failure: the status and a one-line reason naming what was wrong (the
// field, the offset, the value). status 0 means no failure.
struct Error {
  int status = kOk;
  std::string reason;
  explicit operator bool() const noexcept { return status != kOk; }
};

// A value or a failure. ok() tells which; value() may only be called when
// ok(). Header-only; nothing crosses the library boundary but its members.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {
    if (error_.status == kOk) error_.status = kInternal;
  }
  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  int status() const noexcept { return ok() ? kOk : error_.status; }
  const std::string& reason() const noexcept { return error_.reason; }
  const Error& error() const noexcept { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

// Versions: of the library, and of the template format it reads and writes
// (templates of another format version are not this library's).
struct Version {
  int major = R7Q_VERSION_MAJOR;
  int minor = R7Q_VERSION_MINOR;
  int patch = R7Q_VERSION_PATCH;
  int template_format_major = 6;  // the R7Q_6_6 layout
  int template_format_minor = 6;
};
// The version of the library actually loaded (compare with the macros above
// to catch a header/library mismatch). The library's major and minor
// version are the namespace's (R7Q_6_6) and the template format's: the
// CMake package of another minor version is not found for code written
// against this one. No allocation; calls may overlap.
R7Q_API Version version() noexcept;
// The library version as text, "6.6.0", a static string. No allocation;
// calls may overlap.
R7Q_API const char* version_text() noexcept;

}  // namespace r7q

#endif  // R7Q_STATUS_H
