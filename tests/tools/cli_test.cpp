// Tests of the r7q program itself: exit statuses and one-line messages for
// bad input, the import -> convert -> match road on synthetic fingers, enrol
// and identify against an SQLite gallery, and damaged gallery databases.
// They run the built program and skip when the tool is not part of the build.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "synthetic.h"

namespace {

using namespace r7q_cli_test;

// Each case pairs one broken input with status 2 and a single stderr line naming the culprit. The
// expected fragment differs by case, so a refusal for some other reason fails the test.
TEST_F(Cli, BadInputGivesStatusTwoAndOneLine) {
  const std::string missing = Path("missing.iso");
  ExpectMessage(Run("import " + missing + " -o " + Path("x.t9w")), 2, missing, "cannot read");

  // An ISO record whose view declares 27 minutiae but holds 2.
  std::string iso("FMR\0 20\0", 8);
  // The length stored here is honest: 24 header bytes, 4 of view header, two 6-byte minutiae and 2
  // closing bytes make 42 = 0x2A. A check of the total length therefore passes, and only the count
  // can give the record away.
  iso += std::string("\0\0\0\x2A\0\xB5\x01\0\x01\0\0\xC5\0\xC5\x01\0", 16);
  // The last byte, 0x1B = 27, is the declared count: 27 minutiae would take 162 bytes where 12
  // follow.
  iso += std::string("\x07\0\x5A\x1B", 4);
  iso += std::string("\x40\x64\0\x0E\x50\x5A\x80\x10\0\x20\x10\x10", 12);
  iso += std::string("\0\0", 2);
  ASSERT_EQ(iso.size(), 42u);
  const std::string truncated = Path("truncated.iso");
  Spit(truncated, iso);
  ExpectMessage(Run("import " + truncated + " -o " + Path("x.t9w")), 2, truncated, "27 minutiae");

  const std::string magic = Path("magic.bin");
  // The length field 0x1A = 26 equals the bytes written, so the wrong third letter of the magic is
  // what must be caught.
  Spit(magic, std::string("FMX\0 20\0\0\0\0\x1A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 26));
  ExpectMessage(Run("import " + magic + " -o " + Path("x.t9w")), 2, magic, "not an ISO 19794-2");
  // convert takes T9W templates as well as minutiae records, so the same file draws a wider
  // message here than from import.
  ExpectMessage(Run("convert " + magic + " -o " + Path("x.r7q") + " --flavor 0 --gallery"), 2, magic,
                "neither a minutiae record");

  const std::string huge = Path("huge.iso");
  Spit(huge, std::string("FMR"));
  ASSERT_EQ(truncate(huge.c_str(), 65 << 20), 0);  // a sparse 65 MiB file
  ExpectMessage(Run("import " + huge + " -o " + Path("x.t9w")), 2, huge, "larger than any input");

  // mindtct writes an empty .xyt file when it finds no minutiae.
  const std::string blank = Path("blank.xyt");
  Spit(blank, "");
  ExpectMessage(Run("import " + blank + " -o " + Path("x.t9w")), 2, blank, "empty file, no format to tell");
  // Blank lines still do not tell the format, so the message asks for --format xyt. Given that
  // option and an image size, the run below accepts the same file as an impression without
  // minutiae.
  Spit(blank, "\n \n");
  ExpectMessage(Run("convert " + blank + " -o " + Path("x.r7q") + " --flavor 0 --gallery"), 2, blank,
                "--format xyt");
  EXPECT_EQ(Run("import " + blank + " -o " + Path("x.t9w") + " --format xyt --image 200x200").status, 0);

  const std::string xyt = Path("a.xyt");
  Spit(xyt, std::string("10 20 30 40\n"));
  // The line itself is valid; what is lacking is the image size, which an .xyt file does not hold.
  ExpectMessage(Run("import " + xyt + " -o " + Path("x.t9w")), 2, xyt, "--image");

  const std::string t9w = Impression(1, 0);
  std::string longer = Slurp(t9w);
  // A T9W file must be exactly 20 + 108 * n bytes for its count n, so even one trailing byte is
  // refused.
  longer += '\0';
  const std::string oversized = Path("oversized.t9w");
  Spit(oversized, longer);
  ExpectMessage(Run("convert " + oversized + " -o " + Path("x.r7q") + " --flavor 0 --gallery"), 2, oversized,
                "but its minutia count");
  // No file is at fault here, so the slot for the file name checks that the message repeats the
  // bad option value.
  ExpectMessage(Run("convert " + t9w + " -o " + Path("x.r7q") + " --flavor bogus --gallery"), 2, "bogus",
                "unknown flavor");
  EXPECT_EQ(Run("convert " + t9w + " -o " + Path("x.r7q") + " --flavor 0").status, 2);  // neither kind
  EXPECT_EQ(Run("").status, 2);
  EXPECT_EQ(Run("match onlyone").status, 2);
  // Seeds outside 64 bits are refused rather than wrapped or saturated.
  for (const char* seed : {"-1", "18446744073709551616", "1.5", "+3"})
    ExpectMessage(Run(std::string("demo --fingers 2 --impressions 2 --seed ") + seed), 2, "--seed", seed);
  for (const char* sub : {"import", "convert", "match", "dump", "reverse", "enroll", "identify", "demo"}) {
    // Help must succeed without the arguments a subcommand otherwise requires, and goes to
    // standard output rather than stderr.
    const Result help = Run(std::string(sub) + " --help");
    EXPECT_EQ(help.status, 0) << sub;
    EXPECT_NE(help.out.find("Usage"), std::string::npos) << sub;
  }
}

TEST_F(Cli, TemplatesOfTheWrongFlavorKindOrSizeAreRefused) {
  const std::string t9w = Impression(2, 0);
  const std::string g0 = Path("g0.r7q"), p0 = Path("p0.r7q"), g2 = Path("g2.r7q");
  // Flavors are accepted by name or number and in either case: "straight" here matches "0" below,
  // and "7SAMPLE" means flavor 2.
  ASSERT_EQ(Run("convert " + t9w + " -o " + g0 + " --flavor straight --gallery").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + p0 + " --flavor 0 --probe").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + g2 + " --flavor 7SAMPLE --gallery").status, 0);
  // The probe is valid for flavor 0, so the message has to name the second file, the gallery
  // template of flavor 2.
  ExpectMessage(Run("match " + p0 + " " + g2 + " --flavor 0"), 2, g2, "flavor 2 (7sample), not 0 (straight)");
  ExpectMessage(Run("match " + g0 + " " + g0 + " --flavor 0"), 2, g0, "not a probe template");
  ExpectMessage(Run("match " + p0 + " " + p0 + " --flavor 0"), 2, p0, "not a gallery template");
  std::string cut = Slurp(g0);
  // Cutting the tail leaves the header and its count intact, so the template's length no longer
  // fits the count.
  cut.resize(cut.size() - 5);
  const std::string short0 = Path("short.r7q");
  Spit(short0, cut);
  ExpectMessage(Run("match " + p0 + " " + short0 + " --flavor 0"), 2, short0,
                "bytes, but a gallery template");
  ExpectMessage(Run("dump " + short0 + " --gallery"), 2, short0, "bytes, but a gallery template");
  // The control: the same probe and the uncut gallery template match, which ties the refusals
  // above to the single defect in each.
  EXPECT_EQ(Run("match " + p0 + " " + g0 + " --flavor 0").status, 0);
}

// A synthetic finger written as an ISO 19794-2:2005 record (angles in 1/256
// turn counter-clockwise as displayed).
std::string IsoRecord(const r7q_synth::Print& p) {
  // ISO records are big-endian, so the high byte goes first; values must fit 16 bits.
  auto be16 = [](std::string& s, unsigned v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
  };
  std::string body;
  body += std::string("\x01\x00\x50", 3);
  // The count is a single byte, so a print may hold at most 255 minutiae.
  body += static_cast<char>(p.minutiae.size());
  for (const auto& m : p.minutiae) {
    // The print's direction turns the other way, hence the subtraction from a full turn. A
    // direction of pi/2 gives 1.5 * pi * 256 / (2 * pi) = 192; direction 0 gives 256, which the
    // mask wraps to 0.
    const int a = static_cast<int>(std::lround((2 * M_PI - m.direction) * 256 / (2 * M_PI))) & 255;
    // The top two bits hold the minutia type, here 1, and the lower 14 bits hold x. An x of 16384
    // or more would spill into the type.
    be16(body, (1u << 14) | static_cast<unsigned>(std::lround(m.x)));
    be16(body, static_cast<unsigned>(std::lround(m.y)));
    body += static_cast<char>(a);
    body += static_cast<char>(m.quality);
  }
  be16(body, 0);
  std::string rec("FMR\0 20\0", 8);
  // The length covers the 24 header bytes as well, so the body has to be complete first. With 30
  // minutiae the body is 4 + 180 + 2 = 186 bytes and the length 210.
  const size_t length = 24 + body.size();
  be16(rec, static_cast<unsigned>(length >> 16));
  be16(rec, static_cast<unsigned>(length & 0xFFFF));
  be16(rec, 0);
  be16(rec, static_cast<unsigned>(p.width));
  be16(rec, static_cast<unsigned>(p.height));
  // Resolution in pixels per centimetre: 197 * 2.54 is about 500 ppi.
  be16(rec, 197);
  be16(rec, 197);
  rec += '\x01';
  rec += '\x00';
  return rec + body;
}

TEST_F(Cli, ImportConvertMatchSeparatesSameAndDifferentFingers) {
  // Two impressions of finger A and one of finger B, as ISO records.
  const auto a = r7q_synth::GenerateFinger(41), b = r7q_synth::GenerateFinger(42);
  // Different seeds give two distinct impressions of one finger, so the match is between similar
  // prints and not identical ones.
  const auto a1 = r7q_synth::Impress(a, r7q_synth::RandomImpressionParams(1, 10, 15), 1);
  const auto a2 = r7q_synth::Impress(a, r7q_synth::RandomImpressionParams(2, 10, 15), 2);
  const auto b1 = r7q_synth::Impress(b, r7q_synth::RandomImpressionParams(3, 10, 15), 3);
  Spit(Path("a1.iso"), IsoRecord(a1));
  Spit(Path("a2.iso"), IsoRecord(a2));
  Spit(Path("b1.iso"), IsoRecord(b1));
  // Finger A's gallery print goes through an explicit import, while a2 and b1 are converted
  // straight from ISO below; both routes have to yield templates that match each other.
  const Result imp = Run("import " + Path("a1.iso") + " -o " + Path("a1.t9w") + " --json");
  ASSERT_EQ(imp.status, 0) << imp.err;
  EXPECT_NE(imp.out.find("ISO/IEC 19794-2:2005"), std::string::npos);
  const std::string t9w = Slurp(Path("a1.t9w"));
  // One 108-byte record per minutia after the 20-byte header shows that the import dropped none:
  // 30 minutiae would give 3260 bytes.
  EXPECT_EQ(t9w.size(), 20 + 108 * a1.minutiae.size());

  for (const char* flavor : {"straight", "7sample", "360", "latent_360", "hybrid"}) {
    SCOPED_TRACE(flavor);
    const std::string f = std::string(" --flavor ") + flavor;
    ASSERT_EQ(Run("convert " + Path("a1.t9w") + " -o " + Path("a1.g") + f + " --gallery").status, 0);
    ASSERT_EQ(Run("convert " + Path("b1.iso") + " -o " + Path("b1.g") + f + " --gallery").status, 0);
    const Result pc = Run("convert " + Path("a2.iso") + " -o " + Path("a2.p") + f + " --probe");
    ASSERT_EQ(pc.status, 0) << pc.err;
    const Result same = Run("match " + Path("a2.p") + " " + Path("a1.g") + f);
    const Result other = Run("match " + Path("a2.p") + " " + Path("b1.g") + f + " --json");
    ASSERT_EQ(same.status, 0) << same.err;
    ASSERT_EQ(other.status, 0) << other.err;
    // The plain output begins with the score. Text that is not a number would read as 0 and fail
    // the comparison below.
    const double sameScore = std::atof(same.out.c_str());
    const auto j = nlohmann::json::parse(other.out);
    const double otherScore = j.at("score").get<double>();
    EXPECT_EQ(j.at("status"), 0);
    // The margin is relative and absolute: if the other finger scores 3, the same finger needs
    // more than 7, and if it scores 0, still more than 1.
    EXPECT_GT(sameScore, 2 * otherScore + 1) << sameScore << " vs " << otherScore;
    // Only the latent flavor writes an alignment record.
    EXPECT_EQ(j.contains("alignment"), std::string(flavor) == "latent_360") << other.out;
  }
}

TEST_F(Cli, EnrolledFingersAreIdentifiedAndDamagedGalleriesRefused) {
  const std::string db = Path("gallery.db"), list = Path("list.txt");
  std::string lines;
  for (int f = 0; f < 6; ++f) lines += "id" + std::to_string(f) + " " + Impression(f, 0) + "\n";
  Spit(list, lines);
  // Repeating --flavor stores one template per flavor for each identifier, so six impressions
  // become twelve templates.
  const Result enr = Run("enroll --db " + db + " --from-list " + list + " --flavor 7sample --flavor 0");
  ASSERT_EQ(enr.status, 0) << enr.err;
  for (int f : {1, 4}) {
    const Result id =
        Run("identify --db " + db + " " + Impression(f, 1) + " --flavor 7sample --top 3 --threads 2");
    ASSERT_EQ(id.status, 0) << id.err;
    // rfind from position 0 tests for a prefix: the first line must be rank 1 with this
    // identifier. The closing tab keeps id1 from also accepting an id such as id10.
    EXPECT_EQ(id.out.rfind("1\tid" + std::to_string(f) + "\t", 0), 0u) << id.out;
    EXPECT_EQ(std::count(id.out.begin(), id.out.end(), '\n'), 3);
  }
  // Adding one more identifier in a later call keeps the earlier ones.
  ASSERT_EQ(Run("enroll --db " + db + " --id late " + Impression(9, 0) + " --flavor 7sample").status, 0);
  const Result late = Run("identify --db " + db + " " + Impression(9, 2) + " --flavor 7sample --json");
  ASSERT_EQ(late.status, 0) << late.err;
  // Seven is the six from the list plus "late". The flavor 0 templates in the same database are
  // not counted, since only the requested flavor is searched.
  EXPECT_EQ(nlohmann::json::parse(late.out).at("gallery"), 7) << late.out;
  EXPECT_LT(late.out.find("\"late\""), late.out.find("\"id0\"")) << late.out;
  ExpectMessage(Run("identify --db " + db + " " + Impression(9, 2) + " --flavor 360"), 2, db,
                "no gallery templates");

  // Taken while the database is still good; each damaged copy below starts from these bytes, so
  // the defects do not add up.
  const std::string original = Slurp(db);
  // Not a database at all.
  const std::string junk = Path("junk.db");
  Spit(junk, std::string(4096, 'x'));
  ExpectMessage(Run("identify --db " + junk + " " + Impression(1, 1) + " --flavor 0"), 2, junk, "database");
  ExpectMessage(Run("identify --db " + Path("none.db") + " " + Impression(1, 1) + " --flavor 0"), 2,
                "none.db", "cannot open");
  // Another schema version (user_version lives at byte 60 of the file).
  std::string other = original;
  // user_version is a 4-byte big-endian integer, so its lowest byte is at 63 and writing 9 there
  // makes the version 9.
  other[63] = 9;
  const std::string v9 = Path("v9.db");
  Spit(v9, other);
  ExpectMessage(Run("identify --db " + v9 + " " + Impression(1, 1) + " --flavor 0"), 2, v9,
                "schema version 9");
  // A stored template whose minutia count no longer matches its length.
  const std::string tmpl = Path("g.r7q");
  // Impression(3, 0) left f3_0.t9w behind while the list was built. Converting it again must
  // reproduce the stored template byte for byte, because the search below uses it to find the row.
  ASSERT_EQ(Run("convert " + Path("f3_0.t9w") + " -o " + tmpl + " --flavor 7sample --gallery").status, 0);
  const std::string t = Slurp(tmpl);
  const size_t at = original.find(t);
  // SQLite keeps a blob contiguous only while it fits in its page. A split or differing template
  // stops the test here, before a wrong byte gets changed.
  ASSERT_NE(at, std::string::npos);
  std::string damaged = original;
  // Bytes 2 and 3 hold the minutia count, low byte first. Changing the low byte alone makes the
  // count disagree with the blob's unchanged length.
  damaged[at + 2] = static_cast<char>(damaged[at + 2] + 1);
  const std::string bad = Path("badrow.db");
  Spit(bad, damaged);
  // The lie is caught at the padding byte, which follows from the count.
  ExpectMessage(Run("identify --db " + bad + " " + Impression(3, 1) + " --flavor 7sample"), 2, "id3",
                "minutiae need a padding");
}

// A latent or interleaved 360 match against a one-minutia gallery scores 0
// and never fills the alignment record: --json reports no alignment rather
// than the zeroed record (which would claim gallery minutia 0 as every mate).
TEST_F(Cli, MatchWithoutABestRotationReportsNoAlignment) {
  const std::string one = Path("one.xyt"), probeT9w = Impression(4, 0);
  Spit(one, std::string("100 100 0 60\n"));
  for (const char* flavor : {"latent_360", "interleaved_360"}) {
    SCOPED_TRACE(flavor);
    const std::string f = std::string(" --flavor ") + flavor;
    ASSERT_EQ(Run("convert " + one + " --image 300x300 -o " + Path("g.r7q") + f + " --gallery").status, 0);
    ASSERT_EQ(Run("convert " + probeT9w + " -o " + Path("p.r7q") + f + " --probe").status, 0);
    const Result r = Run("match " + Path("p.r7q") + " " + Path("g.r7q") + f + " --json");
    // A match that finds nothing is a result and not an error, so the status stays 0.
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("score"), 0.0) << r.out;
    // at() throws when the key is missing, so for these flavors "alignment" has to be present and
    // null, not left out.
    EXPECT_TRUE(j.at("alignment").is_null()) << r.out;
  }
}

