// Validation of R7Q template bytes from outside the library: every field a
// reader trusts is checked against the buffer and the flavor table before
// any matcher, dump or reverse conversion may see the bytes.
#include "format/validate.h"

#include <cstdarg>
#include <cstdio>

#include "format/flavors.h"
#include "format/sample.h"
#include "r7q.h"

namespace r7q {
namespace detail {
namespace {

namespace core = R7Q_6_6::detail;

// Each entry is a 16-bit number, so 180 of them fill the 360 bytes between one table offset and
// the next (16, 376, 736, 1096).
constexpr int kIndexEntries = 180;  // entries of each stored index table
constexpr int kDirectionCodes = 80;
constexpr int kPalm = R7Q_6_6::R7Q_FLAVOR_PALM_360;
constexpr unsigned char kProbeLayoutBit = 0x08;
constexpr unsigned char kPalmBit = 0x02;

// Lets a check write its message and leave in one statement: the call operator formats into the
// caller's buffer and hands the status back for the return. The buffer is borrowed, and a null or
// zero-sized one just drops the message.
class Failure {
 public:
  // Emptying the text first means a passing check leaves an empty string, not old buffer contents.
  Failure(char* reason, std::size_t size) : reason_(reason), size_(size) {
    if (reason_ && size_) reason_[0] = '\0';
  }
  // The attribute's positions count the implicit this as 1, so fmt is argument 3 and the variadic
  // values start at 4.
  __attribute__((format(printf, 3, 4))) int operator()(int status, const char* fmt, ...) {
    if (reason_ && size_) {
      va_list args;
      va_start(args, fmt);
      // vsnprintf cuts a long message to size_ and still terminates it.
      std::vsnprintf(reason_, size_, fmt, args);
      va_end(args);
    }
    return status;
  }

