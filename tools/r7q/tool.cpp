// tool.cpp - file access and the calls into the integrator layer of the r7q
// tool (see tool.h).
#include "tool.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace r7q_tool {
namespace {

}  // namespace

// The affinity mask comes first, so a process pinned to 2 of 16 cores gets 2. hardware_concurrency
// may return 0 when the count is unknown, so the result is kept at 1 or more.
int CoreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Type and size are checked with stat before the file is opened, so a pipe cannot block the tool
// and the size limit holds before the buffer is allocated.
Bytes ReadFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    throw ToolError(kExitBadInput, path + ": cannot read (" + std::strerror(errno) + ")");
  if (!S_ISREG(st.st_mode)) throw ToolError(kExitBadInput, path + ": not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > kMaxInputBytes)
    throw ToolError(kExitBadInput, path + ": " + std::to_string(st.st_size) +
                                       " bytes, larger than any input the tool reads");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(kExitBadInput, path + ": cannot open (" + std::strerror(errno) + ")");
  Bytes b(static_cast<size_t>(st.st_size));
  // An empty file skips the read and returns empty bytes. A file that shrank since the stat gives
  // a short read, which sets the stream's fail state and is reported as an error.
  if (!b.empty() && !in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size())))
    throw ToolError(kExitBadInput, path + ": read error");
  return b;
}

namespace {

// The error number is passed by value because cleanup calls made before this one may change errno.
[[noreturn]] void WriteFailed(const std::string& path, const std::string& what, int err) {
  throw ToolError(kExitWriteFailed, path + ": " + what + " (" + std::strerror(err) + ")");
}

// Writes every byte to fd; false with errno set on failure.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
  // remaining 6.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // A signal arrived before any byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, yet callers print its text, so one is supplied.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// A regular file is written under a temporary name, synced and renamed over the target, so a
// failure before the rename leaves the old content whole. Messages name the path the caller gave,
// not the temporary one.
void WriteFile(const std::string& path, const Bytes& bytes) {
  if (path.empty()) throw ToolError(kExitBadInput, "an output path is empty");
  std::string target = path;
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) WriteFailed(path, "cannot write", EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: written in place, nothing to replace.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) WriteFailed(path, "cannot open", errno);
    if (!WriteAll(fd, bytes.data(), bytes.size())) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      WriteFailed(path, "write error", err);
    }
    if (::close(fd) != 0) WriteFailed(path, "write error", errno);
    return;
  }
  if (exists) {
    // Through a symbolic link the file it names is replaced, not the link.
    char* real = realpath(path.c_str(), nullptr);
    // When realpath fails, the target stays the path as given. The buffer it returns is allocated
    // with malloc, hence free.
    if (real) {
      target = real;
      std::free(real);
    }
  }
  const size_t slash = target.rfind('/');
  // "out.bin" gives ".", "/out.bin" gives "/" and "a/b/out.bin" gives "a/b".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary file goes into the target's own directory because rename cannot cross file
  // systems. mkstemp overwrites the six X characters in place, so this string then holds the real
  // name.
  std::string tmp = dir + "/." + base + ".r7q-XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) WriteFailed(path, "cannot create a file in " + dir, errno);
  // Only for use while fd is still open. The error number is taken as an argument before close and
  // unlink run, so they cannot change it.
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    WriteFailed(path, what, err);
  };
  // The mode a new file would get (or the replaced file's).
  mode_t mode = 0666;
  if (exists) {
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is put back at once. With a mask of 022,
    // 0666 becomes 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode &= ~mask;
  }
  // mkstemp creates the file with mode 0600, so the wanted mode has to be set explicitly; fchmod
  // does not apply the umask.
  if (fchmod(fd, mode) != 0) fail("cannot set the mode", errno);
  if (!WriteAll(fd, bytes.data(), bytes.size())) fail("write error", errno);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content. EINVAL means that the file does not support syncing and is let through.
  if (fsync(fd) != 0 && errno != EINVAL) fail("write error", errno);
  // close can report a delayed write error, so it is checked before the old file is replaced. The
  // fail helper is not used from here on, as it would close fd a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    WriteFailed(path, "write error", err);
  }
  // rename swaps the name in one step: a reader opens either the old file or the complete new one.
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    WriteFailed(path, "cannot replace", err);
  }
}