// Enrolling an identifier again from another file is refused unless
// --replace; replaced, its templates of the other flavors, made from the
// old file, are dropped with it, while enrolling the same file under one
// more flavor adds to the others.
TEST_F(Cli, ReEnrolmentFromAnotherFileDropsStaleFlavors) {
  const std::string db = Path("gallery.db");
  const std::string first = Impression(2, 0), second = Impression(3, 0);
  ASSERT_EQ(Run("enroll --db " + db + " --id x " + first + " --flavor 0").status, 0);
  // The same source file under a second flavor needs no --replace; the identify call below shows
  // that the flavor 0 template survived it.
  ASSERT_EQ(Run("enroll --db " + db + " --id x " + first + " --flavor 7sample").status, 0);
  const Result kept = Run("identify --db " + db + " " + Impression(2, 1) + " --flavor 0");
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out.rfind("1\tx\t", 0), 0u) << kept.out;
  ExpectMessage(Run("enroll --db " + db + " --id x " + second + " --flavor 7sample"), 2, "\"x\"",
                "already enrolled (use --replace");
  // The same file is no excuse when the flavor is already stored: an existing template is not
  // overwritten without --replace.
  ExpectMessage(Run("enroll --db " + db + " --id x " + first + " --flavor 0"), 2, "\"x\"", "already enrolled");
  // Only 7sample is given, so the flavor 0 template made from the first file has nothing to take
  // its place. It must go, or x would stand for two different fingers.
  ASSERT_EQ(Run("enroll --db " + db + " --id x " + second + " --flavor 7sample --replace").status, 0);
  ExpectMessage(Run("identify --db " + db + " " + Impression(2, 1) + " --flavor 0"), 2, db,
                "no gallery templates");
  const Result now = Run("identify --db " + db + " " + Impression(3, 1) + " --flavor 7sample");
  ASSERT_EQ(now.status, 0) << now.err;
  EXPECT_EQ(now.out.rfind("1\tx\t", 0), 0u) << now.out;
}

