// The tool's outputs: a failed write is a failure (exit status 3 and a
// message naming the output), never a success, and an output file is
// replaced only by a complete one; standard output is checked the same way;
// with --json an error is a JSON object; --version.
#include <dirent.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"

namespace {

using namespace r7q_cli_test;

// Names in a folder that the test did not put there (left-over temporary
// files of a failed write).
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Outputs : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    t9w_ = Impression(3, 0);
    gallery_ = Path("g.r7q");
    probe_ = Path("p.r7q");
    ASSERT_EQ(Run("convert " + t9w_ + " -o " + gallery_ + " --flavor 0 --gallery").status, 0);
    ASSERT_EQ(Run("convert " + t9w_ + " -o " + probe_ + " --flavor 0 --probe").status, 0);
    iso_ = Path("a.xyt");
    Spit(iso_, std::string("10 20 30 40\n50 60 70 80\n90 100 110 60\n"));
  }
  // Every command that writes a file, with OUT for its output path; all
  // but the import write more than 1024 bytes.
  std::vector<std::string> Writers() const {
    return {"import " + iso_ + " --image 200x200 -o OUT",
            "convert " + t9w_ + " -o OUT --flavor 360 --probe",
            "reverse " + gallery_ + " -o OUT",
            "dump " + probe_ + " -o OUT"};
  }
  std::string t9w_, gallery_, probe_, iso_;  // iso_: a small .xyt record
};

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  const size_t at = s.find(what);
  return at == std::string::npos ? s : s.replace(at, what.size(), with);
}

// A directory, a file of /proc and a full device as the output: status 3,
// one line naming the output; nothing is left behind.
TEST_F(Outputs, UnwritableTargetsAreFailures) {
  const std::vector<std::string> writers = Writers();
  const std::string dir = Path("adir");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (const std::string& target : {dir, std::string("/proc/version"), std::string("/dev/full")}) {
    for (const std::string& w : writers) {
      SCOPED_TRACE(w + " -> " + target);
      ExpectMessage(Run(Replace(w, "OUT", target)), 3, target, "");
    }
  }
  EXPECT_TRUE(Entries(dir).empty());
}

// pack refuses the same targets the same way, naming the output once.
TEST_F(Outputs, UnwritablePackTargetsAreFailures) {
  const std::string db = Path("g.db"), dir = Path("adir");
  ASSERT_EQ(Run("enroll --db " + db + " --id a " + t9w_ + " --flavor 0").status, 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (const std::string& target : {dir, std::string("/proc/version"), std::string("/dev/full"), Path("no/x.pack")}) {
    SCOPED_TRACE(target);
    const Result r = Run("pack --db " + db + " --flavor 0 -o " + target);
    ExpectMessage(r, 3, target, "");
    EXPECT_EQ(r.err.find(target + ": " + target), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Entries(dir).empty());
}

// A write that fails half-way (here a file size limit, as a full disk would)
// leaves the older file at the path as it was, and no temporary file.
TEST_F(Outputs, AFailedWriteLeavesTheOlderFileUntouched) {
  const std::vector<std::string> writers = Writers();
  const std::string out = Path("out/old.bin");
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  const std::string old(300, 'k');
  for (const std::string& w : writers) {
    SCOPED_TRACE(w);
    Spit(out, old);
    // SIGXFSZ ignored: the write beyond the limit fails with EFBIG instead.
    const Result r = Run(Replace(w, "OUT", out), "/dev/null", "trap '' XFSZ; ulimit -f 1;");
    if (w.rfind("import", 0) == 0) {
      // The import's output is small: it fits the limit and succeeds.
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    // The dump fails already at its private copy.
    if (w.rfind("dump", 0) == 0)
      ExpectMessage(r, 3, "dump", "could not be written");
    else
      ExpectMessage(r, 3, out, "write error");
    EXPECT_EQ(Slurp(out), old);
    EXPECT_EQ(Entries(Path("out")), std::vector<std::string>{"old.bin"});
  }
}

// Written in full, an output replaces the older file and keeps its mode.
TEST_F(Outputs, ACompleteWriteReplacesTheFile) {
  const std::string out = Path("g2.r7q");
  Spit(out, std::string(5, 'x'));
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  ASSERT_EQ(Run("convert " + t9w_ + " -o " + out + " --flavor 0 --gallery").status, 0);
  EXPECT_EQ(Slurp(out), Slurp(gallery_));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Standard output that cannot be written is a failure of every command
// that prints, --help included.
TEST_F(Outputs, StandardOutputWriteErrorsAreFailures) {
  const std::string db = Path("g.db");
  ASSERT_EQ(Run("enroll --db " + db + " --id a " + t9w_ + " --flavor 0").status, 0);
  const std::string commands[] = {
      "match " + probe_ + " " + gallery_,
      "match " + probe_ + " " + gallery_ + " --json",
      "dump " + probe_,
      "identify --db " + db + " " + t9w_ + " --flavor 0",
      "identify --db " + db + " " + t9w_ + " --flavor 0 --json",
      "import " + iso_ + " --image 200x200 -o " + Path("x.t9w") + " --json",
      "--help",
  };
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    // The system's reason, not a stand-in for it.
    ExpectMessage(Run(c, "/dev/full"), 3, "standard output", "write error (No space left on device)");
    EXPECT_EQ(Run(c, "/dev/null").status, 0);
  }
}

// With --json, every error is one JSON object on standard error, also one
// that the option parser finds.
TEST_F(Outputs, JsonErrorsAreObjects) {
  const std::string cases[] = {
      "match " + probe_ + " " + probe_ + " --json",
      "convert " + Path("missing") + " -o " + Path("x") + " --flavor 0 --gallery --json",
      "match --json --no-such-option",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    const Result r = Run(c);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const auto j = nlohmann::json::parse(r.err);
    EXPECT_FALSE(j.at("error").get<std::string>().empty());
    EXPECT_EQ(j.at("exit_status"), 2);
  }
}

TEST_F(Outputs, VersionIsPrinted) {
  const Result r = Run("--version");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("r7q 6.", 0), 0u) << r.out;
}

}  // namespace
