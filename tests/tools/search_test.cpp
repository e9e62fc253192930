// Tool tests of gallery packs, identify through the library's search, and
// the estimated false match rates that match and identify print.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_fixture.h"
#include "r7q/calibration.h"
#include "r7q/template.h"

namespace {

using namespace r7q_cli_test;
using nlohmann::json;

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

r7q::Template Load(const std::string& path) {
  const std::string b = Slurp(path);
  auto t = r7q::Template::validate(b.data(), b.size());
  EXPECT_TRUE(t.ok()) << path << ": " << t.reason();
  return std::move(t).value();
}

class Search : public Cli {
 protected:
  // Eight fingers enrolled (impression 0, flavor 360) and packed; probes of
  // impressions 1 of fingers 0, 3 and 6 listed.
  void Enrol() {
    db_ = Path("g.db");
    pack_ = Path("g.pack");
    std::string lines, probes;
    for (int f = 0; f < 8; ++f) lines += "id" + std::to_string(f) + " " + Impression(f, 0) + "\n";
    for (int f : {0, 3, 6}) probes += Impression(f, 1) + "\n";
    Spit(Path("list.txt"), lines);
    Spit(Path("probes.txt"), probes);
    ASSERT_EQ(Run("enroll --db " + db_ + " --from-list " + Path("list.txt") + " --flavor 360 --flavor 0").status, 0);
    const Result p = Run("pack --db " + db_ + " --flavor 360 -o " + pack_ + " --json");
    ASSERT_EQ(p.status, 0) << p.err;
    const json j = json::parse(p.out);
    EXPECT_EQ(j.at("templates"), 8);
    EXPECT_EQ(j.at("flavor"), "360");
  }
  std::string db_, pack_;
};

// A pack searched gives exactly what the store gives: the same candidates,
// scores and rates, probe by probe in the list's order; the fmr of each is
// the library's estimate for the two templates (MatchResult::fmr).
TEST_F(Search, PackAndStoreGiveTheSameCandidatesWithTheirRates) {
  Enrol();
  const std::string list = Path("probes.txt");
  const Result fromDb = Run("identify --db " + db_ + " --probes " + list + " --flavor 360 --top 8 --json");
  const Result fromPack = Run("identify --pack " + pack_ + " --probes " + list + " --flavor 360 --top 8 --json --threads 3");
  ASSERT_EQ(fromDb.status, 0) << fromDb.err;
  ASSERT_EQ(fromPack.status, 0) << fromPack.err;
  const auto a = JsonLines(fromDb.out), b = JsonLines(fromPack.out);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  const int fingers[] = {0, 3, 6};
  for (size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(a[p].at("probe"), b[p].at("probe"));
    ASSERT_EQ(a[p].at("candidates").size(), 8u);
    ASSERT_EQ(b[p].at("candidates").size(), 8u);
    EXPECT_EQ(a[p]["candidates"][0].at("id"), "id" + std::to_string(fingers[p]));
    EXPECT_EQ(a[p]["candidates"][0].at("subject"), "id" + std::to_string(fingers[p]));
    EXPECT_FALSE(b[p]["candidates"][0].contains("subject"));  // a pack holds identifiers only
    for (size_t k = 0; k < 8; ++k) {
      const json& x = a[p]["candidates"][k];
      const json& y = b[p]["candidates"][k];
      EXPECT_EQ(x.at("id"), y.at("id"));
      EXPECT_EQ(x.at("score"), y.at("score"));
      EXPECT_EQ(x.at("fmr"), y.at("fmr"));
    }
  }
  // The rate is the library's estimate for the pair of templates.
  const std::string probe = Impression(3, 1), gallery = Path("g3.r7q"), probeT = Path("p3.r7q");
  ASSERT_EQ(Run("convert " + probe + " -o " + probeT + " --flavor 360 --probe").status, 0);
  ASSERT_EQ(Run("convert " + Path("f3_0.t9w") + " -o " + gallery + " --flavor 360 --gallery").status, 0);
  const json top = a[1]["candidates"][0];
  EXPECT_DOUBLE_EQ(top.at("fmr").get<double>(),
                   r7q::estimate_fmr(r7q::Flavor::rot360, top.at("score").get<double>(), Load(probeT), Load(gallery)));
  EXPECT_LT(top.at("fmr").get<double>(), 1e-3);
  // Text lines: probe, rank, identifier, score and rate.
  const Result text = Run("identify --pack " + pack_ + " " + probe + " --flavor 360 --top 2");
  ASSERT_EQ(text.status, 0) << text.err;
  std::istringstream line(text.out);
  std::string rank, id, score, fmr;
  line >> rank >> id >> score >> fmr;
  EXPECT_EQ(rank + " " + id, "1 id3") << text.out;
  EXPECT_NEAR(std::stod(fmr), top.at("fmr").get<double>(), top.at("fmr").get<double>() * 1e-3);
}

// --max-fmr keeps exactly the candidates whose estimate is at or below it:
// the unfiltered list, filtered and cut to --top, in the same order.
TEST_F(Search, MaxFmrDropsTheCandidatesAboveIt) {
  Enrol();
  const std::string list = Path("probes.txt");
  const Result all = Run("identify --pack " + pack_ + " --probes " + list + " --flavor 360 --top 8 --json");
  ASSERT_EQ(all.status, 0) << all.err;
  const auto full = JsonLines(all.out);
  // A limit between the rates found, so that some pass and some do not.
  std::vector<double> rates;
  for (const json& j : full)
    for (const json& c : j.at("candidates")) rates.push_back(c.at("fmr").get<double>());
  std::sort(rates.begin(), rates.end());
  for (double limit : {rates[rates.size() / 2], rates[2], 1e-3}) {
    SCOPED_TRACE(limit);
    std::ostringstream l;
    l.precision(17);
    l << limit;
    for (const std::string& source : {"--pack " + pack_, "--db " + db_}) {
      const Result r = Run("identify " + source + " --probes " + list + " --flavor 360 --top 2 --json --max-fmr " + l.str());
      ASSERT_EQ(r.status, 0) << r.err;
      const auto got = JsonLines(r.out);
      ASSERT_EQ(got.size(), full.size());
      for (size_t p = 0; p < full.size(); ++p) {
        std::vector<std::string> expected, seen;
        for (const json& c : full[p].at("candidates"))
          if (c.at("fmr").get<double>() <= limit && expected.size() < 2) expected.push_back(c.at("id"));
        for (const json& c : got[p].at("candidates")) seen.push_back(c.at("id"));
        EXPECT_EQ(seen, expected) << r.out;
      }
    }
  }
}

// match prints the rate beside the score (JSON and text) and, with
// --max-fmr, the verdict.
TEST_F(Search, MatchPrintsTheRateAndTheVerdict) {
  const std::string p = Path("p.r7q"), same = Path("same.r7q"), other = Path("other.r7q");
  ASSERT_EQ(Run("convert " + Impression(1, 1) + " -o " + p + " --flavor 360 --probe").status, 0);
  ASSERT_EQ(Run("convert " + Impression(1, 0) + " -o " + same + " --flavor 360 --gallery").status, 0);
  ASSERT_EQ(Run("convert " + Impression(2, 0) + " -o " + other + " --flavor 360 --gallery").status, 0);
  Spit(Path("pairs.txt"), p + " " + same + "\n" + p + " " + other + "\n");
  const Result r = Run("match --pairs " + Path("pairs.txt") + " --json --max-fmr 1e-3");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  for (const json& j : lines) {
    const double fmr = j.at("fmr").get<double>();
    const std::string g = j.at("gallery");
    EXPECT_DOUBLE_EQ(fmr, r7q::estimate_fmr(r7q::Flavor::rot360, j.at("score").get<double>(), Load(p), Load(g)));
    EXPECT_EQ(j.at("verdict"), fmr <= 1e-3 ? "match" : "non-match") << j;
  }
  EXPECT_EQ(lines[0].at("verdict"), "match");
  EXPECT_EQ(lines[1].at("verdict"), "non-match");
  // Text: SCORE TAB FMR (TAB VERDICT); without --max-fmr no verdict.
  const Result one = Run("match " + p + " " + same);
  ASSERT_EQ(one.status, 0) << one.err;
  std::istringstream fields(one.out);
  std::string score, fmr, verdict;
  fields >> score >> fmr >> verdict;
  EXPECT_EQ(std::stod(score), lines[0].at("score").get<double>());
  EXPECT_TRUE(verdict.empty()) << one.out;
  EXPECT_NEAR(std::stod(fmr), lines[0].at("fmr").get<double>(), lines[0].at("fmr").get<double>() * 1e-3);
  const Result judged = Run("match " + p + " " + other + " --max-fmr 0.001");
  EXPECT_NE(judged.out.find("\tnon-match\n"), std::string::npos) << judged.out;
  for (const char* bad : {"2", "0", "-1e-3", "x"})
    ExpectMessage(Run("match " + p + " " + same + " --max-fmr " + bad), 2, "--max-fmr", std::string(bad) + " is not a rate");
}

TEST_F(Search, DamagedMissingOrOtherPacksAreRefused) {
  Enrol();
  const std::string bytes = Slurp(pack_);
  const std::string cut = Path("cut.pack");
  Spit(cut, bytes.substr(0, bytes.size() - 7));
  const std::string probe = Impression(1, 1);
  ExpectMessage(Run("identify --pack " + cut + " " + probe + " --flavor 360"), 2, cut, "pack");
  ExpectMessage(Run("identify --pack " + Path("none.pack") + " " + probe + " --flavor 360"), 2, "none.pack",
                "cannot open");
  ExpectMessage(Run("identify --pack " + pack_ + " " + probe + " --flavor straight"), 2, pack_,
                "a pack of flavor 360, not straight");
  ExpectMessage(Run("identify --pack " + pack_ + " --db " + db_ + " " + probe + " --flavor 360"), 2, "--db",
                "--pack");
  ExpectMessage(Run("pack --db " + db_ + " --flavor 7sample -o " + Path("x.pack")), 2, db_,
                "no gallery templates");
  // A failed pack leaves the older one untouched.
  ExpectMessage(Run("pack --db " + db_ + " --flavor 360 -o " + Path("nodir") + "/x.pack"), 3, "nodir", "");
  EXPECT_EQ(Slurp(pack_), bytes);
  // A store's damaged row stops the pack, naming the record.
  const std::string t = Path("g.r7q");
  ASSERT_EQ(Run("convert " + Path("f4_0.t9w") + " -o " + t + " --flavor 360 --gallery").status, 0);
  std::string store = Slurp(db_);
  const std::string tmpl = Slurp(t);
  const size_t at = store.find(tmpl);
  ASSERT_NE(at, std::string::npos);
  store[at + 40] = static_cast<char>(store[at + 40] ^ 0x01);
  Spit(Path("bad.db"), store);
  ExpectMessage(Run("pack --db " + Path("bad.db") + " --flavor 360 -o " + pack_), 2, "id4", "ucCheckSum");
  EXPECT_EQ(Slurp(pack_), bytes);
}

}  // namespace
