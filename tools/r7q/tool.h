// tool.h - shared pieces of the r7q command-line tool: errors with their exit
// status, file access, flavor names, template checks and the calls into the
// library.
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
void WriteFile(const std::string& path, const Bytes& bytes);

// Flavor names: the enumerators without their prefix, in lower case
// ("straight", "360", "latent_360", ...); parsing also takes the number and
// ignores case. Throws ToolError(kExitBadInput) for anything else.
int ParseFlavor(const std::string& text);
std::string FlavorName(int flavor);

// Checks an R7Q template before it goes to the library, which checks no
// lengths: the flavor in its first byte, the layout bits for a probe or a
// gallery, the minutia count against the flavor's limit, the padding byte,
// and that the size is exactly what the header declares (every sample of a
// probe included). Throws ToolError(kExitBadInput) naming `what`.
void CheckTemplate(const Bytes& t, int flavor, bool probe, const std::string& what);
// The flavor recorded in a template's first byte (-1 for an empty buffer).
int TemplateFlavor(const Bytes& t);

// A T9W template with the image size the converter is told.
struct T9WInput {
  Bytes t9w;
  int width = 0;
  int height = 0;
};

// Reads FILE as a T9W template (108-byte records) or as any importable
// minutiae record (imported on the fly). For a T9W template without the
// tool's size tag the image size is `fallback` when given, else the extent
// of the minutiae plus a margin.
T9WInput LoadMinutiae(const std::string& path, const ImportOptions& options);
T9WInput LoadMinutiaeBytes(const Bytes& bytes, const std::string& what, const ImportOptions& options);

struct ConvertOptions {
  int flavor = R7Q_6_6::R7Q_FLAVOR_360;
  bool probe = false;
  int maxMinutiae = 0;            // 0: the flavor's limit
  int rotationOffset = 0;         // degrees
  int rotationUncertainty = 180;  // degrees; 180 lets rotation-searching flavors try every rotation
};

struct MatchOptions {
  int maxRotation = -1;           // degrees; negative: the templates' uncertainties decide
  int maxGalleryMinutiae = 2550;  // cap on gallery minutiae; always -1 for the palm flavor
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

// Subcommands reachable from the demo and tests.
int RunDemo(int fingers, int impressions, int threads, const std::vector<int>& flavors, std::uint64_t seed,
            bool json);

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_R7Q_TOOL_H
