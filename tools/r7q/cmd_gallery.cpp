// cmd_gallery.cpp - the subcommands of the gallery store: enroll and
// identify.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

#include "commands.h"
#include "identify.h"
#include "parallel.h"
#include "store.h"

namespace r7q_tool {
namespace {

using nlohmann::json;

struct StoreArgs {
  std::string db;
  int busyTimeoutMs = 5000;
  void Add(CLI::App* sub, const char* what) {
    sub->add_option("--db", db, what)->required();
    sub->add_option("--busy-timeout", busyTimeoutMs,
                    "Milliseconds to wait for a database another process has locked (default 5000)")
        ->check(CLI::Range(0, 3600000));
  }
  StoreOptions Get(bool write) const {
    StoreOptions o;
    o.write = write;
    o.busyTimeoutMs = busyTimeoutMs;
    return o;
  }
};

struct EnrollCmd {
  StoreArgs store;
  std::string id, list;
  std::vector<std::string> files, flavors;
  bool replace = false, allowEmpty = false;
  int threads = 0;
  ImportArgs importArgs;
  ConvertArgs convertArgs;
};

struct EnrollItem {
  RecordKey key;
  std::string path;
  std::string where;  // "LIST: line N" or "--id"
};

int ParseNumber(const std::string& text, int lo, int hi, const std::string& where, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
    throw ToolError(kExitBadInput, where + ": " + what + " \"" + text + "\" is not a number " + std::to_string(lo) +
                                       ".." + std::to_string(hi));
  return static_cast<int>(v);
}

std::vector<EnrollItem> EnrollItems(const EnrollCmd& c) {
  std::vector<EnrollItem> items;
  if (!c.list.empty()) {
    for (const ListLine& l : ReadList(c.list)) {
      EnrollItem item;
      item.where = c.list + ": line " + std::to_string(l.number);
      if (l.fields.size() == 2) {
        item.key.id = item.key.subject = l.fields[0];
        item.path = l.fields[1];
      } else if (l.fields.size() == 4) {
        CheckId(l.fields[0], item.where);
        const int finger = ParseNumber(l.fields[1], 0, 15, item.where, "finger position");
        const int impression = ParseNumber(l.fields[2], 0, 1000000, item.where, "impression");
        item.key.id = RecordId(l.fields[0], finger, impression);
        item.key.subject = l.fields[0];
        item.key.finger = finger;
        item.key.impression = impression;
        item.path = l.fields[3];
      } else {
        throw ToolError(kExitBadInput, item.where + ": expected \"ID FILE\" or \"SUBJECT FINGER IMPRESSION FILE\"");
      }
      items.push_back(std::move(item));
    }
  }
  if (!c.id.empty()) {
    if (c.files.size() != 1) throw ToolError(kExitBadInput, "--id takes exactly one FILE");
    EnrollItem item;
    item.key.id = item.key.subject = c.id;
    item.path = c.files[0];
    item.where = "--id";
    items.push_back(std::move(item));
  } else if (!c.files.empty()) {
    throw ToolError(kExitBadInput, "FILE needs --id (or use --from-list)");
  }
  if (items.empty()) throw ToolError(kExitBadInput, "nothing to enrol: give --id ID FILE or --from-list LIST");
  std::map<std::string, const EnrollItem*> seen;
  for (const EnrollItem& item : items) {
    CheckId(item.key.id, item.where);
    const auto it = seen.emplace(item.key.id, &item);
    if (!it.second)
      throw ToolError(kExitBadInput, item.where + ": \"" + item.key.id + "\" is enrolled twice (also " +
                                         it.first->second->where + ")");
  }
  return items;
}

int RunEnroll(const EnrollCmd& c, const Global& g) {
  const std::vector<EnrollItem> items = EnrollItems(c);
  std::vector<int> flavors;
  for (const auto& name : c.flavors) {
    const int f = ParseFlavor(name);
    if (std::find(flavors.begin(), flavors.end(), f) == flavors.end()) flavors.push_back(f);
  }
  if (flavors.empty()) flavors.push_back(R7Q_6_6::R7Q_FLAVOR_360);
  std::vector<ConvertOptions> options;
  for (int f : flavors) options.push_back(c.convertArgs.Get(f, false));

  // Read and convert everything first, then store it in one transaction.
  struct Converted {
    T9WInput source;
    std::vector<std::pair<int, Bytes>> templates;
  };
  std::vector<Converted> done(items.size());
  const ImportOptions io = c.importArgs.Get();
  const int threads = c.threads > 0 ? c.threads : CoreCount();
  std::vector<std::unique_ptr<Converter>> converters(static_cast<size_t>(threads));
  std::atomic<size_t> converted{0};
  {
    ProgressLine bar("enroll: converting", items.size());
    ParallelFor(items.size(), threads, [&](int worker, size_t i) {
      const EnrollItem& item = items[i];
      Converted& d = done[i];
      d.source = LoadMinutiae(item.path, io);
      if (d.source.minutiae() == 0 && !c.allowEmpty)
        throw ToolError(kExitBadInput, item.path + ": no minutiae; a print without minutiae matches nothing "
                                                   "(--allow-empty enrols it anyway)");
      auto& conv = converters[static_cast<size_t>(worker)];
      if (!conv) conv = std::make_unique<Converter>();
      for (const ConvertOptions& co : options) {
        Bytes r7q;
        const int status = conv->Convert(d.source, co, &r7q);
        if (status != 0)
          throw ToolError(kExitFailedStatus, item.path + ": conversion to " + FlavorName(co.flavor) +
                                                 " failed with status " + std::to_string(status));
        d.templates.emplace_back(co.flavor, std::move(r7q));
      }
      const size_t n = converted.fetch_add(1) + 1;
      if (worker == 0) bar.Update(n);
    });
  }
  converters.clear();
  GalleryStore store(c.store.db, c.store.Get(true));
  size_t added = 0, replaced = 0, extended = 0;
  store.Begin();
  try {
    ProgressLine bar("enroll: storing", items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      switch (store.Put(items[i].key, done[i].source, done[i].templates, c.replace)) {
        case PutOutcome::kAdded: ++added; break;
        case PutOutcome::kReplaced: ++replaced; break;
        case PutOutcome::kFlavorsAdded: ++extended; break;
      }
      bar.Update(i + 1);
    }
    store.Commit();
  } catch (...) {
    store.Rollback();
    throw;
  }
  if (g.json) {
    json j = {{"db", c.store.db}, {"enrolled", items.size()}, {"added", added},
              {"replaced", replaced}, {"flavors_added", extended}, {"flavors", json::array()}};
    for (int f : flavors) j["flavors"].push_back(FlavorName(f));
    PrintJson(j);
  }
  return kExitOk;
}

struct IdentifyCmd {
  StoreArgs store;
  std::string probe, probes, flavor;
  int top = 10, threads = 0;
  ImportArgs importArgs;
  ConvertArgs convertArgs;
  MatchArgs matchArgs;
};

int RunIdentify(const IdentifyCmd& c, const Global& g) {
  if (c.probe.empty() == c.probes.empty()) throw ToolError(kExitBadInput, "give PROBE or --probes LIST (one of them)");
  const int flavor = ParseFlavor(c.flavor);
  const ConvertOptions co = c.convertArgs.Get(flavor, true);
  const MatchOptions mo = c.matchArgs.Get();
  std::vector<std::string> paths;
  if (!c.probe.empty()) {
    paths.push_back(c.probe);
  } else {
    for (const ListLine& l : ReadList(c.probes)) {
      if (l.fields.size() != 1)
        throw ToolError(kExitBadInput, c.probes + ": line " + std::to_string(l.number) + ": expected one path");
      paths.push_back(l.fields[0]);
    }
    if (paths.empty()) throw ToolError(kExitBadInput, c.probes + ": no probes listed");
  }
  const int threads = c.threads > 0 ? c.threads : CoreCount();
  // The probes are converted while the gallery loads.
  std::vector<Bytes> probes(paths.size());
  std::exception_ptr convertError;
  std::thread converting([&] {
    try {
      const ImportOptions io = c.importArgs.Get();
      std::vector<std::unique_ptr<Converter>> converters(static_cast<size_t>(threads));
      ParallelFor(paths.size(), threads, [&](int worker, size_t i) {
        const Bytes bytes = ReadFile(paths[i]);
        if (LooksLikeTemplate(bytes, flavor)) {
          CheckTemplate(bytes, flavor, Kind::kProbe, paths[i]);
          probes[i] = bytes;
          return;
        }
        auto& conv = converters[static_cast<size_t>(worker)];
        if (!conv) conv = std::make_unique<Converter>();
        const int status = conv->Convert(LoadMinutiaeBytes(bytes, paths[i], io), co, &probes[i]);
        if (status != 0)
          throw ToolError(kExitFailedStatus, paths[i] + ": conversion to " + FlavorName(flavor) +
                                                 " failed with status " + std::to_string(status));
      });
    } catch (...) {
      convertError = std::current_exception();
    }
  });
  Gallery gallery;
  try {
    GalleryStore store(c.store.db, c.store.Get(false));
    gallery = store.Load(flavor);
  } catch (...) {
    converting.join();
    throw;
  }
  converting.join();
  if (convertError) std::rethrow_exception(convertError);
  if (gallery.size() == 0)
    throw ToolError(kExitBadInput, c.store.db + ": no gallery templates of flavor " + FlavorName(flavor));
  std::vector<const unsigned char*> ptrs;
  for (const Bytes& p : probes) ptrs.push_back(p.data());
  const std::vector<float> scores = MatchMany(ptrs, gallery, flavor, mo, threads, isatty(2) != 0);
  const size_t n = gallery.size();
  for (size_t p = 0; p < paths.size(); ++p) {
    const auto best = TopCandidates(gallery, scores.data() + p * n, static_cast<size_t>(c.top));
    if (g.json) {
      json j = {{"probe", paths[p]}, {"flavor", FlavorName(flavor)}, {"gallery", n}, {"candidates", json::array()}};
      for (const auto& cand : best) {
        const RecordKey& k = gallery.keys[cand.index];
        j["candidates"].push_back({{"id", cand.id},
                                   {"score", cand.score},
                                   {"subject", k.subject},
                                   {"finger", k.finger},
                                   {"impression", k.impression}});
      }
      PrintJson(j);
    } else {
      for (size_t i = 0; i < best.size(); ++i) {
        if (!c.probes.empty()) std::cout << paths[p] << "\t";
        std::cout << (i + 1) << "\t" << best[i].id << "\t" << FormatScore(best[i].score) << "\n";
      }
      CheckStdout();
    }
  }
  return kExitOk;
}

}  // namespace

Command AddEnroll(CLI::App& app, Global& g) {
  auto c = std::make_shared<EnrollCmd>();
  auto* sub = app.add_subcommand("enroll", "Convert and store gallery templates in an SQLite gallery store");
  c->store.Add(sub, "Gallery store (created when missing)");
  sub->add_option("--id", c->id, "Identifier of FILE");
  sub->add_option("FILE", c->files, "T9W template (108- or 52-byte records) or minutiae record");
  sub->add_option("--from-list", c->list,
                  "File of \"ID FILE\" lines, or \"SUBJECT FINGER IMPRESSION FILE\" lines (FINGER 0..15, 0 unknown; "
                  "the record's id is SUBJECT/FINGER/IMPRESSION); fields split at white space, or at tabs when a "
                  "line holds one; all stored in one transaction");
  sub->add_option("--flavor", c->flavors, "Flavor (repeatable; default 360)");
  sub->add_flag("--replace", c->replace, "Overwrite records already enrolled (otherwise an error naming them)");
  sub->add_flag("--allow-empty", c->allowEmpty, "Enrol prints without minutiae too (otherwise refused)");
  sub->add_option("--threads", c->threads, "Conversion threads (default: one per core)")->check(CLI::Range(0, 1024));
  c->convertArgs.Add(sub, false);
  c->importArgs.Add(sub);
  AddJsonFlag(sub, g, "Print a summary");
  return {sub, [c, &g] { return RunEnroll(*c, g); }};
}

Command AddIdentify(CLI::App& app, Global& g) {
  auto c = std::make_shared<IdentifyCmd>();
  auto* sub = app.add_subcommand("identify", "Search probes against every gallery template of a flavor");
  c->store.Add(sub, "Gallery store");
  sub->add_option("PROBE", c->probe, "T9W template, minutiae record or R7Q probe template");
  sub->add_option("--probes", c->probes, "File of probe paths, one per line (output lines start with the probe)");
  sub->add_option("--flavor", c->flavor, "Flavor name or number")->required();
  sub->add_option("--top", c->top, "Candidates per probe (default 10)")->check(CLI::Range(1, 1000000));
  sub->add_option("--threads", c->threads, "Matching threads (default: one per core)")->check(CLI::Range(0, 1024));
  c->matchArgs.Add(sub);
  c->convertArgs.Add(sub, false);
  c->importArgs.Add(sub);
  AddJsonFlag(sub, g, "Print one object per probe: {\"probe\", \"candidates\": [{\"id\", \"score\", ...}]}");
  return {sub, [c, &g] { return RunIdentify(*c, g); }};
}

}  // namespace r7q_tool
