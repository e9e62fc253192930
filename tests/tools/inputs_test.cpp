// What the tool accepts: palm galleries (one sample in the probe layout),
// T9W files of either record layout, identifiers without control
// characters, option values the library would adjust, prints without
// minutiae; and what it takes from a template when not told.
#include <nlohmann/json.hpp>

#include "cli_fixture.h"

namespace {

using namespace r7q_cli_test;

// A palm gallery is reversed and dumped in the probe layout its flavor
// uses: the rebuilt T9W converts back to a gallery of the same minutiae
// (positions and directions; the reverse converter keeps no quality, so the
// flag bits may differ), and the dump lists every minutia once with the
// index tables.
TEST_F(Cli, PalmGalleriesAreReadInTheProbeLayout) {
  const std::string t9w = Impression(8, 0), g = Path("palm.r7q"), back = Path("back.t9w");
  ASSERT_EQ(Run("convert " + t9w + " -o " + g + " --flavor palm_360 --gallery").status, 0);
  const std::string gallery = Slurp(g);
  const size_t n = static_cast<unsigned char>(gallery[2]) | (static_cast<unsigned char>(gallery[3]) << 8);
  ASSERT_GT(n, 10u);
  const Result r = Run("reverse " + g + " -o " + back);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Run("convert " + back + " -o " + Path("again.r7q") + " --flavor palm_360 --gallery").status, 0);
  const std::string again = Slurp(Path("again.r7q"));
  ASSERT_EQ(again.size(), gallery.size());
  // The minutia records follow the header and index tables (1456 bytes);
  // minutiae of equal sort keys may trade places.
  auto minutiae = [n](const std::string& t) {
    std::vector<std::string> m;
    for (size_t i = 0; i < n; ++i) m.push_back(t.substr(1456 + 4 * i, 3) + static_cast<char>(t[1456 + 4 * i + 3] & 0x7F));
    std::sort(m.begin(), m.end());
    return m;
  };
  EXPECT_TRUE(minutiae(again) == minutiae(gallery));

  const Result d = Run("dump " + g);
  ASSERT_EQ(d.status, 0) << d.err;
  size_t minutiaLines = 0, indexLines = 0;
  for (size_t at = 0; (at = d.out.find("\nMinutia ", at)) != std::string::npos; ++at) ++minutiaLines;
  for (size_t at = 0; (at = d.out.find("\nIndex [", at)) != std::string::npos; ++at) ++indexLines;
  EXPECT_EQ(minutiaLines, n);
  EXPECT_EQ(indexLines, 80u);
  EXPECT_EQ(Run("dump " + g + " --gallery").out, d.out);
}

// The T9W files that reverse writes, of 52-byte and of 108-byte records,
// are read wherever T9W is. The 52-byte records carry no attribute byte (the
// reverse converter leaves it 0): they convert as the 108-byte file does with
// its attribute bytes cleared.
TEST_F(Cli, BothT9WRecordLayoutsAreRead) {
  const std::string t9w = Impression(9, 0), g = Path("g.r7q");
  ASSERT_EQ(Run("convert " + t9w + " -o " + g + " --flavor 0 --gallery").status, 0);
  ASSERT_EQ(Run("reverse " + g + " -o " + Path("wide.t9w") + " --layout 16").status, 0);
  ASSERT_EQ(Run("reverse " + g + " -o " + Path("narrow.t9w") + " --layout 8").status, 0);
  std::string wide = Slurp(Path("wide.t9w"));
  for (size_t at = 20 + 10; at < wide.size(); at += 108) wide[at] = 0;
  Spit(Path("wide.t9w"), wide);
  for (const char* flavor : {"0", "360", "hybrid"}) {
    SCOPED_TRACE(flavor);
    for (const char* name : {"wide", "narrow"}) {
      const Result r = Run("convert " + Path(std::string(name) + ".t9w") + " -o " + Path(std::string(name) + ".r7q") +
                           " --flavor " + flavor + " --probe");
      ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    }
    EXPECT_TRUE(Slurp(Path("narrow.r7q")) == Slurp(Path("wide.r7q")));
  }
  const std::string db = Path("g.db");
  ASSERT_EQ(Run("enroll --db " + db + " --id n " + Path("narrow.t9w") + " --flavor 0").status, 0);
  const Result id = Run("identify --db " + db + " " + Path("narrow.t9w") + " --flavor 0");
  ASSERT_EQ(id.status, 0) << id.err;
  EXPECT_EQ(id.out.rfind("1\tn\t", 0), 0u);
}