// Equal scores are listed by identifier: the same impression enrolled under
// three identifiers (in an order that is not theirs) ties three ways.
TEST_F(Cli, IdentifyBreaksTiesByIdentifier) {
  const std::string db = Path("gallery.db"), list = Path("list.txt");
  const std::string same = Impression(5, 0);
  // "a" is a different finger whose identifier sorts first. Its absence from the top three shows
  // that the score decides before the identifier does.
  Spit(list, "m " + same + "\nz " + same + "\nb " + same + "\na " + Impression(6, 0) + "\n");
  ASSERT_EQ(Run("enroll --db " + db + " --from-list " + list + " --flavor 360").status, 0);
  const Result r = Run("identify --db " + db + " " + Impression(5, 1) + " --flavor 360 --top 3 --threads 3");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> ids, scores;
  std::istringstream lines(r.out);
  // Reads four columns per line and stops at the first incomplete row, so the vectors hold only
  // whole results.
  for (std::string rank, id, score, fmr; lines >> rank >> id >> score >> fmr;) {
    ids.push_back(id);
    scores.push_back(score);
  }
  ASSERT_EQ(ids, (std::vector<std::string>{"b", "m", "z"})) << r.out;
  // The list runs from best to worst, so equal first and last scores mean that all three tie.
  EXPECT_EQ(scores[0], scores[2]);
  // A tie at zero would prove nothing, as unrelated prints could share it.
  EXPECT_GT(std::atof(scores[0].c_str()), 0.0);
}

