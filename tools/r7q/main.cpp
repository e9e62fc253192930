// main.cpp - the r7q command-line tool: import standard minutiae records,
// convert, match, dump and reverse templates, enrol and identify against an
// SQLite gallery store or a gallery pack, and a self-contained demo.
//
// Exit status: 0 success; 1 the library returned a failure status; 2 bad
// usage or unreadable or malformed input; 3 an output (a file, standard
// output, the database) could not be written; 4 the database stayed locked
// by another process. Every error is one line on standard error that names
// the file and what is wrong (a JSON object with --json).
#include <cstring>
#include <iostream>
#include <new>

#include "commands.h"
#include "eval.h"

#ifndef R7Q_TOOL_VERSION
#define R7Q_TOOL_VERSION "unknown"
#endif

namespace r7q_tool {
namespace {

Command AddEval(CLI::App& app, Global&) {
  auto eval = std::make_shared<EvalCommand>();
  eval->Register(app);
  return {app.get_subcommand("eval"), [eval] { return eval->Run(); }};
}

// Every subcommand, in the order --help lists them: one registration
// function each (see commands.h).
const Registrar kCommands[] = {
    AddImport, AddConvert, AddMatch, AddDump, AddReverse, AddEnroll, AddIdentify, AddPack, AddDemo, AddEval,
};

int Run(int argc, char** argv, Global& global) {
  CLI::App app{"r7q - convert, match and search fingerprint and palm-print minutiae templates"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("r7q ") + R7Q_TOOL_VERSION);
  std::vector<Command> commands;
  for (Registrar add : kCommands) commands.push_back(add(app, global));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      const int rc = app.exit(e);
      FinishStdout();
      return rc;
    }
    throw ToolError(kExitBadInput, e.what());
  }
  for (const Command& c : commands) {
    if (c.app->parsed()) {
      const int rc = c.run();
      FinishStdout();
      return rc;
    }
  }
  throw ToolError(kExitBadInput, "a subcommand is required");
}

void ReportError(const Global& global, const std::string& message, int status) {
  if (global.json) {
    const nlohmann::json j = {{"error", message}, {"exit_status", status}};
    std::cerr << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::cerr << "r7q: " << message << "\n";
  }
}

}  // namespace
}  // namespace r7q_tool

int main(int argc, char** argv) {
  r7q_tool::Global global;
  // An error before the options are parsed is reported as JSON too when
  // --json was asked for.
  for (int i = 1; i < argc; ++i) global.json = global.json || std::strcmp(argv[i], "--json") == 0;
  try {
    return r7q_tool::Run(argc, argv, global);
  } catch (const r7q_tool::ToolError& e) {
    r7q_tool::ReportError(global, e.what(), e.status());
    return e.status();
  } catch (const std::bad_alloc&) {
    r7q_tool::ReportError(global, "out of memory", r7q_tool::kExitFailedStatus);
    return r7q_tool::kExitFailedStatus;
  } catch (const std::exception& e) {
    r7q_tool::ReportError(global, e.what(), r7q_tool::kExitBadInput);
    return r7q_tool::kExitBadInput;
  }
}
