// Flavor facts, names and sizes against the core's own answers; status texts
// of both layers; versions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api_fixture.h"
#include "r7q.h"

namespace {

using r7q::Flavor;
using r7q::Kind;

// These tests hold the r7q layer's flavor table, sizes, names, status texts and version numbers
// against the R7Q_6_6 core, the header macros or literals worked out by hand. The first test casts
// one integer to both flavor enums, so it relies on the two being numbered alike. The last test
// converts a T9W and passes the bytes through validation, to show what survives when only bytes
// are handed over.
TEST(FlavorFacts, AgreeWithTheCore) {
  std::set<std::string> names;
  for (int f = 0; f < r7q::kFlavorCount; ++f) {
    SCOPED_TRACE(f);
    const auto flavor = static_cast<Flavor>(f);
    const auto ef = static_cast<R7Q_6_6::R7Q_FLAVOR>(f);
    const r7q::FlavorFacts& facts = r7q::flavor_facts(flavor);
    EXPECT_EQ(facts.minutia_limit, R7Q_6_6::CR7QConverter::GetMinutiaLimitForFlavor(ef));
    EXPECT_STREQ(r7q::flavor_name(flavor), facts.name);
    names.insert(facts.name);
    // The converter's buffer for the limit holds the largest template, and
    // one sample of a probe is the probe size over the samples.
    const int n = facts.minutia_limit;
    // An upper bound, not equality: the core's answer is a buffer size and may exceed the exact
    // template size.
    EXPECT_LE(r7q::template_size(flavor, Kind::probe, n),
              static_cast<std::size_t>(R7Q_6_6::CR7QConverter::GetProbeTemplateSize(ef, n)));
    EXPECT_LE(r7q::template_size(flavor, Kind::gallery, n),
              static_cast<std::size_t>(R7Q_6_6::CR7QConverter::GetGalleryTemplateSize(ef, n)));
    if (facts.gallery_in_probe_layout) {  // the same sample on both sides
      EXPECT_EQ(r7q::template_size(flavor, Kind::probe, 40),
                static_cast<std::size_t>(facts.probe_samples) * r7q::template_size(flavor, Kind::gallery, 40));
    }
    // Size 0 is the answer for a count that cannot be, whether one above the limit or negative.
    EXPECT_EQ(r7q::template_size(flavor, Kind::probe, n + 1), 0u);
    EXPECT_EQ(r7q::template_size(flavor, Kind::gallery, -1), 0u);
    auto parsed = r7q::parse_flavor(facts.name);
    ASSERT_TRUE(parsed.ok()) << parsed.reason();
    EXPECT_EQ(parsed.value(), flavor);
    // The decimal number of a flavor parses as well as its name.
    EXPECT_EQ(r7q::parse_flavor(std::to_string(f)).value(), flavor);
  }
  // The set drops duplicates, so two flavors sharing a name would leave it short.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(r7q::kFlavorCount));
  // 12 * 162 = 1944 bytes for a sample, so the 40 samples of the probe come to 77760.
  const std::size_t sample40 = 12 * (40 + 122);  // padding 0
  EXPECT_EQ(r7q::template_size(Flavor::rot360, Kind::probe, 40), 40 * sample40);
  // A finger gallery takes 12 * (n + 2) bytes plus padding; for one minutia the padding is (-4 *
  // 1) & 15 = 12, giving 48.
  EXPECT_EQ(r7q::template_size(Flavor::straight, Kind::gallery, 1), 12u * 3 + 12);
  // A count of 0 is valid and still has a size, 1464 bytes, with the same 122 term as a probe
  // sample.
  EXPECT_EQ(r7q::template_size(Flavor::palm_360, Kind::gallery, 0), 12u * 122);
  EXPECT_TRUE(r7q::flavor_facts(Flavor::latent_360).fills_alignment);
  EXPECT_FALSE(r7q::flavor_facts(Flavor::rot360).fills_alignment);
  EXPECT_TRUE(r7q::flavor_facts(Flavor::interleaved_360).searches_rotation);
  EXPECT_FALSE(r7q::flavor_facts(Flavor::sample11).searches_rotation);
  // A value outside the enum must get a fixed answer instead of an index past the facts.
  EXPECT_STREQ(r7q::flavor_name(static_cast<Flavor>(14)), "unknown");
  EXPECT_EQ(r7q::template_size(static_cast<Flavor>(14), Kind::probe, 3), 0u);
}

TEST(FlavorFacts, ParseNames) {
  // Parsing ignores case and accepts the core's enumerator prefix.
  EXPECT_EQ(r7q::parse_flavor("LATENT_360").value(), Flavor::latent_360);
  EXPECT_EQ(r7q::parse_flavor("R7Q_FLAVOR_PALM_360").value(), Flavor::palm_360);
  for (const char* bad : {"", "14", "-1", "latent", "360 "}) {
    SCOPED_TRACE(bad);
    auto r = r7q::parse_flavor(bad);
    EXPECT_EQ(r.status(), r7q::kInvalidArgument);
    // The refusal lists the valid names; one of them stands for the list here.
    EXPECT_NE(r.reason().find("interleaved_360"), std::string::npos) << r.reason();
  }
}

TEST(Status, EveryCodeOfBothLayersHasItsOwnText) {
  const int codes[] = {0,    -1,   -2,   -101,  -102,  -103,  -104,  -105,  -106,  -205,  -206,  -207,
                       r7q::kInvalidArgument, r7q::kMalformed, r7q::kChecksumMismatch, r7q::kWrongFlavor,
                       r7q::kWrongKind, r7q::kUnknownFormat, r7q::kUnsupported, r7q::kIoError, r7q::kOutOfMemory,
                       r7q::kEmpty, r7q::kInternal};
  std::set<std::string> texts;
  for (int c : codes) {
    SCOPED_TRACE(c);
    const std::string t = r7q::status_text(c);
    EXPECT_NE(t, "unknown status");
    texts.insert(t);
  }
  // Equal only if no two of the 23 codes share a text.
  EXPECT_EQ(texts.size(), sizeof codes / sizeof codes[0]);
  EXPECT_STREQ(r7q::status_text(0), "success");
  // Codes next to real ones, -3 and 1, still yield a printable text.
  EXPECT_STREQ(r7q::status_text(-3), "unknown status");
  EXPECT_STREQ(r7q::status_text(1), "unknown status");
}

TEST(Status, ResultOfAnErrorIsNeverOk) {
  // An error built with the success code would contradict itself, so its status becomes kInternal.
  r7q::Result<int> r(r7q::Error{r7q::kOk, "no status given"});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status(), r7q::kInternal);
}