// Matching a gallery on several threads gives exactly the scores of one
// thread, for flavors with and without process-wide state.
TEST_F(Cli, ConcurrentIdentifyGivesTheSerialScores) {
  const std::string db = Path("gallery.db"), list = Path("list.txt");
  std::string lines;
  for (int f = 0; f < 24; ++f) lines += "id" + std::to_string(f) + " " + Impression(f, 0) + "\n";
  Spit(list, lines);
  ASSERT_EQ(
      Run("enroll --db " + db + " --from-list " + list + " --flavor 360 --flavor hybrid --flavor 7sample")
          .status,
      0);
  for (const char* flavor : {"360", "hybrid", "7sample"}) {
    const std::string args =
        "identify --db " + db + " " + Impression(7, 1) + " --flavor " + flavor + " --top 24";
    const Result one = Run(args + " --threads 1");
    const Result many = Run(args + " --threads 6");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(many.status, 0) << many.err;
    // Compares the whole text, which covers order, identifiers and printed scores: a thread
    // finishing early must not move a line.
    EXPECT_EQ(one.out, many.out) << flavor;
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 24) << flavor;
  }
}

// Without --threads the demo uses one thread per core it may run on: the
// cores of its CPU affinity, not every core of the machine.
TEST_F(Cli, DemoThreadsFollowTheCpuAffinity) {
  if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "taskset is absent";
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // Takes the lowest core this process may use, because taskset fails for one outside the allowed
  // set. In a container limited to cores 4 to 7 this gives 4, where a fixed 0 would fail.
  int cpu = 0;
  while (!CPU_ISSET(cpu, &set)) ++cpu;
  const std::string out = Path("demo.txt");
  const std::string cmd = "taskset -c " + std::to_string(cpu) + " " + tool_ +
                          " demo --fingers 3 --impressions 2 --flavors 0 --json >'" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The newline directly after the 1 keeps 12 or 16 from passing. It also requires "threads" to be
  // the last member of its JSON object, with no comma behind it.
  EXPECT_NE(Slurp(out).find("\"threads\": 1\n"), std::string::npos) << Slurp(out);
}

