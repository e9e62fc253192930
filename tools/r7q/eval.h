// eval.h - `r7q eval`: accuracy of every flavor over a set of records.
#ifndef R7Q_TOOLS_R7Q_EVAL_H
#define R7Q_TOOLS_R7Q_EVAL_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace r7q_tool {

// The eval subcommand: its options, added to the tool's command line by
// Register, and its run once the command line selected it.
class EvalCommand {
 public:
  void Register(CLI::App& app);
  bool Selected() const { return command_ != nullptr && command_->parsed(); }
  int Run() const;

 private:
  CLI::App* command_ = nullptr;
  std::string input_;
  std::string format_ = "auto";
  std::string image_;
  int ppi_ = 500;
  std::string convention_ = "nist";
  std::string flavors_;
  std::string protocol_ = "both";
  std::string scoresDir_;
  std::string detPath_;
  int threads_ = 0;
  bool strict_ = false;
  int top_ = 5;
  std::string atFmr_ = "0.05,0.0001";
  bool scaling_ = false;
  bool json_ = false;
};

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_R7Q_EVAL_H
