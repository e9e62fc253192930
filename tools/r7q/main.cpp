// main.cpp - the r7q command-line tool: import standard minutiae records,
// convert, match, dump and reverse templates, enrol and identify against an
// SQLite gallery, and a self-contained demo.
//
// Exit status: 0 success; 1 the library returned a failure status; 2 bad
// usage or unreadable or malformed input. Every error is one line on
// standard error that names the file and what is wrong.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "eval.h"
#include "identify.h"
#include "store.h"
#include "tool.h"

namespace r7q_tool {
namespace {

using nlohmann::json;

// Options shared by every subcommand that reads minutiae.
struct ImportArgs {
  std::string format = "auto";
  int view = 0;
  std::string image;
  int ppi = 500;
  std::string convention = "nist";

  void Add(CLI::App* app) {
    app->add_option("--format", format,
                    "Input format: auto, iso, ansi, xyt (default: detected from the content)")
        ->check(CLI::IsMember({"auto", "iso", "ansi", "xyt"}, CLI::ignore_case));
    app->add_option("--view", view, "Finger view of a multi-view record, 0 = the first")
        ->check(CLI::Range(0, 255));
    app->add_option("--image", image, "Image size WxH in the file's pixels (required for .xyt)");
    app->add_option("--ppi", ppi, ".xyt resolution in pixels per inch (default 500)")
        ->check(CLI::Range(50, 5000));
    app->add_option("--xyt-convention", convention,
                    ".xyt convention: nist (bottom-left origin, default) or m1")
        ->check(CLI::IsMember({"nist", "m1"}, CLI::ignore_case));
  }

