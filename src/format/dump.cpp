// Text dumps of gallery and probe templates, for inspection and debugging.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "format/flavors.h"
#include "format/sample.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {
namespace {

// An output file that formats each line in full and writes it unchanged.
class DumpFile {
 public:
  // "w+": created or truncated, opened for reading and writing. Text and
  // binary mode are the same on the platforms this library targets.
  explicit DumpFile(const char* path) : f_(path ? std::fopen(path, "w+") : nullptr) {}
  ~DumpFile() {
    if (f_) std::fclose(f_);
  }
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  bool ok() const { return f_ != nullptr; }

  // Flushes and closes the file: true when every line reached it in full.
  bool close() {
    std::FILE* f = f_;
    f_ = nullptr;
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    return std::fclose(f) == 0 && flushed && !failed_;
  }

  __attribute__((format(printf, 2, 3))) void line(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    const int len = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    // Every line of the dump is far shorter than the buffer.
    if (len <= 0 || failed_) return;
    const std::size_t n = std::min(static_cast<std::size_t>(len), sizeof buf - 1);
    if (std::fwrite(buf, 1, n, f_) != n) failed_ = true;
  }

 private:
  std::FILE* f_;
  bool failed_ = false;  // a write fell short: the file is incomplete
};

void PackedLine(DumpFile& out, const char* name, const unsigned char* xy) {
  out.line("%s\t %3d,%3d,%3d \t=>\t (%d, %d)\n", name, xy[0], xy[1], xy[2], PackedX10(xy), PackedY10(xy));
}

void LeadingHeaderLines(DumpFile& out, const SampleView& v) {
  out.line("ucVersion \t %d\n", v.version());
  out.line("ucCheckSum\t 0x%01x\n", v.checksum());
  out.line("usMntCount\t %d\n", v.count());
  out.line("ucRotUncertainty\t %d\n", v.rotUncertainty());
  out.line("cRotOffset\t %d\n", v.rotOffset());
}

void TrailingHeaderLines(DumpFile& out, const SampleView& v) {
  PackedLine(out, "xyImageWidthHeight", v.imageSize());
  PackedLine(out, "xyCorePosition", v.core());
  PackedLine(out, "xyMinutiaeExtents", v.extents());
  out.line("ucExtraOffsetToNeighbors\t %d\n", v.padding());
}

// Minutia lines for the first `count` minutiae of the sample.
void MinutiaLines(DumpFile& out, const SampleView& v, int count) {
  for (int i = 0; i < count; ++i) {
    const unsigned char* m = v.minutia(i);
    const unsigned char* nb = v.neighbours(i);
    out.line(
        "Minutia %3d : (%3d,%3d)@%3d [0x%02x][0x%02x][0x%02x][0x%02x][0x%02x][0x%02x][0x%02x][0x%02x] \t "
        "(%3d,%3d,%3d)\n",
        i, v.x(i), v.y(i), m[3] & 0x7F, nb[0], nb[1], nb[2], nb[3], nb[4], nb[5], nb[6], nb[7], m[0], m[1],
        m[2]);
  }
}

}  // namespace
}  // namespace detail

namespace {
// The status of a dump whose file could not be opened, written or closed.
constexpr int kDumpWriteFailed = -3;
}  // namespace

int CR7QConverter::LogGalleryTemplateToFile(const char* pszPath, const unsigned char* pTemplate) {
  detail::DumpFile out(pszPath);
  if (!out.ok()) return kDumpWriteFailed;
  const detail::SampleView v(pTemplate, false);
  out.line("------Gallery Template With Sample Size : %d---------\n",
           detail::GallerySampleSize(v.count(), v.padding()));
  detail::LeadingHeaderLines(out, v);
  detail::TrailingHeaderLines(out, v);
  detail::MinutiaLines(out, v, v.count());
  return out.close() ? 0 : kDumpWriteFailed;
}

int CR7QConverter::LogProbeTemplateToFile(const char* pszPath, const unsigned char* pTemplate,
                                          R7Q_FLAVOR eFlavor) {
  const int flavor = eFlavor == R7Q_FLAVOR_FROM_TEMPLATE ? pTemplate[0] >> 4 : static_cast<int>(eFlavor);
  if (!detail::IsMatchingFlavor(flavor)) return -1;
  const int samples = detail::Flavor(flavor).probeSamples;
  const detail::SampleView first(pTemplate, true);
  const int sampleSize = detail::ProbeSampleSize(first.count(), first.padding());

  detail::DumpFile out(pszPath);
  if (!out.ok()) return kDumpWriteFailed;
  out.line("------Probe Template With Sample Size : %d and %d subsamples---------\n", sampleSize, samples);
  for (int s = 0; s < samples; ++s) {
    const detail::SampleView v(pTemplate + static_cast<std::size_t>(s) * sampleSize, true);
    out.line("------Probe Subsample %d                                ---------\n", s);
    detail::LeadingHeaderLines(out, v);
    for (int g = 0; g < 80; ++g) {
      out.line("Index [%3d] : %3d \t %3d \t %3d \t %3d\n", g, v.indexEntry(detail::kIndexTableA1, g),
               v.indexEntry(detail::kIndexTableB1, g), v.indexEntry(detail::kIndexTableA2, g),
               v.indexEntry(detail::kIndexTableB2, g));
    }
    detail::TrailingHeaderLines(out, v);
    // Every sample is read within the N * Z bytes sized from sample 0: a
    // later sample whose own count or padding reaches past them (a damaged
    // template) has only the minutiae whose record and neighbour block lie
    // inside printed.
    const long room = static_cast<long>(samples - s) * sampleSize - detail::kProbeBase;
    const long blocks = room - v.padding() - 4L * v.count();
    const long fit = std::min(room / 4, blocks < 0 ? 0L : blocks / 8);
    detail::MinutiaLines(out, v, static_cast<int>(std::min<long>(v.count(), fit)));
  }
  return out.close() ? 0 : kDumpWriteFailed;
}

}  // namespace R7Q_6_6