void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

// Looks only at errors already recorded and does not flush, so a failure in bytes still buffered
// shows up in FinishStdout. errno may be 0 by now, in which case EIO is reported.
void CheckStdout() {
  if (!std::cout || std::ferror(stdout))
    throw ToolError(kExitWriteFailed, std::string("standard output: write error (") +
                                          std::strerror(errno ? errno : EIO) + ")");
}

// Has to be the last use of standard output, since it closes the stream after flushing it.
void FinishStdout() {
  // std::cout writes through stdout, so its flush is where a failing write
  // happens: its errno is the reason (the fflush after it finds nothing
  // left to write and leaves errno alone).
  errno = 0;
  std::cout.flush();
  int err = errno;
  const bool flushed = std::fflush(stdout) == 0;
  // The first error wins; the errno after fflush counts only if the stream flush left none.
  if (err == 0) err = errno;
  if (!flushed || !std::cout || std::ferror(stdout))
    throw ToolError(kExitWriteFailed,
                    std::string("standard output: write error (") + std::strerror(err ? err : EIO) + ")");
  // Closing can fail even after a good flush, when the system reports a write error late.
  if (std::fclose(stdout) != 0)
    throw ToolError(kExitWriteFailed, std::string("standard output: write error (") + std::strerror(errno) + ")");
}

// Turns a list file into lines of fields, skipping blank lines and those whose first visible
// character is '#'. A '#' further along is ordinary text: "a.bin # x" gives three fields.
std::vector<ListLine> ReadList(const std::string& path) {
  const Bytes b = ReadFile(path);
  std::istringstream in(std::string(b.begin(), b.end()));
  std::vector<ListLine> lines;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before any line is skipped, so the stored number matches the line in the file.
    ++number;
    // getline removes only the line feed, so files with CR LF line ends would otherwise keep a
    // carriage return in the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    ListLine l;
    l.number = number;
    // A single tab anywhere makes the whole line tab-separated: "my file.bin", a tab and " 7 "
    // give "my file.bin" and "7".
    if (line.find('\t') != std::string::npos) {
      // Tab-separated: fields may hold spaces (paths with spaces).
      std::istringstream fields(line);
      for (std::string f; std::getline(fields, f, '\t');) {
        const size_t a = f.find_first_not_of(' '), b = f.find_last_not_of(' ');
        // Empty or all-space fields are dropped, not kept as empty strings, so the fields after
        // them move up.
        if (a != std::string::npos) l.fields.push_back(f.substr(a, b - a + 1));
      }
    } else {
      std::istringstream fields(line);
      for (std::string f; fields >> f;) l.fields.push_back(f);
    }
    // A line of other white space, such as a lone form feed, passes the blank test above but
    // yields no field.
    if (!l.fields.empty()) lines.push_back(std::move(l));
  }
  return lines;
}

// The length limit counts bytes, not characters: 255 pass and 256 do not. Bytes from 0x80 up are
// accepted, so UTF-8 text can be used.
void CheckId(const std::string& id, const std::string& where) {
  if (id.empty()) throw ToolError(kExitBadInput, where + ": empty identifier");
  if (id.size() > 255)
    throw ToolError(kExitBadInput, where + ": identifier of " + std::to_string(id.size()) +
                                       " bytes, longer than 255");
  // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
  // and fail the test against 0x20.
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", c);
      throw ToolError(kExitBadInput, where + ": identifier contains the control character " +
                                         std::string(code) + " (tabs and line breaks are not allowed)");
    }
  }
}


// Statuses not named here count as bad input, so a new library status that is not the input's
// fault needs its own case.
int ExitStatusOf(int status) {
  switch (status) {
    case r7q::kIoError:
      return kExitWriteFailed;
    case r7q::kOutOfMemory:
    case r7q::kInternal:
      return kExitFailedStatus;
    default:
      return kExitBadInput;
  }
}

void Fail(const r7q::Error& error, const std::string& what) {
  throw ToolError(ExitStatusOf(error.status), what + ": " + error.reason);
}

