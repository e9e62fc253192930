// commands.h - the subcommands of the r7q tool. Each one is registered by a
// function of the same shape, which adds the subcommand and its options to
// the application and returns what runs it; main.cpp lists them.
#ifndef R7Q_TOOLS_R7Q_COMMANDS_H
#define R7Q_TOOLS_R7Q_COMMANDS_H

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tool.h"

namespace r7q_tool {

// Options every subcommand shares.
struct Global {
  bool json = false;  // results, warnings and errors as JSON objects, one per line
};

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

using Registrar = Command (*)(CLI::App& app, Global& global);

Command AddImport(CLI::App& app, Global& global);
Command AddConvert(CLI::App& app, Global& global);
Command AddMatch(CLI::App& app, Global& global);
Command AddDump(CLI::App& app, Global& global);
Command AddReverse(CLI::App& app, Global& global);
Command AddEnroll(CLI::App& app, Global& global);
Command AddIdentify(CLI::App& app, Global& global);
Command AddPack(CLI::App& app, Global& global);
Command AddDemo(CLI::App& app, Global& global);

// One JSON object on one line of standard output (strings that are not
// UTF-8, such as odd file names, have the bad bytes replaced).
void PrintJson(const nlohmann::json& j);
// A warning on standard error: one line, or one JSON object with --json.
void Warn(const Global& global, const std::string& message);
// The warning of import and convert for a print without minutiae (what
// the matcher makes of one, and that enroll refuses it unless asked).
void WarnEmpty(const Global& global, const std::string& path);
// Adds --json to a subcommand.
void AddJsonFlag(CLI::App* sub, Global& global, const std::string& what);

// Options of every subcommand that reads minutiae records.
struct ImportArgs {
  std::string format = "auto";
  int view = 0;
  std::string image;
  int ppi = 500;
  std::string convention = "nist";
  int xytUnits = 1;

  void Add(CLI::App* app);
  InputOptions Get() const;
};

// Options of a conversion (convert, enroll, identify, match of records).
struct ConvertArgs {
  int maxMinutiae = 0;
  int rotationOffset = 0;
  int rotationUncertainty = 180;
  void Add(CLI::App* app, bool withOffset);
  ConvertOptions Get(int flavor, bool probe) const;
};

// Options of matching (match, identify).
struct MatchArgs {
  MatchOptions options;
  double maxFmr = -1;  // --max-fmr; negative: not given
  void Add(CLI::App* app);
  // Refuses a rotation outside -1..180 and a cap outside 0 or 2..the
  // limit of `flavor` (ToolError(kExitBadInput) naming the flavor).
  MatchOptions Get(int flavor) const;
};

std::string ToLower(std::string s);

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_R7Q_COMMANDS_H
