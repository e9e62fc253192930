// commands.cpp - option groups and output helpers shared by the subcommands.
#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace r7q_tool {

using nlohmann::json;

// Option groups work in two steps: Add binds an option group's fields to the command line, and
// Get, called after parsing, turns them into the options the rest of the tool takes. Checks on a
// single value mostly sit in Add, those that need the flavor or a parsed pair in Get, which throws
// ToolError for a value it refuses. The output helpers keep results on standard output and
// warnings on standard error, each in plain or JSON form as the shared Global says.
std::string ToLower(std::string s) {
  // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
  // negative, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void PrintJson(const json& j) {
  // An indent of -1 keeps the object on one line. The replace handler matters because the default
  // one throws on invalid UTF-8.
  std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  CheckStdout();
}

void Warn(const Global& global, const std::string& message) {
  if (global.json)
    std::cerr << json{{"warning", message}}.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  else
    std::cerr << "r7q: warning: " << message << "\n";
}

void WarnEmpty(const Global& global, const std::string& path) {
  Warn(global, path + ": the record holds no minutiae (such a print matches nothing; enroll refuses it unless "
                      "--allow-empty)");
}

// Every subcommand binds the same field of Global, so helpers such as Warn need not know which one
// is running.
void AddJsonFlag(CLI::App* sub, Global& global, const std::string& what) {
  sub->add_flag("--json", global.json, what + " as JSON (one object per line); errors as a JSON object on stderr");
}

void ImportArgs::Add(CLI::App* app) {
  app->add_option("--format", format,
                  "Input format: auto (default: told from the content), iso, ansi (either version), iso2005, iso2011, "
                  "ansi2004, ansi2009, xyt, t9w")
      ->check(CLI::IsMember({"auto", "iso", "ansi", "iso2005", "iso2011", "ansi2004", "ansi2009", "xyt", "t9w"},
                            CLI::ignore_case));
  app->add_option("--view", view, "Finger view of a multi-view record, 0 = the first")->check(CLI::Range(0, 255));
  app->add_option("--image", image,
                  "Image size WxH in the file's pixels (required for .xyt; for T9W without a size tag)");
  app->add_option("--ppi", ppi, ".xyt resolution in pixels per inch (default 500)")->check(CLI::Range(50, 5000));
  app->add_option("--xyt-convention", convention, ".xyt convention: nist (bottom-left origin, default) or m1")
      ->check(CLI::IsMember({"nist", "m1"}, CLI::ignore_case));
  app->add_option("--xyt-units", xytUnits, ".xyt angle unit in degrees: 1 (default) or 2 (as mindtct -m1 writes)")
      ->check(CLI::IsMember({1, 2}));
}

// Format and family are separate: iso2005 sets the format and leaves the family at kAny, iso sets
// the family kIso and leaves the format unknown, and auto leaves both open.
InputOptions ImportArgs::Get() const {
  InputOptions o;
  const std::string f = ToLower(format);
  o.read.format = f == "iso2005"    ? r7q::Format::iso2005
                  : f == "iso2011"  ? r7q::Format::iso2011
                  : f == "ansi2004" ? r7q::Format::ansi2004
                  : f == "ansi2009" ? r7q::Format::ansi2009
                  : f == "xyt"      ? r7q::Format::xyt
                  : f == "t9w"      ? r7q::Format::t9w
                                    : r7q::Format::unknown;
  o.family = f == "iso" ? InputOptions::Family::kIso : f == "ansi" ? InputOptions::Family::kAnsi
                                                                   : InputOptions::Family::kAny;
  o.read.view = view;
  // Without --image the width and height keep the defaults of InputOptions.
  if (!image.empty()) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    // Exactly three conversions must succeed. 388x374 gives 3; 388x gives 2; 388x374px gives 4,
    // because the last %c catches trailing text.
    if (std::sscanf(image.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') || w <= 0 ||
        h <= 0 || w > 65535 || h > 65535)
      throw ToolError(kExitBadInput, "--image \"" + image + "\": expected WxH with W and H 1..65535 (the records' "
                                     "16-bit sizes), for example 388x374");
    o.read.width = w;
    o.read.height = h;
  }
  o.read.ppi = ppi;
  o.read.xyt_convention = ToLower(convention) == "m1" ? r7q::XytConvention::m1 : r7q::XytConvention::nist;
  o.read.xyt_two_degree_units = xytUnits == 2;
  return o;
}

