// eval.cpp - `r7q eval DIR`: converts every record of a set once per flavor
// (probe and gallery), matches the pairs of the FVC and all-pairs protocols
// of every flavor in one pool of pieces shared by every core (one matcher
// per thread), and reports the error rates, identification rates and speed
// of each flavor (see eval.h and docs/evaluation.md).
#include "eval.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "r7q/calibration.h"
#include "r7q/evaluation.h"
#include "commands.h"
#include "tool.h"

namespace r7q_tool {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string FullScore(float s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(s));
  return buf;
}

// Messages about the input: one line each on standard error; with --json
// each a {"warning": ...} object, as every command's warnings are, so that
// a reader of standard error as JSON lines never meets plain text.
bool jsonNotes = false;
void Note(const std::string& text) {
  if (jsonNotes)
    std::cerr << json{{"warning", "eval: " + text}}.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  else
    std::cerr << "r7q: eval: " << text << "\n";
}

// --- the set of records ---

struct Record {
  std::string subject;
  int impression = 0;  // as named (folder) or in the order listed (list)
  std::string path;
  std::string name;    // as shown in messages and score files
  T9WInput t9w;
};

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Subjects compare as numbers when both are numbers, else as text.
bool SubjectLess(const std::string& a, const std::string& b) {
  if (AllDigits(a) && AllDigits(b) && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// A folder of SUBJECT_IMPRESSION.ext files (FVC naming: 101_1.xyt), or a
// file of "SUBJECT FILE" lines.
std::vector<Record> ListRecords(const std::string& input, bool strict) {
  struct stat st;
  if (stat(input.c_str(), &st) != 0)
    throw ToolError(kExitBadInput, input + ": cannot read (" + std::strerror(errno) + ")");
  std::vector<Record> records;
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = opendir(input.c_str());
    if (!dir) throw ToolError(kExitBadInput, input + ": cannot open the folder (" + std::strerror(errno) + ")");
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    size_t ignored = 0;
    for (const auto& name : names) {
      if (name.empty() || name[0] == '.') continue;
      const std::string path = input + "/" + name;
      struct stat fs;
      if (stat(path.c_str(), &fs) != 0 || !S_ISREG(fs.st_mode)) continue;
      const size_t dot = name.rfind('.');
      const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
      const size_t bar = stem.rfind('_');
      if (bar == std::string::npos || bar == 0 || !AllDigits(stem.substr(bar + 1)) ||
          stem.size() - bar - 1 > 6 || std::stoi(stem.substr(bar + 1)) < 1) {
        ++ignored;
        continue;
      }
      Record r;
      r.subject = stem.substr(0, bar);
      r.impression = std::stoi(stem.substr(bar + 1));
      r.path = path;
      r.name = name;
      records.push_back(std::move(r));
    }
    if (ignored)
      Note(std::to_string(ignored) + " file" + (ignored == 1 ? "" : "s") + " in " + input +
           " not named SUBJECT_IMPRESSION.ext, ignored");
    if (records.empty())
      throw ToolError(kExitBadInput, input + ": no records named SUBJECT_IMPRESSION.ext (for example 101_1.xyt)");
  } else {
    const Bytes b = ReadFile(input);
    const size_t slash = input.rfind('/');
    const std::string base = slash == std::string::npos ? "" : input.substr(0, slash + 1);
    std::istringstream in(std::string(b.begin(), b.end()));
    std::string line;
    int lineNo = 0;
    std::map<std::string, int> count;
    // A file listed twice would be matched with itself (a genuine pair of
    // one impression, or an impostor pair of one print): refused, by the
    // file's identity so that two spellings of one path are caught too.
    std::map<std::pair<dev_t, ino_t>, int> listedAt;
    std::map<std::string, int> listedAtPath;
    while (std::getline(in, line)) {
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream ls(line);
      Record r;
      if (!(ls >> r.subject) || r.subject[0] == '#') continue;
      std::getline(ls >> std::ws, r.name);
      if (r.name.empty())
        throw ToolError(kExitBadInput, input + ": line " + std::to_string(lineNo) + ": expected \"SUBJECT FILE\"");
      r.path = r.name[0] == '/' ? r.name : base + r.name;
      struct stat fs;
      const int earlier = stat(r.path.c_str(), &fs) == 0
                              ? listedAt.emplace(std::make_pair(fs.st_dev, fs.st_ino), lineNo).first->second
                              : listedAtPath.emplace(r.path, lineNo).first->second;
      if (earlier != lineNo)
        throw ToolError(kExitBadInput, input + ": line " + std::to_string(lineNo) + ": " + r.name +
                                           " is the file of line " + std::to_string(earlier) +
                                           " again (it would be matched with itself)");
      r.impression = ++count[r.subject];
      records.push_back(std::move(r));
    }
    if (records.empty()) throw ToolError(kExitBadInput, input + ": no \"SUBJECT FILE\" lines");
  }
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    if (a.subject != b.subject) return SubjectLess(a.subject, b.subject);
    return a.impression < b.impression;
  });
  for (size_t k = 1; k < records.size(); ++k)
    if (records[k].subject == records[k - 1].subject && records[k].impression == records[k - 1].impression)
      throw ToolError(kExitBadInput, input + ": " + records[k - 1].name + " and " + records[k].name +
                                         " are both impression " + std::to_string(records[k].impression) +
                                         " of " + records[k].subject);
  // Gaps in the impression numbers of a folder.
  int most = 0;
  for (const auto& r : records) most = std::max(most, r.impression);
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> gaps;
    for (size_t k = 0; k < records.size();) {
      size_t end = k;
      std::vector<bool> has(static_cast<size_t>(most) + 1, false);
      while (end < records.size() && records[end].subject == records[k].subject)
        has[static_cast<size_t>(records[end++].impression)] = true;
      std::string missing;
      for (int i = 1; i <= most; ++i)
        if (!has[static_cast<size_t>(i)]) missing += (missing.empty() ? "" : ",") + std::to_string(i);
      if (!missing.empty()) gaps.push_back(records[k].subject + " lacks impression " + missing);
      k = end;
    }
    for (const auto& g : gaps) {
      if (strict) throw ToolError(kExitBadInput, input + ": subject " + g + " (--strict)");
      Note("subject " + g);
    }
  }
  return records;
}