  ImportOptions Get() const {
    ImportOptions o;
    const std::string f = ToLower(format);
    o.format = f == "iso"    ? MinutiaeFormat::kIso2005
               : f == "ansi" ? MinutiaeFormat::kAnsi2004
               : f == "xyt"  ? MinutiaeFormat::kXyt
                             : MinutiaeFormat::kUnknown;
    o.view = view;
    if (!image.empty()) {
      int w = 0, h = 0;
      char x = 0, rest = 0;
      if (std::sscanf(image.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') ||
          w <= 0 || h <= 0 || w > 65535 || h > 65535)
        throw ToolError(kExitBadInput, "--image \"" + image + "\": expected WxH, for example 388x374");
      o.xytWidth = w;
      o.xytHeight = h;
    }
    o.xytPpi = ppi;
    o.xytConvention = ToLower(convention) == "m1" ? XytConvention::kM1 : XytConvention::kNist;
    return o;
  }

  static std::string ToLower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
};

void PrintJson(const json& j) { std::cout << j.dump(2) << "\n"; }

// Scores printed in full (a float has at most 9 significant digits).
std::string FormatScore(float s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(s));
  return buf;
}

// --- import ---
int CmdImport(const std::string& in, const std::string& out, const ImportArgs& args, bool asJson) {
  const Bytes bytes = ReadFile(in);
  ImportOptions o = args.Get();
  if (o.format == MinutiaeFormat::kUnknown) o.format = DetectFormat(bytes.data(), bytes.size());
  if (o.format == MinutiaeFormat::kUnknown)
    throw ToolError(kExitBadInput, in + ": not an ISO 19794-2, ANSI 378 or .xyt minutiae record");
  ImportedRecord rec;
  try {
    rec = ImportMinutiae(bytes.data(), bytes.size(), o);
  } catch (const ImportError& e) {
    throw ToolError(kExitBadInput, in + ": " + FormatName(o.format) + ": " + e.what());
  }
  const Bytes t9w = WriteT9W(rec.print);
  WriteFile(out, t9w);
  if (asJson) {
    json j = {{"input", in},
              {"output", out},
              {"format", FormatName(rec.format)},
              {"views", rec.views},
              {"minutiae", rec.print.minutiae.size()},
              {"width", rec.print.width},
              {"height", rec.print.height},
              {"core", rec.print.hasCore ? json::array({rec.print.coreX, rec.print.coreY}) : json(nullptr)}};
    PrintJson(j);
  }
  return kExitOk;
}

// --- convert ---
int CmdConvert(const std::string& in, const std::string& out, const ConvertOptions& co,
               const ImportArgs& args, bool asJson) {
  const T9WInput src = LoadMinutiae(in, args.Get());
  Converter conv;
  Bytes r7q;
  const int status = conv.Convert(src, co, &r7q);
  if (status != 0)
    throw ToolError(kExitFailedStatus, in + ": conversion to " + FlavorName(co.flavor) +
                                           " failed with status " + std::to_string(status));
  WriteFile(out, r7q);
  if (asJson) {
    PrintJson({{"input", in},
               {"output", out},
               {"flavor", FlavorName(co.flavor)},
               {"kind", co.probe ? "probe" : "gallery"},
               {"bytes", r7q.size()},
               {"minutiae", r7q.size() >= 4 ? (r7q[2] | (r7q[3] << 8)) : 0}});
  }
  return kExitOk;
}

// --- match ---
int CmdMatch(const std::string& probePath, const std::string& galleryPath, int flavor, const MatchOptions& mo,
             bool asJson) {
  const Bytes probe = ReadFile(probePath);
  const Bytes gallery = ReadFile(galleryPath);
  CheckTemplate(probe, flavor, true, probePath);
  CheckTemplate(gallery, flavor, false, galleryPath);
  R7Q_6_6::CR7QMatcher matcher;
  auto data = std::make_unique<R7Q_6_6::R7QMatcherData>();
  std::memset(data.get(), 0, sizeof(*data));
  const bool writesData =
      flavor == R7Q_6_6::R7Q_FLAVOR_LATENT_360 || flavor == R7Q_6_6::R7Q_FLAVOR_INTERLEAVED_360;
  float score = 0;
  const int status =
      MatchPair(matcher, probe.data(), gallery.data(), flavor, mo, &score, writesData ? data.get() : nullptr);
  if (asJson) {
    json j = {{"probe", probePath},
              {"gallery", galleryPath},
              {"flavor", FlavorName(flavor)},
              {"status", status},
              {"score", score}};
    // Both writers set the grid width (zeroed above) to 31 whenever they fill
    // the record; a match that never reaches a best rotation (fewer than two
    // minutiae on a side, or no rotation scoring above 0) leaves it untouched,
    // and then there is no alignment to report.
    if (writesData && status == 0 && data->nGridWidth != 31) {
      j["alignment"] = nullptr;
    } else if (writesData && status == 0) {
      const int n = std::min(256, probe[2] | (probe[3] << 8));
      json mates = json::array();
      for (int i = 0; i < n; ++i)
        mates.push_back(data->ausMateIndex[i] == 0xFFFF ? json(nullptr) : json(data->ausMateIndex[i]));
      j["alignment"] = {{"offsetX", data->nOffsetX},
                        {"offsetY", data->nOffsetY},
                        {"rotationDegrees", data->nRotationDegrees},
                        {"sampleIndex", data->nSampleIndex},
                        {"peakScore", data->nPeakScore},
                        {"minutiaBasis", data->nMinutiaBasis},
                        {"mates", mates}};
    }
    PrintJson(j);
  } else if (status == 0) {
    std::cout << FormatScore(score) << "\n";
  }
  if (status != 0)
    throw ToolError(kExitFailedStatus, probePath + " vs " + galleryPath + ": match failed with status " +
                                           std::to_string(status));
  return kExitOk;
}

// --- dump ---
int CmdDump(const std::string& in, bool probe, const std::string& out) {
  const Bytes t = ReadFile(in);
  const int flavor = TemplateFlavor(t);
  if (flavor < 0 || flavor > 13)
    throw ToolError(kExitBadInput,
                    in + ": not an R7Q template (flavor nibble " + std::to_string(flavor) + ")");
  CheckTemplate(t, flavor, probe, in);
  std::string path = out;
  std::string tmp;
  if (path.empty()) {
    char name[] = "/tmp/r7q-dump-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw ToolError(kExitBadInput, "cannot create a temporary file for the dump");
    close(fd);
    tmp = path = name;
  }
  R7Q_6_6::CR7QConverter conv;
  const int status =
      probe ? conv.LogProbeTemplateToFile(path.c_str(), t.data(), R7Q_6_6::R7Q_FLAVOR_FROM_TEMPLATE)
            : conv.LogGalleryTemplateToFile(path.c_str(), t.data());
  std::ifstream dumped(path, std::ios::binary);
  if (status != 0 || !dumped) {
    if (!tmp.empty()) std::remove(tmp.c_str());
    if (status != 0)
      throw ToolError(kExitFailedStatus, in + ": dump failed with status " + std::to_string(status));
    throw ToolError(kExitBadInput, path + ": cannot create the dump file");
  }
  if (!tmp.empty()) {
    std::cout << dumped.rdbuf();
    std::cout.flush();
    dumped.close();
    std::remove(tmp.c_str());
  }
  return kExitOk;
}

// --- reverse ---
int CmdReverse(const std::string& in, const std::string& out, bool probe, int layout) {
  const Bytes t = ReadFile(in);
  const int flavor = TemplateFlavor(t);
  if (flavor < 0 || flavor > 13)
    throw ToolError(kExitBadInput,
                    in + ": not an R7Q template (flavor nibble " + std::to_string(flavor) + ")");
  CheckTemplate(t, flavor, probe, in);
  const size_t n = t[2] | (t[3] << 8);
  if (layout == 8 && n > 255)
    throw ToolError(kExitBadInput,
                    in + ": " + std::to_string(n) + " minutiae do not fit 8-bit neighbour indices");
  Bytes t9w(20 + (layout == 8 ? 52 : 108) * n, 0);
  unsigned int sizeValue = 0;
  R7Q_6_6::CR7QReverseConverter rev;
  const auto f = static_cast<R7Q_6_6::R7Q_FLAVOR>(flavor);
  const int status =
      layout == 8 ? rev.T9W_from_R7Q_8Nbrs_8BitNbrIndices(t.data(), f, probe, t9w.data(), &sizeValue)
                  : rev.T9W_from_R7Q_16Nbrs_16BitNbrIndices(t.data(), f, probe, t9w.data(), &sizeValue);
  if (status != 0)
    throw ToolError(kExitFailedStatus,
                    in + ": reverse conversion failed with status " + std::to_string(status));
  WriteFile(out, t9w);
  return kExitOk;
}

// --- enroll ---
struct EnrollItem {
  std::string id, path;
};

int CmdEnroll(const std::string& db, const std::string& id, const std::vector<std::string>& files,
              const std::string& list, const std::vector<std::string>& flavorNames, const ImportArgs& args,
              const ConvertOptions& base, bool asJson) {
  std::vector<EnrollItem> items;
  if (!list.empty()) {
    const Bytes b = ReadFile(list);
    std::istringstream in(std::string(b.begin(), b.end()));
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream ls(line);
      EnrollItem item;
      if (!(ls >> item.id)) continue;
      if (item.id[0] == '#') continue;
      std::getline(ls >> std::ws, item.path);
      if (item.path.empty())
        throw ToolError(kExitBadInput, list + ": line " + std::to_string(lineNo) + ": expected \"ID FILE\"");
      items.push_back(item);
    }
  }
  if (!id.empty()) {
    if (files.size() != 1) throw ToolError(kExitBadInput, "--id takes exactly one FILE");
    items.push_back({id, files[0]});
  } else if (!files.empty()) {
    throw ToolError(kExitBadInput, "FILE needs --id (or use --from-list)");
  }
  if (items.empty())
    throw ToolError(kExitBadInput, "nothing to enrol: give --id ID FILE or --from-list LIST");
  std::vector<int> flavors;
  for (const auto& name : flavorNames) flavors.push_back(ParseFlavor(name));
  if (flavors.empty()) flavors.push_back(R7Q_6_6::R7Q_FLAVOR_360);

