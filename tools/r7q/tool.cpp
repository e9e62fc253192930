// tool.cpp - file access, flavor names, template checks and library calls of
// the r7q tool (see tool.h).
#include "tool.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace r7q_tool {
namespace {

using R7Q_6_6::CR7QConverter;
using R7Q_6_6::R7Q_FLAVOR;

// The index is the flavor number, so the order is fixed. ParseFlavor and FlavorName both rely on
// there being 14 entries.
const char* const kFlavorNames[14] = {"straight",
                                      "straight_mmx",
                                      "7sample",
                                      "11sample",
                                      "360",
                                      "360_mmx",
                                      "11sample_select",
                                      "11sample_select_pairs",
                                      "11sample_select_onepass",
                                      "latent_360",
                                      "palm_360",
                                      "hybrid",
                                      "interleaved",
                                      "interleaved_360"};

// Probe samples per flavor.
int ProbeSamples(int flavor) {
  // CheckTemplate multiplies the size of one sample by this number for probes. Flavors without a
  // case, such as 0 and 12, have a single sample.
  switch (flavor) {
    case 2:
      return 7;
    case 3:
    case 6:
    case 7:
    case 8:
      return 11;
    case 4:
    case 5:
    case 9:
    case 10:
    case 13:
      return 40;
    default:
      return 1;
  }
}

// Little-endian: bytes 0x2C 0x01 give 300. There is no bounds check, so the caller must know that
// at + 1 is inside b.
unsigned U16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

}  // namespace

int CoreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the cores this process may use, so a process pinned to 4 of 64 cores
  // gets 4. The fallback can report 0 when the count is unknown, hence the minimum of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Bytes ReadFile(const std::string& path) {
  struct stat st;
  // The checks on stat come before the open and the allocation, so a directory, a pipe or an
  // oversized file is refused without being opened or buffered.
  if (stat(path.c_str(), &st) != 0)
    throw ToolError(kExitBadInput, path + ": cannot read (" + std::strerror(errno) + ")");
  if (!S_ISREG(st.st_mode)) throw ToolError(kExitBadInput, path + ": not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > kMaxInputBytes)
    throw ToolError(kExitBadInput, path + ": " + std::to_string(st.st_size) +
                                       " bytes, larger than any input the tool reads");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(kExitBadInput, path + ": cannot open (" + std::strerror(errno) + ")");
  Bytes b(static_cast<size_t>(st.st_size));
  // An empty file gives empty Bytes without a read. A file that shrank after stat gives a short
  // read, which is an error and not a partly filled buffer.
  if (!b.empty() && !in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size())))
    throw ToolError(kExitBadInput, path + ": read error");
  return b;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError(kExitBadInput, path + ": cannot create (" + std::strerror(errno) + ")");
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a full disk may show only now. That is why the
  // stream is tested after the close.
  out.close();
  if (!out) throw ToolError(kExitBadInput, path + ": write error");
}

int ParseFlavor(const std::string& text) {
  std::string t = text;
  // tolower is undefined for negative values, so the lambda takes each character as unsigned char.
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The prefix has 11 characters: "R7Q_FLAVOR_11SAMPLE" becomes "11sample", which is flavor 3.
  if (t.rfind("r7q_flavor_", 0) == 0) t = t.substr(11);
  for (int f = 0; f < 14; ++f) {
    // Names and numbers are compared as whole strings, so "7" is flavor 7, "7sample" is flavor 2,
    // "360" is flavor 4 and "07" is rejected.
    if (t == kFlavorNames[f] || t == std::to_string(f)) return f;
  }
  std::string known;
  for (int f = 0; f < 14; ++f) known += std::string(f ? ", " : "") + kFlavorNames[f];
  throw ToolError(kExitBadInput, "unknown flavor \"" + text + "\" (use 0..13 or one of: " + known + ")");
}

std::string FlavorName(int flavor) {
  // Numbers outside the table still get a text, because CheckTemplate passes in whatever the
  // header's four flavor bits hold, which can be 14 or 15.
  return flavor >= 0 && flavor < 14 ? kFlavorNames[flavor] : "flavor " + std::to_string(flavor);
}

// The flavor is the high half of byte 0, so 0x48 gives 4. Empty input gives -1, which matches no
// flavor.
int TemplateFlavor(const Bytes& t) { return t.empty() ? -1 : t[0] >> 4; }