// Reads every record; unreadable or malformed ones are named and skipped,
// or refused with --strict.
void LoadRecords(std::vector<Record>* records, const InputOptions& io, bool strict) {
  std::vector<Record> kept;
  size_t skipped = 0;
  for (auto& r : *records) {
    try {
      r.t9w = LoadMinutiae(r.path, io);
      kept.push_back(std::move(r));
    } catch (const ToolError& e) {
      if (strict) throw ToolError(kExitBadInput, std::string(e.what()) + " (--strict)");
      Note("skipped " + std::string(e.what()));
      ++skipped;
    }
  }
  if (skipped)
    Note(std::to_string(skipped) + " of " + std::to_string(records->size()) +
         " records skipped (unreadable or malformed)");
  *records = std::move(kept);
}

// --- running work on every core ---

// Draws a bar on standard error once the whole run has taken a second.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()) {}
  void Draw(const std::string& label, size_t done, size_t total) {
    if (!enabled_ || total == 0 || Clock::now() - start_ < std::chrono::seconds(1)) return;
    const int width = 30, filled = static_cast<int>(width * std::min(done, total) / total);
    std::fprintf(stderr, "\r%-34.34s [%.*s%*s] %zu/%zu", label.c_str(), filled,
                 "##############################", width - filled, "", done, total);
    drawn_ = true;
  }
  void Clear() {
    if (drawn_) std::fprintf(stderr, "\r%*s\r", 90, "");
    drawn_ = false;
  }

 private:
  bool enabled_;
  Clock::time_point start_;
  bool drawn_ = false;
};