// Identifiers with control characters would break the tab- and line-
// separated output: refused, naming where they came from.
TEST_F(Cli, IdentifiersWithControlCharactersAreRefused) {
  const std::string t9w = Impression(1, 0), db = Path("g.db"), list = Path("list.txt");
  ExpectMessage(Run("enroll --db " + db + " --id \"$(printf 'a\\tb')\" " + t9w), 2, "--id", "control character 0x09");
  ExpectMessage(Run("enroll --db " + db + " --id \"$(printf 'a\\nb')\" " + t9w), 2, "--id", "control character 0x0A");
  Spit(list, "ok " + t9w + "\nbad\x01id " + t9w + "\n");
  ExpectMessage(Run("enroll --db " + db + " --from-list " + list), 2, "line 2", "control character 0x01");
  Spit(list, "subj\x1b 1 1 " + t9w + "\n");
  ExpectMessage(Run("enroll --db " + db + " --from-list " + list), 2, "line 1", "control character 0x1B");
}

// Values the library would adjust without a word are refused instead.
TEST_F(Cli, ValuesOutOfRangeAreRefused) {
  const std::string t9w = Impression(2, 0), g = Path("g.r7q"), p = Path("p.r7q");
  ASSERT_EQ(Run("convert " + t9w + " -o " + g + " --flavor 0 --gallery").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + p + " --flavor 0 --probe").status, 0);
  const struct {
    std::string args, option;
  } cases[] = {
      {"convert " + t9w + " -o " + Path("x") + " --flavor 0 --gallery --max-minutiae 1", "--max-minutiae 1"},
      {"convert " + t9w + " -o " + Path("x") + " --flavor 0 --gallery --max-minutiae 2", "--max-minutiae 2"},
      {"convert " + t9w + " -o " + Path("x") + " --flavor 0 --gallery --max-minutiae 251", "--max-minutiae 251"},
      {"convert " + t9w + " -o " + Path("x") + " --flavor 0 --gallery --rotation-uncertainty 190", "--rotation-uncertainty 190"},
      {"convert " + t9w + " -o " + Path("x") + " --flavor 0 --gallery --rotation-offset 181", "--rotation-offset 181"},
      {"match " + p + " " + g + " --max-gallery-minutiae 1", "--max-gallery-minutiae 1"},
      {"match " + p + " " + g + " --max-rotation 181", "--max-rotation 181"},
      {"enroll --db " + Path("g.db") + " --id a " + t9w + " --max-minutiae 1", "--max-minutiae 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ExpectMessage(Run(c.args), 2, c.option, "use ");
  }
  EXPECT_EQ(Run("convert " + t9w + " -o " + Path("x") + " --flavor palm_360 --gallery --max-minutiae 2550").status, 0);
  EXPECT_EQ(Run("convert " + t9w + " -o " + Path("x") + " --flavor 0 --gallery --max-minutiae 3").status, 0);
}

// A print without minutiae imports with a warning and is enrolled only
// when asked for.
TEST_F(Cli, PrintsWithoutMinutiaeAreReported) {
  // An ISO 19794-2:2005 record of one view with no minutiae.
  std::string iso("FMR\0 20\0\0\0\0\x20\0\0\x01\x80\x01\x80\0\xC5\0\xC5\x01\0", 24);
  iso += std::string("\x01\0\x50\0\0\0", 6);
  iso[11] = static_cast<char>(iso.size());
  const std::string rec = Path("empty.iso"), t9w = Path("empty.t9w"), db = Path("g.db");
  Spit(rec, iso);
  const Result imp = Run("import " + rec + " -o " + t9w);
  ASSERT_EQ(imp.status, 0) << imp.err;
  EXPECT_NE(imp.err.find("no minutiae"), std::string::npos) << imp.err;
  EXPECT_EQ(Slurp(t9w).size(), 20u);
  ExpectMessage(Run("enroll --db " + db + " --id e " + t9w + " --flavor 0"), 2, t9w, "--allow-empty");
  EXPECT_EQ(Run("enroll --db " + db + " --id e " + t9w + " --flavor 0 --allow-empty").status, 0);
}

// The gallery cap is checked against the chosen flavor's own limit and
// the message names it; a flavor without a cap is refused by the matcher
// with its reason, as usage.
TEST_F(Cli, GalleryCapsAreCheckedAgainstTheChosenFlavor) {
  const std::string t9w = Impression(4, 0), db = Path("g.db");
  const std::string p = Path("p.r7q"), g = Path("g.r7q"), ph = Path("ph.r7q"), gh = Path("gh.r7q");
  ASSERT_EQ(Run("convert " + t9w + " -o " + p + " --flavor 360 --probe").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + g + " --flavor 360 --gallery").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + ph + " --flavor hybrid --probe").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + gh + " --flavor hybrid --gallery").status, 0);
  ASSERT_EQ(Run("enroll --db " + db + " --id a " + t9w + " --flavor 360").status, 0);
  ExpectMessage(Run("match " + p + " " + g + " --max-gallery-minutiae 251"), 2, "--max-gallery-minutiae 251",
                "use 0 (no cap) or 2..250 for 360");
  ExpectMessage(Run("identify --db " + db + " " + t9w + " --flavor 360 --max-gallery-minutiae 2550"), 2,
                "--max-gallery-minutiae 2550", "2..250 for 360");
  ExpectMessage(Run("match " + ph + " " + gh + " --max-gallery-minutiae 30"), 2, gh, "hybrid has no gallery cap");
  EXPECT_EQ(Run("match " + p + " " + g + " --max-gallery-minutiae 250").status, 0);
}

