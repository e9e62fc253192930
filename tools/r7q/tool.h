// tool.h - shared pieces of the r7q command-line tool: errors with their exit
// status, file access (outputs replaced atomically, standard output checked),
// and the calls into the library's integrator layer (<r7q/...>): records,
// templates, conversion and matching. The tool keeps no facts of its own
// about templates or flavors; it asks the layer.
#ifndef R7Q_TOOLS_R7Q_TOOL_H
#define R7Q_TOOLS_R7Q_TOOL_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "r7q/calibration.h"
#include "r7q/convert.h"
#include "r7q/match.h"
#include "r7q/records.h"
#include "r7q/template.h"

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

// The exit status that a failure status of the layer maps to: malformed or
// refused input is bad input (2), an unwritable file 3, anything else 1.
int ExitStatusOf(int layerStatus);
// Throws ToolError for a failure of the layer, the message "what: reason".
[[noreturn]] void Fail(const r7q::Error& error, const std::string& what);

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

// Flavors by name or number (r7q::parse_flavor); throws
// ToolError(kExitBadInput) with the layer's list of names. Flavors are
// passed around as their numbers 0..13, the store's column.
int ParseFlavor(const std::string& text);
std::string FlavorName(int flavor);
inline r7q::Flavor ToFlavor(int flavor) { return static_cast<r7q::Flavor>(flavor); }
const char* KindName(r7q::Kind kind);

// Checks bytes as an R7Q template (r7q::Template::validate: structure and
// checksums); flavor and kind -1 accept any. Throws ToolError(kExitBadInput)
// naming `what`.
r7q::Template LoadTemplate(const Bytes& bytes, int flavor, int kind, const std::string& what);
// True when the bytes are a whole R7Q template (of `flavor` when >= 0).
bool LooksLikeTemplate(const Bytes& bytes, int flavor);

// How minutiae inputs are read: the layer's options, plus a format family
// ("iso" or "ansi": either version of it, told from the content).
struct InputOptions {
  r7q::ReadOptions read;  // read.format unknown: detected from the content
  enum class Family { kAny, kIso, kAnsi } family = Family::kAny;
};

// The full name of a format ("ISO/IEC 19794-2:2005", ..., "NIST .xyt", "T9W").
const char* FormatTitle(r7q::Format format);

// Reads a minutiae record of any supported format (ISO 19794-2:2005/2011,
// ANSI 378-2004/2009, NIST .xyt, T9W) with the layer's readers; throws
// ToolError(kExitBadInput) naming `what` and the format.
r7q::Record ReadRecord(const Bytes& bytes, const std::string& what, const InputOptions& options);

// A T9W template with the image size the converter is told.
struct T9WInput {
  Bytes t9w;  // 108-byte records, or the 52-byte records of a T9W input as it was read
  int width = 0;   // 0: not stated (the converter takes the extent of the minutiae)
  int height = 0;
  int minutiae = 0;
  std::string format;  // the input's format name (r7q::format_name)
};

// Reads FILE as any supported minutiae input: a T9W template is kept as it
// is (its image size read from its tag, else --image), a record goes
// through r7q::to_t9w (the mapping of `r7q import`).
T9WInput LoadMinutiae(const std::string& path, const InputOptions& options);
T9WInput LoadMinutiaeBytes(const Bytes& bytes, const std::string& what, const InputOptions& options);

struct ConvertOptions {
  int flavor = static_cast<int>(r7q::Flavor::rot360);
  bool probe = false;
  int maxMinutiae = 0;            // 0: the flavor's limit; else 3..limit
  int rotationOffset = 0;         // degrees, -180..180
  int rotationUncertainty = 180;  // degrees 0..189; 180 lets rotation-searching flavors try every rotation
};
// Refuses values the converter would adjust silently (ToolError(kExitBadInput)).
void CheckConvertOptions(const ConvertOptions& options);

struct MatchOptions {
  int maxRotation = -1;        // degrees; negative: the templates' uncertainties decide
  int maxGalleryMinutiae = 0;  // 0: no cap; else 2..the flavor's limit
};
r7q::MatchOptions LayerMatchOptions(const MatchOptions& options, bool alignment);

// One converter (about 26 MB of scratch memory): not for concurrent use.
class Converter {
 public:
  // Converts; a print of no minutiae converts too (enroll refuses it
  // itself). The failure comes back as the layer's result.
  r7q::Result<r7q::Template> Convert(const T9WInput& in, const ConvertOptions& options);
  // The same, throwing ToolError naming `what` on failure.
  r7q::Template ConvertOrFail(const T9WInput& in, const ConvertOptions& options, const std::string& what);

 private:
  r7q::Converter converter_;
};

// One side of a comparison from an input file's bytes: an R7Q template (of
// any flavor or kind) must be a template of options.flavor and of the kind
// options.probe says, so that one of another flavor or kind is refused
// naming both; other bytes are read as a record or T9W and converted with
// `options` (`converter` made on first use), and bytes that are neither say
// too why they are no template. Throws ToolError naming `what`.
r7q::Template SideTemplate(const Bytes& bytes, const std::string& what, const InputOptions& input,
                           const ConvertOptions& options, std::unique_ptr<Converter>& converter);

// Scores printed in full (a float has at most 9 significant digits); rates
// with four significant digits.
std::string FormatScore(float s);
std::string FormatRate(double rate);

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
