// cmd_templates.cpp - the subcommands that work on one file: import,
// convert, dump and reverse.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "commands.h"

namespace r7q_tool {
namespace {

using nlohmann::json;

// Each subcommand has two halves: an Add function that binds options to a command struct held by a
// shared pointer, and a Run function that the returned Command calls once the command line is
// parsed. The Run functions load the input into memory, convert it or dump it, write the result
// and then, with --json, print one object describing it. Errors leave as exceptions, so a Run
// function that returns at all returns kExitOk. Dump and reverse share one struct and one loader,
// which settles whether the template is a probe or a gallery.
struct ImportCmd {
  std::string in, out, to = "t9w", outConvention = "nist";
  int outUnits = 1;
  bool amendment = false;
  ImportArgs args;
};

// Whatever the input format, it first becomes one Record; the target then decides whether to_t9w
// or write_record serializes it. A record without minutiae is only warned about and still written.
int RunImport(const ImportCmd& c, const Global& g) {
  const Bytes bytes = ReadFile(c.in);
  const r7q::Record rec = ReadRecord(bytes, c.in, c.args.Get());
  if (rec.minutiae.empty()) WarnEmpty(g, c.in);
  // The option check accepts any letter case but leaves the text as typed, so T9W has to be
  // lowered before the comparisons below. The JSON reports the lowered form.
  const std::string to = ToLower(c.to);
  Bytes out;
  json extra = json::object();
  if (to == "t9w") {
    r7q::Result<r7q::T9WTemplate> t = r7q::to_t9w(rec);
    // The code after this relies on Fail not returning, since value() is read next.
    if (!t.ok()) Fail(t.error(), c.in);
    out = std::move(t.value().bytes);
    // Here the size is the one the conversion returned; the other branch reports the record's own
    // width and height.
    extra["width"] = t.value().width;
    extra["height"] = t.value().height;
  } else {
    // xyt is what remains after the other names. This holds because the --to option admits six
    // names only; a new format needs an entry both there and here, or it would be written as xyt.
    const r7q::Format f = to == "iso2005"    ? r7q::Format::iso2005
                          : to == "iso2011"  ? r7q::Format::iso2011
                          : to == "ansi2004" ? r7q::Format::ansi2004
                          : to == "ansi2009" ? r7q::Format::ansi2009
                                             : r7q::Format::xyt;
    // The options are filled in for every target, including the .xyt and ANSI 2009 settings when
    // another format is written.
    r7q::WriteOptions wo;
    wo.xyt_convention = ToLower(c.outConvention) == "m1" ? r7q::XytConvention::m1 : r7q::XytConvention::nist;
    wo.xyt_two_degree_units = c.outUnits == 2;
    wo.ansi2009_amendment1 = c.amendment;
    r7q::Result<Bytes> w = r7q::write_record(rec, f, wo);
    if (!w.ok()) Fail(w.error(), c.in + ": as " + r7q::format_name(f));
    out = std::move(w).value();
    extra["width"] = rec.width;
    extra["height"] = rec.height;
  }
  WriteFile(c.out, out);
  if (g.json) {
    // format and format_id describe the input, to describes the output. Of several cores just the
    // first is listed, and a record without one gives null.
    json j = {{"input", c.in},
              {"output", c.out},
              {"format", FormatTitle(rec.format)},
              {"format_id", r7q::format_name(rec.format)},
              {"to", to},
              {"views", rec.views},
              {"minutiae", rec.minutiae.size()},
              {"core", rec.cores.empty() ? json(nullptr) : json::array({rec.cores[0].x, rec.cores[0].y})},
              {"bytes", out.size()}};
    // Adds the width and height that the branch above collected; they share no key with j, so
    // nothing is overwritten.
    j.update(extra);
    PrintJson(j);
  }
  return kExitOk;
}

struct ConvertCmd {
  std::string in, out, flavor;
  bool probe = false, gallery = false;
  ImportArgs importArgs;
  ConvertArgs convertArgs;
};

// The parser already refuses both flags together, so this has to catch only the case of neither.
// Convert has no default kind, unlike dump and reverse, which can take it from the template.
void RequireKind(bool probe, bool gallery) {
  if (!probe && !gallery) throw ToolError(kExitBadInput, "say --probe or --gallery");
}

// Flags, flavor and ranges are checked before the input is loaded, so a bad option is reported
// without reading the file. RequireKind must come first: only c.probe is passed on, and with
// neither flag the result would silently be a gallery.
int RunConvert(const ConvertCmd& c, const Global& g) {
  RequireKind(c.probe, c.gallery);
  const ConvertOptions co = c.convertArgs.Get(ParseFlavor(c.flavor), c.probe);
  const T9WInput src = LoadMinutiae(c.in, c.importArgs.Get());
  if (src.minutiae == 0) WarnEmpty(g, c.in);
  Converter conv;
  const r7q::Template t = conv.ConvertOrFail(src, co, c.in);
  WriteFile(c.out, t.bytes());
  if (g.json) {
    PrintJson({{"input", c.in},
               {"output", c.out},
               {"flavor", FlavorName(co.flavor)},
               {"kind", co.probe ? "probe" : "gallery"},
               {"bytes", t.size()},
               {"minutiae", t.minutia_count()}});
  }
  return kExitOk;
}

// Shared by dump and reverse. Only reverse uses layout; an empty out occurs only in dump, where it
// means standard output.
struct TemplateCmd {
  std::string in, out;
  bool probe = false, gallery = false;
  int layout = 16;
};

// The template, of the kind given, else of the kind its bytes say.
r7q::Template LoadChecked(const TemplateCmd& c) {
  // -1 means that no kind was given. The two flags exclude each other, so the order of the tests
  // does not matter.
  const int kind = c.probe ? static_cast<int>(r7q::Kind::probe) : c.gallery ? static_cast<int>(r7q::Kind::gallery) : -1;
  return LoadTemplate(ReadFile(c.in), -1, kind, c.in);
}

// Kind and flavor are asked of the loaded template, not of the flags, and they select which
// library dump is called.
int RunDump(const TemplateCmd& c, const Global& g) {
  const r7q::Template t = LoadChecked(c);
  const r7q::Kind kind = t.kind();
  const int flavor = static_cast<int>(t.flavor());
  // The library writes the dump into a private file first; it reaches the
  // output (replaced as a whole) or standard output only when complete.
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the path would start at the root directory. With
  // TMPDIR=/var/tmp the pattern is /var/tmp/r7q-dump-XXXXXX, and mkstemp overwrites the six X in
  // place, which is why it gets a writable pointer.
  std::string tmp = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/r7q-dump-XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) throw ToolError(kExitWriteFailed, tmp + ": cannot create a temporary file for the dump");
  // Only the name is needed from here on, since the library opens the file by its path. The empty
  // file stays and keeps the name reserved.
  close(fd);
  R7Q_6_6::CR7QConverter conv;
  int status;
  if (kind == r7q::Kind::probe) {
    status = conv.LogProbeTemplateToFile(tmp.c_str(), t.data(), R7Q_6_6::R7Q_FLAVOR_FROM_TEMPLATE);
  } else if (r7q::flavor_facts(t.flavor()).gallery_in_probe_layout) {
    // A palm gallery is one sample in the probe layout: the probe dump of a
    // one-sample flavor lists it with its index tables.
    status = conv.LogProbeTemplateToFile(tmp.c_str(), t.data(), R7Q_6_6::R7Q_FLAVOR_STRAIGHT);
  } else {
    status = conv.LogGalleryTemplateToFile(tmp.c_str(), t.data());
  }
  Bytes text;
  try {
    // After a failed dump the text stays empty and the file is not read. The catch removes the
    // file before passing on a read error.
    if (status == 0) text = ReadFile(tmp);
  } catch (...) {
    std::remove(tmp.c_str());
    throw;
  }
  // Removed before the status is examined, so that neither throw below leaves the file behind.
  std::remove(tmp.c_str());
  // Status -3 gets the exit code for write failures; every other nonzero status is reported as a
  // library failure with its number.
  if (status == -3)
    throw ToolError(kExitWriteFailed, c.in + ": the dump could not be written to its temporary file " + tmp);
  if (status != 0)
    throw ToolError(kExitFailedStatus, c.in + ": the dump failed with status " + std::to_string(status));
  if (!c.out.empty()) WriteFile(c.out, text);
  if (g.json) {
    json j = {{"input", c.in}, {"flavor", FlavorName(flavor)}, {"kind", KindName(kind)}};
    // With --json and no output file the whole dump becomes a string in the object, so standard
    // output still carries a single JSON line.
    if (c.out.empty())
      j["text"] = std::string(text.begin(), text.end());
    else
      j["output"] = c.out;
    PrintJson(j);
  } else if (c.out.empty()) {
    // Written by length, so a zero byte in the text would not cut it short.
    std::cout.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
    CheckStdout();
  }
  return kExitOk;
}

// The caller supplies the output buffer, so its size is worked out from the minutia count and the
// layout before the library fills it.
int RunReverse(const TemplateCmd& c, const Global& g) {
  const r7q::Template t = LoadChecked(c);
  const r7q::Kind kind = t.kind();
  const int flavor = static_cast<int>(t.flavor());
  const size_t n = static_cast<size_t>(t.minutia_count());
  // 255 minutiae still pass with layout 8, 256 are refused. Layout 16 has no such check.
  if (c.layout == 8 && n > 255)
    throw ToolError(kExitBadInput, c.in + ": " + std::to_string(n) + " minutiae do not fit 8-bit neighbour indices");
  // A 20-byte header plus one record per minutia: 40 minutiae take 20 + 108 * 40 = 4340 bytes in
  // layout 16 and 20 + 52 * 40 = 2100 in layout 8. An empty template gives the header alone.
  Bytes t9w(20 + (c.layout == 8 ? 52 : 108) * n, 0);
  unsigned int sizeValue = 0;
  R7Q_6_6::CR7QReverseConverter rev;
  const auto f = static_cast<R7Q_6_6::R7Q_FLAVOR>(flavor);
  // Palm galleries use the probe layout: the reverse converter reads them as
  // a probe's first sample.
  const bool probeLayout = kind == r7q::Kind::probe || r7q::flavor_facts(t.flavor()).gallery_in_probe_layout;
  // The choice of call must agree with the record size used for the buffer: 16-neighbour records
  // written into a buffer of 52-byte records would run past its end.
  const int status = c.layout == 8
                         ? rev.T9W_from_R7Q_8Nbrs_8BitNbrIndices(t.data(), f, probeLayout, t9w.data(), &sizeValue)
                         : rev.T9W_from_R7Q_16Nbrs_16BitNbrIndices(t.data(), f, probeLayout, t9w.data(), &sizeValue);
  if (status != 0)
    throw ToolError(kExitFailedStatus, c.in + ": reverse conversion failed with status " + std::to_string(status));
  WriteFile(c.out, t9w);
  if (g.json)
    PrintJson({{"input", c.in},
               {"output", c.out},
               {"flavor", FlavorName(flavor)},
               {"kind", KindName(kind)},
               {"layout", c.layout},
               {"minutiae", n},
               {"bytes", t9w.size()}});
  return kExitOk;
}

// Binds straight to the fields of c, so the struct must outlive parsing. excludes works in both
// directions, so one call is enough.
void AddKindFlags(CLI::App* sub, TemplateCmd* c, const char* probeText, const char* galleryText) {
  auto* p = sub->add_flag("--probe", c->probe, probeText);
  auto* q = sub->add_flag("--gallery", c->gallery, galleryText);
  p->excludes(q);
}

}  // namespace