const char* FormatTitle(r7q::Format format) {
  switch (format) {
    case r7q::Format::iso2005: return "ISO/IEC 19794-2:2005";
    case r7q::Format::iso2011: return "ISO/IEC 19794-2:2011";
    case r7q::Format::ansi2004: return "ANSI INCITS 378-2004";
    case r7q::Format::ansi2009: return "ANSI INCITS 378-2009";
    case r7q::Format::xyt: return "NIST .xyt";
    case r7q::Format::t9w: return "T9W";
    default: return "unknown";
  }
}

int ParseFlavor(const std::string& text) {
  const r7q::Result<r7q::Flavor> f = r7q::parse_flavor(text);
  if (!f.ok()) throw ToolError(kExitBadInput, f.reason());
  return static_cast<int>(f.value());
}

std::string FlavorName(int flavor) { return r7q::flavor_name(ToFlavor(flavor)); }

const char* KindName(r7q::Kind kind) { return kind == r7q::Kind::probe ? "probe" : "gallery"; }

// Validates the bytes against one flavor and kind. On a mismatch of either, it inspects them a
// second time so that the message can name what was found.
r7q::Template LoadTemplate(const Bytes& bytes, int flavor, int kind, const std::string& what) {
  r7q::CheckOptions o;
  o.flavor = flavor;
  o.kind = kind;
  r7q::Result<r7q::Template> t = r7q::Template::validate(bytes, o);
  if (t.ok()) return std::move(t).value();
  if (t.status() == r7q::kWrongFlavor || t.status() == r7q::kWrongKind) {
    // Say what the template is, by name.
    r7q::TemplateInfo info;
    r7q::CheckOptions any;
    // Only the flavor and kind are wanted for the message, so the checksum is left out of this
    // second look.
    any.verify_checksum = false;
    r7q::check_template(bytes.data(), bytes.size(), &info, any);
    const int found = static_cast<int>(info.flavor);
    if (t.status() == r7q::kWrongFlavor)
      throw ToolError(kExitBadInput, what + ": template of flavor " + std::to_string(found) + " (" +
                                         FlavorName(found) + "), not " + std::to_string(flavor) + " (" +
                                         FlavorName(flavor) + ")");
    throw ToolError(kExitBadInput, what + ": not a " + KindName(static_cast<r7q::Kind>(kind)) + " template (a " +
                                       FlavorName(found) + " " + KindName(info.kind) + " template)");
  }
  // Running out of memory says nothing about the input, so it gets a different exit status.
  throw ToolError(t.status() == r7q::kOutOfMemory ? kExitFailedStatus : kExitBadInput, what + ": " + t.reason());
}

// check_template returns an error that tests true on failure, hence the negation. This is a yes or
// no answer without a reason; LoadTemplate gives the reason.
bool LooksLikeTemplate(const Bytes& bytes, int flavor) {
  r7q::CheckOptions o;
  o.flavor = flavor;
  return !r7q::check_template(bytes.data(), bytes.size(), nullptr, o);
}

// Detection and the family check run only when the caller left the format unknown; a stated format
// goes straight to the reader. The options are copied, so a detected format does not carry over to
// the next record.
r7q::Record ReadRecord(const Bytes& bytes, const std::string& what, const InputOptions& options) {
  r7q::ReadOptions o = options.read;
  if (o.format == r7q::Format::unknown) {
    o.format = r7q::detect_format(bytes.data(), bytes.size());
    // all_of is true for an empty range, so an empty file takes this branch too.
    if (o.format == r7q::Format::unknown &&
        std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return std::isspace(c) != 0; }))
      // What mindtct writes for a print in which it found no minutiae: no
      // format can be told from it, so say how to read it as one.
      throw ToolError(kExitBadInput, what + ": " + (bytes.empty() ? "an empty file" : "nothing but white space") +
                                         ", no format to tell (an empty .xyt file of a print without minutiae "
                                         "reads with --format xyt)");
    if (o.format == r7q::Format::unknown) {
      // Say too why it is no T9W template.
      r7q::ReadOptions t9w = o;
      t9w.format = r7q::Format::t9w;
      const r7q::Result<r7q::Record> r = r7q::read_record(bytes.data(), bytes.size(), t9w);
      throw ToolError(kExitBadInput, what + ": neither a minutiae record (not an ISO 19794-2, ANSI 378 or .xyt "
                                            "record) nor a T9W template" +
                                            (r.ok() ? std::string() : ": " + r.reason()));
    }
    const bool iso = o.format == r7q::Format::iso2005 || o.format == r7q::Format::iso2011;
    const bool ansi = o.format == r7q::Format::ansi2004 || o.format == r7q::Format::ansi2009;
    if ((options.family == InputOptions::Family::kIso && !iso) ||
        (options.family == InputOptions::Family::kAnsi && !ansi))
      throw ToolError(kExitBadInput, what + ": an " + r7q::format_name(o.format) + " record, not " +
                                         (iso ? "ANSI 378" : "ISO 19794-2"));
  }
  // Applies to a detected .xyt as well as a stated one, and both dimensions must be positive.
  if (o.format == r7q::Format::xyt && (o.width <= 0 || o.height <= 0))
    throw ToolError(kExitBadInput, what + ": a .xyt file states no image size: give --image WxH");
  r7q::Result<r7q::Record> r = r7q::read_record(bytes.data(), bytes.size(), o);
  if (!r.ok()) Fail(r.error(), what + ": " + FormatTitle(o.format));
  return std::move(r).value();
}

