// check_template: every converted template passes; each lie a damaged or
// forged template can tell is refused with its field named.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api_fixture.h"
#include "r7q.h"

namespace {

using r7q::Flavor;
using r7q::Kind;
using r7qapi::PutU16;
using r7qapi::U16;

// These tests feed check_template, and Template::validate beside it, with converted templates,
// first untouched and then with single fields damaged. Bytes does the conversion for most of them
// and returns an empty vector after a failed one, which callers must rule out before indexing into
// the result. Acceptance is checked against the flavor facts and the core's own checksum
// functions, refusal against a status and a part of the reason. The refusal table edits a fresh
// copy for each row, so a row depends only on the two templates made at the start of its test.
std::vector<unsigned char> Bytes(Flavor f, Kind k, const std::vector<unsigned char>& t9w) {
  auto t = r7qapi::Convert(r7qapi::SharedConverter(), t9w, f, k);
  EXPECT_TRUE(t.ok()) << t.reason();
  return t.ok() ? t->bytes() : std::vector<unsigned char>{};
}

// Recomputes the checksum of each sample with the core and compares it with the stored one in byte
// 1. The samples lie end to end at equal size, so samples must be above 0 and divide the length of
// b; a probe of 40 samples steps by b.size() / 40.
bool StoredChecksumsAgree(const std::vector<unsigned char>& b, int samples, bool probeLayout) {
  const std::size_t z = b.size() / static_cast<std::size_t>(samples);
  for (int s = 0; s < samples; ++s) {
    const unsigned char* p = b.data() + z * static_cast<std::size_t>(s);
    const unsigned char sum = probeLayout ? R7Q_6_6::CR7QConverter::CalculateProbeChecksum(p)
                                          : R7Q_6_6::CR7QConverter::CalculateGalleryChecksum(p);
    if (sum != p[1]) return false;
  }
  return true;
}

// Every flavor and kind as converted passes, with what the table says; the
// checksums are verified exactly where they can be: the stored ones of the
// interleaved flavors disagree with their bytes.
TEST(CheckTemplate, AcceptsEveryConvertedTemplate) {
  const auto finger = r7qapi::FingerT9W(11);
  const auto palm = r7qapi::PalmT9W(3);
  for (int f = 0; f < r7q::kFlavorCount; ++f) {
    const auto flavor = static_cast<Flavor>(f);
    const r7q::FlavorFacts& facts = r7q::flavor_facts(flavor);
    for (Kind kind : {Kind::gallery, Kind::probe}) {
      SCOPED_TRACE(std::string(facts.name) + (kind == Kind::probe ? " probe" : " gallery"));
      const auto b = Bytes(flavor, kind, flavor == Flavor::palm_360 ? palm : finger);
      // Bytes records a failed conversion without stopping the test, so the empty result has to
      // end it here.
      ASSERT_FALSE(b.empty());
      r7q::TemplateInfo info;
      const r7q::Error e = r7q::check_template(b.data(), b.size(), &info);
      // An Error converts to true when it holds a failure; stopping here keeps the checks below
      // from reading info that was not filled in.
      ASSERT_FALSE(e) << e.reason;
      EXPECT_EQ(info.flavor, flavor);
      EXPECT_EQ(info.kind, kind);
      EXPECT_EQ(info.samples, kind == Kind::probe ? facts.probe_samples : 1);
      EXPECT_EQ(b.size(), r7q::template_size(flavor, kind, info.minutiae));
      EXPECT_EQ(info.checksum_verified, facts.checksum_verifiable);
      // The layout, not the kind, picks the checksum function: some flavors store their gallery as
      // a single probe sample.
      const bool probeLayout = kind == Kind::probe || facts.gallery_in_probe_layout;
      // Tested in both directions: a flavor marked as not verifiable must really have a stored
      // checksum that disagrees, so a wrong flag in the facts fails either way.
      EXPECT_EQ(StoredChecksumsAgree(b, info.samples, probeLayout), facts.checksum_verifiable);
    }
  }
}

// Templates of no minutiae and of the smallest budget pass too (their index
// tables are all 0xFFFF in the used part and 0 past it).
TEST(CheckTemplate, AcceptsEmptyAndSmallTemplates) {
  r7q::ConvertOptions empty;
  empty.allow_empty = true;
  r7q::ConvertOptions three;
  three.max_minutiae = 3;
  // A T9W header is 20 bytes with the records after it, so 20 zero bytes are an input without
  // minutiae. It converts only because allow_empty is set.
  const std::vector<unsigned char> none(20, 0);
  for (int f = 0; f < r7q::kFlavorCount; ++f) {
    for (Kind kind : {Kind::gallery, Kind::probe}) {
      SCOPED_TRACE(f);
      auto a = r7qapi::Convert(r7qapi::SharedConverter(), none, static_cast<Flavor>(f), kind, empty);
      ASSERT_TRUE(a.ok()) << a.reason();
      EXPECT_EQ(a->minutia_count(), 0);
      auto b = r7qapi::Convert(r7qapi::SharedConverter(), r7qapi::FingerT9W(5), static_cast<Flavor>(f), kind, three);
      ASSERT_TRUE(b.ok()) << b.reason();
      // The finger has more minutiae than the budget, so the count shows that max_minutiae cut it
      // to exactly 3.
      EXPECT_EQ(b->minutia_count(), 3);
    }
  }
}

// One damaged template and the answer expected for it. The lie edits a copy in place and may
// change its length; options stay at their defaults unless the row is about the options
// themselves.
struct Corruption {
  const char* name;
  bool probe;      // start from the flavor-4 probe (else the gallery)
  std::function<void(std::vector<unsigned char>&)> lie;
  int status;
  const char* reason;  // a part of the reason
  r7q::CheckOptions options = {};
};

// One row per field a template can lie about.
TEST(CheckTemplate, RefusesEveryLie) {
  const auto finger = r7qapi::FingerT9W(21);
  const auto probe = Bytes(Flavor::rot360, Kind::probe, finger);
  const auto gallery = Bytes(Flavor::rot360, Kind::gallery, finger);
  ASSERT_FALSE(probe.empty());
  const int n = U16(probe.data() + 2);
  // The rows edit minutia 3 and shift the count by one, so the template needs a fair number of
  // minutiae for them to mean anything.
  ASSERT_GT(n, 20);
  // Bytes per sample of the 40-sample probe; s * z is where sample s starts.
  const std::size_t z = probe.size() / 40;
  using V = std::vector<unsigned char>;
  // The edits lean on the sample header: byte 0 holds the flavor in its high nibble and the layout
  // bits in its low one, byte 1 the checksum, bytes 2..3 the count and byte 15 the padding. So
  // 0xE0 reads as flavor 14. Gallery minutiae follow at 4 bytes each, which puts the direction
  // code of minutia 3 at 16 + 4 * 3 + 3 = 31, in the low seven bits. Rows that damage other fields
  // leave the checksum as it was, so the structure has to be judged before the checksum for them
  // to give kMalformed.
  const Corruption rows[] = {
      {"shorter than a header", false, [](V& b) { b.resize(15); }, r7q::kMalformed, "shorter than a sample header"},
      {"flavor nibble 14", false, [](V& b) { b[0] = 0xE0; }, r7q::kMalformed, "flavor 14"},
      {"unknown layout bit", false, [](V& b) { b[0] |= 0x04; }, r7q::kMalformed, "layout bits"},
      {"palm bit on a finger", true, [](V& b) { b[0] |= 0x02; }, r7q::kMalformed, "layout bits"},
      {"probe bit on a gallery", false, [](V& b) { b[0] |= 0x08; }, r7q::kMalformed, "bytes, but a probe"},
      {"gallery bits on a probe", true, [](V& b) { b[0] &= 0xF0; }, r7q::kMalformed, "bytes, but a gallery"},
      {"count above the limit", false, [](V& b) { PutU16(b.data() + 2, 251); }, r7q::kMalformed,
       "more than the flavor's limit of 250"},
      // The damaged database row: 312 bytes whose count says 250.
      {"count says 250 in 312 bytes", false,
       [](V& b) {
         b.resize(312);
         PutU16(b.data() + 2, 250);
         // The padding that belongs to 250 minutiae, (-4 * 250) & 15 = 8, so that only the length
         // is wrong: 12 * 252 + 8 = 3032 bytes are needed and 312 are there.
         b[15] = 8;
       },
       r7q::kMalformed, "312 bytes, but a gallery template of flavor 4 with 250 minutiae has 3032"},
      {"count one more, padding to match", false,
       [](V& b) {
         const int c = U16(b.data() + 2) + 1;
         PutU16(b.data() + 2, static_cast<unsigned>(c));
         // With the padding made to fit the raised count, the header agrees with itself and only
         // the total length gives the lie away. From 40 to 41 minutiae the padding goes from 0 to
         // 12 and the size from 504 to 528.
         b[15] = static_cast<unsigned char>((-4 * c) & 15);
       },
       r7q::kMalformed, "bytes, but a gallery"},
      {"padding byte", false, [](V& b) { b[15] ^= 4; }, r7q::kMalformed, "byte 15"},
      {"one byte short", true, [](V& b) { b.pop_back(); }, r7q::kMalformed, "bytes, but a probe"},
      {"one byte more", false, [](V& b) { b.push_back(0); }, r7q::kMalformed, "bytes, but a gallery"},
      {"sample 5 version", true, [z](V& b) { b[5 * z] ^= 0x10; }, r7q::kMalformed, "sample 5, byte 0"},
      {"sample 39 count", true, [z](V& b) { PutU16(b.data() + 39 * z + 2, U16(b.data() + 2) - 1u); },
       r7q::kMalformed, "sample 39, bytes 2..3"},
      {"sample 12 padding", true, [z](V& b) { b[12 * z + 15] ^= 8; }, r7q::kMalformed, "sample 12, byte 15"},
      {"first-candidate entry past the count", true, [n](V& b) { PutU16(b.data() + 16 + 2 * 10, n); },
       r7q::kMalformed, "sample 0, first (tolerance 1) index table, entry 10"},
      {"last-candidate entry past the count, sample 3", true,
       [z, n](V& b) { PutU16(b.data() + 3 * z + 1096 + 2 * 79, n + 7); }, r7q::kMalformed,
       "sample 3, last (tolerance 2) index table, entry 79"},
      {"unused entry past the count", true, [n](V& b) { PutU16(b.data() + 376 + 2 * 150, n); }, r7q::kMalformed,
       "entry 150"},
      {"direction code 80", false, [](V& b) { b[16 + 4 * 3 + 3] = (b[16 + 4 * 3 + 3] & 0x80) | 80; },
       r7q::kMalformed, "minutia 3 (byte 31): direction code 80"},
      {"checksum byte", false, [](V& b) { b[1] ^= 1; }, r7q::kChecksumMismatch, "sample 0, byte 1"},
      {"neighbour byte of sample 7", true, [z](V& b) { b[7 * z + z - 30] ^= 0x21; }, r7q::kChecksumMismatch,
       "sample 7, byte 1"},
      {"another flavor asked for", false, [](V&) {}, r7q::kWrongFlavor, "not of flavor 9", {9, -1, true}},
      {"a probe asked for", false, [](V&) {}, r7q::kWrongKind, "a gallery template where a probe", {-1, 1, true}},
      {"flavor option 14", false, [](V&) {}, r7q::kInvalidArgument, "CheckOptions::flavor 14", {14, -1, true}},
      {"kind option 2", false, [](V&) {}, r7q::kInvalidArgument, "CheckOptions::kind 2", {-1, 2, true}},
  };
  for (const Corruption& row : rows) {
    SCOPED_TRACE(row.name);
    // A copy for each row, so that one lie does not carry over into the next.
    V b = row.probe ? probe : gallery;
    row.lie(b);
    // The info pointer is optional; a caller who wants only the verdict passes null.
    const r7q::Error e = r7q::check_template(b.data(), b.size(), nullptr, row.options);
    EXPECT_EQ(e.status, row.status) << e.reason;
    EXPECT_NE(e.reason.find(row.reason), std::string::npos) << e.reason;
    // The owning type must reach the same verdict as the plain check on the same bytes and
    // options.
    auto t = r7q::Template::validate(b, row.options);
    EXPECT_EQ(t.status(), row.status);
  }
}

TEST(CheckTemplate, PalmKindComesFromTheSampleCount) {
  const auto palm = r7qapi::PalmT9W(7);
  const auto probe = Bytes(Flavor::palm_360, Kind::probe, palm);
  const auto gallery = Bytes(Flavor::palm_360, Kind::gallery, palm);
  ASSERT_EQ(probe[0], gallery[0]);  // the same layout bits on both sides
  // A palm gallery has the size of one probe sample, so with byte 0 equal on both sides only the
  // length tells 1 sample from 40.
  ASSERT_EQ(probe.size(), 40 * gallery.size());
  r7q::TemplateInfo info;
  ASSERT_FALSE(r7q::check_template(probe.data(), probe.size(), &info));
  EXPECT_EQ(info.kind, Kind::probe);
  ASSERT_FALSE(r7q::check_template(gallery.data(), gallery.size(), &info));
  EXPECT_EQ(info.kind, Kind::gallery);
  // 39 samples fit neither kind, so a probe cut at a sample boundary is still refused.
  EXPECT_EQ(r7q::check_template(probe.data(), probe.size() - gallery.size()).status, r7q::kMalformed);
  auto nobit = gallery;
  // Clears bit 0x02, the palm bit, which a palm template must carry.
  nobit[0] &= 0xFD;
  EXPECT_EQ(r7q::check_template(nobit.data(), nobit.size()).status, r7q::kMalformed);
  // A palm gallery above the finger limit is within its own.
  EXPECT_GT(U16(gallery.data() + 2), 250);
}

TEST(CheckTemplate, ChecksumsMaySkipOrNotApply) {
  const auto finger = r7qapi::FingerT9W(4);
  auto g = Bytes(Flavor::straight, Kind::gallery, finger);
  // XOR with a nonzero value changes the byte whatever it held, so the mismatch is certain.
  g[1] ^= 0x55;
  EXPECT_EQ(r7q::check_template(g.data(), g.size()).status, r7q::kChecksumMismatch);
  r7q::TemplateInfo info;
  EXPECT_FALSE(r7q::check_template(g.data(), g.size(), &info, {-1, -1, false}));
  // With the check switched off the template is accepted, but info must not claim a verified
  // checksum.
  EXPECT_FALSE(info.checksum_verified);
  // Interleaved: a wrong checksum byte cannot be told from a right one.
  auto i = Bytes(Flavor::interleaved, Kind::gallery, finger);
  i[1] ^= 0x55;
  EXPECT_FALSE(r7q::check_template(i.data(), i.size(), &info));
  // The check was asked for by default here, so success alone does not mean the checksum was
  // compared; callers have to read this flag.
  EXPECT_FALSE(info.checksum_verified);
}

TEST(CheckTemplate, NullAndEmpty) {
  // Null with a length is a caller's mistake, while null with length 0 is just an empty input and
  // fails as one shorter than a header.
  EXPECT_EQ(r7q::check_template(nullptr, 16).status, r7q::kInvalidArgument);
  EXPECT_EQ(r7q::check_template(nullptr, 0).status, r7q::kMalformed);
  auto t = r7q::Template::validate(nullptr, 0);
  EXPECT_EQ(t.status(), r7q::kMalformed);
}

}  // namespace