// Runs work(state, i) for i in 0..n-1 on `threads` threads, each with its
// own State, taking `chunk` indices at a time (0: about 16 chunks per
// thread, at most 64 indices each); returns the wall time in seconds. The calling thread only
// draws the progress. The first failure (a non-empty message) stops the run
// and is thrown as ToolError(kExitFailedStatus).
template <class State, class Work>
double ParallelFor(size_t n, int threads, const std::string& label, Progress* progress, Work work,
                   size_t chunk = 0) {
  if (n == 0) return 0;
  threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), n));
  if (chunk == 0) chunk = std::max<size_t>(1, std::min<size_t>(64, n / (static_cast<size_t>(threads) * 16)));
  std::atomic<size_t> next{0}, done{0};
  std::atomic<int> running{threads};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::condition_variable finished;
  std::string failure;
  Clock::time_point start, end;
  // The clock starts once every thread has its state (a matcher allocates
  // its work areas), so that the time is that of the work alone.
  int waiting = threads, working = threads;
  std::condition_variable ready;
  auto run = [&]() {
    {
      State state;
      {
        std::unique_lock<std::mutex> g(lock);
        if (--waiting == 0) {
          start = Clock::now();
          ready.notify_all();
        } else {
          ready.wait(g, [&] { return waiting == 0; });
        }
      }
      for (;;) {
        const size_t begin = next.fetch_add(chunk);
        if (begin >= n || failed.load(std::memory_order_relaxed)) break;
        const size_t last = std::min(n, begin + chunk);
        bool stop = false;
        for (size_t i = begin; i < last && !stop; ++i) {
          std::string error = work(state, i);
          if (!error.empty()) {
            std::lock_guard<std::mutex> g(lock);
            if (!failed.exchange(true)) failure = std::move(error);
            stop = true;
          }
        }
        if (stop) break;
        done.fetch_add(last - begin, std::memory_order_relaxed);
      }
      // The work ends when the last thread has done its last piece (before
      // the states are released, as it starts after they are made).
      std::lock_guard<std::mutex> g(lock);
      if (--working == 0) end = Clock::now();
    }
    std::lock_guard<std::mutex> g(lock);
    if (--running == 0) finished.notify_all();
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(run);
  {
    std::unique_lock<std::mutex> g(lock);
    while (running.load() > 0) {
      finished.wait_for(g, std::chrono::milliseconds(50));
      if (running.load() == 0) break;
      g.unlock();
      progress->Draw(label, done.load(), n);
      g.lock();
    }
  }
  for (auto& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(end - start).count();
  if (failed.load()) {
    progress->Clear();
    throw ToolError(kExitFailedStatus, failure);
  }
  return seconds;
}

struct MatcherState {
  r7q::Matcher matcher;
};
struct ConverterState {
  Converter converter;
};

// --- the flavors ---

struct ProtocolResult {
  std::string name;  // "fvc" or "all"
  std::vector<std::pair<size_t, size_t>> genuinePairs, impostorPairs;  // (probe, gallery)
  std::vector<float> genuine, impostor;
  r7q::Result<r7q::VerificationSummary> summary = r7q::Error{r7q::kEmpty, "not run"};
  r7q::Result<r7q::IdentificationRates> ident = r7q::Error{r7q::kEmpty, "not run"};
  std::vector<r7q::OperatingPoint> det;
  // How the library's estimated false match rate holds: at each target,
  // the pairs whose estimate_fmr is <= the target are the ones accepted at
  // the estimated threshold (it depends on the pair's minutia counts).
  struct Calibration {
    double target = 0;
    size_t falseMatches = 0;  // impostor pairs accepted
    double fmr = 0;           // observed: falseMatches / impostors
    double fnmr = 0;          // genuine pairs not accepted / genuine pairs
  };
  std::vector<Calibration> calibration;
};

struct FlavorResult {
  int flavor = 0;
  size_t records = 0;
  size_t comparisons = 0;
  double seconds = 0;
  double singleSeconds = 0;  // with --scaling: the same matching on one thread
  double busySeconds = 0;    // the time the threads spent matching this flavor's pairs (summed)
  double probeBytes = 0, galleryBytes = 0;
  std::vector<ProtocolResult> protocols;
};

struct Settings {
  InputOptions import;
  std::vector<int> flavors;
  bool fvc = true, all = true;
  int threads = 0;
  bool strict = false;
  size_t top = 5;
  std::vector<double> atFmr;
  bool scaling = false;
  std::string scoresDir;
};

// One flavor's templates, pairs and scores while the run is in progress.
struct FlavorRun {
  int flavor = 0;
  std::string name;
  std::vector<std::optional<r7q::Template>> probes, galleries;  // by index into the records
  std::vector<std::string> status;                               // a failed conversion's reason
  std::vector<size_t> use;          // indices into the records of the converted ones
  std::vector<bool> first;          // by index into `use`: the subject's first impression
  std::vector<std::pair<size_t, size_t>> work;  // (probe, gallery) cells of the n x n matrix to match
  std::vector<float> matrix, single;            // n x n scores (NaN: not matched); single: --scaling's run
  FlavorResult result;
};

// The figures of one flavor from its matrix of scores: each protocol's
// scores, verification summary, calibration check, DET curve,
// identification rates and score files.
void ReportFlavor(FlavorRun* run, const std::vector<Record>& all, const Settings& s) {
  const int flavor = run->flavor;
  const std::string& fname = run->name;
  const std::vector<size_t>& use = run->use;
  const std::vector<bool>& first = run->first;
  const std::vector<float>& matrix = run->matrix;
  const size_t n = use.size();
  auto subject = [&](size_t k) -> const std::string& { return all[use[k]].subject; };
  const auto& probes0 = run->probes;
  const auto& galleries0 = run->galleries;
  std::vector<ProtocolResult>& protocols = run->result.protocols;

  // Minutia counts as the templates store them (usMntCount), which the
  // calibration reads.
  auto estimateOf = [&](const std::pair<size_t, size_t>& q, float score) {
    return r7q::estimate_fmr(static_cast<r7q::Flavor>(flavor), static_cast<double>(score),
                             probes0[use[q.first]]->minutia_count(), galleries0[use[q.second]]->minutia_count());
  };
  for (auto& p : protocols) {
    for (const auto& q : p.genuinePairs) p.genuine.push_back(matrix[q.first * n + q.second]);
    for (const auto& q : p.impostorPairs) p.impostor.push_back(matrix[q.first * n + q.second]);
    p.summary = r7q::summarize_verification(p.genuine, p.impostor, s.atFmr);
    if (!p.genuine.empty() && !p.impostor.empty()) {
      for (double target : {1e-2, 1e-3}) {
        ProtocolResult::Calibration c;
        c.target = target;
        size_t rejected = 0;
        for (size_t k = 0; k < p.impostorPairs.size(); ++k)
          if (estimateOf(p.impostorPairs[k], p.impostor[k]) <= target) ++c.falseMatches;
        for (size_t k = 0; k < p.genuinePairs.size(); ++k)
          if (!(estimateOf(p.genuinePairs[k], p.genuine[k]) <= target)) ++rejected;
        c.fmr = static_cast<double>(c.falseMatches) / static_cast<double>(p.impostor.size());
        c.fnmr = static_cast<double>(rejected) / static_cast<double>(p.genuine.size());
        p.calibration.push_back(c);
      }
    }
    auto det = r7q::det_curve(p.genuine, p.impostor);
    if (det.ok()) p.det = std::move(det.value());
    const bool fvc = p.name == "fvc";
    std::vector<size_t> rows, cols;
    for (size_t i = 0; i < n; ++i) {
      if (!fvc || !first[i]) rows.push_back(i);
      if (!fvc || first[i]) cols.push_back(i);
    }
    std::vector<float> m(rows.size() * cols.size());
    std::vector<std::string> rs, cs;
    for (size_t a = 0; a < rows.size(); ++a)
      for (size_t b = 0; b < cols.size(); ++b) m[a * cols.size() + b] = matrix[rows[a] * n + cols[b]];
    for (size_t i : rows) rs.push_back(subject(i));
    for (size_t j : cols) cs.push_back(subject(j));
    p.ident = r7q::identification_rates(m, rows.size(), cols.size(), rs, cs, s.top);

    if (!s.scoresDir.empty()) {
      for (int side = 0; side < 2; ++side) {
        const auto& pairs = side == 0 ? p.genuinePairs : p.impostorPairs;
        const auto& scores = side == 0 ? p.genuine : p.impostor;
        std::string text;
        for (size_t k = 0; k < pairs.size(); ++k)
          text += all[use[pairs[k].first]].name + " " + all[use[pairs[k].second]].name + " " +
                  FullScore(scores[k]) + "\n";
        WriteFile(s.scoresDir + "/" + fname + "_" + p.name + (side == 0 ? "_genuine.txt" : "_impostor.txt"),
                  Bytes(text.begin(), text.end()));
      }
    }
  }
}

// A run of consecutive cells of one flavor's work: what one thread takes at
// a time from the pool shared by every flavor.
struct Piece {
  size_t flavor = 0, begin = 0, end = 0;
};

// The pieces of every flavor's work, in flavor order: each flavor cut into
// about 16 pieces per thread (at most 64 cells each), so that the last
// pieces to finish are short whichever flavor they belong to.
std::vector<Piece> CutPieces(const std::vector<FlavorRun>& runs, int threads) {
  std::vector<Piece> pieces;
  for (size_t f = 0; f < runs.size(); ++f) {
    const size_t n = runs[f].work.size();
    const size_t size = std::max<size_t>(1, std::min<size_t>(64, n / (static_cast<size_t>(threads) * 16)));
    for (size_t b = 0; b < n; b += size) pieces.push_back({f, b, std::min(n, b + size)});
  }
  return pieces;
}

// Matches every piece of every flavor in one parallel region on `threads`
// threads, the scores into each run's matrix (or its single matrix); the
// run's wall time is shared out to the flavors by their share of the time
// the threads spent on their pieces: seconds[f] for each flavor, and that
// time itself in busySeconds[f].
void MatchAll(std::vector<FlavorRun>* runs, const std::vector<Piece>& pieces, int threads, bool intoSingle,
              const std::vector<Record>& all, const std::string& label, Progress* progress,
              std::vector<double>* seconds, std::vector<double>* busySeconds) {
  const r7q::MatchOptions matchOptions = LayerMatchOptions(MatchOptions{}, false);
  std::vector<double> pieceSeconds(pieces.size(), 0.0);
  const double wall = ParallelFor<MatcherState>(
      pieces.size(), threads, label, progress,
      [&](MatcherState& st, size_t k) -> std::string {
        const Piece& piece = pieces[k];
        FlavorRun& run = (*runs)[piece.flavor];
        const size_t n = run.use.size();
        std::vector<float>& into = intoSingle ? run.single : run.matrix;
        const Clock::time_point start = Clock::now();
        for (size_t w = piece.begin; w < piece.end; ++w) {
          const size_t i = run.work[w].first, j = run.work[w].second;
          const r7q::MatchResult r = st.matcher.match(*run.probes[run.use[i]], *run.galleries[run.use[j]],
                                                      matchOptions);
          if (!r.ok())
            return all[run.use[i]].name + " vs " + all[run.use[j]].name + ": " + run.name +
                   " match failed: " + r.reason;
          into[i * n + j] = r.score;
        }
        pieceSeconds[k] = std::chrono::duration<double>(Clock::now() - start).count();
        return {};
      },
      1);
  std::vector<double> busy(runs->size(), 0.0);
  double total = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    busy[pieces[k].flavor] += pieceSeconds[k];
    total += pieceSeconds[k];
  }
  seconds->assign(runs->size(), 0.0);
  busySeconds->assign(runs->size(), 0.0);
  for (size_t f = 0; f < runs->size(); ++f) {
    (*seconds)[f] = total > 0 ? wall * busy[f] / total : 0.0;
    (*busySeconds)[f] = busy[f];
  }
}

