// Tool tests of the record formats: import --to writes every format the
// library writes, and convert, match, enroll and identify read each of them
// directly.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "r7q/records.h"

namespace {

using namespace r7q_cli_test;
using nlohmann::json;

struct Target {
  const char* to;
  const char* read;        // extra options to read it back
  double directionStep;    // the format's unit of direction, degrees
};
const Target kTargets[] = {
    {"iso2005", "", 360.0 / 256}, {"iso2011", "", 360.0 / 256}, {"ansi2004", "", 2.0},
    {"ansi2009", "", 2.0},        {"xyt", " --image 388x374", 1.0},
};

// Written in each format and read back, a print keeps its minutiae up to
// the format's quantisation, and the file is detected as that format.
TEST_F(Cli, ImportWritesEveryRecordFormat) {
  const std::string t9w = Impression(3, 0);
  const std::string source = Path("a.iso");
  const Result first = Run("import " + t9w + " --to iso2005 -o " + source + " --json");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(json::parse(first.out).at("format_id"), "t9w");
  const auto original = r7q::read_record_file(source);
  ASSERT_TRUE(original.ok()) << original.reason();
  ASSERT_GT(original->minutiae.size(), 10u);
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.to);
    const std::string out = Path(std::string("b.") + t.to);
    const Result w = Run("import " + source + " --to " + t.to + " -o " + out + " --json");
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(json::parse(w.out).at("to"), t.to);
    // The tool reads it back as that format.
    const Result back = Run("import " + out + std::string(t.read) + " -o " + Path("back.t9w") + " --json");
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(json::parse(back.out).at("format_id"), t.to);
    EXPECT_EQ(json::parse(back.out).at("minutiae"), original->minutiae.size());
    r7q::ReadOptions ro;
    if (std::string(t.to) == "xyt") {
      ro.width = 388;
      ro.height = 374;
    }
    const auto again = r7q::read_record_file(out, ro);
    ASSERT_TRUE(again.ok()) << again.reason();
    ASSERT_EQ(again->minutiae.size(), original->minutiae.size());
    for (size_t i = 0; i < again->minutiae.size(); ++i) {
      const auto& a = original->minutiae[i];
      const auto& b = again->minutiae[i];
      EXPECT_EQ(a.x, b.x) << i;
      EXPECT_EQ(a.y, b.y) << i;
      const double d = std::fabs(std::remainder(a.direction - b.direction, 360.0));
      EXPECT_LE(d, t.directionStep) << i << ": " << a.direction << " vs " << b.direction;
    }
  }
  // The .xyt options of the writer: m1 in 2-degree units reads back with
  // the same options.
  const std::string m1 = Path("m1.xyt");
  ASSERT_EQ(Run("import " + source + " --to xyt --to-xyt-units 2 --to-xyt-convention m1 -o " + m1).status, 0);
  const Result m1back = Run("import " + m1 + " --image 388x374 --xyt-convention m1 --xyt-units 2 -o " +
                            Path("m1.t9w") + " --json");
  ASSERT_EQ(m1back.status, 0) << m1back.err;
  EXPECT_EQ(json::parse(m1back.out).at("minutiae"), original->minutiae.size());
}

// convert, match, enroll and identify take every format as it is; the
// converted templates equal those of the T9W the records map to.
TEST_F(Cli, EveryFormatIsReadDirectly) {
  const std::string t9w = Impression(5, 0), probe = Impression(5, 1);
  const std::string iso = Path("g.iso");
  ASSERT_EQ(Run("import " + t9w + " --to iso2005 -o " + iso).status, 0);
  ASSERT_EQ(Run("import " + iso + " -o " + Path("g.t9w")).status, 0);
  ASSERT_EQ(Run("convert " + Path("g.t9w") + " -o " + Path("ref.r7q") + " --flavor 360 --gallery").status, 0);
  const std::string reference = Slurp(Path("ref.r7q"));
  std::string list;
  for (const char* to : {"iso2011", "ansi2009"}) {
    SCOPED_TRACE(to);
    const std::string rec = Path(std::string("g.") + to);
    ASSERT_EQ(Run("import " + iso + " --to " + to + " -o " + rec).status, 0);
    const std::string out = Path(std::string("g-") + to + ".r7q");
    const Result c = Run("convert " + rec + " -o " + out + " --flavor 360 --gallery");
    ASSERT_EQ(c.status, 0) << c.err;
    if (std::string(to) == "iso2011") {
      EXPECT_EQ(Slurp(out), reference);  // the same units as ISO 2005
    }
    const Result m = Run("match " + probe + " " + rec + " --flavor 360 --json");
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_GT(json::parse(m.out).at("score").get<double>(), 0.0);
    list += std::string(to) + " " + rec + "\n";
  }
  Spit(Path("list.txt"), list);
  ASSERT_EQ(Run("enroll --db " + Path("s.db") + " --from-list " + Path("list.txt")).status, 0);
  const std::string p2011 = Path("p.iso2011");
  ASSERT_EQ(Run("import " + probe + " --to iso2011 -o " + p2011).status, 0);
  const Result id = Run("identify --db " + Path("s.db") + " " + p2011 + " --flavor 360 --json");
  ASSERT_EQ(id.status, 0) << id.err;
  EXPECT_EQ(json::parse(id.out).at("candidates").size(), 2u);
  // --format names a family or a version; a record of another is refused.
  EXPECT_EQ(Run("convert " + p2011 + " --format iso -o " + Path("x") + " --flavor 0 --probe").status, 0);
  ExpectMessage(Run("convert " + p2011 + " --format ansi -o " + Path("x") + " --flavor 0 --probe"), 2, p2011,
                "not ANSI 378");
}

// match and dump take the flavor and the kind from the templates.
TEST_F(Cli, MatchAndDumpTakeFlavorAndKindFromTheTemplate) {
  const std::string p = Path("p.r7q"), g = Path("g.r7q");
  ASSERT_EQ(Run("convert " + Impression(7, 1) + " -o " + p + " --flavor latent_360 --probe").status, 0);
  ASSERT_EQ(Run("convert " + Impression(7, 0) + " -o " + g + " --flavor latent_360 --gallery").status, 0);
  const Result m = Run("match " + p + " " + g + " --json");
  ASSERT_EQ(m.status, 0) << m.err;
  const json j = json::parse(m.out);
  EXPECT_EQ(j.at("flavor"), "latent_360");
  EXPECT_GT(j.at("score").get<double>(), 0.0);
  ASSERT_TRUE(j.at("alignment").is_object()) << m.out;
  EXPECT_FALSE(j["alignment"].at("mates").empty());
  for (const auto& [file, kind] : {std::pair<std::string, std::string>{p, "probe"}, {g, "gallery"}}) {
    const Result d = Run("dump " + file + " --json");
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(json::parse(d.out).at("kind"), kind);
    EXPECT_EQ(json::parse(d.out).at("flavor"), "latent_360");
  }
}

}  // namespace