// Works from the header outwards: flavor, kind bits, minutia count, then the exact size that count
// implies, and last the header of each sample. Each check makes the reads of the next one valid.
void CheckTemplate(const Bytes& t, int flavor, bool probe, const std::string& what) {
  const std::string kind = probe ? "probe" : "gallery";
  // The header checks read up to byte 15, so 16 bytes must be there first.
  if (t.size() < 16)
    throw ToolError(kExitBadInput,
                    what + ": " + std::to_string(t.size()) + " bytes, too short for an R7Q template");
  const int stored = TemplateFlavor(t);
  if (stored != flavor)
    throw ToolError(kExitBadInput, what + ": template of flavor " + std::to_string(stored) + " (" +
                                       FlavorName(stored) + "), not " + std::to_string(flavor) + " (" +
                                       FlavorName(flavor) + ")");
  const bool palm = flavor == R7Q_6_6::R7Q_FLAVOR_PALM_360;
  // Palm templates use the probe layout on the gallery side too, but the sample count below still
  // follows the probe argument, so a palm gallery template has one sample.
  const bool probeLayout = probe || palm;
  // An ordinary gallery template expects 0x00 and an ordinary probe 0x08. Palm expects 0x0A for
  // both, so there only the size tells the two apart.
  const unsigned char expectBits = (probeLayout ? 0x08 : 0) | (palm ? 0x02 : 0);
  if ((t[0] & 0x0F) != expectBits)
    throw ToolError(kExitBadInput, what + ": not a " + kind + " template (kind bits " +
                                       std::to_string(t[0] & 0x0F) + ", expected " +
                                       std::to_string(expectBits) + ")");
  const int samples = probe ? ProbeSamples(flavor) : 1;
  const size_t n = U16(t, 2);
  const size_t limit =
      static_cast<size_t>(CR7QConverter::GetMinutiaLimitForFlavor(static_cast<R7Q_FLAVOR>(flavor)));
  if (n > limit)
    throw ToolError(kExitBadInput, what + ": " + std::to_string(n) +
                                       " minutiae, more than the flavor's limit " + std::to_string(limit));
  // Padding that brings 4 bytes per minutia up to a multiple of 16. With n = 30, 120 bytes need e
  // = 8, so a gallery template has 12 * 32 + 8 = 392 bytes. A probe sample has 12 * 152 + 8 =
  // 1832, and the 7 samples of flavor 2 make 12824.
  const size_t e = (16 - (4 * n) % 16) % 16;
  const size_t sample = 12 * (n + (probeLayout ? 122 : 2)) + e;
  const size_t expected = sample * static_cast<size_t>(samples);
  if (t.size() != expected)
    throw ToolError(kExitBadInput, what + ": " + std::to_string(t.size()) + " bytes, but a " + kind +
                                       " template of " + FlavorName(flavor) + " with " + std::to_string(n) +
                                       " minutiae has " + std::to_string(expected));
  // Every sample repeats the kind byte, the count and, in byte 15, the padding. The size check
  // above keeps these reads inside t.
  for (int s = 0; s < samples; ++s) {
    const size_t at = sample * static_cast<size_t>(s);
    if (t[at] != t[0] || U16(t, at + 2) != n || t[at + 15] != e)
      throw ToolError(kExitBadInput,
                      what + ": sample " + std::to_string(s) + " header disagrees with sample 0");
  }
}