// Converts every record once per flavor (probe and gallery), all flavors in
// one pool; lists each flavor's pairs; matches the pairs of every flavor
// and protocol in one pool shared by all threads (and, with --scaling,
// first on one thread); then reports each flavor.
std::vector<FlavorResult> EvaluateFlavors(const std::vector<Record>& all, const Settings& s, Progress* progress) {
  const size_t n0 = all.size();
  std::vector<FlavorRun> runs(s.flavors.size());
  for (size_t f = 0; f < runs.size(); ++f) {
    FlavorRun& run = runs[f];
    run.flavor = s.flavors[f];
    run.name = FlavorName(run.flavor);
    run.probes.resize(n0);
    run.galleries.resize(n0);
    run.status.resize(n0);
  }
  ParallelFor<ConverterState>(runs.size() * n0, std::min(s.threads, 8), "eval: converting", progress,
                              [&](ConverterState& st, size_t k) -> std::string {
                                FlavorRun& run = runs[k / n0];
                                const size_t i = k % n0;
                                ConvertOptions co;
                                co.flavor = run.flavor;
                                co.probe = true;
                                r7q::Result<r7q::Template> p = st.converter.Convert(all[i].t9w, co);
                                if (!p.ok()) {
                                  run.status[i] = p.reason();
                                  return {};
                                }
                                co.probe = false;
                                r7q::Result<r7q::Template> g = st.converter.Convert(all[i].t9w, co);
                                if (!g.ok()) {
                                  run.status[i] = g.reason();
                                  return {};
                                }
                                run.probes[i] = std::move(p).value();
                                run.galleries[i] = std::move(g).value();
                                return {};
                              });

  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (FlavorRun& run : runs) {
    FlavorResult& fr = run.result;
    fr.flavor = run.flavor;
    for (size_t i = 0; i < n0; ++i) {
      if (run.status[i].empty()) {
        run.use.push_back(i);
        continue;
      }
      const std::string what = all[i].name + ": conversion to " + run.name + " failed: " + run.status[i];
      progress->Clear();
      if (s.strict) throw ToolError(kExitFailedStatus, what + " (--strict)");
      Note("skipped " + what);
    }
    const size_t n = run.use.size();
    fr.records = n;
    for (size_t k : run.use) {
      fr.probeBytes += static_cast<double>(run.probes[k]->size()) / static_cast<double>(n ? n : 1);
      fr.galleryBytes += static_cast<double>(run.galleries[k]->size()) / static_cast<double>(n ? n : 1);
    }
    auto subject = [&](size_t k) -> const std::string& { return all[run.use[k]].subject; };
    run.first.assign(n, false);
    for (size_t k = 0; k < n; ++k) run.first[k] = k == 0 || subject(k) != subject(k - 1);

    // The pairs each protocol needs, as cells of one probe x gallery matrix.
    std::vector<unsigned char> needed(n * n, 0);
    for (const char* name : {"fvc", "all"}) {
      if (!(name[0] == 'f' ? s.fvc : s.all)) continue;
      fr.protocols.emplace_back();
      fr.protocols.back().name = name;
    }
    for (auto& p : fr.protocols) {
      const bool fvc = p.name == "fvc";
      for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
          if (subject(i) == subject(j)) {
            p.genuinePairs.push_back({i, j});
          } else if (!fvc || (run.first[i] && run.first[j])) {
            p.impostorPairs.push_back({i, j});
          }
        }
      }
      for (const auto& q : p.genuinePairs) needed[q.first * n + q.second] = 1;
      for (const auto& q : p.impostorPairs) needed[q.first * n + q.second] = 1;
      // Identification: fvc searches every later impression in the gallery of
      // first impressions; all searches every impression in the gallery of all
      // the others.
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
          if (i != j && (fvc ? !run.first[i] && run.first[j] : true)) needed[i * n + j] = 1;
    }
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        if (needed[i * n + j]) run.work.push_back({i, j});
    fr.comparisons = run.work.size();
    run.matrix.assign(n * n, nan);
    if (s.scaling) run.single.assign(n * n, nan);
  }

  // The matching of every flavor and protocol: one pool of pieces.
  const std::vector<Piece> pieces = CutPieces(runs, s.threads);
  const std::string label = "eval: matching " + std::to_string(runs.size()) + " flavor" +
                            (runs.size() == 1 ? "" : "s");
  std::vector<double> seconds, singleSeconds, busy;
  if (s.scaling) {
    MatchAll(&runs, CutPieces(runs, 1), 1, true, all, label + " (1 thread)", progress, &singleSeconds, &busy);
    for (size_t f = 0; f < runs.size(); ++f) runs[f].result.singleSeconds = singleSeconds[f];
  }
  MatchAll(&runs, pieces, s.threads, false, all, label, progress, &seconds, &busy);
  for (size_t f = 0; f < runs.size(); ++f) {
    runs[f].result.seconds = seconds[f];
    runs[f].result.busySeconds = busy[f];
  }
  if (s.scaling)
    for (const FlavorRun& run : runs)
      for (const auto& q : run.work) {
        const size_t cell = q.first * run.use.size() + q.second;
        if (run.single[cell] != run.matrix[cell])
          throw ToolError(kExitFailedStatus, run.name + ": scores on one thread and on " +
                                                 std::to_string(s.threads) + " threads differ");
      }

  std::vector<FlavorResult> results;
  for (FlavorRun& run : runs) {
    ReportFlavor(&run, all, s);
    results.push_back(std::move(run.result));
    run = FlavorRun();  // its templates and scores are no longer needed
  }
  return results;
}