// Brings each accepted format to T9W bytes plus image size, the form that Converter takes. T9W
// input keeps its own bytes; other records go through to_t9w.
T9WInput LoadMinutiaeBytes(const Bytes& bytes, const std::string& what, const InputOptions& options) {
  const r7q::Record record = ReadRecord(bytes, what, options);
  T9WInput in;
  in.format = r7q::format_name(record.format);
  in.minutiae = static_cast<int>(record.minutiae.size());
  if (record.format == r7q::Format::t9w) {
    // Converted as it is: the converter reads T9W of either record layout.
    in.t9w = bytes;
    in.width = record.width;
    in.height = record.height;
    return in;
  }
  r7q::Result<r7q::T9WTemplate> t = r7q::to_t9w(record);
  if (!t.ok()) Fail(t.error(), what);
  // Only the bytes are moved out, so the width and height can still be read below.
  in.t9w = std::move(t.value().bytes);
  in.width = t.value().width;
  in.height = t.value().height;
  return in;
}

T9WInput LoadMinutiae(const std::string& path, const InputOptions& options) {
  return LoadMinutiaeBytes(ReadFile(path), path, options);
}

void CheckConvertOptions(const ConvertOptions& o) {
  // The upper bound depends on the flavor. 0 stands for that limit, while 1, 2 and negative values
  // are refused.
  const int limit = r7q::flavor_facts(ToFlavor(o.flavor)).minutia_limit;
  if (o.maxMinutiae != 0 && (o.maxMinutiae < 3 || o.maxMinutiae > limit))
    throw ToolError(kExitBadInput, "--max-minutiae " + std::to_string(o.maxMinutiae) + ": use 0 (the limit) or 3.." +
                                       std::to_string(limit) + " for " + FlavorName(o.flavor));
  if (o.rotationOffset < -180 || o.rotationOffset > 180)
    throw ToolError(kExitBadInput, "--rotation-offset " + std::to_string(o.rotationOffset) + ": use -180..180");
  if (o.rotationUncertainty < 0 || o.rotationUncertainty > 189)
    throw ToolError(kExitBadInput,
                    "--rotation-uncertainty " + std::to_string(o.rotationUncertainty) + ": use 0..189");
}

r7q::MatchOptions LayerMatchOptions(const MatchOptions& options, bool alignment) {
  r7q::MatchOptions o;
  // Every negative rotation is passed on as -1, so -5 and -1 mean the same to the layer.
  o.max_rotation = options.maxRotation < 0 ? -1 : options.maxRotation;
  o.max_gallery_minutiae = options.maxGalleryMinutiae;
  o.want_alignment = alignment;
  return o;
}

// Returns the failure instead of throwing, so a caller can handle one bad record itself;
// ConvertOrFail is the throwing form.
r7q::Result<r7q::Template> Converter::Convert(const T9WInput& in, const ConvertOptions& options) {
  r7q::ConvertOptions o;
  o.max_minutiae = options.maxMinutiae;
  o.rotation_offset = options.rotationOffset;
  o.rotation_uncertainty = options.rotationUncertainty;
  o.image_width = in.width;
  o.image_height = in.height;
  // A print without minutiae is let through instead of being refused for being empty.
  o.allow_empty = true;
  return converter_.convert_t9w(in.t9w.data(), in.t9w.size(), ToFlavor(options.flavor),
                                options.probe ? r7q::Kind::probe : r7q::Kind::gallery, o);
}

