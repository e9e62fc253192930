// Tests of `r7q eval`: the protocols' pair counts, the score files against
// matches made here through the library, the JSON shape, folder and list
// input, every kind of bad input (named, counted, refused with --strict,
// never a NaN in the table), and on real prints the README's equal error
// rate. They run the built program and skip when it is not part of the build.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "synthetic.h"

namespace {

using namespace r7q_cli_test;
using nlohmann::json;
using Outcome = Result;

// The scratch folder, the program and the shell of the tool tests; eval's
// own helpers below.
class Eval : public Cli {
 protected:
  Outcome Tool(const std::string& args) const { return Run("eval " + args); }

  // Impression `impression` of synthetic finger `finger` as T9W bytes.
  static Bytes Impression(int finger, int impression) {
    const auto master = r7q_synth::GenerateFinger(500 + finger);
    const std::uint64_t seed = 104729 * finger + impression;
    return r7q_synth::ToT9W(
        r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(seed, 15.0, 20.0), seed));
  }

  // A folder `name` of fingers x impressions files F_I.t9w.
  std::string Set(const std::string& name, int fingers, int impressions) const {
    const std::string d = Path(name);
    EXPECT_EQ(system(("mkdir -p '" + d + "'").c_str()), 0);
    for (int f = 1; f <= fingers; ++f)
      for (int i = 1; i <= impressions; ++i) {
        const Bytes b = Impression(f, i);
        Spit(d + "/" + std::to_string(f) + "_" + std::to_string(i) + ".t9w", std::string(b.begin(), b.end()));
      }
    return d;
  }
};

// Every figure a protocol reports is a fraction in 0..1 (never NaN, which
// JSON cannot hold anyway: nlohmann writes it as null).
void ExpectFractions(const json& p, const std::string& what) {
  for (const char* key : {"eer", "eer_low", "eer_high", "fmr100", "fmr1000", "zero_fmr", "rank1"}) {
    ASSERT_TRUE(p.contains(key) && p[key].is_number()) << what << ": " << key << " in " << p.dump();
    EXPECT_GE(p[key].get<double>(), 0) << what << ": " << key;
    EXPECT_LE(p[key].get<double>(), 1) << what << ": " << key;
  }
}