TEST_F(Cli, DumpWritesTheTextDumpToAFileOrStandardOutput) {
  const std::string t9w = Impression(5, 0), g = Path("g.r7q"), p = Path("p.r7q"), txt = Path("dump.txt");
  ASSERT_EQ(Run("convert " + t9w + " -o " + g + " --flavor 0 --gallery").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + p + " --flavor 2 --probe").status, 0);
  const Result toStdout = Run("dump " + g + " --gallery");
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  ASSERT_EQ(Run("dump " + g + " --gallery -o " + txt).status, 0);
  EXPECT_FALSE(toStdout.out.empty());
  // The -o option may change only the destination, so both dumps must be identical to the byte.
  EXPECT_EQ(toStdout.out, Slurp(txt));
  const Result probe = Run("dump " + p + " --probe");
  ASSERT_EQ(probe.status, 0) << probe.err;
  // The probe layout holds 120 more 12-byte units than the gallery layout for the same minutiae,
  // so its dump has to be longer.
  EXPECT_GT(probe.out.size(), toStdout.out.size());
  ExpectMessage(Run("dump " + p + " --gallery"), 2, p, "not a gallery template");
}

TEST_F(Cli, ReverseRebuildsT9WThatConvertsAgain) {
  const std::string t9w = Impression(6, 0), g = Path("g.r7q"), p = Path("p.r7q");
  ASSERT_EQ(Run("convert " + t9w + " -o " + g + " --flavor 0 --gallery").status, 0);
  ASSERT_EQ(Run("convert " + t9w + " -o " + p + " --flavor 360 --probe").status, 0);
  const std::string gal = Slurp(g);
  // The casts come before the shift and the OR because char may be signed: a count byte of 0x90
  // would otherwise turn negative and spoil the result.
  const size_t n = static_cast<unsigned char>(gal[2]) | (static_cast<unsigned char>(gal[3]) << 8);
  // With a count of zero the size checks below would pass on a bare header.
  ASSERT_GT(n, 3u);
  const struct {
    std::string args;
    // Output bytes per minutia: 108 by default and 52 with --layout 8. For 40 minutiae the rebuilt
    // files are 4340 and 2100 bytes.
    size_t record;
  } cases[] = {{g, 108}, {g + " --layout 8", 52}, {p + " --probe", 108}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = Path("back.t9w");
    const Result r = Run("reverse " + c.args + " -o " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string back = Slurp(out);
    EXPECT_EQ(back.size(), 20 + c.record * n);
    // The T9W header keeps its count in bytes 18 and 19, low byte first; it has to agree with the
    // file size checked above.
    EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(back[18]) |
                                  (static_cast<unsigned char>(back[19]) << 8)),
              n);
    // The converter reads only 108-byte records, so the 52-byte layout is left out of the round
    // trip.
    if (c.record == 108) {
      // The rebuilt template is a converter input again, with the same count.
      const Result again = Run("convert " + out + " -o " + Path("again.r7q") + " --flavor 0 --gallery");
      ASSERT_EQ(again.status, 0) << again.err;
      const std::string a = Slurp(Path("again.r7q"));
      // Compares the two count bytes alone. gal also serves for the probe case, since both
      // templates were made from the same impression.
      EXPECT_EQ(a.substr(2, 2), gal.substr(2, 2));
    }
  }
  ExpectMessage(Run("reverse " + p + " --gallery -o " + Path("x.t9w")), 2, p, "not a gallery template");
}

}  // namespace