  // Read and convert everything first, then store it in one transaction.
  struct Converted {
    std::string id;
    T9WInput source;
    std::vector<Bytes> templates;
  };
  std::vector<Converted> done;
  Converter conv;
  const ImportOptions io = args.Get();
  for (const auto& item : items) {
    Converted c{item.id, LoadMinutiae(item.path, io), {}};
    for (int f : flavors) {
      ConvertOptions co = base;
      co.flavor = f;
      co.probe = false;
      Bytes r7q;
      const int status = conv.Convert(c.source, co, &r7q);
      if (status != 0)
        throw ToolError(kExitFailedStatus, item.path + ": conversion to " + FlavorName(f) +
                                               " failed with status " + std::to_string(status));
      c.templates.push_back(std::move(r7q));
    }
    done.push_back(std::move(c));
  }
  GalleryStore store(db, true);
  store.Begin();
  try {
    for (const auto& c : done)
      for (size_t k = 0; k < flavors.size(); ++k) store.Put(c.id, c.source, flavors[k], c.templates[k]);
    store.Commit();
  } catch (...) {
    store.Rollback();
    throw;
  }
  if (asJson) {
    json j = {{"db", db}, {"enrolled", done.size()}, {"flavors", json::array()}};
    for (int f : flavors) j["flavors"].push_back(FlavorName(f));
    PrintJson(j);
  }
  return kExitOk;
}

// --- identify ---
int CmdIdentify(const std::string& db, const std::string& probePath, int flavor, int top, int threads,
                const ImportArgs& args, const ConvertOptions& base, const MatchOptions& mo, bool asJson) {
  const T9WInput src = LoadMinutiae(probePath, args.Get());
  GalleryStore store(db, false);
  const Gallery gallery = store.Load(flavor);
  if (gallery.ids.empty())
    throw ToolError(kExitBadInput, db + ": no gallery templates of flavor " + FlavorName(flavor));
  Converter conv;
  ConvertOptions co = base;
  co.flavor = flavor;
  co.probe = true;
  Bytes probe;
  const int status = conv.Convert(src, co, &probe);
  if (status != 0)
    throw ToolError(kExitFailedStatus, probePath + ": conversion to " + FlavorName(flavor) +
                                           " failed with status " + std::to_string(status));
  const auto scores = MatchGallery(probe, gallery, flavor, mo, threads, isatty(2) != 0);
  const auto best = TopCandidates(gallery, scores, static_cast<size_t>(top));
  if (asJson) {
    json j = {{"probe", probePath},
              {"flavor", FlavorName(flavor)},
              {"gallery", gallery.ids.size()},
              {"candidates", json::array()}};
    for (const auto& c : best) j["candidates"].push_back({{"id", c.id}, {"score", c.score}});
    PrintJson(j);
  } else {
    for (size_t i = 0; i < best.size(); ++i)
      std::cout << (i + 1) << "\t" << best[i].id << "\t" << FormatScore(best[i].score) << "\n";
  }
  return kExitOk;
}

int Run(int argc, char** argv) {
  CLI::App app{"r7q - convert, match and search fingerprint and palm-print minutiae templates"};
  app.require_subcommand(1);
  bool asJson = false;

  // import
  auto* imp =
      app.add_subcommand("import", "Import an ISO 19794-2:2005, ANSI 378-2004 or NIST .xyt record as T9W");
  std::string impIn, impOut;
  ImportArgs impArgs;
  imp->add_option("FILE", impIn, "Minutiae record")->required();
  imp->add_option("-o,--output", impOut, "Output T9W template")->required();
  impArgs.Add(imp);
  imp->add_flag("--json", asJson, "Print what was imported as JSON");

  // convert
  auto* cnv = app.add_subcommand("convert", "Convert a T9W template or minutiae record into an R7Q template");
  std::string cnvIn, cnvOut, cnvFlavor;
  ConvertOptions cnvOpt;
  ImportArgs cnvArgs;
  bool cnvProbe = false, cnvGallery = false;
  cnv->add_option("IN", cnvIn, "T9W template or minutiae record")->required();
  cnv->add_option("-o,--output", cnvOut, "Output R7Q template")->required();
  cnv->add_option("--flavor", cnvFlavor, "Flavor name or number (straight, 7sample, 360, latent_360, ...)")
      ->required();
  auto* pf = cnv->add_flag("--probe", cnvProbe, "Build a probe template");
  auto* gf = cnv->add_flag("--gallery", cnvGallery, "Build a gallery template");
  pf->excludes(gf);
  cnv->add_option("--max-minutiae", cnvOpt.maxMinutiae, "Minutiae kept at most (0: the flavor's limit)")
      ->check(CLI::Range(0, 65535));
  cnv->add_option("--rotation-offset", cnvOpt.rotationOffset, "Rotation offset of the impression, degrees")
      ->check(CLI::Range(-180, 180));
  cnv->add_option("--rotation-uncertainty", cnvOpt.rotationUncertainty,
                  "Uncertainty of that rotation, degrees (default 180: any rotation)")
      ->check(CLI::Range(0, 255));
  cnvArgs.Add(cnv);
  cnv->add_flag("--json", asJson, "Print what was written as JSON");

  // match
  auto* mat =
      app.add_subcommand("match", "Match a probe template with a gallery template and print the score");
  std::string matProbe, matGallery, matFlavor;
  MatchOptions matOpt;
  mat->add_option("PROBE", matProbe, "R7Q probe template")->required();
  mat->add_option("GALLERY", matGallery, "R7Q gallery template")->required();
  mat->add_option("--flavor", matFlavor, "Flavor name or number")->required();
  mat->add_option("--max-rotation", matOpt.maxRotation,
                  "Rotation range in degrees for rotation-searching flavors (negative: from the templates)")
      ->check(CLI::Range(-1, 180));
  mat->add_option("--max-gallery-minutiae", matOpt.maxGalleryMinutiae,
                  "Gallery minutiae taken into account (not used by palm_360)")
      ->check(CLI::Range(0, 2550));
  mat->add_flag("--json", asJson, "Print status, score and alignment as JSON");

  // dump
  auto* dmp = app.add_subcommand("dump", "Write the library's text dump of a template");
  std::string dmpIn, dmpOut;
  bool dmpProbe = false, dmpGallery = false;
  dmp->add_option("TEMPLATE", dmpIn, "R7Q template")->required();
  auto* dpf = dmp->add_flag("--probe", dmpProbe, "The template is a probe");
  auto* dgf = dmp->add_flag("--gallery", dmpGallery, "The template is a gallery");
  dpf->excludes(dgf);
  dmp->add_option("-o,--output", dmpOut, "Output file (default: standard output)");

  // reverse
  auto* rev = app.add_subcommand("reverse", "Rebuild a T9W template from an R7Q template");
  std::string revIn, revOut;
  bool revProbe = false;
  int revLayout = 16;
  rev->add_option("IN", revIn, "R7Q template")->required();
  rev->add_option("-o,--output", revOut, "Output T9W template")->required();
  rev->add_flag("--probe", revProbe, "The template is a probe (its first sample is read)");
  rev->add_option("--layout", revLayout,
                  "T9W record layout: 16 (108-byte records, default) or 8 (52-byte records)")
      ->check(CLI::IsMember({8, 16}));

  // enroll
  auto* enr = app.add_subcommand("enroll", "Convert and store gallery templates in an SQLite gallery");
  std::string enrDb, enrId, enrList;
  std::vector<std::string> enrFiles, enrFlavors;
  ImportArgs enrArgs;
  ConvertOptions enrOpt;
  enr->add_option("--db", enrDb, "Gallery database (created when missing)")->required();
  enr->add_option("--id", enrId, "Identifier of FILE");
  enr->add_option("FILE", enrFiles, "T9W template or minutiae record");
  enr->add_option("--from-list", enrList, "File of \"ID FILE\" lines, all enrolled in one transaction");
  enr->add_option("--flavor", enrFlavors, "Flavor (repeatable; default 360)");
  enr->add_option("--max-minutiae", enrOpt.maxMinutiae, "Minutiae kept at most (0: the flavor's limit)")
      ->check(CLI::Range(0, 65535));
  enr->add_option("--rotation-uncertainty", enrOpt.rotationUncertainty, "Rotation uncertainty, degrees")
      ->check(CLI::Range(0, 255));
  enrArgs.Add(enr);
  enr->add_flag("--json", asJson, "Print a summary as JSON");

  // identify
  auto* idf = app.add_subcommand("identify", "Search a probe against every gallery template of a flavor");
  std::string idfDb, idfProbe, idfFlavor;
  int idfTop = 10, idfThreads = 0;
  ImportArgs idfArgs;
  ConvertOptions idfOpt;
  MatchOptions idfMatch;
  idf->add_option("--db", idfDb, "Gallery database")->required();
  idf->add_option("PROBE", idfProbe, "T9W template or minutiae record")->required();
  idf->add_option("--flavor", idfFlavor, "Flavor name or number")->required();
  idf->add_option("--top", idfTop, "Candidates to print (default 10)")->check(CLI::Range(1, 1000000));
  idf->add_option("--threads", idfThreads, "Matching threads (default: one per core)")
      ->check(CLI::Range(0, 1024));
  idf->add_option("--max-rotation", idfMatch.maxRotation,
                  "Rotation range in degrees (negative: from the templates)")
      ->check(CLI::Range(-1, 180));
  idf->add_option("--max-gallery-minutiae", idfMatch.maxGalleryMinutiae,
                  "Gallery minutiae taken into account")
      ->check(CLI::Range(0, 2550));
  idf->add_option("--rotation-uncertainty", idfOpt.rotationUncertainty, "Probe rotation uncertainty, degrees")
      ->check(CLI::Range(0, 255));
  idfArgs.Add(idf);
  idf->add_flag("--json", asJson, "Print the candidates as JSON");

  // demo
  auto* dem = app.add_subcommand("demo", "Identify synthetic fingers and print a table per flavor");
  int demFingers = 100, demImpressions = 4, demThreads = 0;
  std::string demFlavors = "0,2,4,9,11";
  std::uint64_t demSeed = 2026;
  dem->add_option("--fingers", demFingers, "Fingers in the population (default 100)")
      ->check(CLI::Range(2, 100000));
  dem->add_option("--impressions", demImpressions, "Impressions per finger, one enrolled (default 4)")
      ->check(CLI::Range(2, 100));
  dem->add_option("--threads", demThreads, "Matching threads (default: one per core)")
      ->check(CLI::Range(0, 1024));
  dem->add_option("--flavors", demFlavors, "Comma-separated flavors (default 0,2,4,9,11; \"all\" for 0..13)");
  dem->add_option("--seed", demSeed, "Seed of the population");
  dem->add_flag("--json", asJson, "Print the table as JSON");

  EvalCommand evalCommand;
  evalCommand.Register(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "r7q: " << e.what() << "\n";
    return kExitBadInput;
  }

  auto requireKind = [](bool probe, bool gallery) {
    if (!probe && !gallery) throw ToolError(kExitBadInput, "say --probe or --gallery");
  };
  if (evalCommand.Selected()) return evalCommand.Run();
  if (*imp) return CmdImport(impIn, impOut, impArgs, asJson);
  if (*cnv) {
    requireKind(cnvProbe, cnvGallery);
    cnvOpt.flavor = ParseFlavor(cnvFlavor);
    cnvOpt.probe = cnvProbe;
    return CmdConvert(cnvIn, cnvOut, cnvOpt, cnvArgs, asJson);
  }
  if (*mat) return CmdMatch(matProbe, matGallery, ParseFlavor(matFlavor), matOpt, asJson);
  if (*dmp) {
    requireKind(dmpProbe, dmpGallery);
    return CmdDump(dmpIn, dmpProbe, dmpOut);
  }
  if (*rev) return CmdReverse(revIn, revOut, revProbe, revLayout);
  if (*enr) return CmdEnroll(enrDb, enrId, enrFiles, enrList, enrFlavors, enrArgs, enrOpt, asJson);
  if (*idf)
    return CmdIdentify(idfDb, idfProbe, ParseFlavor(idfFlavor), idfTop, idfThreads, idfArgs, idfOpt, idfMatch,
                       asJson);
  if (*dem) {
    std::vector<int> flavors;
    if (ImportArgs::ToLower(demFlavors) == "all") {
      for (int f = 0; f < 14; ++f) flavors.push_back(f);
    } else {
      std::istringstream in(demFlavors);
      std::string item;
      while (std::getline(in, item, ',')) flavors.push_back(ParseFlavor(item));
    }
    if (flavors.empty()) throw ToolError(kExitBadInput, "--flavors: no flavor given");
    return RunDemo(demFingers, demImpressions, demThreads, flavors, demSeed, asJson);
  }
  return kExitBadInput;
}

}  // namespace
}  // namespace r7q_tool

int main(int argc, char** argv) {
  try {
    return r7q_tool::Run(argc, argv);
  } catch (const r7q_tool::ToolError& e) {
    std::cerr << "r7q: " << e.what() << "\n";
    return e.status();
  } catch (const std::bad_alloc&) {
    std::cerr << "r7q: out of memory\n";
    return r7q_tool::kExitFailedStatus;
  } catch (const std::exception& e) {
    std::cerr << "r7q: " << e.what() << "\n";
    return r7q_tool::kExitBadInput;
  }
}