TEST_F(Eval, ProtocolsCountTheirPairsAndTheScoreFilesHoldTheToolsScores) {
  // 4 fingers x 3 impressions: genuine 4 * 3 = 12 in both protocols;
  // impostors fvc C(4,2) = 6 first impressions, all C(12,2) - 12 = 54.
  const std::string set = Set("set", 4, 3);
  const Outcome r = Tool("'" + set + "' --flavors 360,straight --json --threads 2 --top 2 --scores '" +
                     Path("scores") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);
  for (const char* flavor : {"360", "straight"}) {
    ASSERT_TRUE(j.contains(flavor)) << r.out;
    ASSERT_EQ(j[flavor].size(), 2u);
    const json& fvc = j[flavor]["fvc"];
    const json& all = j[flavor]["all"];
    EXPECT_EQ(fvc["genuine"], 12);
    EXPECT_EQ(fvc["impostor"], 6);
    EXPECT_EQ(all["genuine"], 12);
    EXPECT_EQ(all["impostor"], 54);
    // Searches: fvc the 8 later impressions, all every one of the 12.
    EXPECT_EQ(fvc["searches"], 8);
    EXPECT_EQ(all["searches"], 12);
    EXPECT_EQ(all["rank"].size(), 2u);
    // Every ordered pair once (the all-pairs search needs both directions).
    EXPECT_EQ(all["comparisons"], 12 * 11);
    // How the library's FMR estimate holds: the impostor pairs accepted at
    // the estimated thresholds for 1e-2 and 1e-3, as a count and a rate.
    for (const char* target : {"0.01", "0.001"}) {
      const json& c = all["calibration"][target];
      ASSERT_TRUE(c.is_object()) << all.dump();
      EXPECT_DOUBLE_EQ(c["observed_fmr"].get<double>(), c["false_matches"].get<double>() / 54) << target;
      EXPECT_GE(c["fnmr"].get<double>(), 0);
      EXPECT_LE(c["fnmr"].get<double>(), 1);
    }
    EXPECT_LE(all["calibration"]["0.001"]["false_matches"], all["calibration"]["0.01"]["false_matches"]);
    ExpectFractions(fvc, std::string(flavor) + " fvc");
    ExpectFractions(all, std::string(flavor) + " all");
  }

  // Each line of a score file is the score a user gets from `r7q convert`
  // and `r7q match` with their defaults (rotation offset 0, uncertainty 180),
  // the lower impression as the probe.
  const std::string text = Slurp(Path("scores/360_all_impostor.txt"));
  std::istringstream lines(text);
  std::string probeName, galleryName, score;
  std::vector<std::string> impostor;
  int checked = 0;
  while (lines >> probeName >> galleryName >> score) {
    impostor.push_back(score);
    if (impostor.size() % 10 != 1) continue;
    const std::string p = Path("p.r7q"), g = Path("g.r7q");
    ASSERT_EQ(std::system((tool_ + " convert '" + set + "/" + probeName + "' -o '" + p +
                           "' --flavor 360 --probe && " + tool_ + " convert '" + set + "/" + galleryName +
                           "' -o '" + g + "' --flavor 360 --gallery && " + tool_ + " match '" + p + "' '" + g +
                           "' --flavor 360 > '" + Path("score.txt") + "'")
                              .c_str()),
              0);
    // match prints the score, a tab and its estimated false match rate.
    const std::string printed = Slurp(Path("score.txt"));
    EXPECT_EQ(printed.substr(0, printed.find('\t')), score) << probeName << " vs " << galleryName;
    EXPECT_LT(probeName, galleryName);
    ++checked;
  }
  EXPECT_EQ(checked, 6);
  EXPECT_EQ(impostor.size(), 54u);
}

