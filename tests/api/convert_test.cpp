// Converter::convert_t9w: the core's bytes with the layer's defaults, the
// refusals of the options that the core would quietly change, and the
// source index of every stored minutia.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "api_fixture.h"
#include "format/sample.h"
#include "r7q.h"

namespace {

using r7q::Flavor;
using r7q::Kind;

// Runs synthetic prints through the shared converter and checks the outcome against the core
// called directly, against the raw input, or against an expected status and piece of reason text.
// The small helpers read positions and extent straight from the T9W bytes, so expected values do
// not depend on the converter under test. The refusal tests are tables whose rows each spoil one
// option or one part of the input. Stored minutiae are read back through SampleView, whose second
// argument selects the probe or the gallery layout, and are traced to their input through the
// source indices.
int T9WX(const std::vector<unsigned char>& t9w, int k) {
  // Records of 108 bytes follow the 20-byte header, with x at offset 0 and y at offset 2. The cast
  // to short restores the sign: 0xFFF0 reads as -16, not 65520.
  return static_cast<short>(r7qapi::U16(t9w.data() + 20 + 108 * k));
}
int T9WY(const std::vector<unsigned char>& t9w, int k) {
  return static_cast<short>(r7qapi::U16(t9w.data() + 20 + 108 * k + 2));
}

// The image size the layer derives for a T9W template: the minutiae's extent
// plus 16.
void Extent(const std::vector<unsigned char>& t9w, int* w, int* h) {
  const int n = r7qapi::U16(t9w.data() + 18);
  *w = *h = 0;
  // The maxima start at 0, so a template without minutiae gives 0 x 0. A largest x of 300 gives
  // width 316.
  for (int k = 0; k < n; ++k) {
    *w = std::max(*w, T9WX(t9w, k) + 16);
    *h = std::max(*h, T9WY(t9w, k) + 16);
  }
}

// With the defaults the bytes are those of the core called with the values
// the defaults stand for: budget 0 (the limit), uncertainty 189 (stored 95).
TEST(ConvertT9W, DefaultsAreTheCoreWithFullSearch) {
  R7Q_6_6::CR7QConverter core;
  for (int f = 0; f < r7q::kFlavorCount; ++f) {
    // Flavor 10 takes a palm; each other flavor gets a finger of its own seed, so flavor 2 uses
    // seed 32.
    const auto t9w = f == 10 ? r7qapi::PalmT9W(2) : r7qapi::FingerT9W(30 + static_cast<unsigned>(f));
    int w, h;
    Extent(t9w, &w, &h);
    for (Kind kind : {Kind::gallery, Kind::probe}) {
      SCOPED_TRACE(f);
      const bool probe = kind == Kind::probe;
      const auto ef = static_cast<R7Q_6_6::R7Q_FLAVOR>(f);
      // The buffer has the size the core names for budget 0 and is cut below to the length it
      // reports. Without the cut, an unused tail would make the vectors differ.
      std::vector<unsigned char> expect(static_cast<std::size_t>(
          probe ? core.GetProbeTemplateSize(ef, 0) : core.GetGalleryTemplateSize(ef, 0)));
      int size = 0;
      ASSERT_EQ(core.TemplateFromT9W(t9w.data(), expect.data(), &size, ef, probe, 0, 0, 189, w, h), 0);
      expect.resize(static_cast<std::size_t>(size));
      auto t = r7qapi::Convert(r7qapi::SharedConverter(), t9w, static_cast<Flavor>(f), kind);
      ASSERT_TRUE(t.ok()) << t.reason();
      EXPECT_EQ(t->bytes(), expect);
      // Byte 4 holds the uncertainty in steps of two degrees: 189 halved and rounded up is 95.
      EXPECT_EQ(t->data()[4], 95);
    }
  }
}

// The same minutiae in 52-byte records. The header is copied unchanged, so just the buffer size
// tells the two record widths apart. Only the first 12 bytes of each record are carried over; the
// 0xAB filler behind them makes the comparison fail if a later byte influences the template.
TEST(ConvertT9W, NarrowRecordsGiveTheSameTemplate) {
  const auto wide = r7qapi::FingerT9W(8);
  const int n = r7qapi::U16(wide.data() + 18);
  std::vector<unsigned char> narrow(20 + 52 * static_cast<std::size_t>(n), 0xAB);
  std::copy(wide.begin(), wide.begin() + 20, narrow.begin());
  for (int k = 0; k < n; ++k) std::copy_n(wide.begin() + 20 + 108 * k, 12, narrow.begin() + 20 + 52 * k);
  for (Kind kind : {Kind::gallery, Kind::probe}) {
    auto a = r7qapi::Convert(r7qapi::SharedConverter(), wide, Flavor::rot360, kind);
    auto b = r7qapi::Convert(r7qapi::SharedConverter(), narrow, Flavor::rot360, kind);
    ASSERT_TRUE(a.ok() && b.ok()) << a.reason() << b.reason();
    EXPECT_EQ(a->bytes(), b->bytes());
    EXPECT_EQ(a->source_indices(), b->source_indices());
  }
}

TEST(ConvertT9W, OptionsReachTheTemplate) {
  const auto t9w = r7qapi::FingerT9W(9);
  r7q::ConvertOptions o;
  o.max_minutiae = 12;
  o.rotation_offset = -40;
  o.rotation_uncertainty = 30;
  o.image_width = 600;
  o.image_height = 700;
  auto t = r7qapi::Convert(r7qapi::SharedConverter(), t9w, Flavor::sample7, Kind::probe, o);
  ASSERT_TRUE(t.ok()) << t.reason();
  const R7Q_6_6::detail::SampleView v(t->data(), true);
  EXPECT_EQ(t->minutia_count(), 12);
  // Both angles are stored in steps of two degrees, so -40 becomes -20 and 30 becomes 15. The
  // image size below is stored in pixels, 12 bits per side.
  EXPECT_EQ(v.rotOffset(), -20);
  EXPECT_EQ(v.rotUncertainty(), 15);
  EXPECT_EQ(R7Q_6_6::detail::PackedX12(v.imageSize()), 600);
  EXPECT_EQ(R7Q_6_6::detail::PackedY12(v.imageSize()), 700);
}

TEST(ConvertT9W, RefusesWhatTheCoreWouldChange) {
  const auto t9w = r7qapi::FingerT9W(10);
  struct Row {
    const char* name;
    r7q::ConvertOptions options;
    Flavor flavor;
    const char* reason;
  };
  // Applies a row's setter to default options, so that a row differs from an accepted conversion
  // in just the option it names, or in its flavor.
  auto with = [](auto set) {
    r7q::ConvertOptions o;
    set(o);
    return o;
  };
  const Row rows[] = {
      {"budget 1", with([](auto& o) { o.max_minutiae = 1; }), Flavor::straight, "max_minutiae 1"},
      {"budget 2", with([](auto& o) { o.max_minutiae = 2; }), Flavor::straight, "max_minutiae 2"},
      {"negative budget", with([](auto& o) { o.max_minutiae = -5; }), Flavor::straight, "max_minutiae -5"},
      {"budget above the limit", with([](auto& o) { o.max_minutiae = 251; }), Flavor::straight, "3..250"},
      {"palm budget above its limit", with([](auto& o) { o.max_minutiae = 2551; }), Flavor::palm_360, "3..2550"},
      {"offset 181", with([](auto& o) { o.rotation_offset = 181; }), Flavor::straight, "rotation_offset 181"},
      {"uncertainty -2", with([](auto& o) { o.rotation_uncertainty = -2; }), Flavor::straight,
       "rotation_uncertainty -2"},
      {"uncertainty 190", with([](auto& o) { o.rotation_uncertainty = 190; }), Flavor::straight,
       "rotation_uncertainty 190"},
      {"width 4096", with([](auto& o) { o.image_width = 4096; }), Flavor::straight, "image_width"},
      {"height -1", with([](auto& o) { o.image_height = -1; }), Flavor::straight, "image_width"},
      {"image smaller than a minutia", with([](auto& o) { o.image_width = 50; }), Flavor::straight,
       "outside the image 50 x"},
      {"flavor 14", {}, static_cast<Flavor>(14), "flavor 14"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto t = r7qapi::Convert(r7qapi::SharedConverter(), t9w, row.flavor, Kind::gallery, row.options);
    // Width 50 is a valid option by itself; it fails because a minutia of this finger lies beyond
    // it. That is reported as a mismatch with the data, kMalformed, while the other rows fail on
    // the argument alone.
    const int expected = std::string(row.name) == "image smaller than a minutia" ? r7q::kMalformed
                                                                                 : r7q::kInvalidArgument;
    EXPECT_EQ(t.status(), expected);
    EXPECT_NE(t.reason().find(row.reason), std::string::npos) << t.reason();
  }
  auto k = r7qapi::SharedConverter().convert_t9w(t9w.data(), t9w.size(), Flavor::straight, static_cast<Kind>(2));
  EXPECT_EQ(k.status(), r7q::kInvalidArgument);
  // The smallest budget and the limit are accepted.
  r7q::ConvertOptions three;
  three.max_minutiae = 3;
  EXPECT_TRUE(r7qapi::Convert(r7qapi::SharedConverter(), t9w, Flavor::straight, Kind::gallery, three).ok());
  three.max_minutiae = 250;
  EXPECT_TRUE(r7qapi::Convert(r7qapi::SharedConverter(), t9w, Flavor::straight, Kind::gallery, three).ok());
}

TEST(ConvertT9W, RefusesMalformedT9W) {
  auto t9w = r7qapi::FingerT9W(12);
  const int n = r7qapi::U16(t9w.data() + 18);
  struct Row {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> lie;
    int status;
    const char* reason;
  };
  using V = std::vector<unsigned char>;
  // The count is a signed 16-bit field at byte 18, so 0x8000 reads as -32768. Cutting one byte
  // leaves 108 n - 1 bytes of records, more than n narrow records need, and must still be refused
  // rather than read as narrow. Record 2 starts at 20 + 108 * 2 = 236, the byte its reason names.
  // 4096 is the first y that does not fit in 12 bits.
  const Row rows[] = {
      {"header cut", [](V& b) { b.resize(19); }, r7q::kMalformed, "shorter than the 20-byte header"},
      {"negative count", [](V& b) { r7qapi::PutU16(b.data() + 18, 0x8000); }, r7q::kMalformed, "negative count"},
      {"count one more", [n](V& b) { r7qapi::PutU16(b.data() + 18, static_cast<unsigned>(n + 1)); }, r7q::kMalformed,
       "records need"},
      {"last record cut", [](V& b) { b.pop_back(); }, r7q::kMalformed, "records need"},
      {"more than the converter holds",
       [](V& b) {
         // One above the palm limit of 2550. The buffer grows to 20 + 108 * 2551 = 275528 bytes to
         // agree with the count; otherwise the size check could refuse the row first and the
         // capacity would go untested.
         r7qapi::PutU16(b.data() + 18, 2551);
         b.resize(20 + 108 * 2551);
       },
       r7q::kUnsupported, "2551 minutiae"},
      {"negative x", [](V& b) { r7qapi::PutU16(b.data() + 20 + 108 * 2, 0xFFF0); }, r7q::kMalformed,
       "record 2 (byte 236): minutia at (-16"},
      {"y beyond 4095", [](V& b) { r7qapi::PutU16(b.data() + 20 + 2, 4096); }, r7q::kMalformed, "minutia at"},
      {"no minutiae", [](V& b) { r7qapi::PutU16(b.data() + 18, 0), b.resize(20); }, r7q::kEmpty, "allow_empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row spoils a fresh copy, so the damage of one row cannot reach the next.
    V b = t9w;
    row.lie(b);
    auto t = r7qapi::Convert(r7qapi::SharedConverter(), b, Flavor::rot360, Kind::probe);
    EXPECT_EQ(t.status(), row.status);
    EXPECT_NE(t.reason().find(row.reason), std::string::npos) << t.reason();
  }
  // A null pointer is a caller's mistake, kInvalidArgument, unlike the 19-byte buffer above, which
  // is malformed data.
  EXPECT_EQ(r7qapi::SharedConverter().convert_t9w(nullptr, 0, Flavor::straight, Kind::gallery).status(),
            r7q::kInvalidArgument);
}

// Each stored minutia names the input minutia it came from: in a sample
// stored unturned (a gallery, sample 0 of the 1-, 11- and 40-sample probes,
// sample 3 of the 7-sample probe) its 12-bit position is that input's; every
// sample holds the same input minutiae, each once.
TEST(ConvertT9W, SourceIndicesNameTheInputMinutiae) {
  for (int f = 0; f < r7q::kFlavorCount; ++f) {
    const auto t9w = f == 10 ? r7qapi::PalmT9W(5) : r7qapi::FingerT9W(50 + static_cast<unsigned>(f));
    const int n = r7qapi::U16(t9w.data() + 18);
    // Budget 0 keeps as many minutiae as the flavor's limit allows; 17 forces a selection when the
    // print has more, so that stored position and input index can no longer be assumed equal.
    for (int budget : {0, 17}) {
      for (Kind kind : {Kind::gallery, Kind::probe}) {
        SCOPED_TRACE(std::to_string(f) + (kind == Kind::probe ? " probe" : " gallery") + " budget " +
                     std::to_string(budget));
        r7q::ConvertOptions o;
        o.max_minutiae = budget;
        auto t = r7qapi::Convert(r7qapi::SharedConverter(), t9w, static_cast<Flavor>(f), kind, o);
        ASSERT_TRUE(t.ok()) << t.reason();
        const int m = t->minutia_count();
        // With 40 input minutiae, budget 17 must store 17 and budget 0 all 40, or the flavor's
        // limit if that is lower.
        ASSERT_EQ(m, budget ? std::min(budget, n) : std::min(n, r7q::flavor_facts(t->flavor()).minutia_limit));
        ASSERT_EQ(t->source_indices().size(), static_cast<std::size_t>(m));
        // Palm templates use the probe layout for galleries too; reading one with the gallery
        // layout would give wrong positions.
        const bool probeLayout = kind == Kind::probe || f == 10;
        const int unturned = kind == Kind::probe && f == 2 ? 3 : 0;
        // Samples lie back to back with equal size, so sample s starts at s * z.
        const std::size_t z = t->size() / static_cast<std::size_t>(t->samples());
        std::set<int> first;
        for (int s = 0; s < t->samples(); ++s) {
          const R7Q_6_6::detail::SampleView v(t->data() + z * static_cast<std::size_t>(s), probeLayout);
          std::set<int> seen;
          for (int i = 0; i < m; ++i) {
            const int src = t->source_index(s, i);
            ASSERT_GE(src, 0);
            ASSERT_LT(src, n);
            // A set drops duplicates, so its size equals m below only if no input minutia is named
            // twice within the sample.
            seen.insert(src);
            if (s == 0) {
              EXPECT_EQ(src, t->source_indices()[static_cast<std::size_t>(i)]);
            }
            // Positions in the other samples are turned, so they cannot be compared with the
            // input; for those, only the set of indices is checked.
            if (s == unturned) {
              ASSERT_EQ(R7Q_6_6::detail::PackedX12(v.minutia(i)), T9WX(t9w, src)) << "minutia " << i;
              ASSERT_EQ(R7Q_6_6::detail::PackedY12(v.minutia(i)), T9WY(t9w, src)) << "minutia " << i;
            }
          }
          EXPECT_EQ(seen.size(), static_cast<std::size_t>(m));
          if (s == 0) first = seen;
          EXPECT_EQ(seen, first);
        }
        // One past the last sample and one past the last minutia both give -1 instead of reading
        // beyond the indices.
        EXPECT_EQ(t->source_index(t->samples(), 0), -1);
        EXPECT_EQ(t->source_index(0, m), -1);
      }
    }
  }
}

TEST(ConvertT9W, EmptyOnlyWhenAsked) {
  // Twenty zero bytes are a complete header whose count is 0, so the input is well formed and only
  // its emptiness can be refused.
  const std::vector<unsigned char> none(20, 0);
  EXPECT_EQ(r7qapi::Convert(r7qapi::SharedConverter(), none, Flavor::straight, Kind::gallery).status(),
            r7q::kEmpty);
  r7q::ConvertOptions o;
  o.allow_empty = true;
  auto t = r7qapi::Convert(r7qapi::SharedConverter(), none, Flavor::straight, Kind::gallery, o);
  ASSERT_TRUE(t.ok()) << t.reason();
  EXPECT_EQ(t->minutia_count(), 0);
  EXPECT_TRUE(t->source_indices().empty());
}

// A Record reaches the converter through to_t9w; until the record readers
// are part of the library that step reports kUnsupported.
TEST(ConvertRecord, SourceIndicesIndexTheRecord) {
  r7q::Record rec;
  rec.width = 400;
  rec.height = 500;
  for (int k = 0; k < 30; ++k) {
    r7q::Minutia m;
    // x stays within 20..379 and y within 30..469, inside the 400 x 500 image. 53 shares no factor
    // with 360, nor 97 with 440, so no x or y repeats among the 30, and a wrong source index shows
    // up as a wrong position. For k = 7, x is 20 + 371 % 360 = 31 and y is 30 + 679 % 440 = 269.
    m.x = 20 + (k * 53) % 360;
    m.y = 30 + (k * 97) % 440;
    m.direction = (k * 37) % 360;
    m.type = k % 2 ? r7q::MinutiaType::ridge_ending : r7q::MinutiaType::bifurcation;
    m.quality = 60;
    rec.minutiae.push_back(m);
  }
  auto t = r7q::convert(rec, Flavor::rot360, Kind::gallery);
  if (t.status() == r7q::kUnsupported) GTEST_SKIP() << "records are not in this build: " << t.reason();
  ASSERT_TRUE(t.ok()) << t.reason();
  // All 30 minutiae must be kept; the loop below relies on one index per stored minutia.
  ASSERT_EQ(t->source_indices().size(), rec.minutiae.size());
  for (int i = 0; i < t->minutia_count(); ++i) {
    const r7q::Minutia& m = rec.minutiae[static_cast<std::size_t>(t->source_indices()[static_cast<std::size_t>(i)])];
    const R7Q_6_6::detail::SampleView v(t->data(), false);
    EXPECT_EQ(R7Q_6_6::detail::PackedX12(v.minutia(i)), m.x);
    EXPECT_EQ(R7Q_6_6::detail::PackedY12(v.minutia(i)), m.y);
  }
  // The packed image size starts at byte 6 of this gallery template; its width must be the
  // record's own 400, not one derived from the minutiae.
  EXPECT_EQ(R7Q_6_6::detail::PackedX12(t->data() + 6), 400);
}

}  // namespace