// The options write into *c while parsing, and the lambda's copy of the shared pointer keeps it
// alive until the command runs. g is held by reference and must outlive the Command.
Command AddImport(CLI::App& app, Global& g) {
  auto c = std::make_shared<ImportCmd>();
  auto* sub = app.add_subcommand(
      "import", "Read a minutiae record (ISO 19794-2:2005/2011, ANSI 378-2004/2009, NIST .xyt, T9W) and write it as "
                "T9W or as another record format");
  sub->add_option("FILE", c->in, "Minutiae record")->required();
  sub->add_option("-o,--output", c->out, "Output file (replaced only when written in full)")->required();
  sub->add_option("--to", c->to, "Output format: t9w (default), iso2005, iso2011, ansi2004, ansi2009, xyt")
      ->check(CLI::IsMember({"t9w", "iso2005", "iso2011", "ansi2004", "ansi2009", "xyt"}, CLI::ignore_case));
  // The written file's options carry a --to- prefix because ImportArgs adds --xyt-convention and
  // --xyt-units for the input, and the parser rejects duplicate names.
  sub->add_option("--to-xyt-convention", c->outConvention, "Convention of a written .xyt: nist (default) or m1")
      ->check(CLI::IsMember({"nist", "m1"}, CLI::ignore_case));
  sub->add_option("--to-xyt-units", c->outUnits, "Angle unit of a written .xyt in degrees: 1 (default) or 2")
      ->check(CLI::IsMember({1, 2}));
  sub->add_flag("--ansi2009-amendment", c->amendment, "Write ANSI 378-2009 as its 2010 amendment (version 035)");
  c->args.Add(sub);
  AddJsonFlag(sub, g, "Print what was imported");
  return {sub, [c, &g] { return RunImport(*c, g); }};
}

