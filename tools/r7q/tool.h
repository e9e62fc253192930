// tool.h - shared pieces of the r7q command-line tool: errors with their exit
// status, file access (outputs replaced atomically, standard output checked),
// flavor names, template checks and the calls into the library.
#ifndef R7Q_TOOLS_R7Q_TOOL_H
#define R7Q_TOOLS_R7Q_TOOL_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "minutiae_import.h"
#include "r7q.h"

namespace r7q_tool {

using Bytes = std::vector<unsigned char>;

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailedStatus = 1;  // the library returned a failure status
constexpr int kExitBadInput = 2;      // bad usage, unreadable or malformed input
constexpr int kExitWriteFailed = 3;   // an output (file, standard output, database) could not be written
constexpr int kExitBusy = 4;          // the database stayed locked by another process

// An error that ends the command: a one-line message and the exit status.
class ToolError : public std::runtime_error {
 public:
  ToolError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Largest input file the tool reads (a palm probe template is 1.3 MB).
constexpr size_t kMaxInputBytes = 64u << 20;

// Cores this process may run on (its CPU affinity, so that a run under
// taskset uses the cores it was given), at least 1.
int CoreCount();

Bytes ReadFile(const std::string& path);
// Writes an output file so that a failure leaves whatever was at `path`
// untouched: the bytes go to a new file in the same folder, which is
// flushed to disk and renamed over `path` only when every byte was written.
// A path that names a device or a pipe (/dev/stdout, /dev/null) is written
// in place. Throws ToolError(kExitWriteFailed) naming the path.
void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);

// Standard output: every result goes through std::cout; CheckStdout throws
// ToolError(kExitWriteFailed) once a write to it has failed, and
// FinishStdout flushes and closes it, reporting a failure the same way.
void CheckStdout();
void FinishStdout();

// Lines of a list file, without blank lines and comment lines (starting
// with '#'), each split at tabs when it holds one (so that fields may hold
// spaces), else at white space; the line number comes with each.
struct ListLine {
  int number = 0;
  std::vector<std::string> fields;
};
std::vector<ListLine> ReadList(const std::string& path);

// Identifiers: 1 to 255 bytes without control characters (a tab or line
// break would break the tool's line-oriented output). Throws
// ToolError(kExitBadInput) naming `where`.
void CheckId(const std::string& id, const std::string& where);

// Flavor names: the enumerators without their prefix, in lower case
// ("straight", "360", "latent_360", ...); parsing also takes the number and
// ignores case. Throws ToolError(kExitBadInput) for anything else.
int ParseFlavor(const std::string& text);
std::string FlavorName(int flavor);

// The kind of an R7Q template told from its bytes: probe or gallery. Flavor
// 10 galleries use the probe layout (kind bits 0x0A like its probes); they
// are told apart by size (one sample against 40).
enum class Kind { kUnknown, kGallery, kProbe };
const char* KindName(Kind kind);

// Checks an R7Q template before it goes to the library, which checks no
// lengths: the flavor in its first byte (when flavor >= 0, that flavor),
// the layout bits, the minutia count against the flavor's limit, the
// padding byte, every sample's header, that the size is exactly what the
// header declares, and the checksum of every sample (not for interleaved and
// interleaved_360, whose stored checksums are taken before the neighbour
// codes are interleaved and so do not match the stored bytes). With
// kind kUnknown the kind is told from the bytes. Returns the kind; throws
// ToolError(kExitBadInput) naming `what`.
Kind CheckTemplate(const unsigned char* t, size_t size, int flavor, Kind kind, const std::string& what);
inline Kind CheckTemplate(const Bytes& t, int flavor, Kind kind, const std::string& what) {
  return CheckTemplate(t.data(), t.size(), flavor, kind, what);
}
inline void CheckTemplate(const Bytes& t, int flavor, bool probe, const std::string& what) {
  CheckTemplate(t, flavor, probe ? Kind::kProbe : Kind::kGallery, what);
}
// The flavor recorded in a template's first byte (-1 for an empty buffer).
int TemplateFlavor(const Bytes& t);
// Minutia count of a template's first sample (0 when too short).
int TemplateMinutiae(const Bytes& t);
// True when the bytes form a checked R7Q template (of `flavor` when >= 0).
bool LooksLikeTemplate(const Bytes& t, int flavor);

// A T9W template with the image size the converter is told.
struct T9WInput {
  Bytes t9w;  // 108-byte records
  int width = 0;
  int height = 0;
  int minutiae() const { return t9w.size() >= 20 ? static_cast<short>(t9w[18] | (t9w[19] << 8)) : 0; }
};

// Reads FILE as a T9W template (108- or 52-byte records; the latter are
// widened) or as any importable minutiae record (imported on the fly). For a
// T9W template without the tool's size tag the image size is `fallback`
// when given, else the extent of the minutiae plus a margin.
T9WInput LoadMinutiae(const std::string& path, const ImportOptions& options);
T9WInput LoadMinutiaeBytes(const Bytes& bytes, const std::string& what, const ImportOptions& options);

struct ConvertOptions {
  int flavor = R7Q_6_6::R7Q_FLAVOR_360;
  bool probe = false;
  int maxMinutiae = 0;            // 0: the flavor's limit; else 3..limit
  int rotationOffset = 0;         // degrees, -180..180
  int rotationUncertainty = 180;  // degrees 0..189; 180 lets rotation-searching flavors try every rotation
};
// Refuses values the converter would adjust silently (ToolError(kExitBadInput)).
void CheckConvertOptions(const ConvertOptions& options);

struct MatchOptions {
  int maxRotation = -1;        // degrees; negative: the templates' uncertainties decide
  int maxGalleryMinutiae = 0;  // 0: no cap; else 2..2550; never applied to the palm flavor
};

// One converter (about 26 MB of scratch memory): not for concurrent use.
class Converter {
 public:
  Converter();
  ~Converter();
  // Returns the library status; on 0 *out holds exactly the bytes written.
  int Convert(const T9WInput& in, const ConvertOptions& options, Bytes* out);

 private:
  std::unique_ptr<R7Q_6_6::CR7QConverter> converter_;
};

// Matches one probe with one gallery; the result status is the library's.
int MatchPair(R7Q_6_6::CR7QMatcher& matcher, const unsigned char* probe, const unsigned char* gallery,
              int flavor, const MatchOptions& options, float* score, R7Q_6_6::R7QMatcherData* data);

// Scores printed in full (a float has at most 9 significant digits).
std::string FormatScore(float s);

// A progress line on standard error, drawn only when it is a terminal and
// the work has taken more than a second; erased when done.
class ProgressLine {
 public:
  ProgressLine(const char* what, size_t total);
  ~ProgressLine();
  void Update(size_t done);

 private:
  const char* what_;
  size_t total_;
  bool enabled_;
  bool drawn_ = false;
  long long start_ms_;
  long long last_ms_ = 0;
};

// The demo subcommand.
int RunDemo(int fingers, int impressions, int threads, const std::vector<int>& flavors, std::uint64_t seed,
            bool json);

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_R7Q_TOOL_H
