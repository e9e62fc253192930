// cli_fixture.h - running the built r7q program from tests: a scratch
// folder per test, the program's exit status, standard output and standard
// error, synthetic impressions as T9W files, and the check of a one-line
// error message. Tests skip when the tool is not part of the build.
#ifndef R7Q_TESTS_TOOLS_CLI_FIXTURE_H
#define R7Q_TESTS_TOOLS_CLI_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "synthetic.h"

namespace r7q_cli_test {


using Bytes = std::vector<unsigned char>;

struct Result {
  int status = -1;
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void Spit(const std::string& path, const Bytes& bytes) {
  Spit(path, std::string(bytes.begin(), bytes.end()));
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef R7Q_TOOL_PATH
    GTEST_SKIP() << "the r7q tool is not part of this build (configure with -DR7Q_BUILD_TOOLS=ON)";
#else
    tool_ = R7Q_TOOL_PATH;
    // Another build of the program may be tried against the same tests.
    if (const char* other = std::getenv("R7Q_TOOL")) tool_ = other;
    char dir[] = "/tmp/r7q-cli-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
#endif
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the program with `args` (shell words); standard output goes to
  // `stdoutPath` when given (then r.out stays empty), and `shellPrefix` runs
  // first in the same shell (limits, traps).
  Result Run(const std::string& args, const std::string& stdoutPath = "", const std::string& shellPrefix = "") const {
    Result r;
    const std::string out = stdoutPath.empty() ? Path("stdout.txt") : stdoutPath, err = Path("stderr.txt");
    const int rc =
        std::system((shellPrefix + " " + tool_ + " " + args + " >'" + out + "' 2>'" + err + "'").c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    if (stdoutPath.empty()) r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  // A synthetic impression of finger `finger` as a T9W file.
  std::string Impression(int finger, int impression) const {
    const auto master = r7q_synth::GenerateFinger(1000 + finger);
    const std::uint64_t seed = 7919 * finger + impression;
    const auto print = r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(seed, 15.0, 20.0), seed);
    const std::string path = Path("f" + std::to_string(finger) + "_" + std::to_string(impression) + ".t9w");
    Spit(path, r7q_synth::ToT9W(print));
    return path;
  }

  std::string tool_;
  std::string dir_;
};

// A one-line message that names the file and says what is wrong.
inline void ExpectMessage(const Result& r, int status, const std::string& file, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
}

}  // namespace r7q_cli_test

#endif  // R7Q_TESTS_TOOLS_CLI_FIXTURE_H