// --- output ---

std::string Percent(double fraction) { return Fixed(100 * fraction, 2); }

json AtFmrJson(const r7q::FnmrAtFmr& a) {
  return {{"fnmr", a.point.fnmr}, {"fmr", a.point.fmr}, {"threshold", a.point.threshold},
          {"measurable", a.measurable}};
}

json ProtocolJson(const FlavorResult& fr, const ProtocolResult& p, int threads) {
  json j = {{"genuine", p.genuine.size()}, {"impostor", p.impostor.size()}};
  if (p.summary.ok()) {
    const auto& v = p.summary.value();
    j["eer"] = v.eer.eer;
    j["eer_low"] = v.eer.low;
    j["eer_high"] = v.eer.high;
    j["eer_ci95"] = {v.eer.ci_low, v.eer.ci_high};
    j["eer_threshold"] = v.eer.threshold;
    j["fmr100"] = v.fmr100.point.fnmr;
    j["fmr1000"] = v.fmr1000.point.fnmr;
    j["zero_fmr"] = v.zero_fmr.point.fnmr;
    j["fmr100_measurable"] = v.fmr100.measurable;
    j["fmr1000_measurable"] = v.fmr1000.measurable;
    json at = json::object();
    for (const auto& a : v.at_fmr) {
      char key[32];
      std::snprintf(key, sizeof key, "%g", a.target);
      at[key] = AtFmrJson(a);
    }
    j["fnmr_at_fmr"] = at;
  } else {
    for (const char* k : {"eer", "fmr100", "fmr1000", "zero_fmr"}) j[k] = nullptr;
    j["error"] = p.summary.reason();
  }
  if (p.ident.ok()) {
    j["rank1"] = p.ident->rate[0];
    j["rank"] = p.ident->rate;
    j["searches"] = p.ident->searches;
  } else {
    j["rank1"] = nullptr;
    j["rank_error"] = p.ident.reason();
  }
  json cal = json::object();
  for (const auto& c : p.calibration) {
    char key[32];
    std::snprintf(key, sizeof key, "%g", c.target);
    cal[key] = {{"observed_fmr", c.fmr}, {"ratio", c.fmr / c.target}, {"false_matches", c.falseMatches},
                {"fnmr", c.fnmr}};
  }
  j["calibration"] = cal;
  j["records"] = fr.records;
  j["comparisons"] = fr.comparisons;
  j["threads"] = threads;
  j["comparisons_per_second"] = fr.seconds > 0 ? static_cast<double>(fr.comparisons) / fr.seconds : 0.0;
  if (fr.singleSeconds > 0 && fr.seconds > 0) {
    j["single_thread_comparisons_per_second"] = static_cast<double>(fr.comparisons) / fr.singleSeconds;
    j["scaling"] = fr.singleSeconds / fr.seconds / threads;
  }
  j["probe_bytes_mean"] = fr.probeBytes;
  j["gallery_bytes_mean"] = fr.galleryBytes;
  return j;
}