// The flavor is stored as text and resolved by ParseFlavor only when the command runs, as are the
// range checks that depend on it.
Command AddConvert(CLI::App& app, Global& g) {
  auto c = std::make_shared<ConvertCmd>();
  auto* sub = app.add_subcommand("convert", "Convert a T9W template or minutiae record into an R7Q template");
  sub->add_option("IN", c->in, "T9W template (108- or 52-byte records) or minutiae record")->required();
  sub->add_option("-o,--output", c->out, "Output R7Q template")->required();
  sub->add_option("--flavor", c->flavor, "Flavor name or number (straight, 7sample, 360, latent_360, ...)")
      ->required();
  auto* p = sub->add_flag("--probe", c->probe, "Build a probe template");
  auto* q = sub->add_flag("--gallery", c->gallery, "Build a gallery template");
  p->excludes(q);
  c->convertArgs.Add(sub, true);
  c->importArgs.Add(sub);
  AddJsonFlag(sub, g, "Print what was written");
  return {sub, [c, &g] { return RunConvert(*c, g); }};
}

Command AddDump(CLI::App& app, Global& g) {
  auto c = std::make_shared<TemplateCmd>();
  auto* sub = app.add_subcommand("dump", "Write the library's text dump of a template");
  sub->add_option("TEMPLATE", c->in, "R7Q template")->required();
  AddKindFlags(sub, c.get(), "The template is a probe (default: told from the template)",
               "The template is a gallery (default: told from the template)");
  sub->add_option("-o,--output", c->out, "Output file (default: standard output)");
  AddJsonFlag(sub, g, "Print the flavor, kind and the dump (or its file)");
  return {sub, [c, &g] { return RunDump(*c, g); }};
}

Command AddReverse(CLI::App& app, Global& g) {
  auto c = std::make_shared<TemplateCmd>();
  auto* sub = app.add_subcommand("reverse", "Rebuild a T9W template from an R7Q template");
  sub->add_option("IN", c->in, "R7Q template")->required();
  sub->add_option("-o,--output", c->out, "Output T9W template")->required();
  AddKindFlags(sub, c.get(), "The template is a probe: its first sample is read (default: told from the template)",
               "The template is a gallery (default: told from the template)");
  // RunReverse treats any value but 8 as 16, so this check is what keeps other numbers out.
  sub->add_option("--layout", c->layout, "T9W record layout: 16 (108-byte records, default) or 8 (52-byte records)")
      ->check(CLI::IsMember({8, 16}));
  AddJsonFlag(sub, g, "Print what was written");
  return {sub, [c, &g] { return RunReverse(*c, g); }};
}

}  // namespace r7q_tool