void ConvertArgs::Add(CLI::App* app, bool withOffset) {
  // Ranges are checked once the flavor is known (CheckConvertOptions), so
  // that a value the converter would adjust is refused with the reason.
  app->add_option("--max-minutiae", maxMinutiae, "Minutiae kept at most: 0 (the flavor's limit, default) or 3..limit");
  // Where the option is not offered, rotationOffset stays 0 and Get passes that on.
  if (withOffset)
    app->add_option("--rotation-offset", rotationOffset, "Rotation offset of the impression, degrees -180..180");
  app->add_option("--rotation-uncertainty", rotationUncertainty,
                  "Uncertainty of that rotation, degrees 0..189 (default 180: any rotation)");
}

// Serves both kinds from one set of values, so a caller can ask for a probe and a gallery in turn.
// The options are returned only if CheckConvertOptions lets them through.
ConvertOptions ConvertArgs::Get(int flavor, bool probe) const {
  ConvertOptions o;
  o.flavor = flavor;
  o.probe = probe;
  o.maxMinutiae = maxMinutiae;
  o.rotationOffset = rotationOffset;
  o.rotationUncertainty = rotationUncertainty;
  CheckConvertOptions(o);
  return o;
}

void MatchArgs::Add(CLI::App* app) {
  app->add_option("--max-rotation", options.maxRotation,
                  "Rotation range in degrees 0..180 for rotation-searching flavors (-1, default: from the templates)");
  app->add_option("--max-gallery-minutiae", options.maxGalleryMinutiae,
                  "Gallery minutiae taken into account: 0 (no cap, default) or 2..the flavor's limit (palm_360 and "
                  "hybrid take no cap)");
  app->add_option("--max-fmr", maxFmr,
                  "Largest estimated false match rate accepted, above 0 and at most 1, e.g. 1e-3 (the calibrated "
                  "estimate of each score)")
      ->check([](const std::string& text) {
        // An empty string tells the parser that the value is accepted. abc fails because nothing
        // was read, 0.5x because text is left over, and nan because it fails both comparisons. The
        // default of -1 is not checked, since the check runs only on given values.
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        return end != text.c_str() && *end == '\0' && v > 0 && v <= 1 ? std::string()
                                                                         : text + " is not a rate above 0 and at most 1";
      });
}

// maxFmr is not part of the returned options; whoever needs it reads the field.
MatchOptions MatchArgs::Get(int flavor) const {
  if (options.maxRotation < -1 || options.maxRotation > 180)
    throw ToolError(kExitBadInput, "--max-rotation " + std::to_string(options.maxRotation) + ": use -1 or 0..180");
  // The range is the chosen flavor's, read from the layer; the flavors
  // without a gallery cap (palm_360, hybrid) are refused by the matcher
  // with its reason.
  const int limit = r7q::flavor_facts(ToFlavor(flavor)).minutia_limit;
  // 0 is let through before the range applies. With a limit of 100, for example, 1 and 101 are
  // refused and 2 to 100 pass.
  if (options.maxGalleryMinutiae != 0 && (options.maxGalleryMinutiae < 2 || options.maxGalleryMinutiae > limit))
    throw ToolError(kExitBadInput, "--max-gallery-minutiae " + std::to_string(options.maxGalleryMinutiae) +
                                       ": use 0 (no cap) or 2.." + std::to_string(limit) + " for " +
                                       FlavorName(flavor));
  return options;
}

}  // namespace r7q_tool
