// tool.cpp - file access, flavor names, template checks and library calls of
// the r7q tool (see tool.h).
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

using R7Q_6_6::CR7QConverter;
using R7Q_6_6::R7Q_FLAVOR;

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

unsigned U16(const unsigned char* b, size_t at) { return b[at] | (b[at + 1] << 8); }
unsigned U16(const Bytes& b, size_t at) { return U16(b.data(), at); }

}  // namespace

int CoreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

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
  if (!b.empty() && !in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size())))
    throw ToolError(kExitBadInput, path + ": read error");
  return b;
}

namespace {

[[noreturn]] void WriteFailed(const std::string& path, const std::string& what, int err) {
  throw ToolError(kExitWriteFailed, path + ": " + what + " (" + std::strerror(err) + ")");
}

// Writes every byte to fd; false with errno set on failure.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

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
    if (real) {
      target = real;
      std::free(real);
    }
  }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmp = dir + "/." + base + ".r7q-XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) WriteFailed(path, "cannot create a file in " + dir, errno);
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    WriteFailed(path, what, err);
  };
  // The mode a new file would get (or the replaced file's).
  mode_t mode = 0666;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode &= ~mask;
  }
  if (fchmod(fd, mode) != 0) fail("cannot set the mode", errno);
  if (!WriteAll(fd, bytes.data(), bytes.size())) fail("write error", errno);
  if (fsync(fd) != 0 && errno != EINVAL) fail("write error", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    WriteFailed(path, "write error", err);
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    WriteFailed(path, "cannot replace", err);
  }
}

void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

void CheckStdout() {
  if (!std::cout || std::ferror(stdout))
    throw ToolError(kExitWriteFailed, std::string("standard output: write error (") +
                                          std::strerror(errno ? errno : EIO) + ")");
}

void FinishStdout() {
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (!flushed || !std::cout || std::ferror(stdout))
    throw ToolError(kExitWriteFailed,
                    std::string("standard output: write error (") + std::strerror(err ? err : EIO) + ")");
  if (std::fclose(stdout) != 0)
    throw ToolError(kExitWriteFailed, std::string("standard output: write error (") + std::strerror(errno) + ")");
}

std::vector<ListLine> ReadList(const std::string& path) {
  const Bytes b = ReadFile(path);
  std::istringstream in(std::string(b.begin(), b.end()));
  std::vector<ListLine> lines;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    ListLine l;
    l.number = number;
    if (line.find('\t') != std::string::npos) {
      // Tab-separated: fields may hold spaces (paths with spaces).
      std::istringstream fields(line);
      for (std::string f; std::getline(fields, f, '\t');) {
        const size_t a = f.find_first_not_of(' '), b = f.find_last_not_of(' ');
        if (a != std::string::npos) l.fields.push_back(f.substr(a, b - a + 1));
      }
    } else {
      std::istringstream fields(line);
      for (std::string f; fields >> f;) l.fields.push_back(f);
    }
    if (!l.fields.empty()) lines.push_back(std::move(l));
  }
  return lines;
}

void CheckId(const std::string& id, const std::string& where) {
  if (id.empty()) throw ToolError(kExitBadInput, where + ": empty identifier");
  if (id.size() > 255)
    throw ToolError(kExitBadInput, where + ": identifier of " + std::to_string(id.size()) +
                                       " bytes, longer than 255");
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", c);
      throw ToolError(kExitBadInput, where + ": identifier contains the control character " +
                                         std::string(code) + " (tabs and line breaks are not allowed)");
    }
  }
}

int ParseFlavor(const std::string& text) {
  std::string t = text;
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t.rfind("r7q_flavor_", 0) == 0) t = t.substr(11);
  for (int f = 0; f < 14; ++f) {
    if (t == kFlavorNames[f] || t == std::to_string(f)) return f;
  }
  std::string known;
  for (int f = 0; f < 14; ++f) known += std::string(f ? ", " : "") + kFlavorNames[f];
  throw ToolError(kExitBadInput, "unknown flavor \"" + text + "\" (use 0..13 or one of: " + known + ")");
}

std::string FlavorName(int flavor) {
  return flavor >= 0 && flavor < 14 ? kFlavorNames[flavor] : "flavor " + std::to_string(flavor);
}

int TemplateFlavor(const Bytes& t) { return t.empty() ? -1 : t[0] >> 4; }
int TemplateMinutiae(const Bytes& t) { return t.size() >= 4 ? static_cast<int>(U16(t, 2)) : 0; }

const char* KindName(Kind kind) {
  return kind == Kind::kProbe ? "probe" : kind == Kind::kGallery ? "gallery" : "unknown";
}

