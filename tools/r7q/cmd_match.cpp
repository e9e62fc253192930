// cmd_match.cpp - the match subcommand: one pair, a list of pairs, or every
// probe of one list against every gallery of another.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "commands.h"
#include "parallel.h"

namespace r7q_tool {
namespace {

using nlohmann::json;

// Scores probes against galleries given as one pair, a file of pairs, or the full cross product of
// two lists. All three forms are first reduced to index pairs over a table of input sides, in
// which each path occurs once per role. PrepareSides then settles one flavor for the whole run and
// turns every side into a template. Only after that are the pairs matched, on several threads for
// lists, and printed in input order.
struct MatchCmd {
  // RunMatch demands exactly one of three forms: probe with gallery, pairs alone, or probes with
  // galleries.
  std::string probe, gallery, flavor, pairs, probes, galleries;
  int threads = 0;
  MatchArgs matchArgs;
  ImportArgs importArgs;
  ConvertArgs convertArgs;
};

// One input file on one side: its bytes, and the template made of them.
struct Side {
  std::string path;
  // The role the file plays in the pairs; it selects the conversion options and is the kind a
  // ready template must have.
  r7q::Kind kind = r7q::Kind::gallery;
  // Cleared once `templ` is made, so a long list does not hold both forms of every file.
  Bytes bytes;
  bool isTemplate = false;
  // Empty until PrepareSides has run; after it has returned, every side holds a template.
  std::optional<r7q::Template> templ;
};

// Reads every side; the flavor is the one asked for, else the first
// template's. The match options are checked for that flavor before any
// record is converted; records are converted once each, on several threads.
int PrepareSides(std::vector<Side>& sides, const MatchCmd& c, MatchOptions* options) {
  // -1 stands for a flavor not yet known. The first pass replaces it with that of the first
  // template found, so the order of the sides matters when --flavor is absent.
  int flavor = c.flavor.empty() ? -1 : ParseFlavor(c.flavor);
  for (Side& s : sides) {
    s.bytes = ReadFile(s.path);
    s.isTemplate = LooksLikeTemplate(s.bytes, flavor);
    if (s.isTemplate && flavor < 0) flavor = static_cast<int>(LoadTemplate(s.bytes, -1, -1, s.path).flavor());
  }
  if (flavor < 0)
    throw ToolError(kExitBadInput, "say --flavor: no input is an R7Q template to take the flavor from");
  *options = c.matchArgs.Get(flavor);
  const InputOptions io = c.importArgs.Get();
  // The same record is converted differently for the two roles, so both sets of options are
  // needed.
  const ConvertOptions gallery = c.convertArgs.Get(flavor, false), probe = c.convertArgs.Get(flavor, true);
  std::vector<size_t> records;
  for (size_t i = 0; i < sides.size(); ++i) {
    Side& s = sides[i];
    // The second test asks without a flavor. A side not taken for a template under the flavor
    // known in the first pass may still look like one, and goes to LoadTemplate instead of being
    // converted as a record.
    if (s.isTemplate || LooksLikeTemplate(s.bytes, -1)) {
      // Throws for a template of another flavor or kind.
      s.templ = LoadTemplate(s.bytes, flavor, static_cast<int>(s.kind), s.path);
      s.bytes.clear();
    } else {
      records.push_back(i);
    }
  }
  // At least one slot, even if the core count comes back as 0. The vector's size is also the
  // thread count, so each worker has its own converter.
  std::vector<std::unique_ptr<Converter>> converters(static_cast<size_t>(std::max(1, c.threads > 0 ? c.threads : CoreCount())));
  // k counts through `records`, not `sides`. The indices in it are distinct, so no two workers
  // touch the same side.
  ParallelFor(records.size(), static_cast<int>(converters.size()), [&](int worker, size_t k) {
    Side& s = sides[records[k]];
    s.templ = SideTemplate(s.bytes, s.path, io, s.kind == r7q::Kind::probe ? probe : gallery,
                           converters[static_cast<size_t>(worker)]);
    s.bytes.clear();
  });
  return flavor;
}

// Turns the matcher's alignment into JSON. A negative source index is written as null, so readers
// need not know of the negative marker.
json AlignmentJson(const r7q::Alignment& a) {
  json mates = json::array();
  for (const r7q::Mate& m : a.mates) {
    mates.push_back({{"probe", m.probe},
                     {"gallery", m.gallery},
                     {"probeSource", m.probe_source < 0 ? json(nullptr) : json(m.probe_source)},
                     {"gallerySource", m.gallery_source < 0 ? json(nullptr) : json(m.gallery_source)}});
  }
  return {{"offsetX", a.offset_x},
          {"offsetY", a.offset_y},
          {"rotationDegrees", a.rotation_degrees},
          {"sampleIndex", a.sample_index},
          {"peakScore", a.peak_score},
          {"mates", mates}};
}

int RunMatch(const MatchCmd& c, const Global& g) {
  // Either of the two counts as the single form, so that a lone PROBE gets the more exact message
  // below. The lists work alike.
  const bool single = !c.probe.empty() || !c.gallery.empty();
  const bool lists = !c.probes.empty() || !c.galleries.empty();
  // Adds up the forms in use: none gives 0 and a mixture 2 or 3, and both are refused.
  if (int(single) + int(lists) + int(!c.pairs.empty()) != 1)
    throw ToolError(kExitBadInput, "give PROBE GALLERY, --pairs FILE, or --probes LIST with --galleries LIST");
  if (single && (c.probe.empty() || c.gallery.empty())) throw ToolError(kExitBadInput, "give PROBE and GALLERY");
  if (lists && (c.probes.empty() || c.galleries.empty()))
    throw ToolError(kExitBadInput, "--probes and --galleries go together");

  // The pairs as indices into the sides, each (path, kind) read once.
  std::vector<Side> sides;
  // The role is part of the key: a file used as probe and as gallery becomes two sides, while one
  // named on many lines in the same role is read once.
  std::map<std::pair<std::string, bool>, size_t> index;
  // Returns the index of the side, adding it on first use. Indices stay valid as `sides` grows,
  // where pointers or references would not.
  auto side = [&](const std::string& path, r7q::Kind kind) {
    const auto key = std::make_pair(path, kind == r7q::Kind::probe);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    Side s;
    s.path = path;
    s.kind = kind;
    sides.push_back(std::move(s));
    index.emplace(key, sides.size() - 1);
    return sides.size() - 1;
  };
  std::vector<std::pair<size_t, size_t>> pairs;
  if (single) {
    // Probe before gallery: the first template read gives the flavor.
    const size_t p = side(c.probe, r7q::Kind::probe);
    pairs.emplace_back(p, side(c.gallery, r7q::Kind::gallery));
  } else if (!c.pairs.empty()) {
    for (const ListLine& l : ReadList(c.pairs)) {
      if (l.fields.size() != 2)
        throw ToolError(kExitBadInput, c.pairs + ": line " + std::to_string(l.number) + ": expected \"PROBE GALLERY\"");
      // A statement of its own, because C++ leaves the order of function arguments open. The probe
      // has to be entered first, since the order of the sides can decide the flavor.
      const size_t p = side(l.fields[0], r7q::Kind::probe);
      pairs.emplace_back(p, side(l.fields[1], r7q::Kind::gallery));
    }
    if (pairs.empty()) throw ToolError(kExitBadInput, c.pairs + ": no pairs listed (\"PROBE GALLERY\" lines)");
  } else {
    std::vector<size_t> ps, gs;
    for (const ListLine& l : ReadList(c.probes)) {
      if (l.fields.size() != 1)
        throw ToolError(kExitBadInput, c.probes + ": line " + std::to_string(l.number) + ": expected one path");
      ps.push_back(side(l.fields[0], r7q::Kind::probe));
    }
    for (const ListLine& l : ReadList(c.galleries)) {
      if (l.fields.size() != 1)
        throw ToolError(kExitBadInput, c.galleries + ": line " + std::to_string(l.number) + ": expected one path");
      gs.push_back(side(l.fields[0], r7q::Kind::gallery));
    }
    if (ps.empty()) throw ToolError(kExitBadInput, c.probes + ": no probes listed");
    if (gs.empty()) throw ToolError(kExitBadInput, c.galleries + ": no galleries listed");
    // Every probe with every gallery, grouped by probe: 2 probes and 3 galleries give 6 pairs, the
    // first 3 for the first probe. A path repeated in a list repeats its pairs.
    for (size_t p : ps)
      for (size_t q : gs) pairs.emplace_back(p, q);
  }
  if (pairs.empty()) throw ToolError(kExitBadInput, "no pairs to match");
  MatchOptions mo;
  // Must come before any use of `templ` or `mo`, as it fills both.
  const int flavor = PrepareSides(sides, c, &mo);
  for (const Side& s : sides)
    if (s.templ->minutia_count() == 0) WarnEmpty(g, s.path);
  // Asked for only where it can be shown: one pair, JSON output, and a flavor whose matcher fills
  // it in.
  const bool alignment = single && g.json && r7q::flavor_facts(ToFlavor(flavor)).fills_alignment;
  // A negative maxFmr means that no limit was given, and no verdict is printed.
  const bool verdict = c.matchArgs.maxFmr >= 0;

  // One slot per pair, so the workers write without a lock and the output below does not depend on
  // which finishes first.
  std::vector<r7q::MatchResult> results(pairs.size());
  const r7q::MatchOptions lo = LayerMatchOptions(mo, alignment);
  if (single) {
    r7q::Matcher matcher;
    results[0] = matcher.match(*sides[pairs[0].first].templ, *sides[pairs[0].second].templ, lo);
  } else {
    const int threads = c.threads > 0 ? c.threads : CoreCount();
    // A matcher is reused for all pairs of its worker but never shared between workers; the
    // templates are shared and only read.
    std::vector<std::unique_ptr<r7q::Matcher>> matchers(static_cast<size_t>(threads));
    ParallelFor(pairs.size(), threads, [&](int worker, size_t i) {
      auto& m = matchers[static_cast<size_t>(worker)];
      if (!m) m = std::make_unique<r7q::Matcher>();
      results[i] = m->match(*sides[pairs[i].first].templ, *sides[pairs[i].second].templ, lo);
    });
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Side& p = sides[pairs[i].first];
    const Side& q = sides[pairs[i].second];
    const r7q::MatchResult& r = results[i];
    // Failures surface here, in pair order, so results of the pairs before the failed one have
    // already been printed.
    if (!r.ok()) {
      // An option the matcher refuses for these templates is bad usage.
      throw ToolError(r.status == r7q::kInvalidArgument ? kExitBadInput : kExitFailedStatus,
                      p.path + " vs " + q.path + ": match failed: " + r.reason);
    }
    // The matcher's estimate: estimate_fmr for the score and the two
    // templates' minutia counts.
    const double fmr = r.fmr;
    // The limit itself still counts as a match: an estimate of 0.001 passes a limit of 0.001.
    const bool accepted = verdict && fmr <= c.matchArgs.maxFmr;
    if (g.json) {
      json j = {{"probe", p.path},
                {"gallery", q.path},
                {"flavor", FlavorName(flavor)},
                {"status", r.status},
                {"score", r.score},
                {"fmr", fmr}};
      if (verdict) j["verdict"] = accepted ? "match" : "non-match";
      // The key is present whenever an alignment was asked for, with null if the matcher returned
      // none.
      if (alignment) j["alignment"] = r.alignment ? AlignmentJson(*r.alignment) : json(nullptr);
      PrintJson(j);
    } else {
      // Lists start each line with the two paths; a single pair prints the score and the rate
      // alone, then the verdict if there is one.
      if (!single) std::cout << p.path << "\t" << q.path << "\t";
      std::cout << FormatScore(r.score) << "\t" << FormatRate(fmr);
      if (verdict) std::cout << "\t" << (accepted ? "match" : "non-match");
      std::cout << "\n";
      CheckStdout();
    }
  }
  return kExitOk;
}

}  // namespace

// As the fields of *c are filled in after this returns, the callback shares ownership of the
// struct; `g` must outlive it. No input is marked as required, since RunMatch decides which
// combinations are valid.
Command AddMatch(CLI::App& app, Global& g) {
  auto c = std::make_shared<MatchCmd>();
  auto* sub = app.add_subcommand(
      "match",
      "Match probes with galleries and print the scores: one pair, --pairs FILE, or --probes LIST x --galleries LIST");
  sub->add_option("PROBE", c->probe, "Probe: R7Q probe template, T9W template or minutiae record");
  sub->add_option("GALLERY", c->gallery, "Gallery: R7Q gallery template, T9W template or minutiae record");
  sub->add_option("--pairs", c->pairs,
                  "File of \"PROBE GALLERY\" lines (paths); one result per line in the file's order");
  sub->add_option("--probes", c->probes, "File of probe paths, one per line, each matched with every gallery");
  sub->add_option("--galleries", c->galleries, "File of gallery paths, one per line (with --probes)");
  // Optional here, unlike in identify: PrepareSides can take the flavor from a template, and fails
  // only when there is none among the inputs.
  sub->add_option("--flavor", c->flavor, "Flavor name or number (default: the templates' own)");
  // Governs the conversion of records for a single pair too, although the match itself then runs
  // on the calling thread.
  sub->add_option("--threads", c->threads, "Threads for lists (default: one per core)")->check(CLI::Range(0, 1024));
  c->matchArgs.Add(sub);
  c->convertArgs.Add(sub, false);
  c->importArgs.Add(sub);
  AddJsonFlag(sub, g,
              "Print probe, gallery, status, score and fmr (and the alignment of one latent_360 or interleaved_360 "
              "pair; with --max-fmr the verdict)");
  return {sub, [c, &g] { return RunMatch(*c, g); }};
}

}  // namespace r7q_tool