// An image size beyond 16 bits is named as out of range, not as malformed.
TEST_F(Cli, ImageSizesSayTheirRange) {
  const std::string xyt = Path("a.xyt");
  Spit(xyt, std::string("10 20 30 40\n"));
  for (const char* image : {"99999x374", "0x374", "388x"}) {
    SCOPED_TRACE(image);
    ExpectMessage(Run("import " + xyt + " -o " + Path("x.t9w") + " --image " + image), 2, image, "W and H 1..65535");
  }
}

// identify names what is wrong with a probe template as match does: its
// flavor or its kind, not that it is no record.
TEST_F(Cli, IdentifyNamesTheFlavorOfAProbeTemplate) {
  const std::string t9w = Impression(5, 0), db = Path("g.db"), p2 = Path("p2.r7q"), g4 = Path("g4.r7q");
  ASSERT_EQ(Run("enroll --db " + db + " --id a " + t9w + " --flavor 360").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + p2 + " --flavor 7sample --probe").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + g4 + " --flavor 360 --gallery").status, 0);
  ExpectMessage(Run("identify --db " + db + " " + p2 + " --flavor 360"), 2, p2, "flavor 2 (7sample), not 4 (360)");
  ExpectMessage(Run("identify --db " + db + " " + g4 + " --flavor 360"), 2, g4, "not a probe template");
  Spit(Path("list.txt"), p2 + "\n");
  ExpectMessage(Run("identify --db " + db + " --probes " + Path("list.txt") + " --flavor 360"), 2, p2,
                "flavor 2 (7sample), not 4 (360)");
}

// convert warns of a print without minutiae as import does (the template is
// written: it scores 0 with everything), and so do match and identify.
TEST_F(Cli, EveryCommandWarnsOfAPrintWithoutMinutiae) {
  std::string iso("FMR\0 20\0\0\0\0\x20\0\0\x01\x80\x01\x80\0\xC5\0\xC5\x01\0", 24);
  iso += std::string("\x01\0\x50\0\0\0", 6);
  iso[11] = static_cast<char>(iso.size());
  const std::string rec = Path("empty.iso"), e = Path("e.r7q"), t9w = Impression(6, 0), db = Path("g.db");
  Spit(rec, iso);
  const Result conv = Run("convert " + rec + " -o " + e + " --flavor 360 --gallery");
  ASSERT_EQ(conv.status, 0) << conv.err;
  EXPECT_NE(conv.err.find(rec + ": the record holds no minutiae"), std::string::npos) << conv.err;
  const Result m = Run("match " + t9w + " " + e + " --json");
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(nlohmann::json::parse(m.out).at("score"), 0);
  EXPECT_EQ(nlohmann::json::parse(m.err).at("warning"), e + ": the record holds no minutiae (such a print matches "
                                                             "nothing; enroll refuses it unless --allow-empty)");
  ASSERT_EQ(Run("enroll --db " + db + " --id a " + t9w + " --flavor 360").status, 0);
  const Result id = Run("identify --db " + db + " " + rec + " --flavor 360");
  ASSERT_EQ(id.status, 0) << id.err;
  EXPECT_NE(id.err.find(rec + ": the record holds no minutiae"), std::string::npos) << id.err;
  EXPECT_TRUE(Run("convert " + t9w + " -o " + e + " --flavor 360 --gallery").err.empty());
}

// Without --flavor, match takes the templates' flavor; dump and reverse
// tell probe from gallery by the template.
TEST_F(Cli, FlavorAndKindComeFromTheTemplate) {
  const std::string t9w = Impression(3, 0), g = Path("g.r7q"), p = Path("p.r7q");
  ASSERT_EQ(Run("convert " + t9w + " -o " + g + " --flavor 7sample --gallery").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + p + " --flavor 7sample --probe").status, 0);
  const Result told = Run("match " + p + " " + g + " --flavor 7sample");
  const Result untold = Run("match " + p + " " + g);
  ASSERT_EQ(told.status, 0) << told.err;
  EXPECT_EQ(untold.out, told.out);
  // A record against a template: the record is converted to its flavor.
  EXPECT_EQ(Run("match " + t9w + " " + g).out, told.out);
  ExpectMessage(Run("match " + t9w + " " + t9w), 2, "--flavor", "no input is an R7Q template");
  EXPECT_EQ(Run("dump " + p).out, Run("dump " + p + " --probe").out);
  const Result j = Run("dump " + g + " --json");
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(nlohmann::json::parse(j.out).at("kind"), "gallery");
}

}  // namespace