Kind CheckTemplate(const unsigned char* t, size_t size, int flavor, Kind kind, const std::string& what) {
  if (size < 16)
    throw ToolError(kExitBadInput, what + ": " + std::to_string(size) + " bytes, too short for an R7Q template");
  const int stored = t[0] >> 4;
  if (stored > 13)
    throw ToolError(kExitBadInput, what + ": not an R7Q template (flavor nibble " + std::to_string(stored) + ")");
  if (flavor >= 0 && stored != flavor)
    throw ToolError(kExitBadInput, what + ": template of flavor " + std::to_string(stored) + " (" +
                                       FlavorName(stored) + "), not " + std::to_string(flavor) + " (" +
                                       FlavorName(flavor) + ")");
  flavor = stored;
  const bool palm = flavor == R7Q_6_6::R7Q_FLAVOR_PALM_360;
  const size_t n = U16(t, 2);
  const size_t e = (16 - (4 * n) % 16) % 16;
  const size_t probeSample = 12 * (n + 122) + e;
  if (kind == Kind::kUnknown) {
    if (palm)
      kind = size == probeSample ? Kind::kGallery : Kind::kProbe;
    else
      kind = (t[0] & 0x08) ? Kind::kProbe : Kind::kGallery;
  }
  const bool probe = kind == Kind::kProbe;
  const std::string kindName = KindName(kind);
  const bool probeLayout = probe || palm;
  const unsigned char expectBits = (probeLayout ? 0x08 : 0) | (palm ? 0x02 : 0);
  if ((t[0] & 0x0F) != expectBits)
    throw ToolError(kExitBadInput, what + ": not a " + kindName + " template (kind bits " +
                                       std::to_string(t[0] & 0x0F) + ", expected " +
                                       std::to_string(expectBits) + ")");
  const int samples = probe ? ProbeSamples(flavor) : 1;
  const size_t limit =
      static_cast<size_t>(CR7QConverter::GetMinutiaLimitForFlavor(static_cast<R7Q_FLAVOR>(flavor)));
  if (n > limit)
    throw ToolError(kExitBadInput, what + ": " + std::to_string(n) +
                                       " minutiae, more than the flavor's limit " + std::to_string(limit));
  const size_t sample = probeLayout ? probeSample : 12 * (n + 2) + e;
  const size_t expected = sample * static_cast<size_t>(samples);
  if (size != expected)
    throw ToolError(kExitBadInput, what + ": " + std::to_string(size) + " bytes, but a " + kindName +
                                       " template of " + FlavorName(flavor) + " with " + std::to_string(n) +
                                       " minutiae has " + std::to_string(expected));
  // Interleaved flavors store the checksum of the sample as it was before
  // its neighbour codes were interleaved: it cannot be checked here.
  const bool checksummed =
      flavor != R7Q_6_6::R7Q_FLAVOR_INTERLEAVED && flavor != R7Q_6_6::R7Q_FLAVOR_INTERLEAVED_360;
  for (int s = 0; s < samples; ++s) {
    const size_t at = sample * static_cast<size_t>(s);
    if (t[at] != t[0] || U16(t, at + 2) != n || t[at + 15] != e)
      throw ToolError(kExitBadInput,
                      what + ": sample " + std::to_string(s) + " header disagrees with sample 0");
    if (!checksummed) continue;
    const unsigned char sum = probeLayout ? CR7QConverter::CalculateProbeChecksum(t + at)
                                          : CR7QConverter::CalculateGalleryChecksum(t + at);
    if (sum != t[at + 1])
      throw ToolError(kExitBadInput, what + ": checksum of sample " + std::to_string(s) + " is " +
                                         std::to_string(t[at + 1]) + ", the bytes give " +
                                         std::to_string(sum) + " (damaged template)");
  }
  return kind;
}

bool LooksLikeTemplate(const Bytes& t, int flavor) {
  try {
    CheckTemplate(t, flavor, Kind::kUnknown, "");
    return true;
  } catch (const ToolError&) {
    return false;
  }
}