std::string Pad(const std::string& s, size_t w, bool left = false) {
  if (s.size() >= w) return s;
  return left ? s + std::string(w - s.size(), ' ') : std::string(w - s.size(), ' ') + s;
}

void PrintTable(const std::vector<FlavorResult>& results, const Settings& s, int threads) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head = {"flavor", "protocol", "genuine", "impostor", "EER %", "[low, high]",
                                   "95% CI", "FMR100", "FMR1000", "ZeroFMR"};
  for (double t : s.atFmr) {
    char b[48];
    std::snprintf(b, sizeof b, "@%g%%", 100 * t);
    head.push_back(b);
  }
  head.push_back("est.1%");
  head.push_back("est.0.1%");
  head.push_back("rank-1");
  head.push_back("rank-" + std::to_string(s.top));
  head.push_back("cmp/s");
  if (s.scaling) head.push_back("scaling");
  bool starred = false;
  for (const auto& fr : results) {
    for (const auto& p : fr.protocols) {
      std::vector<std::string> r = {FlavorName(fr.flavor), p.name, std::to_string(p.genuine.size()),
                                    std::to_string(p.impostor.size())};
      auto star = [&](const r7q::FnmrAtFmr& a) {
        if (!a.measurable) starred = true;
        return Percent(a.point.fnmr) + (a.measurable ? "" : "*");
      };
      if (p.summary.ok()) {
        const auto& v = p.summary.value();
        r.push_back(Percent(v.eer.eer));
        r.push_back("[" + Percent(v.eer.low) + ", " + Percent(v.eer.high) + "]");
        r.push_back("[" + Percent(v.eer.ci_low) + ", " + Percent(v.eer.ci_high) + "]");
        r.push_back(star(v.fmr100));
        r.push_back(star(v.fmr1000));
        r.push_back(Percent(v.zero_fmr.point.fnmr));
        for (const auto& a : v.at_fmr) r.push_back(star(a));
      } else {
        for (size_t k = 0; k < 6 + s.atFmr.size(); ++k) r.push_back("-");
      }
      for (size_t k = 0; k < 2; ++k)
        r.push_back(k < p.calibration.size() ? Percent(p.calibration[k].fmr) : "-");
      if (p.ident.ok()) {
        r.push_back(Percent(p.ident->rate.front()));
        r.push_back(Percent(p.ident->rate.back()));
      } else {
        r.push_back("-");
        r.push_back("-");
      }
      r.push_back(fr.seconds > 0 ? Fixed(static_cast<double>(fr.comparisons) / fr.seconds, 0) : "-");
      if (s.scaling)
        r.push_back(fr.seconds > 0 && fr.singleSeconds > 0 ? Fixed(fr.singleSeconds / fr.seconds / threads, 2)
                                                           : "-");
      rows.push_back(r);
    }
  }
  std::vector<size_t> width(head.size());
  for (size_t c = 0; c < head.size(); ++c) {
    width[c] = head[c].size();
    for (const auto& r : rows) width[c] = std::max(width[c], r[c].size());
  }
  auto line = [&](const std::vector<std::string>& r) {
    std::string out;
    for (size_t c = 0; c < r.size(); ++c) out += (c ? "  " : "") + Pad(r[c], width[c], c < 2);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::cout << out << "\n";
  };
  line(head);
  for (const auto& r : rows) line(r);
  std::cout << "EER: the FVC definition, [low, high] its bracket; 95% CI treats the pairs as independent "
               "(a lower bound of the width).\n"
            << "FMR100, FMR1000, @x%: the lowest FNMR with FMR <= 1 %, 0.1 %, x %; ZeroFMR: with FMR = 0.\n";
  if (starred)
    std::cout << "*: fewer impostors than 1 / FMR; the figure is then that of ZeroFMR.\n";
  std::cout << "est.1%, est.0.1%: the observed FMR at the thresholds the library estimates for an FMR of 1 % "
               "and 0.1 % (estimate_fmr of each pair's score and minutia counts).\n";
  std::cout << "rank-k: closed-set identification (fvc: later impressions against the first ones; all: every "
               "impression against all others).\n";
  std::cout << "cmp/s: comparisons per second on " << threads << " thread" << (threads == 1 ? "" : "s")
            << ".\n";
  if (s.scaling) {
    double single = 0, multi = 0, busy = 0;
    for (const auto& fr : results) {
      single += fr.singleSeconds;
      multi += fr.seconds;
      busy += fr.busySeconds;
    }
    // One pool for every flavor: the wall time is that of the whole pool;
    // the threads' busy share tells the work's distribution from the speed
    // of each core under the machine's load.
    if (multi > 0)
      std::cout << "scaling: the matching of every flavor took " << Fixed(single, 3) << " s on 1 thread and "
                << Fixed(multi, 3) << " s on " << threads << ": " << Fixed(single / multi / threads, 3)
                << " of linear scaling (the " << threads << " threads were matching "
                << Fixed(busy / multi / threads, 3) << " of that time, each match took " << Fixed(busy / single, 3)
                << " times as long as on 1 thread).\n";
  }
}

