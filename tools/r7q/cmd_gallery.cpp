// cmd_gallery.cpp - the subcommands of the gallery store: enroll and
// identify.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

#include "commands.h"
#include "parallel.h"
#include "r7q/search.h"
#include "store.h"

namespace r7q_tool {
namespace {

using nlohmann::json;

// Implements three subcommands around a gallery store: enrolling prints, identifying probes, and
// exporting one flavor as a pack file. Each Add function binds the options to a shared command
// struct and returns a callback that runs the matching Run function on it. Enrolling resolves all
// its inputs, converts them on several threads and only then opens the store for writing.
// Identifying converts the probes on a second thread while the gallery loads from a store or a
// pack, then searches them as one batch. Packing reads the templates from the store and passes
// them one by one to the pack writer.
struct StoreArgs {
  std::string db;
  int busyTimeoutMs = 5000;
  // `required` is false for identify only, where --pack can stand in for --db and RunIdentify
  // checks that exactly one is given.
  void Add(CLI::App* sub, const char* what, bool required) {
    auto* o = sub->add_option("--db", db, what);
    if (required) o->required();
    sub->add_option("--busy-timeout", busyTimeoutMs,
                    "Milliseconds to wait for a database another process has locked (default 5000)")
        ->check(CLI::Range(0, 3600000));
  }
  // Enroll is the one caller that asks for write access; identify and pack open the store for
  // reading.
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
  // EnrollItems accepts exactly one file with --id and none without it.
  std::vector<std::string> files, flavors;
  bool replace = false, allowEmpty = false;
  // 0 means one thread per core, resolved in RunEnroll.
  int threads = 0;
  ImportArgs importArgs;
  ConvertArgs convertArgs;
};

// One print to enrol, from a list line or from --id. `where` serves the error messages, so a bad
// or repeated id can be traced to its source.
struct EnrollItem {
  RecordKey key;
  std::string path;
  std::string where;  // "LIST: line N" or "--id"
};

// Accepts the text only if strtol consumed all of it and the value lies in lo..hi: "12x" stops at
// the x and is refused, as is "16" for a finger position of 0..15.
int ParseNumber(const std::string& text, int lo, int hi, const std::string& where, const char* what) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The test for empty text is needed on its own: for "" the end pointer already stands on the
  // terminator, so *end passes. The range is compared as long, before the cast to int could cut
  // the value.
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
    throw ToolError(kExitBadInput, where + ": " + what + " \"" + text + "\" is not a number " + std::to_string(lo) +
                                       ".." + std::to_string(hi));
  return static_cast<int>(v);
}

// Gathers the prints of --from-list and --id, which may be used together, and checks every id
// before any input file is read. Throws when nothing is left to enrol or when an id occurs twice.
std::vector<EnrollItem> EnrollItems(const EnrollCmd& c) {
  std::vector<EnrollItem> items;
  if (!c.list.empty()) {
    for (const ListLine& l : ReadList(c.list)) {
      EnrollItem item;
      item.where = c.list + ": line " + std::to_string(l.number);
      // The number of fields decides the form of the line: two for an id and a path, four for
      // subject, finger, impression and path.
      if (l.fields.size() == 2) {
        // With no separate subject on the line, the id doubles as the subject; finger and
        // impression keep the defaults of RecordKey.
        item.key.id = item.key.subject = l.fields[0];
        item.path = l.fields[1];
      } else if (l.fields.size() == 4) {
        // The subject is checked by itself before it becomes part of the composed id; the loop at
        // the end then checks the full id.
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
  // --id adds its item after those of the list, so a clash between the two is reported against
  // "--id" and names the list line as the other place.
  if (!c.id.empty()) {
    if (c.files.size() != 1) throw ToolError(kExitBadInput, "--id takes exactly one FILE");
    EnrollItem item;
    item.key.id = item.key.subject = c.id;
    item.path = c.files[0];
    item.where = "--id";
    items.push_back(std::move(item));
  } else if (!c.files.empty()) {
    // A loose FILE is refused even next to --from-list, since it has no id to be stored under.
    throw ToolError(kExitBadInput, "FILE needs --id (or use --from-list)");
  }
  // An empty list is an error only when --id added nothing either.
  if (items.empty() && !c.list.empty())
    throw ToolError(kExitBadInput,
                    c.list + ": no records listed (\"ID FILE\" or \"SUBJECT FINGER IMPRESSION FILE\" lines)");
  if (items.empty()) throw ToolError(kExitBadInput, "nothing to enrol: give --id ID FILE or --from-list LIST");
  // Holds pointers into `items`, which must not grow or be reordered while the map is in use.
  std::map<std::string, const EnrollItem*> seen;
  for (const EnrollItem& item : items) {
    CheckId(item.key.id, item.where);
    // emplace leaves an existing entry alone, so on a duplicate it.first still points to the first
    // item with that id.
    const auto it = seen.emplace(item.key.id, &item);
    if (!it.second)
      throw ToolError(kExitBadInput, item.where + ": \"" + item.key.id + "\" is enrolled twice (also " +
                                         it.first->second->where + ")");
  }
  return items;
}

// Conversion finishes for all items before the store is opened, so an unreadable or empty input
// ends the command without touching the store.
int RunEnroll(const EnrollCmd& c, const Global& g) {
  const std::vector<EnrollItem> items = EnrollItems(c);
  std::vector<int> flavors;
  for (const auto& name : c.flavors) {
    const int f = ParseFlavor(name);
    // Drops repeats but keeps the order of first mention, so each print is converted once per
    // flavor even if a flavor is given twice.
    if (std::find(flavors.begin(), flavors.end(), f) == flavors.end()) flavors.push_back(f);
  }
  if (flavors.empty()) flavors.push_back(static_cast<int>(r7q::Flavor::rot360));
  std::vector<ConvertOptions> options;
  // `false` selects the gallery side; identify passes true for its probes.
  for (int f : flavors) options.push_back(c.convertArgs.Get(f, false));

  // Read and convert everything first, then store it in one transaction.
  struct Converted {
    T9WInput source;
    std::vector<std::pair<int, Bytes>> templates;
  };
  // Sized up front so that each worker writes only its own element done[i], without a lock and
  // without the vector moving.
  std::vector<Converted> done(items.size());
  const InputOptions io = c.importArgs.Get();
  const int threads = c.threads > 0 ? c.threads : CoreCount();
  // One slot per worker, filled on first use. A converter is never shared between threads, and
  // workers that get no item create none.
  std::vector<std::unique_ptr<Converter>> converters(static_cast<size_t>(threads));
  std::atomic<size_t> converted{0};
  {
    ProgressLine bar("enroll: converting", items.size());
    ParallelFor(items.size(), threads, [&](int worker, size_t i) {
      const EnrollItem& item = items[i];
      Converted& d = done[i];
      // The source is kept next to the templates because Put stores both.
      d.source = LoadMinutiae(item.path, io);
      if (d.source.minutiae == 0 && !c.allowEmpty)
        throw ToolError(kExitBadInput, item.path + ": no minutiae; a print without minutiae matches nothing "
                                                   "(--allow-empty enrols it anyway)");
      auto& conv = converters[static_cast<size_t>(worker)];
      if (!conv) conv = std::make_unique<Converter>();
      for (const ConvertOptions& co : options)
        d.templates.emplace_back(co.flavor, conv->ConvertOrFail(d.source, co, item.path).bytes());
      // The atomic counter gives progress over all workers, whatever order the items finish in.
      const size_t n = converted.fetch_add(1) + 1;
      // Only worker 0 draws, so the progress line is not updated from two threads at once. It may
      // therefore stop short of the total.
      if (worker == 0) bar.Update(n);
    });
  }
  // Frees the converters before the storing phase, which has no use for them.
  converters.clear();
  GalleryStore store(c.store.db, c.store.Get(true));
  size_t added = 0, replaced = 0, extended = 0;
  // All records go into one transaction: a failure at any item, or in Commit itself, leads to the
  // Rollback below and the error is passed on.
  store.Begin();
  try {
    ProgressLine bar("enroll: storing", items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      // Without --replace, an id already in the store can still gain templates of further flavors,
      // which is counted separately from added and replaced records.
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
  // Printed only after Commit has succeeded, so the counts describe stored records.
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
  // Exactly one of `probe` and `probes` must be set, and exactly one of `pack` and the store's
  // path; RunIdentify enforces both.
  std::string pack, probe, probes, flavor;
  int top = 10, threads = 0;
  bool verifyPack = false;
  ImportArgs importArgs;
  ConvertArgs convertArgs;
  MatchArgs matchArgs;
};

// A gallery to search: the library's gallery, and for a store also the
// subject, finger and impression of every template.
struct SearchGallery {
  r7q::Gallery gallery;
  // keys[i] belongs to gallery template i, so a candidate's index can be used here directly.
  std::vector<RecordKey> keys;  // empty for a pack
};

// Copies every template of the flavor from the store into a gallery in memory, keeping the record
// keys in step.
SearchGallery LoadFromStore(const StoreArgs& args, int flavor) {
  GalleryStore store(args.db, args.Get(false));
  SearchGallery sg;
  r7q::GalleryBuilder builder(ToFlavor(flavor));
  // Used only to reserve space; the gallery's real size comes from the templates that ForEach
  // delivers.
  const size_t n = store.Count(flavor);
  sg.keys.reserve(n);
  builder.reserve(n, 0);
  store.ForEach(flavor, [&](const RecordKey& key, const unsigned char* data, size_t size) {
    const r7q::Error e = builder.add(key.id, data, size);
    // The key is added only when the builder took the template. Otherwise the keys after it would
    // shift by one and candidates would show another record's subject.
    if (!e) sg.keys.push_back(key);
    return e;
  });
  r7q::Result<r7q::Gallery> g = builder.finish();
  if (!g.ok()) Fail(g.error(), args.db);
  sg.gallery = std::move(g).value();
  return sg;
}

// Opens a pack and returns it without keys, so identify prints only ids for it. Running out of
// memory gives a different exit status from a pack that cannot be used.
SearchGallery LoadFromPack(const std::string& path, int flavor, bool verify, int threads) {
  r7q::PackOpenOptions o;
  o.verify_checksum = verify;
  o.threads = threads;
  r7q::Result<r7q::Gallery> g = r7q::Gallery::open_pack(path, o);
  // The reason names the file.
  if (!g.ok()) throw ToolError(g.status() == r7q::kOutOfMemory ? kExitFailedStatus : kExitBadInput, g.reason());
  // The flavor is known only once the pack is open. Without this check the probes, converted for
  // the requested flavor, would meet templates of another one.
  if (static_cast<int>(g->flavor()) != flavor)
    throw ToolError(kExitBadInput, path + ": a pack of flavor " + FlavorName(static_cast<int>(g->flavor())) +
                                       ", not " + FlavorName(flavor));
  SearchGallery sg;
  sg.gallery = std::move(g).value();
  return sg;
}

int RunIdentify(const IdentifyCmd& c, const Global& g) {
  // Comparing the two empty() results rejects both wrong cases at once: neither given is true ==
  // true, both given is false == false. The next line does the same for the gallery source.
  if (c.probe.empty() == c.probes.empty()) throw ToolError(kExitBadInput, "give PROBE or --probes LIST (one of them)");
  if (c.store.db.empty() == c.pack.empty()) throw ToolError(kExitBadInput, "give --db STORE or --pack GALLERY.pack (one of them)");
  const int flavor = ParseFlavor(c.flavor);
  // Options are worked out before any probe is read, so a bad option is reported first.
  const ConvertOptions co = c.convertArgs.Get(flavor, true);
  const MatchOptions mo = c.matchArgs.Get(flavor);
  const double maxFmr = c.matchArgs.maxFmr;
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
  std::vector<std::optional<r7q::Template>> converted(paths.size());
  // Written only by the converting thread and read only after join, so it needs no lock.
  std::exception_ptr convertError;
  // An exception that leaves a thread's function would end the process, so it is caught here and
  // rethrown on the main thread later. The lambda uses locals by reference, so this function must
  // not return before the join.
  std::thread converting([&] {
    try {
      const InputOptions io = c.importArgs.Get();
      std::vector<std::unique_ptr<Converter>> converters(static_cast<size_t>(threads));
      ParallelFor(paths.size(), threads, [&](int worker, size_t i) {
        // Each probe fills its own slot, so the results keep the order of `paths` whichever worker
        // handles them.
        converted[i] = SideTemplate(ReadFile(paths[i]), paths[i], io, co, converters[static_cast<size_t>(worker)]);
      });
    } catch (...) {
      convertError = std::current_exception();
    }
  });
  SearchGallery sg;
  try {
    sg = c.pack.empty() ? LoadFromStore(c.store, flavor) : LoadFromPack(c.pack, flavor, c.verifyPack, threads);
  } catch (...) {
    // Destroying a thread that is still joinable calls std::terminate, so it is joined before the
    // loading error goes on. That error wins over one from the conversion.
    converting.join();
    throw;
  }
  // From here on `converted` belongs to this thread alone; reading it earlier would be a race.
  converting.join();
  if (convertError) std::rethrow_exception(convertError);
  const r7q::Gallery& gallery = sg.gallery;
  const std::string source = c.pack.empty() ? c.store.db : c.pack;
  // A gallery without templates is an error, so it cannot be mistaken for a search that found
  // nobody.
  if (gallery.size() == 0)
    throw ToolError(kExitBadInput, source + ": no gallery templates of flavor " + FlavorName(flavor));
  std::vector<r7q::Template> probes;
  probes.reserve(converted.size());
  for (size_t i = 0; i < converted.size(); ++i) {
    // With no conversion error every slot holds a template, so it can be dereferenced. The
    // warnings come out in the order of the probes, not of the threads.
    if (converted[i]->minutia_count() == 0) WarnEmpty(g, paths[i]);
    // Moves the template out; `converted` must not be used after this loop.
    probes.push_back(std::move(*converted[i]));
  }

  // The rate of a candidate: the estimate from both templates, as
  // MatchResult::fmr gives it and as the search's max_fmr applies it.
  std::vector<r7q::FmrFeatures> probeFeatures;
  // Computed once per probe, since a probe may have many candidates. The gallery side is computed
  // per printed candidate.
  for (const r7q::Template& t : probes) probeFeatures.push_back(r7q::fmr_features(t));
  auto fmrOf = [&](size_t p, const r7q::Candidate& cand) {
    return r7q::estimate_fmr(ToFlavor(flavor), static_cast<double>(cand.score), probeFeatures[p],
                             r7q::fmr_features(gallery.template_data(cand.index)));
  };
  r7q::SearchOptions so;
  so.top_k = static_cast<size_t>(c.top);
  so.threads = threads;
  so.match = LayerMatchOptions(mo, false);
  // A negative maxFmr means that no limit was given, and max_fmr is then left as it is.
  if (maxFmr >= 0) so.max_fmr = maxFmr;  // candidates whose estimate is above it are dropped
  // Searches all probes in one call; results[p] holds the candidates of probes[p], and so of
  // paths[p].
  r7q::Result<std::vector<std::vector<r7q::Candidate>>> found = r7q::search_batch(gallery, probes, so);
  if (!found.ok()) Fail(found.error(), source);
  const std::vector<std::vector<r7q::Candidate>>& results = found.value();
  const size_t n = gallery.size();
  for (size_t p = 0; p < paths.size(); ++p) {
    const auto& best = results[p];
    // A probe without candidates still yields a JSON object with an empty array, but no line at
    // all in the text output.
    if (g.json) {
      json j = {{"probe", paths[p]}, {"flavor", FlavorName(flavor)}, {"gallery", n}, {"candidates", json::array()}};
      for (const auto& cand : best) {
        json k = {{"id", cand.id},
                  {"score", cand.score},
                  {"fmr", fmrOf(p, cand)}};
        // An empty `keys` means the gallery came from a pack, and the three fields are then left
        // out.
        if (!sg.keys.empty()) {
          const RecordKey& key = sg.keys[cand.index];
          k["subject"] = key.subject;
          k["finger"] = key.finger;
          k["impression"] = key.impression;
        }
        j["candidates"].push_back(k);
      }
      PrintJson(j);
    } else {
      for (size_t i = 0; i < best.size(); ++i) {
        // The probe column appears only with --probes, even if the list holds a single path. The
        // rank after it starts at 1.
        if (!c.probes.empty()) std::cout << paths[p] << "\t";
        std::cout << (i + 1) << "\t" << best[i].id << "\t" << FormatScore(best[i].score) << "\t"
                  << FormatRate(fmrOf(p, best[i]))
                  << "\n";
      }
      CheckStdout();
    }
  }
  return kExitOk;
}

struct PackCmd {
  StoreArgs store;
  std::string flavor, out;
};

// Copies one flavor of the store into a pack file, handing over one template at a time instead of
// collecting them first.
int RunPack(const PackCmd& c, const Global& g) {
  const int flavor = ParseFlavor(c.flavor);
  const auto start = std::chrono::steady_clock::now();
  GalleryStore store(c.store.db, c.store.Get(false));
  const size_t total = store.Count(flavor);
  // Tested before the writer is created, so an empty flavor does not touch the output path.
  if (total == 0) throw ToolError(kExitBadInput, c.store.db + ": no gallery templates of flavor " + FlavorName(flavor));
  r7q::Result<r7q::PackWriter> w = r7q::PackWriter::create(c.out, ToFlavor(flavor));
  if (!w.ok()) {
    // The layer's reason names the file. A folder or a device there cannot
    // take a pack: an unwritable output (3), as for every other output.
    struct stat st;
    // If stat fails, for instance because a folder in the path does not exist, notAFile is false
    // and the exit status follows from the writer's own status.
    const bool notAFile = stat(c.out.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    throw ToolError(notAFile ? kExitWriteFailed : ExitStatusOf(w.status()), w.reason());
  }
  r7q::PackWriter& writer = w.value();
  ProgressLine bar("pack", total);
  size_t bytes = 0;
  const auto streamStart = std::chrono::steady_clock::now();
  // The error from add goes back to ForEach as the callback's result. The bar takes its count from
  // the writer, so it counts what was accepted.
  store.ForEach(flavor, [&](const RecordKey& key, const unsigned char* data, size_t size) {
    const r7q::Error e = writer.add(key.id, data, size);
    bytes += size;
    bar.Update(writer.size());
    return e;
  });
  const double streamSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - streamStart).count();
  // The pack is complete only after finish succeeds, so its error must be checked like that of a
  // write.
  const r7q::Error e = writer.finish();
  if (e) throw ToolError(kExitWriteFailed, c.out + ": " + e.reason);
  // Covers the whole run, from opening the store to finishing the file, while streamSeconds covers
  // only the ForEach loop.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (g.json)
    PrintJson({{"db", c.store.db},
               {"output", c.out},
               {"flavor", FlavorName(flavor)},
               {"templates", writer.size()},
               {"template_bytes", bytes},
               {"seconds", seconds},
               {"stream_seconds", streamSeconds}});
  return kExitOk;
}

}  // namespace

// The options are bound to fields of *c and filled in when the command line is parsed, after this
// function has returned. The callback's copy of the shared pointer keeps the struct alive; `g` is
// held by reference and must outlive the command.
Command AddEnroll(CLI::App& app, Global& g) {
  auto c = std::make_shared<EnrollCmd>();
  auto* sub = app.add_subcommand("enroll", "Convert and store gallery templates in an SQLite gallery store");
  c->store.Add(sub, "Gallery store (created when missing)", true);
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

// The choices between PROBE and --probes and between --db and --pack are not expressed to the
// parser; RunIdentify checks them.
Command AddIdentify(CLI::App& app, Global& g) {
  auto c = std::make_shared<IdentifyCmd>();
  auto* sub = app.add_subcommand("identify", "Search probes against every gallery template of a flavor");
  c->store.Add(sub, "Gallery store", false);
  sub->add_option("--pack", c->pack, "Gallery pack file (r7q pack), mapped into memory, instead of --db");
  sub->add_flag("--verify-pack", c->verifyPack, "Also verify the checksum of the whole pack before searching");
  sub->add_option("PROBE", c->probe, "T9W template, minutiae record or R7Q probe template");
  sub->add_option("--probes", c->probes, "File of probe paths, one per line (output lines start with the probe)");
  sub->add_option("--flavor", c->flavor, "Flavor name or number")->required();
  // The lower bound of 1 means the search is never asked for zero candidates.
  sub->add_option("--top", c->top, "Candidates per probe (default 10)")->check(CLI::Range(1, 1000000));
  sub->add_option("--threads", c->threads, "Matching threads (default: one per core)")->check(CLI::Range(0, 1024));
  c->matchArgs.Add(sub);
  c->convertArgs.Add(sub, false);
  c->importArgs.Add(sub);
  AddJsonFlag(sub, g,
              "Print one object per probe: {\"probe\", \"candidates\": [{\"id\", \"score\", \"fmr\", ...}]}");
  return {sub, [c, &g] { return RunIdentify(*c, g); }};
}

// Both the store and the output are required here, so RunPack does not test for empty paths.
Command AddPack(CLI::App& app, Global& g) {
  auto c = std::make_shared<PackCmd>();
  auto* sub = app.add_subcommand("pack", "Write a flavor's gallery templates of a store as a gallery pack file");
  c->store.Add(sub, "Gallery store", true);
  sub->add_option("--flavor", c->flavor, "Flavor name or number")->required();
  sub->add_option("-o,--output", c->out, "Output pack (replaced only when written in full)")->required();
  AddJsonFlag(sub, g, "Print a summary");
  return {sub, [c, &g] { return RunPack(*c, g); }};
}

}  // namespace r7q_tool