 private:
  char* reason_;
  std::size_t size_;
};

// Runs parallel to kTableOffsets: both arrays are indexed by the same t, so their orders must
// match.
const char* const kTableNames[4] = {"first (tolerance 1)", "last (tolerance 1)", "first (tolerance 2)",
                                    "last (tolerance 2)"};
constexpr int kTableOffsets[4] = {core::kIndexTableA1, core::kIndexTableB1, core::kIndexTableA2,
                                  core::kIndexTableB2};

}  // namespace

// The range test comes first so that the flavor table is looked up only for a matching flavor.
bool ChecksumVerifiable(int flavor) noexcept {
  return core::IsMatchingFlavor(flavor) && !core::Flavor(flavor).interleaved;
}

// Works from the outside in: options, header, total size, then the contents of each sample. The
// order matters, because the later steps read through offsets computed from n, e and the layout
// and are bounded only by the earlier ones. The first failure ends the check, and *info is left
// untouched then.
int CheckTemplateBytes(const unsigned char* b, std::size_t size, const CheckOptions& options,
                       TemplateInfo* info, char* reason, std::size_t reasonSize) noexcept {
  Failure fail(reason, reasonSize);
  if (options.flavor < -1 || options.flavor >= core::kFlavorCount)
    return fail(kInvalidArgument, "CheckOptions::flavor %d is neither -1 nor a flavor 0..%d", options.flavor,
                core::kFlavorCount - 1);
  if (options.kind < -1 || options.kind > 1)
    return fail(kInvalidArgument, "CheckOptions::kind %d is neither -1 nor a Kind", options.kind);
  if (b == nullptr && size != 0) return fail(kInvalidArgument, "null data with a size of %zu bytes", size);
  // Makes bytes 0..15 readable for the header checks below; an empty input, null or not, also ends
  // here.
  if (size < static_cast<std::size_t>(core::kHeaderSize))
    return fail(kMalformed, "%zu bytes, shorter than a sample header (%d bytes)", size, core::kHeaderSize);

  const int flavor = b[0] >> 4;
  if (!core::IsMatchingFlavor(flavor))
    return fail(kMalformed, "byte 0 (ucVersion 0x%02x): flavor %d is not a matching flavor 0..%d", b[0], flavor,
                core::kFlavorCount - 1);
  const core::FlavorInfo& facts = core::Flavor(flavor);
  const bool palm = flavor == kPalm;
  const unsigned bits = b[0] & 0x0F;
  // Palm templates are in the probe layout on both sides (bits 0x0A); the
  // other flavors have 0x08 for a probe and nothing for a gallery.
  if (palm ? bits != (kProbeLayoutBit | kPalmBit) : (bits != 0 && bits != kProbeLayoutBit))
    return fail(kMalformed, "byte 0 (ucVersion 0x%02x): layout bits 0x%x are not those of a %s template", b[0],
                bits, palm ? "palm_360 (0xa)" : "gallery (0x0) or probe (0x8)");
  const bool probeLayout = (bits & kProbeLayoutBit) != 0;

  const int n = core::ReadU16(b + 2);
  if (n > facts.minutiaLimit)
    return fail(kMalformed, "bytes 2..3 (usMntCount): %d minutiae, more than the flavor's limit of %d", n,
                facts.minutiaLimit);
  const int e = b[15];
  // The padding brings the neighbour blocks to an offset that is a multiple of 16. With n = 5, -20
  // & 15 = 12, and in a gallery they start at 16 + 20 + 12 = 48.
  if (e != core::PaddingFor(n))
    return fail(kMalformed, "byte 15 (ucExtraOffsetToNeighbors): %d, but %d minutiae need a padding of %d", e, n,
                core::PaddingFor(n));
  // With n = 5 and e = 12 a gallery sample has 12 * 7 + 12 = 96 bytes and a probe-layout one 12 *
  // 127 + 12 = 1536.
  const std::size_t sample = static_cast<std::size_t>(probeLayout ? core::ProbeSampleSize(n, e)
                                                                  : core::GallerySampleSize(n, e));
  // The kind: the layout bits tell it, except for palm, where the number of
  // samples does.
  bool probe = probeLayout;
  // One sample's size means gallery; every other size is taken as a probe and must then pass the
  // exact size test below, so a truncated palm gallery is reported as a probe of the wrong size.
  if (palm) probe = size != sample;
  const int samples = probe ? facts.probeSamples : 1;
  const std::size_t expected = sample * static_cast<std::size_t>(samples);
  // From here on, every sample's records and tables lie inside the buffer.
  if (size != expected)
    return fail(kMalformed, "%zu bytes, but a %s template of flavor %d with %d minutiae has %zu", size,
                probe ? "probe" : "gallery", flavor, n, expected);
  // Compared only once header and size agree, so damaged bytes there give kMalformed rather than
  // kWrongFlavor.
  if (options.flavor >= 0 && options.flavor != flavor)
    return fail(kWrongFlavor, "a template of flavor %d, not of flavor %d", flavor, options.flavor);
  const int kind = probe ? static_cast<int>(Kind::probe) : static_cast<int>(Kind::gallery);
  if (options.kind >= 0 && options.kind != kind)
    return fail(kWrongKind, "a %s template where a %s is needed", probe ? "probe" : "gallery",
                probe ? "gallery" : "probe");

  const bool verify = options.verify_checksum && ChecksumVerifiable(flavor);
  for (int s = 0; s < samples; ++s) {
    const unsigned char* p = b + sample * static_cast<std::size_t>(s);
    // The stride, layout and limits were derived from sample 0 alone; requiring equal version,
    // count and padding extends them to the other samples.
    if (p[0] != b[0])
      return fail(kMalformed, "sample %d, byte 0 (ucVersion): 0x%02x, but sample 0 has 0x%02x", s, p[0], b[0]);
    if (core::ReadU16(p + 2) != n)
      return fail(kMalformed, "sample %d, bytes 2..3 (usMntCount): %d, but sample 0 has %d", s,
                  core::ReadU16(p + 2), n);
    if (p[15] != e)
      return fail(kMalformed, "sample %d, byte 15 (ucExtraOffsetToNeighbors): %d, but sample 0 has %d", s, p[15],
                  e);
    const core::SampleView v(p, probeLayout);
    if (probeLayout) {
      for (int t = 0; t < 4; ++t) {
        for (int g = 0; g < kIndexEntries; ++g) {
          // First and last entries are not compared with each other, since a last below its first
          // is a scan that wraps. With n = 0, entries below 80 must all be 0xFFFF.
          const unsigned entry = v.indexEntry(kTableOffsets[t], g);
          // Entries past the direction codes are not written for samples
          // with minutiae and stay 0.
          const bool fine = entry == core::kNoCandidate || static_cast<int>(entry) < n ||
                            (g >= kDirectionCodes && entry == 0);
          if (!fine)
            return fail(kMalformed, "sample %d, %s index table, entry %d: %u, outside the %d minutiae", s,
                        kTableNames[t], g, entry, n);
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      // Bit 7 is masked off and not judged; only the low seven bits must be below 80.
      const int code = v.angleByte(i) & 0x7F;
      if (code >= kDirectionCodes)
        return fail(kMalformed, "sample %d, minutia %d (byte %d): direction code %d, outside 0..%d", s, i,
                    static_cast<int>(v.minutia(i) - b) + 3, code, kDirectionCodes - 1);
    }
    // The checksum functions get a pointer and no size, so they run only after the size and this
    // sample's count have been checked.
    if (verify) {
      const unsigned char sum = probeLayout ? R7Q_6_6::CR7QConverter::CalculateProbeChecksum(p)
                                            : R7Q_6_6::CR7QConverter::CalculateGalleryChecksum(p);
      if (sum != p[1])
        return fail(kChecksumMismatch, "sample %d, byte 1 (ucCheckSum): 0x%02x stored, 0x%02x computed", s, p[1],
                    sum);
    }
  }
  if (info) {
    info->flavor = static_cast<Flavor>(flavor);
    info->kind = probe ? Kind::probe : Kind::gallery;
    info->minutiae = n;
    info->samples = samples;
    // False also when the caller asked for verification but the flavor's checksums cannot be
    // verified.
    info->checksum_verified = verify;
  }
  return kOk;
}

}  // namespace detail

Error check_template(const void* data, std::size_t size, TemplateInfo* info, const CheckOptions& options) noexcept {
  char reason[192];
  const int status = detail::CheckTemplateBytes(static_cast<const unsigned char*>(data), size, options, info,
                                                reason, sizeof reason);
  if (status == kOk) return Error{};
  try {
    // Building the Error may throw, and an exception leaving this noexcept function would
    // terminate the program.
    return Error{status, reason};
  } catch (...) {
    return Error{kOutOfMemory, "out of memory"};
  }
}

}  // namespace r7q