TEST(Version, LibraryAndHeadersAgree) {
  // Values from the built library meet the macros compiled in from the header, so a mismatched
  // pair fails here.
  const r7q::Version v = r7q::version();
  EXPECT_EQ(v.major, R7Q_VERSION_MAJOR);
  EXPECT_EQ(v.minor, R7Q_VERSION_MINOR);
  EXPECT_EQ(v.patch, R7Q_VERSION_PATCH);
  // The template format is the namespace's.
  EXPECT_EQ(v.template_format_major, 6);
  EXPECT_EQ(v.template_format_minor, 6);
  EXPECT_EQ(std::string(r7q::version_text()), std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                                  std::to_string(v.patch));
}

TEST(Template, ValidatedCopyHasNoSources) {
  auto t = r7qapi::Convert(r7qapi::SharedConverter(), r7qapi::FingerT9W(3), Flavor::sample11, Kind::probe);
  ASSERT_TRUE(t.ok()) << t.reason();
  auto v = r7q::Template::validate(t->bytes());
  ASSERT_TRUE(v.ok()) << v.reason();
  EXPECT_EQ(v->bytes(), t->bytes());
  EXPECT_EQ(v->flavor(), Flavor::sample11);
  EXPECT_EQ(v->kind(), Kind::probe);
  EXPECT_EQ(v->samples(), 11);
  // The source indices tie minutiae to the input records and are not in the bytes, so a validated
  // copy answers with an empty list and -1.
  EXPECT_TRUE(v->source_indices().empty());
  EXPECT_EQ(v->source_index(0, 0), -1);
  EXPECT_FALSE(t->source_indices().empty());
  // The options are flavor, kind and checksum check, with -1 for no demand; sample11 is flavor 3,
  // so asking for 2 is refused.
  EXPECT_EQ(r7q::Template::validate(t->bytes(), {3, -1, true}).status(), r7q::kOk);
  EXPECT_EQ(r7q::Template::validate(t->bytes(), {2, -1, true}).status(), r7q::kWrongFlavor);
}

}  // namespace