r7q::Template Converter::ConvertOrFail(const T9WInput& in, const ConvertOptions& options, const std::string& what) {
  r7q::Result<r7q::Template> t = Convert(in, options);
  if (!t.ok()) {
    const int status = t.status() == r7q::kOutOfMemory || t.status() == r7q::kInternal ? kExitFailedStatus
                                                                                         : kExitBadInput;
    throw ToolError(status, what + ": conversion to " + FlavorName(options.flavor) + " failed: " + t.reason());
  }
  return std::move(t).value();
}

// Accepts either a finished template or a minutiae record. The converter is created on the first
// record that needs one and stays with the caller, so later calls reuse it.
r7q::Template SideTemplate(const Bytes& bytes, const std::string& what, const InputOptions& input,
                           const ConvertOptions& options, std::unique_ptr<Converter>& converter) {
  const int kind = static_cast<int>(options.probe ? r7q::Kind::probe : r7q::Kind::gallery);
  // Throws for a template of another flavor or kind.
  if (LooksLikeTemplate(bytes, -1)) return LoadTemplate(bytes, options.flavor, kind, what);
  T9WInput in;
  try {
    in = LoadMinutiaeBytes(bytes, what, input);
  } catch (const ToolError& e) {
    // Other statuses do not say that the bytes are unreadable, so they pass through unchanged.
    if (e.status() != kExitBadInput) throw;
    // Neither a record nor a T9W template: say too why it is no template.
    std::string asTemplate;
    try {
      // The empty name makes the message start with ": ", so it can be appended directly after the
      // word "template" below.
      LoadTemplate(bytes, options.flavor, kind, "");
    } catch (const ToolError& t) {
      asTemplate = t.what();
    }
    throw ToolError(kExitBadInput, std::string(e.what()) + "; nor an R7Q " +
                                       KindName(static_cast<r7q::Kind>(kind)) + " template" + asTemplate);
  }
  if (!converter) converter = std::make_unique<Converter>();
  return converter->ConvertOrFail(in, options, what);
}

std::string FormatRate(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", rate);
  return buf;
}

std::string FormatScore(float s) {
  char buf[32];
  // Nine significant digits are enough to read the same float back: 0.1f prints as 0.100000001.
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(s));
  return buf;
}

namespace {
long long NowMs() {
  // The steady clock is not moved by changes to the system time, so the intervals in Update stay
  // right.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Drawn only when standard error is a terminal. A total of 0 also disables it, which keeps Update
// from dividing by zero.
ProgressLine::ProgressLine(const char* what, size_t total)
    : what_(what), total_(total), enabled_(isatty(2) != 0 && total > 0), start_ms_(NowMs()) {}

ProgressLine::~ProgressLine() {
  // Blanks 72 columns and returns to the line start, but only if a bar was drawn, so short runs
  // leave the terminal untouched.
  if (drawn_) std::fprintf(stderr, "\r%*s\r", 72, "");
}

void ProgressLine::Update(size_t done) {
  if (!enabled_) return;
  const long long now = NowMs();
  // Nothing appears in the first second, and after that the bar is redrawn at most ten times a
  // second, so Update can be called for each item.
  if (now - start_ms_ < 1000 || now - last_ms_ < 100) return;
  last_ms_ = now;
  // Capped at the total, so the filled part cannot exceed the bar's width or make the padding
  // negative.
  const size_t d = std::min(done, total_);
  // Multiplied before dividing to keep the fraction: 25 of 200 gives 1000 / 200 = 5 marks.
  const int width = 40, filled = static_cast<int>(width * d / total_);
  // The precision cuts the string of 40 marks to the filled part, so that string must stay at
  // least as long as width.
  std::fprintf(stderr, "\r%s [%.*s%*s] %zu/%zu", what_, filled, "########################################",
               width - filled, "", d, total_);
  drawn_ = true;
}

}  // namespace r7q_tool