T9WInput LoadMinutiaeBytes(const Bytes& bytes, const std::string& what, const ImportOptions& options) {
  T9WInput in;
  MinutiaeFormat format = options.format;
  // A format set by the caller wins over detection. If it is still unknown after this, the bytes
  // are tried as a T9W template.
  if (format == MinutiaeFormat::kUnknown) format = DetectFormat(bytes.data(), bytes.size());
  if (format != MinutiaeFormat::kUnknown) {
    ImportOptions o = options;
    o.format = format;
    ImportedRecord rec;
    try {
      rec = ImportMinutiae(bytes.data(), bytes.size(), o);
    } catch (const ImportError& e) {
      // Import errors become ToolError here, with the input and the format named, so callers
      // handle one exception type.
      throw ToolError(kExitBadInput, what + ": " + FormatName(format) + ": " + e.what());
    }
    in.t9w = WriteT9W(rec.print);
    in.width = rec.print.width;
    in.height = rec.print.height;
    return in;
  }
  T9WInfo info;
  std::string error;
  // This check must pass before the code below trusts info or reads records from the raw bytes.
  if (!CheckT9W(bytes.data(), bytes.size(), &info, &error))
    throw ToolError(
        kExitBadInput,
        what + ": neither a minutiae record (ISO 19794-2, ANSI 378, .xyt) nor a T9W template: " + error);
  in.t9w = bytes;
  in.width = info.width;
  in.height = info.height;
  // One missing dimension is treated like two: both are replaced, so a stated width is never
  // paired with a guessed height.
  if (in.width == 0 || in.height == 0) {
    if (options.xytWidth > 0 && options.xytHeight > 0) {
      in.width = options.xytWidth;
      in.height = options.xytHeight;
    } else {
      // No stated size: the extent of the minutiae with a margin.
      int w = 0, h = 0;
      for (int k = 0; k < info.count; ++k) {
        const size_t r = kT9WHeaderSize + static_cast<size_t>(k) * kT9WRecordSize;
        // Coordinates are signed 16-bit values, x at offset 0 of a record and y at offset 2.
        // 0xFFFF reads as -1 and loses to the starting 0.
        w = std::max(w, static_cast<int>(static_cast<std::int16_t>(U16(bytes, r))));
        h = std::max(h, static_cast<int>(static_cast<std::int16_t>(U16(bytes, r + 2))));
      }
      // A largest x of 500 gives a width of 516, and 4090 is capped at 4095. Without minutiae the
      // size is 16 by 16.
      in.width = std::min(4095, w + 16);
      in.height = std::min(4095, h + 16);
    }
  }
  return in;
}

T9WInput LoadMinutiae(const std::string& path, const ImportOptions& options) {
  return LoadMinutiaeBytes(ReadFile(path), path, options);
}

Converter::Converter() : converter_(new CR7QConverter()) {}
Converter::~Converter() = default;

// A converter status other than 0 is returned with out emptied, for the caller to handle. Only an
// impossible output size throws.
int Converter::Convert(const T9WInput& in, const ConvertOptions& o, Bytes* out) {
  const auto f = static_cast<R7Q_FLAVOR>(o.flavor);
  // Sized for the flavor's minutia limit, enough for every budget.
  const int capacity =
      o.probe ? CR7QConverter::GetProbeTemplateSize(f, 0) : CR7QConverter::GetGalleryTemplateSize(f, 0);
  // The minimum of 16 keeps the buffer non-empty even when the reported capacity is 0 or negative.
  out->assign(static_cast<size_t>(std::max(capacity, 16)), 0);
  int size = 0;
  // The budget is clamped before the cast because an unsigned short would wrap: 70000 would turn
  // into 4464 and not 65535.
  const int status =
      converter_->TemplateFromT9W(in.t9w.data(), out->data(), &size, f, o.probe,
                                  static_cast<unsigned short>(std::min(std::max(o.maxMinutiae, 0), 65535)),
                                  static_cast<short>(o.rotationOffset),
                                  static_cast<unsigned char>(o.rotationUncertainty), in.width, in.height);
  if (status != 0) {
    out->clear();
    return status;
  }
  if (size < 0 || size > capacity)
    throw ToolError(kExitFailedStatus, "the converter reported " + std::to_string(size) +
                                           " bytes for a buffer of " + std::to_string(capacity));
  // The buffer was sized for the flavor's limit, so it is cut to the bytes really produced.
  // CheckTemplate accepts only the exact size.
  out->resize(static_cast<size_t>(size));
  return 0;
}

int MatchPair(R7Q_6_6::CR7QMatcher& matcher, const unsigned char* probe, const unsigned char* gallery,
              int flavor, const MatchOptions& o, float* score, R7Q_6_6::R7QMatcherData* data) {
  const bool palm = flavor == R7Q_6_6::R7Q_FLAVOR_PALM_360;
  // Palm passes -1 whatever the option says. Other flavors are clamped to 0..32767 so that the
  // cast to short cannot wrap into a negative number.
  const short cap = palm ? -1 : static_cast<short>(std::min(std::max(o.maxGalleryMinutiae, 0), 32767));
  // Starts at 0 so that *score gets a defined value even if the matcher fails without setting one.
  float s = 0;
  // Every negative rotation limit becomes -1, and large ones stop at 32767 to fit a short.
  const int status = matcher.MatchTemplates(probe, gallery, static_cast<R7Q_FLAVOR>(flavor), s,
                                            static_cast<short>(std::max(-1, std::min(o.maxRotation, 32767))),
                                            cap, nullptr, data);
  *score = s;
  return status;
}

}  // namespace r7q_tool