// A DET plot, FNMR against FMR on normal-deviate axes, one curve per flavor.
void WriteDet(const std::string& path, const std::vector<FlavorResult>& results) {
  const double w = 720, h = 600, left = 70, right = 190, top = 30, bottom = 60;
  // The range: from the smallest rate the data can show to 50 %.
  size_t most = 10;
  for (const auto& fr : results)
    for (const auto& p : fr.protocols) most = std::max({most, p.genuine.size(), p.impostor.size()});
  double lo = std::pow(10.0, std::floor(std::log10(1.0 / static_cast<double>(most))));
  lo = std::max(lo, 1e-6);
  const double hi = 0.5;
  const double dlo = r7q::normal_deviate(lo), dhi = r7q::normal_deviate(hi);
  auto X = [&](double p) {
    return left + (r7q::normal_deviate(std::min(std::max(p, lo), hi)) - dlo) / (dhi - dlo) * (w - left - right);
  };
  auto Y = [&](double p) {
    return h - bottom - (r7q::normal_deviate(std::min(std::max(p, lo), hi)) - dlo) / (dhi - dlo) * (h - top - bottom);
  };
  std::ostringstream o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h << "\" viewBox=\"0 0 "
    << w << " " << h << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  const double ticks[] = {1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.02, 0.05, 0.1, 0.2, 0.5};
  for (double t : ticks) {
    if (t < lo) continue;
    char label[32];
    std::snprintf(label, sizeof label, "%g%%", 100 * t);
    o << "<line x1=\"" << X(t) << "\" y1=\"" << top << "\" x2=\"" << X(t) << "\" y2=\"" << h - bottom
      << "\" stroke=\"#ddd\"/>\n";
    o << "<line x1=\"" << left << "\" y1=\"" << Y(t) << "\" x2=\"" << w - right << "\" y2=\"" << Y(t)
      << "\" stroke=\"#ddd\"/>\n";
    o << "<text x=\"" << X(t) << "\" y=\"" << h - bottom + 15 << "\" text-anchor=\"middle\">" << label
      << "</text>\n";
    o << "<text x=\"" << left - 5 << "\" y=\"" << Y(t) + 4 << "\" text-anchor=\"end\">" << label << "</text>\n";
  }
  o << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << w - left - right << "\" height=\""
    << h - top - bottom << "\" fill=\"none\" stroke=\"black\"/>\n";
  o << "<text x=\"" << (left + w - right) / 2 << "\" y=\"" << h - 20
    << "\" text-anchor=\"middle\">false match rate (normal deviate scale)</text>\n";
  o << "<text transform=\"translate(18," << (top + h - bottom) / 2
    << ") rotate(-90)\" text-anchor=\"middle\">false non-match rate</text>\n";
  static const char* const colors[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                       "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf",
                                       "#000000", "#aec7e8", "#98df8a", "#ff9896"};
  int k = 0;
  for (const auto& fr : results) {
    // The all-pairs curve when it was run (more impostors), else the FVC one.
    const ProtocolResult* p = nullptr;
    for (const auto& q : fr.protocols)
      if (!p || q.name == "all") p = &q;
    if (!p || p->det.empty()) continue;
    const char* color = colors[k % 14];
    o << "<polyline fill=\"none\" stroke=\"" << color << "\" stroke-width=\"1.5\" points=\"";
    double lx = -1, ly = -1;
    for (size_t i = 0; i < p->det.size(); ++i) {
      const double x = X(p->det[i].fmr), y = Y(p->det[i].fnmr);
      // A DET curve is a staircase: draw the corner, skip sub-pixel steps.
      if (i > 0 && std::abs(x - lx) < 0.3 && std::abs(y - ly) < 0.3 && i + 1 < p->det.size()) continue;
      if (i > 0) o << " " << Fixed(x, 1) << "," << Fixed(ly, 1);
      o << " " << Fixed(x, 1) << "," << Fixed(y, 1);
      lx = x;
      ly = y;
    }
    o << "\"/>\n";
    const double ly0 = top + 14 + 16 * k;
    o << "<line x1=\"" << w - right + 12 << "\" y1=\"" << ly0 - 4 << "\" x2=\"" << w - right + 32 << "\" y2=\""
      << ly0 - 4 << "\" stroke=\"" << color << "\" stroke-width=\"2\"/>\n";
    o << "<text x=\"" << w - right + 36 << "\" y=\"" << ly0 << "\">" << FlavorName(fr.flavor) << " (" << p->name;
    if (p->summary.ok()) o << ", EER " << Percent(p->summary->eer.eer) << " %";
    o << ")</text>\n";
    ++k;
  }
  o << "</svg>\n";
  const std::string text = o.str();
  WriteFile(path, Bytes(text.begin(), text.end()));
}

std::vector<double> ParseFractions(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item.empty()) continue;
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    if (end == item.c_str() || *end != 0 || !(v > 0 && v < 1))
      throw ToolError(kExitBadInput, "--at-fmr: \"" + item + "\" is not a false match rate between 0 and 1");
    out.push_back(v);
  }
  return out;
}

}  // namespace