T9WInput LoadMinutiaeBytes(const Bytes& bytes, const std::string& what, const ImportOptions& options) {
  T9WInput in;
  MinutiaeFormat format = options.format;
  if (format == MinutiaeFormat::kUnknown) format = DetectFormat(bytes.data(), bytes.size());
  if (format != MinutiaeFormat::kUnknown) {
    ImportOptions o = options;
    o.format = format;
    ImportedRecord rec;
    try {
      rec = ImportMinutiae(bytes.data(), bytes.size(), o);
    } catch (const ImportError& e) {
      throw ToolError(kExitBadInput, what + ": " + FormatName(format) + ": " + e.what());
    }
    in.t9w = WriteT9W(rec.print);
    in.width = rec.print.width;
    in.height = rec.print.height;
    return in;
  }
  T9WInfo info;
  std::string error;
  if (!CheckT9W(bytes.data(), bytes.size(), &info, &error))
    throw ToolError(
        kExitBadInput,
        what + ": neither a minutiae record (ISO 19794-2, ANSI 378, .xyt) nor a T9W template: " + error);
  in.t9w = WidenT9W(bytes.data(), bytes.size(), info);
  in.width = info.width;
  in.height = info.height;
  if (in.width == 0 || in.height == 0) {
    if (options.xytWidth > 0 && options.xytHeight > 0) {
      in.width = options.xytWidth;
      in.height = options.xytHeight;
    } else {
      // No stated size: the extent of the minutiae with a margin.
      int w = 0, h = 0;
      for (int k = 0; k < info.count; ++k) {
        const size_t r = kT9WHeaderSize + static_cast<size_t>(k) * static_cast<size_t>(info.record);
        w = std::max(w, static_cast<int>(static_cast<std::int16_t>(U16(bytes, r))));
        h = std::max(h, static_cast<int>(static_cast<std::int16_t>(U16(bytes, r + 2))));
      }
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

int Converter::Convert(const T9WInput& in, const ConvertOptions& o, Bytes* out) {
  const auto f = static_cast<R7Q_FLAVOR>(o.flavor);
  // Sized for the flavor's minutia limit, enough for every budget.
  const int capacity =
      o.probe ? CR7QConverter::GetProbeTemplateSize(f, 0) : CR7QConverter::GetGalleryTemplateSize(f, 0);
  out->assign(static_cast<size_t>(std::max(capacity, 16)), 0);
  int size = 0;
  const int status =
      converter_->TemplateFromT9W(in.t9w.data(), out->data(), &size, f, o.probe,
                                  static_cast<unsigned short>(o.maxMinutiae),
                                  static_cast<short>(o.rotationOffset),
                                  static_cast<unsigned char>(o.rotationUncertainty), in.width, in.height);
  if (status != 0) {
    out->clear();
    return status;
  }
  if (size < 0 || size > capacity)
    throw ToolError(kExitFailedStatus, "the converter reported " + std::to_string(size) +
                                           " bytes for a buffer of " + std::to_string(capacity));
  out->resize(static_cast<size_t>(size));
  return 0;
}

int MatchPair(R7Q_6_6::CR7QMatcher& matcher, const unsigned char* probe, const unsigned char* gallery,
              int flavor, const MatchOptions& o, float* score, R7Q_6_6::R7QMatcherData* data) {
  const bool palm = flavor == R7Q_6_6::R7Q_FLAVOR_PALM_360;
  // No cap is the largest count a template holds.
  const int limit = o.maxGalleryMinutiae <= 0 ? 2550 : o.maxGalleryMinutiae;
  const short cap = palm ? -1 : static_cast<short>(std::min(limit, 2550));
  float s = 0;
  const int status = matcher.MatchTemplates(probe, gallery, static_cast<R7Q_FLAVOR>(flavor), s,
                                            static_cast<short>(std::max(-1, std::min(o.maxRotation, 32767))),
                                            cap, nullptr, data);
  *score = s;
  return status;
}

void CheckConvertOptions(const ConvertOptions& o) {
  const int limit = CR7QConverter::GetMinutiaLimitForFlavor(static_cast<R7Q_FLAVOR>(o.flavor));
  if (o.maxMinutiae != 0 && (o.maxMinutiae < 3 || o.maxMinutiae > limit))
    throw ToolError(kExitBadInput, "--max-minutiae " + std::to_string(o.maxMinutiae) + ": use 0 (the limit) or 3.." +
                                       std::to_string(limit) + " for " + FlavorName(o.flavor));
  if (o.rotationOffset < -180 || o.rotationOffset > 180)
    throw ToolError(kExitBadInput, "--rotation-offset " + std::to_string(o.rotationOffset) + ": use -180..180");
  if (o.rotationUncertainty < 0 || o.rotationUncertainty > 189)
    throw ToolError(kExitBadInput,
                    "--rotation-uncertainty " + std::to_string(o.rotationUncertainty) + ": use 0..189");
}

std::string FormatScore(float s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(s));
  return buf;
}

namespace {
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

ProgressLine::ProgressLine(const char* what, size_t total)
    : what_(what), total_(total), enabled_(isatty(2) != 0 && total > 0), start_ms_(NowMs()) {}

ProgressLine::~ProgressLine() {
  if (drawn_) std::fprintf(stderr, "\r%*s\r", 72, "");
}

void ProgressLine::Update(size_t done) {
  if (!enabled_) return;
  const long long now = NowMs();
  if (now - start_ms_ < 1000 || now - last_ms_ < 100) return;
  last_ms_ = now;
  const size_t d = std::min(done, total_);
  const int width = 40, filled = static_cast<int>(width * d / total_);
  std::fprintf(stderr, "\r%s [%.*s%*s] %zu/%zu", what_, filled, "########################################",
               width - filled, "", d, total_);
  drawn_ = true;
}

}  // namespace r7q_tool
