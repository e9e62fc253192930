// Status texts and versions of the integrator layer.
#include "r7q/status.h"

namespace r7q {

// Core codes and this layer's codes share one int, and a clash between them would not compile, as
// case labels must differ. The texts are literals, so the pointer stays valid and is never null;
// match() puts them into its reason.
const char* status_text(int status) noexcept {
  switch (status) {
    case kOk: return "success";
    // The core's codes (<r7q.h>).
    case -1: return "flavor is not one of 0..13";
    case -2: return "the converter's trimmed-copy buffer could not be enlarged";
    case -101: return "the converter's working buffer is missing";
    case -102: return "the T9W header declares a negative minutia count";
    case -103: return "the output buffer is null";
    case -104: return "the output size pointer is null";
    case -105: return "the T9W template is null";
    case -106: return "the T9W header declares more minutiae than the converter holds (2550)";
    case -205: return "the probe's byte 0 has neither the probe-layout bit nor the palm bit";
    case -206: return "the gallery's byte 0 has the probe-layout bit without the palm bit";
    case -207: return "palm matching takes no gallery minutia cap (sMaxGalleryMinutiae must be negative)";
    // This layer's codes.
    case kInvalidArgument: return "invalid argument";
    case kMalformed: return "malformed data";
    case kChecksumMismatch: return "checksum mismatch";
    case kWrongFlavor: return "template of another flavor";
    case kWrongKind: return "template of the other kind (probe or gallery)";
    case kUnknownFormat: return "unknown record format";
    case kUnsupported: return "unsupported input";
    case kIoError: return "input or output error";
    case kOutOfMemory: return "out of memory";
    case kEmpty: return "nothing to work on";
    case kInternal: return "internal error";
    default: return "unknown status";
  }
}

// The numbers are those Version{} initializes to, whereas version_text() reads the R7Q_VERSION
// macros.
Version version() noexcept { return Version{}; }

const char* version_text() noexcept {
// Two steps are needed because # does not expand its argument: the outer macro expands
// R7Q_VERSION_MAJOR to its number, and the inner one quotes it. With 1, 2 and 3 the adjacent
// literals join at compile time into "1.2.3", so nothing is allocated.
#define R7Q_STRINGIFY2(x) #x
#define R7Q_STRINGIFY(x) R7Q_STRINGIFY2(x)
  return R7Q_STRINGIFY(R7Q_VERSION_MAJOR) "." R7Q_STRINGIFY(R7Q_VERSION_MINOR) "." R7Q_STRINGIFY(
      R7Q_VERSION_PATCH);
#undef R7Q_STRINGIFY
#undef R7Q_STRINGIFY2
}

}  // namespace r7q