TEST_F(Eval, TableListAndPlot) {
  const std::string set = Set("set", 3, 3);
  const Outcome folder = Tool("'" + set + "' --flavors 7sample --protocol all --json --threads 2");
  ASSERT_EQ(folder.status, 0) << folder.err;
  const json fromFolder = json::parse(folder.out);
  EXPECT_FALSE(fromFolder["7sample"].contains("fvc"));

  // The same set as a list of "SUBJECT FILE" lines (relative to the list).
  std::string list = "# subject file\n";
  for (int f = 1; f <= 3; ++f)
    for (int i = 1; i <= 3; ++i)
      list += "finger" + std::to_string(f) + " set/" + std::to_string(f) + "_" + std::to_string(i) + ".t9w\n";
  Spit(Path("list.txt"), list);
  const Outcome fromList = Tool("'" + Path("list.txt") + "' --flavors 7sample --protocol all --json --threads 2");
  ASSERT_EQ(fromList.status, 0) << fromList.err;
  EXPECT_EQ(json::parse(fromList.out)["7sample"]["all"]["eer"], fromFolder["7sample"]["all"]["eer"]);

  const Outcome table = Tool("'" + set + "' --flavors 7sample,hybrid --det '" + Path("det.svg") + "' --threads 2");
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("9 records of 3 subjects"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("hybrid"), std::string::npos);
  EXPECT_NE(table.out.find("EER %"), std::string::npos);
  const std::string svg = Slurp(Path("det.svg"));
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  size_t curves = 0;
  for (size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++curves;
  EXPECT_EQ(curves, 2u);
  EXPECT_NE(svg.find("hybrid (all"), std::string::npos);
}

TEST_F(Eval, BadInputIsNamedCountedOrRefused) {
  struct Case {
    const char* what;
    int fingers, impressions;
    std::string damage;   // shell run in the set's folder
    std::string options;
    int status;
    std::string message;  // on standard error
  };
  const Case cases[] = {
      {"a malformed record is skipped and counted", 3, 3, "echo garbage > 2_2.t9w", "", 0,
       "2_2.t9w"},
      {"and refused with --strict", 3, 3, "echo garbage > 2_2.t9w", "--strict", 2, "2_2.t9w"},
      {"a folder named like a record is no record", 3, 3, "rm 3_1.t9w && mkdir 3_1.t9w", "", 0,
       "lacks impression 1"},
      {"a missing impression is named", 3, 3, "rm 1_2.t9w", "", 0, "1 lacks impression 2"},
      {"and refused with --strict", 3, 3, "rm 1_2.t9w", "--strict", 2, "lacks impression 2"},
      {"subjects with one impression are named", 3, 3, "rm 2_2.t9w 2_3.t9w", "", 0,
       "fewer than two readable impressions"},
      {"a single subject has no impostors", 1, 4, "", "", 2, "one subject only"},
      {"one impression per subject has no genuine pairs", 4, 1, "", "", 2, "fewer than two readable"},
      {"two files for one impression", 2, 2, "cp 1_1.t9w 1_1.dat", "", 2, "both impression 1"},
      {"a folder without records", 0, 0, "touch README", "", 2, "no records named"},
      {"every record unreadable", 2, 2, "for f in *.t9w; do echo x > $f; done", "", 2, "no readable record"},
  };
  int k = 0;
  for (const auto& c : cases) {
    const std::string set = Set("bad" + std::to_string(k++), c.fingers, c.impressions);
    if (!c.damage.empty()) {
      ASSERT_EQ(std::system(("cd '" + set + "' && " + c.damage).c_str()), 0) << c.what;
    }
    const Outcome r = Tool("'" + set + "' --flavors 7sample --threads 2 " + c.options);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    if (r.status == 2) {
      EXPECT_EQ(r.err.find("r7q: "), 0u) << c.what;
      EXPECT_TRUE(r.out.empty()) << c.what;
    } else {
      EXPECT_EQ(r.out.find("nan"), std::string::npos) << c.what << "\n" << r.out;
      EXPECT_NE(r.out.find("7sample"), std::string::npos) << c.what;
    }
  }
  // A list naming one file twice, as the same or another subject, in the
  // same or another spelling, would match the file with itself.
  const std::string listed = Set("listed", 3, 2);
  for (const std::string again : {"1 listed/1_1.t9w", "3 listed/1_1.t9w", "1 ./listed//1_1.t9w"}) {
    std::string list;
    for (int f = 1; f <= 3; ++f)
      for (int i = 1; i <= 2; ++i) list += std::to_string(f) + " listed/" + std::to_string(f) + "_" + std::to_string(i) + ".t9w\n";
    Spit(Path("twice.txt"), list + again + "\n");
    const Outcome r = Tool("'" + Path("twice.txt") + "' --flavors 7sample --threads 2");
    EXPECT_EQ(r.status, 2) << again << "\n" << r.err;
    EXPECT_NE(r.err.find("line 7: " + again.substr(2) + " is the file of line 1 again"), std::string::npos)
        << again << ": " << r.err;
  }
  const Outcome skipped = Tool("'" + Path("bad0") + "' --flavors 7sample --threads 2");
  EXPECT_NE(skipped.err.find("1 of 9 records skipped"), std::string::npos) << skipped.err;
  EXPECT_NE(skipped.out.find("8 records of 3 subjects"), std::string::npos) << skipped.out;
  EXPECT_EQ(Tool("'" + Path("missing") + "'").status, 2);
  EXPECT_EQ(Tool("'" + Path("bad0") + "' --at-fmr 2").status, 2);
}

// With --json, standard output is one JSON document whatever is skipped,
// and standard error holds JSON lines only: the notes as warnings, an
// error as an error object.
TEST_F(Eval, JsonStaysParseableOnBothStreams) {
  const std::string set = Set("noted", 3, 3);
  ASSERT_EQ(std::system(("cd '" + set + "' && echo garbage > 2_2.t9w && rm 3_2.t9w 3_3.t9w && touch notes.txt").c_str()),
            0);
  auto lines = [](const std::string& text) {
    std::vector<json> objects;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(json::accept(line)) << line;
      if (json::accept(line)) objects.push_back(json::parse(line));
    }
    return objects;
  };
  const Outcome r = Tool("'" + set + "' --flavors 7sample --threads 2 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(json::accept(r.out)) << r.out;
  EXPECT_TRUE(json::parse(r.out).contains("7sample"));
  const std::vector<json> notes = lines(r.err);
  // The stray file, the missing impressions, the skipped record, the count, the lone subject.
  ASSERT_EQ(notes.size(), 5u) << r.err;
  for (const json& n : notes) EXPECT_TRUE(n.contains("warning") && n["warning"].is_string()) << n.dump();
  EXPECT_NE(r.err.find("2_2.t9w"), std::string::npos) << r.err;

  const Outcome one = Tool("'" + Set("one", 1, 3) + "' --flavors 7sample --json");
  EXPECT_EQ(one.status, 2);
  EXPECT_TRUE(one.out.empty()) << one.out;
  const std::vector<json> error = lines(one.err);
  ASSERT_EQ(error.size(), 1u) << one.err;
  EXPECT_EQ(error[0].value("exit_status", 0), 2);
}

TEST_F(Eval, IdenticalRecordsGiveDefinedFigures) {
  // Every record the same print: every score is equal, so no threshold
  // separates anything. EER 0.5 (bracket [0, 1]), ZeroFMR 1, rank-1 0
  // (a tie with another subject counts against the probe).
  const std::string set = Set("same", 2, 2);
  ASSERT_EQ(std::system(("cd '" + set + "' && for f in 1_2 2_1 2_2; do cp 1_1.t9w $f.t9w; done").c_str()), 0);
  const Outcome r = Tool("'" + set + "' --flavors 360 --json --threads 2");
  ASSERT_EQ(r.status, 0) << r.err;
  const json all = json::parse(r.out)["360"]["all"];
  EXPECT_EQ(all["eer"], 0.5);
  EXPECT_EQ(all["eer_low"], 0.0);
  EXPECT_EQ(all["eer_high"], 1.0);
  EXPECT_EQ(all["zero_fmr"], 1.0);
  EXPECT_EQ(all["rank1"], 0.0);
  const Outcome table = Tool("'" + set + "' --flavors 360 --threads 2");
  EXPECT_EQ(table.out.find("nan"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("inf"), std::string::npos) << table.out;
}

// The README's figure: flavor 360 on FVC2002_DB1_B (.xyt, 388 x 374 at
// 500 ppi), all pairs, 3.24 %; the bracket is [3.21 %, 3.26 %].
TEST_F(Eval, FullRotationOnFvc2002Db1GivesTheReadmesEqualErrorRate) {
  const char* env = std::getenv("R7Q_DATA_DIR");
  const std::string set = std::string(env ? env : R7Q_SHARED_DATA_DIR) + "/fingerprints/FVC2002_DB1_B";
  if (access((set + "/101_1.xyt").c_str(), R_OK) != 0) GTEST_SKIP() << set << " is absent";
  const Outcome r = Tool("'" + set + "' --image 388x374 --ppi 500 --flavors 360 --protocol all --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const json all = json::parse(r.out)["360"]["all"];
  EXPECT_EQ(all["genuine"], 280);
  EXPECT_EQ(all["impostor"], 2880);
  EXPECT_NEAR(all["eer"].get<double>(), 0.0324, 0.00005);
  EXPECT_NEAR(all["eer_low"].get<double>(), 9.0 / 280, 1e-12);
  EXPECT_NEAR(all["eer_high"].get<double>(), 94.0 / 2880, 1e-12);
  EXPECT_EQ(all["rank1"], 1.0);
}

}  // namespace
