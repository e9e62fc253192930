// cmd_match.cpp - the match subcommand: one pair, a list of pairs, or every
// probe of one list against every gallery of another.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "commands.h"
#include "parallel.h"

namespace r7q_tool {
namespace {

using nlohmann::json;

struct MatchCmd {
  std::string probe, gallery, flavor, pairs, probes, galleries;
  int threads = 0;
  MatchArgs matchArgs;
  ImportArgs importArgs;
  ConvertArgs convertArgs;
};

// One input file on one side: its bytes, and the template made of them.
struct Side {
  std::string path;
  Kind kind = Kind::kGallery;
  Bytes bytes;
  bool isTemplate = false;
  Bytes templ;
};

// Reads every side; the flavor is the one asked for, else the first
// template's. Records are converted once each, on several threads.
int PrepareSides(std::vector<Side>& sides, const MatchCmd& c) {
  int flavor = c.flavor.empty() ? -1 : ParseFlavor(c.flavor);
  for (Side& s : sides) {
    s.bytes = ReadFile(s.path);
    s.isTemplate = LooksLikeTemplate(s.bytes, flavor);
    if (s.isTemplate && flavor < 0) flavor = TemplateFlavor(s.bytes);
  }
  if (flavor < 0)
    throw ToolError(kExitBadInput, "say --flavor: no input is an R7Q template to take the flavor from");
  const ImportOptions io = c.importArgs.Get();
  const ConvertOptions gallery = c.convertArgs.Get(flavor, false), probe = c.convertArgs.Get(flavor, true);
  std::vector<size_t> records;
  for (size_t i = 0; i < sides.size(); ++i) {
    Side& s = sides[i];
    if (s.isTemplate) {
      CheckTemplate(s.bytes, flavor, s.kind, s.path);
      s.templ = std::move(s.bytes);
    } else if (LooksLikeTemplate(s.bytes, -1)) {
      CheckTemplate(s.bytes, flavor, s.kind, s.path);  // throws: the template of another flavor
    } else {
      records.push_back(i);
    }
  }
  std::vector<std::unique_ptr<Converter>> converters(static_cast<size_t>(std::max(1, c.threads > 0 ? c.threads : CoreCount())));
  ParallelFor(records.size(), static_cast<int>(converters.size()), [&](int worker, size_t k) {
    Side& s = sides[records[k]];
    auto& conv = converters[static_cast<size_t>(worker)];
    if (!conv) conv = std::make_unique<Converter>();
    T9WInput in;
    try {
      in = LoadMinutiaeBytes(s.bytes, s.path, io);
    } catch (const ToolError& e) {
      // Neither a record nor a T9W template: say too why it is no template.
      std::string asTemplate;
      try {
        CheckTemplate(s.bytes, flavor, s.kind, "");
      } catch (const ToolError& t) {
        asTemplate = t.what();
      }
      throw ToolError(kExitBadInput, std::string(e.what()) + "; nor an R7Q " + KindName(s.kind) + " template" +
                                         asTemplate);
    }
    const int status = conv->Convert(in, s.kind == Kind::kProbe ? probe : gallery, &s.templ);
    if (status != 0)
      throw ToolError(kExitFailedStatus, s.path + ": conversion to " + FlavorName(flavor) + " failed with status " +
                                             std::to_string(status));
    s.bytes.clear();
  });
  return flavor;
}

json AlignmentJson(const R7Q_6_6::R7QMatcherData& data, int probeMinutiae) {
  const int n = std::min(256, probeMinutiae);
  json mates = json::array();
  for (int i = 0; i < n; ++i)
    mates.push_back(data.ausMateIndex[i] == 0xFFFF ? json(nullptr) : json(data.ausMateIndex[i]));
  return {{"offsetX", data.nOffsetX},         {"offsetY", data.nOffsetY},
          {"rotationDegrees", data.nRotationDegrees}, {"sampleIndex", data.nSampleIndex},
          {"peakScore", data.nPeakScore},     {"minutiaBasis", data.nMinutiaBasis},
          {"mates", mates}};
}

int RunMatch(const MatchCmd& c, const Global& g) {
  const MatchOptions mo = c.matchArgs.Get();
  const bool single = !c.probe.empty() || !c.gallery.empty();
  const bool lists = !c.probes.empty() || !c.galleries.empty();
  if (int(single) + int(lists) + int(!c.pairs.empty()) != 1)
    throw ToolError(kExitBadInput, "give PROBE GALLERY, --pairs FILE, or --probes LIST with --galleries LIST");
  if (single && (c.probe.empty() || c.gallery.empty())) throw ToolError(kExitBadInput, "give PROBE and GALLERY");
  if (lists && (c.probes.empty() || c.galleries.empty()))
    throw ToolError(kExitBadInput, "--probes and --galleries go together");

  // The pairs as indices into the sides, each (path, kind) read once.
  std::vector<Side> sides;
  std::map<std::pair<std::string, bool>, size_t> index;
  auto side = [&](const std::string& path, Kind kind) {
    const auto key = std::make_pair(path, kind == Kind::kProbe);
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
    pairs.emplace_back(side(c.probe, Kind::kProbe), side(c.gallery, Kind::kGallery));
  } else if (!c.pairs.empty()) {
    for (const ListLine& l : ReadList(c.pairs)) {
      if (l.fields.size() != 2)
        throw ToolError(kExitBadInput, c.pairs + ": line " + std::to_string(l.number) + ": expected \"PROBE GALLERY\"");
      pairs.emplace_back(side(l.fields[0], Kind::kProbe), side(l.fields[1], Kind::kGallery));
    }
  } else {
    std::vector<size_t> ps, gs;
    for (const ListLine& l : ReadList(c.probes)) {
      if (l.fields.size() != 1)
        throw ToolError(kExitBadInput, c.probes + ": line " + std::to_string(l.number) + ": expected one path");
      ps.push_back(side(l.fields[0], Kind::kProbe));
    }
    for (const ListLine& l : ReadList(c.galleries)) {
      if (l.fields.size() != 1)
        throw ToolError(kExitBadInput, c.galleries + ": line " + std::to_string(l.number) + ": expected one path");
      gs.push_back(side(l.fields[0], Kind::kGallery));
    }
    for (size_t p : ps)
      for (size_t q : gs) pairs.emplace_back(p, q);
  }
  if (pairs.empty()) throw ToolError(kExitBadInput, "no pairs to match");
  const int flavor = PrepareSides(sides, c);
  const bool alignment = single && g.json &&
                         (flavor == R7Q_6_6::R7Q_FLAVOR_LATENT_360 || flavor == R7Q_6_6::R7Q_FLAVOR_INTERLEAVED_360);

  std::vector<float> scores(pairs.size(), 0.0f);
  std::vector<int> statuses(pairs.size(), 0);
  auto data = std::make_unique<R7Q_6_6::R7QMatcherData>();
  std::memset(data.get(), 0, sizeof(*data));
  if (single) {
    R7Q_6_6::CR7QMatcher matcher;
    statuses[0] = MatchPair(matcher, sides[pairs[0].first].templ.data(), sides[pairs[0].second].templ.data(), flavor,
                            mo, &scores[0], alignment ? data.get() : nullptr);
  } else {
    const int threads = c.threads > 0 ? c.threads : CoreCount();
    std::vector<std::unique_ptr<R7Q_6_6::CR7QMatcher>> matchers(static_cast<size_t>(threads));
    ParallelFor(pairs.size(), threads, [&](int worker, size_t i) {
      auto& m = matchers[static_cast<size_t>(worker)];
      if (!m) m = std::make_unique<R7Q_6_6::CR7QMatcher>();
      statuses[i] = MatchPair(*m, sides[pairs[i].first].templ.data(), sides[pairs[i].second].templ.data(), flavor,
                              mo, &scores[i], nullptr);
    });
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Side& p = sides[pairs[i].first];
    const Side& q = sides[pairs[i].second];
    if (g.json) {
      json j = {{"probe", p.path},
                {"gallery", q.path},
                {"flavor", FlavorName(flavor)},
                {"status", statuses[i]},
                {"score", scores[i]}};
      // Both writers set the grid width (zeroed above) to 31 whenever they
      // fill the record; a match that never reaches a best rotation (fewer
      // than two minutiae on a side, or no rotation scoring above 0) leaves
      // it untouched, and then there is no alignment to report.
      if (alignment && statuses[i] == 0)
        j["alignment"] = data->nGridWidth != 31 ? json(nullptr) : AlignmentJson(*data, TemplateMinutiae(p.templ));
      PrintJson(j);
    } else if (statuses[i] == 0) {
      if (single)
        std::cout << FormatScore(scores[i]) << "\n";
      else
        std::cout << p.path << "\t" << q.path << "\t" << FormatScore(scores[i]) << "\n";
      CheckStdout();
    }
    if (statuses[i] != 0)
      throw ToolError(kExitFailedStatus,
                      p.path + " vs " + q.path + ": match failed with status " + std::to_string(statuses[i]));
  }
  return kExitOk;
}

}  // namespace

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
  sub->add_option("--flavor", c->flavor, "Flavor name or number (default: the templates' own)");
  sub->add_option("--threads", c->threads, "Threads for lists (default: one per core)")->check(CLI::Range(0, 1024));
  c->matchArgs.Add(sub);
  c->convertArgs.Add(sub, false);
  c->importArgs.Add(sub);
  AddJsonFlag(sub, g, "Print probe, gallery, status and score (and the alignment of one latent_360 or interleaved_360 pair)");
  return {sub, [c, &g] { return RunMatch(*c, g); }};
}

}  // namespace r7q_tool