void EvalCommand::Register(CLI::App& app) {
  command_ = app.add_subcommand("eval", "Accuracy and speed of every flavor over a set of records");
  auto* c = command_;
  c->add_option("DIR", input_,
                "Folder of SUBJECT_IMPRESSION.ext records (FVC naming, e.g. 101_1.xyt) or a file of "
                "\"SUBJECT FILE\" lines")
      ->required();
  c->add_option("--format", format_,
                "Input format: auto (default: told from the content), iso, ansi, iso2005, iso2011, ansi2004, ansi2009, "
                "xyt, t9w")
      ->check(CLI::IsMember({"auto", "iso", "ansi", "iso2005", "iso2011", "ansi2004", "ansi2009", "xyt", "t9w"},
                            CLI::ignore_case));
  c->add_option("--image", image_, "Image size WxH in the files' pixels (required for .xyt)");
  c->add_option("--ppi", ppi_, ".xyt resolution in pixels per inch (default 500)")->check(CLI::Range(50, 5000));
  c->add_option("--xyt-convention", convention_, ".xyt convention: nist (default) or m1")
      ->check(CLI::IsMember({"nist", "m1"}, CLI::ignore_case));
  c->add_option("--flavors", flavors_,
                "Comma-separated flavors (default: every finger flavor, 0..9 and 11..13; palm_360 on request; "
                "\"all\" for 0..13)");
  c->add_option("--protocol", protocol_, "fvc, all or both (default both)")
      ->check(CLI::IsMember({"fvc", "all", "both"}, CLI::ignore_case));
  c->add_flag("--json", json_, "Print one JSON object {\"FLAVOR\": {\"fvc\": {...}, \"all\": {...}}, ...}");
  c->add_option("--scores", scoresDir_,
                "Folder for the score files FLAVOR_PROTOCOL_genuine.txt and _impostor.txt (\"PROBE GALLERY SCORE\" "
                "lines)");
  c->add_option("--det", detPath_, "Write a DET plot of every flavor as an SVG file");
  c->add_option("--threads", threads_, "Matching threads (default: one per core of the affinity)")
      ->check(CLI::Range(0, 1024));
  c->add_flag("--strict", strict_, "Refuse the set on the first unreadable, malformed or missing record");
  c->add_option("--top", top_, "k of the rank-k identification rate (default 5)")->check(CLI::Range(1, 1000));
  c->add_option("--at-fmr", atFmr_, "More false match rates at which to report the FNMR (default 0.05,0.0001)");
  c->add_flag("--scaling", scaling_,
              "Also match every flavor on one thread and report the ratio to linear scaling");
}

int EvalCommand::Run() const {
  jsonNotes = json_;
  Settings s;
  ImportArgs args;
  args.format = format_;
  args.image = image_;
  args.ppi = ppi_;
  args.convention = convention_;
  s.import = args.Get();
  if (flavors_.empty()) {
    // Every finger flavor: all but those whose galleries are palm prints.
    for (int k = 0; k < r7q::kFlavorCount; ++k)
      if (!r7q::flavor_facts(ToFlavor(k)).gallery_in_probe_layout) s.flavors.push_back(k);
  } else if (Lower(flavors_) == "all") {
    for (int k = 0; k < r7q::kFlavorCount; ++k) s.flavors.push_back(k);
  } else {
    std::istringstream in(flavors_);
    std::string item;
    while (std::getline(in, item, ','))
      if (!item.empty()) {
        const int fl = ParseFlavor(item);
        if (std::find(s.flavors.begin(), s.flavors.end(), fl) == s.flavors.end()) s.flavors.push_back(fl);
      }
    if (s.flavors.empty()) throw ToolError(kExitBadInput, "--flavors: no flavor given");
  }
  const std::string proto = Lower(protocol_);
  s.fvc = proto != "all";
  s.all = proto != "fvc";
  s.threads = threads_ > 0 ? threads_ : CoreCount();
  s.strict = strict_;
  s.top = static_cast<size_t>(top_);
  s.atFmr = ParseFractions(atFmr_);
  s.scaling = scaling_;
  s.scoresDir = scoresDir_;
  if (!s.scoresDir.empty()) {
    struct stat st;
    if (stat(s.scoresDir.c_str(), &st) != 0 && mkdir(s.scoresDir.c_str(), 0777) != 0)
      throw ToolError(kExitBadInput, s.scoresDir + ": cannot create (" + std::strerror(errno) + ")");
    if (stat(s.scoresDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw ToolError(kExitBadInput, s.scoresDir + ": not a folder");
  }

  std::vector<Record> records = ListRecords(input_, s.strict);
  LoadRecords(&records, s.import, s.strict);
  // What the set can measure at all.
  std::map<std::string, size_t> perSubject;
  for (const auto& r : records) ++perSubject[r.subject];
  std::vector<std::string> single;
  for (const auto& kv : perSubject)
    if (kv.second < 2) single.push_back(kv.first);
  if (records.empty()) throw ToolError(kExitBadInput, input_ + ": no readable record");
  if (perSubject.size() < 2)
    throw ToolError(kExitBadInput, input_ + ": one subject only (" + perSubject.begin()->first +
                                       "): there are no impostor pairs to measure a false match rate");
  if (single.size() == perSubject.size())
    throw ToolError(kExitBadInput, input_ + ": every subject has fewer than two readable impressions: there "
                                            "are no genuine pairs to measure a false non-match rate");
  if (!single.empty()) {
    std::string list;
    for (size_t k = 0; k < single.size() && k < 10; ++k) list += (k ? ", " : "") + single[k];
    if (single.size() > 10) list += ", ...";
    Note(std::to_string(single.size()) + " of " + std::to_string(perSubject.size()) +
         " subjects have fewer than two readable impressions (no genuine pairs, impostors only): " + list);
  }

  Progress progress(isatty(2) != 0);
  std::vector<FlavorResult> results = EvaluateFlavors(records, s, &progress);
  progress.Clear();

  if (!detPath_.empty()) WriteDet(detPath_, results);
  if (json_) {
    json j = json::object();
    for (const auto& fr : results) {
      json per = json::object();
      for (const auto& p : fr.protocols) per[p.name] = ProtocolJson(fr, p, s.threads);
      j[FlavorName(fr.flavor)] = per;
    }
    std::cout << j.dump(2) << "\n";
  } else {
    std::cout << records.size() << " records of " << perSubject.size() << " subjects from " << input_ << "\n";
    PrintTable(results, s, s.threads);
  }
  return kExitOk;
}

}  // namespace r7q_tool
