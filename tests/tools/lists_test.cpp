// Many comparisons in one call: match over a list of pairs or every probe of
// one list against every gallery of another, and identify of a list of
// probes; every result equals the one-pair (one-probe) result, in the
// lists' order.
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_fixture.h"

namespace {

using namespace r7q_cli_test;
using nlohmann::json;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Pairs mixing T9W files and converted templates, records repeated: one
// line per pair in the file's order, each score that of the pair alone.
TEST_F(Cli, MatchOfAPairListGivesTheSinglePairScores) {
  std::vector<std::string> records;
  for (int f = 0; f < 4; ++f) records.push_back(Impression(f, f % 2));
  const std::string g0 = Path("g0.r7q");
  ASSERT_EQ(Run("convert " + records[0] + " -o " + g0 + " --flavor 360 --gallery").status, 0);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int p = 0; p < 4; ++p)
    for (int q = 0; q < 4; ++q) pairs.emplace_back(Impression(p, 3), q == 0 ? g0 : records[q]);
  pairs.push_back(pairs[5]);  // a pair again
  std::string file;
  for (const auto& pq : pairs) file += pq.first + " " + pq.second + "\n";
  Spit(Path("pairs.txt"), "# probe gallery\n" + file);
  const Result text = Run("match --pairs " + Path("pairs.txt") + " --flavor 360 --threads 3");
  const Result js = Run("match --pairs " + Path("pairs.txt") + " --flavor 360 --json");
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(js.status, 0) << js.err;
  const auto lines = Lines(text.out), jlines = Lines(js.out);
  ASSERT_EQ(lines.size(), pairs.size());
  ASSERT_EQ(jlines.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    const Result one = Run("match " + pairs[i].first + " " + pairs[i].second + " --flavor 360");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(lines[i], pairs[i].first + "\t" + pairs[i].second + "\t" + Lines(one.out).at(0));
    const auto j = json::parse(jlines[i]);
    EXPECT_EQ(j.at("probe"), pairs[i].first);
    EXPECT_EQ(j.at("gallery"), pairs[i].second);
    EXPECT_EQ(j.at("score").get<double>(), std::atof(one.out.c_str()));
  }
  Spit(Path("bad.txt"), records[0] + "\n");
  ExpectMessage(Run("match --pairs " + Path("bad.txt") + " --flavor 360"), 2, "line 1", "PROBE GALLERY");
}

// Every probe of one list against every gallery of another: probe by probe,
// the galleries in their order, as the pairs would give them.
TEST_F(Cli, MatchOfTwoListsIsEveryPair) {
  std::string probes, galleries, pairs;
  for (int p = 0; p < 3; ++p) probes += Impression(p, 1) + "\n";
  for (int q = 0; q < 4; ++q) galleries += Impression(q, 0) + "\n";
  for (const auto& p : Lines(probes))
    for (const auto& q : Lines(galleries)) pairs += p + " " + q + "\n";
  Spit(Path("p.txt"), probes);
  Spit(Path("g.txt"), galleries);
  Spit(Path("pairs.txt"), pairs);
  const Result many = Run("match --probes " + Path("p.txt") + " --galleries " + Path("g.txt") + " --flavor 7sample");
  const Result listed = Run("match --pairs " + Path("pairs.txt") + " --flavor 7sample");
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(Lines(many.out).size(), 12u);
  EXPECT_EQ(many.out, listed.out);
  ExpectMessage(Run("match --probes " + Path("p.txt") + " --flavor 7sample"), 2, "--galleries", "go together");
}

// identify of a probe list: one JSON line per probe with its candidates,
// each line what identify of that probe alone gives.
TEST_F(Cli, IdentifyOfAProbeListGivesOneLinePerProbe) {
  const std::string db = Path("g.db");
  std::string list, probes;
  for (int f = 0; f < 8; ++f) list += "id" + std::to_string(f) + " " + Impression(f, 0) + "\n";
  for (int f : {5, 2, 7}) probes += Impression(f, 1) + "\n";
  Spit(Path("list.txt"), list);
  Spit(Path("probes.txt"), probes);
  ASSERT_EQ(Run("enroll --db " + db + " --from-list " + Path("list.txt") + " --flavor 360").status, 0);
  const Result r = Run("identify --db " + db + " --probes " + Path("probes.txt") + " --flavor 360 --top 3 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  const auto paths = Lines(probes);
  const int expected[] = {5, 2, 7};
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto j = json::parse(lines[i]);
    EXPECT_EQ(j.at("probe"), paths[i]);
    ASSERT_EQ(j.at("candidates").size(), 3u);
    EXPECT_EQ(j.at("candidates").at(0).at("id"), "id" + std::to_string(expected[i]));
    const Result one = Run("identify --db " + db + " " + paths[i] + " --flavor 360 --top 3 --json --threads 1");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(json::parse(one.out).at("candidates"), j.at("candidates"));
  }
  const Result text = Run("identify --db " + db + " --probes " + Path("probes.txt") + " --flavor 360 --top 2");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(Lines(text.out).size(), 6u);
  EXPECT_EQ(Lines(text.out)[0].rfind(paths[0] + "\t1\tid5\t", 0), 0u) << text.out;
}

// A list with nothing in it (here only a comment) is bad input naming the
// list, whichever command reads it.
TEST_F(Cli, ListsWithoutEntriesAreNamed) {
  const std::string empty = Path("empty.txt"), one = Path("one.txt");
  Spit(empty, "# nothing yet\n\n");
  Spit(one, Impression(0, 0) + "\n");
  const std::pair<std::string, std::string> cases[] = {
      {"match --pairs " + empty + " --flavor 360", "no pairs listed"},
      {"match --probes " + empty + " --galleries " + one + " --flavor 360", "no probes listed"},
      {"match --probes " + one + " --galleries " + empty + " --flavor 360", "no galleries listed"},
      {"enroll --db " + Path("g.db") + " --from-list " + empty + " --flavor 360", "no records listed"},
      {"identify --db " + Path("g.db") + " --probes " + empty + " --flavor 360", "no probes listed"},
  };
  for (const auto& [command, what] : cases) {
    SCOPED_TRACE(command);
    ExpectMessage(Run(command), 2, empty, what);
  }
}

}  // namespace
