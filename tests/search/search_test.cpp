// Search, batch search and score matrices against the plain loop over the
// core matcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "r7q/calibration.h"
#include "search/fixture.h"

namespace {

using r7q::Candidate;
using r7q::Flavor;
using r7q::Kind;
using r7qsearch::Fixture;
using r7qsearch::PlainSearch;

// Writes a ranked list as one line per candidate, identifier, index and score, so that two lists
// compare with a single EXPECT_EQ and a failure prints both in full. Nine significant digits tell
// any two different floats apart, so equal text means equal scores and not merely close ones. The
// text follows the order of the list, so a swap of two ranks shows as well. The identifier is
// appended outside buf, so its length does not matter to the buffer's 64 bytes.
std::string Text(const std::vector<Candidate>& c) {
  std::string out;
  char buf[64];
  for (const Candidate& x : c) {
    std::snprintf(buf, sizeof buf, ":%zu:%.9g\n", x.index, static_cast<double>(x.score));
    out += x.id + buf;
  }
  return out;
}

// Carries only the flavor: each TEST_P below runs once for every flavor listed in
// INSTANTIATE_TEST_SUITE_P. A flavor added there gets both tests without further code.
class SearchByFlavor : public ::testing::TestWithParam<Flavor> {};

// Every rank of every probe, with k = all, k = 5 and a score threshold, on
// one thread and on several.
TEST_P(SearchByFlavor, EqualsThePlainLoopAtEveryRank) {
  const Fixture fx(GetParam(), 24, 4);
  const r7q::Gallery g = fx.Gallery();
  ASSERT_EQ(g.size(), fx.galleries.size());
  bool sawTie = false;
  for (std::size_t f = 0; f < fx.probes.size(); ++f) {
    const r7q::Template& probe = fx.probes[f];
    const std::vector<Candidate> plain = PlainSearch(g, probe, 0);
    // Equal scores stand next to each other in a ranked list, so comparing neighbours finds any
    // tie. The flag gathers over all probes; if no tie ever occurred, the order among equal scores
    // would go untested here.
    for (std::size_t i = 1; i < plain.size(); ++i) sawTie |= plain[i].score == plain[i - 1].score;
    ASSERT_EQ(plain.size(), g.size());
    // Without a real match at the top, lists of nothing but zeros could agree and prove little.
    EXPECT_GT(plain[0].score, 0.0f) << "probe " << f;
    // The expected list is computed once per probe, outside this loop, so the result may not
    // depend on how the work is split among threads.
    for (int threads : {1, 3, 8}) {
      r7q::SearchOptions o;
      o.threads = threads;
      o.top_k = 0;
      auto all = r7q::search(g, probe, o);
      ASSERT_TRUE(all.ok()) << all.reason();
      EXPECT_EQ(Text(all.value()), Text(plain)) << "threads " << threads;
      o.top_k = 5;
      auto top = r7q::search(g, probe, o);
      ASSERT_TRUE(top.ok()) << top.reason();
      EXPECT_EQ(Text(top.value()), Text(PlainSearch(g, probe, 5))) << "threads " << threads;
      // Back to no limit (0 keeps all), or the cut at 5 from the search before would hide what the
      // threshold does.
      o.top_k = 0;
      // The threshold is a score that occurs in the list, so the case of a score exactly at the
      // bound is exercised too. With 24 candidates it would be the score at position 12, counted
      // from 0.
      o.min_score = plain[plain.size() / 2].score;
      auto above = r7q::search(g, probe, o);
      ASSERT_TRUE(above.ok()) << above.reason();
      EXPECT_EQ(Text(above.value()), Text(PlainSearch(g, probe, 0, o.min_score))) << "threads " << threads;
    }
  }
  EXPECT_TRUE(sawTie) << "the fixture is meant to hold equal scores";
}

// Ties the three entry points together: each list of the batch must equal the single search and
// the plain loop, so a mistake shared by batch and single search is still caught, and each cell of
// the matrix must equal a direct call of the core matcher.
TEST_P(SearchByFlavor, BatchEqualsSingleAndMatrixEqualsPairwise) {
  const Fixture fx(GetParam(), 20, 5);
  const r7q::Gallery g = fx.Gallery();
  r7q::SearchOptions o;
  o.top_k = 7;
  for (int threads : {1, 4, 16}) {
    o.threads = threads;
    auto batch = r7q::search_batch(g, fx.probes, o);
    ASSERT_TRUE(batch.ok()) << batch.reason();
    ASSERT_EQ(batch.value().size(), fx.probes.size());
    for (std::size_t p = 0; p < fx.probes.size(); ++p) {
      auto single = r7q::search(g, fx.probes[p], o);
      ASSERT_TRUE(single.ok());
      EXPECT_EQ(Text(batch.value()[p]), Text(single.value())) << "probe " << p << ", threads " << threads;
      EXPECT_EQ(Text(batch.value()[p]), Text(PlainSearch(g, fx.probes[p], 7))) << "probe " << p;
    }
    r7q::MatrixOptions mo;
    mo.threads = threads;
    auto m = r7q::score_matrix(fx.probes, g, mo);
    ASSERT_TRUE(m.ok()) << m.reason();
    // The matrix is one flat row per probe: probe p against template i is at p * g.size() + i.
    // With 20 templates, probe 2 against template 3 is at 43.
    ASSERT_EQ(m.value().size(), fx.probes.size() * g.size());
    R7Q_6_6::CR7QMatcher matcher;
    for (std::size_t p = 0; p < fx.probes.size(); ++p)
      for (std::size_t i = 0; i < g.size(); ++i) {
        float s = -1;
        // The two arguments after s take the places that MatchOptionsReachTheMatcher fills with a
        // rotation bound and a gallery cap. The values here must give the same scores as a default
        // MatrixOptions, since mo.match is left untouched.
        ASSERT_EQ(matcher.MatchTemplates(fx.probes[p].data(), g.template_data(i),
                                         static_cast<R7Q_6_6::R7Q_FLAVOR>(static_cast<int>(g.flavor())), s, -1,
                                         2550, nullptr, nullptr),
                  0);
        EXPECT_EQ(m.value()[p * g.size() + i], s) << "probe " << p << ", template " << i;
      }
  }
}

// Palm is not in this list; it has its own test below, built on ConvertPalm.
INSTANTIATE_TEST_SUITE_P(Flavors, SearchByFlavor,
                         ::testing::Values(Flavor::straight, Flavor::sample7, Flavor::rot360, Flavor::latent_360,
                                           Flavor::hybrid, Flavor::interleaved),
                         [](const ::testing::TestParamInfo<Flavor>& info) {
                           // The number keeps the names distinct and made of letters and digits
                           // only, as GoogleTest requires of parameter names.
                           return "flavor" + std::to_string(static_cast<int>(info.param));
                         });

// Palm matches need a matcher per thread; the search gives each thread its
// own, and with a region of interest the scores are the core matcher's.
TEST(Search, PalmGalleryEqualsThePlainLoop) {
  std::vector<std::string> ids;
  std::vector<r7q::Template> galleries, probes;
  for (unsigned i = 0; i < 4; ++i) {
    // The identifiers run against the positions (palm3 at 0, palm0 at 3), so a result that
    // confused identifier order with position would not pass.
    ids.push_back("palm" + std::to_string(3 - i));
    galleries.push_back(r7qsearch::MakeTemplate(r7qsearch::ConvertPalm(Kind::gallery, 40 + i, 0), Kind::gallery));
  }
  // Probe i is made with the same 40 + i as gallery template i and a different last argument, so
  // both probes have a counterpart in the gallery. The check for a positive top score relies on
  // this.
  for (unsigned i = 0; i < 2; ++i)
    probes.push_back(r7qsearch::MakeTemplate(r7qsearch::ConvertPalm(Kind::probe, 40 + i, 1), Kind::probe));
  auto g = r7q::Gallery::from_templates(Flavor::palm_360, ids, galleries);
  ASSERT_TRUE(g.ok()) << g.reason();
  for (int threads : {1, 4}) {
    r7q::SearchOptions o;
    o.threads = threads;
    o.top_k = 0;
    for (const auto& p : probes) {
      auto r = r7q::search(g.value(), p, o);
      ASSERT_TRUE(r.ok()) << r.reason();
      EXPECT_EQ(Text(r.value()), Text(PlainSearch(g.value(), p, 0)));
      EXPECT_GT(r.value()[0].score, 0.0f);
    }
  }
  r7q::MatrixOptions mo;
  mo.threads = 3;
  mo.match.region_enabled = true;
  mo.match.region_left = 10;
  mo.match.region_top = 0;
  mo.match.region_right = 60;
  mo.match.region_bottom = 70;
  auto m = r7q::score_matrix(probes, g.value(), mo);
  ASSERT_TRUE(m.ok()) << m.reason();
  R7Q_6_6::CR7QMatcher matcher;
  // The same region as mo.match above, by position: left 10, top 0, right 60, bottom 70. Change
  // the two together, or the matrix and the direct calls score different regions.
  R7Q_6_6::_tagR7QRegionOfInterest roi = {1, 10, 0, 60, 70};
  bool differs = false;
  for (std::size_t p = 0; p < probes.size(); ++p)
    for (std::size_t i = 0; i < galleries.size(); ++i) {
      float s = -1;
      ASSERT_EQ(matcher.MatchTemplates(probes[p].data(), galleries[i].data(), R7Q_6_6::R7Q_FLAVOR_PALM_360, s, -1,
                                       -1, &roi, nullptr),
                0);
      EXPECT_EQ(m.value()[p * galleries.size() + i], s);
      float whole = -1;
      matcher.MatchTemplates(probes[p].data(), galleries[i].data(), R7Q_6_6::R7Q_FLAVOR_PALM_360, whole, -1, -1,
                             nullptr, nullptr);
      // Records whether the region changes a score at all. If it never did, the equality above
      // would also hold for a matrix that ignored the region.
      differs |= whole != s;
    }
  EXPECT_TRUE(differs) << "the region should change some score";
}

// Equal scores go by identifier, then by position: one template enrolled
// under five identifiers, two of them equal.
TEST(Search, TiesAreBrokenByIdentifierThenPosition) {
  const std::vector<unsigned char> g = r7qsearch::ConvertFinger(Flavor::rot360, Kind::gallery, 7, 0);
  const r7q::Template probe =
      r7qsearch::MakeTemplate(r7qsearch::ConvertFinger(Flavor::rot360, Kind::probe, 7, 1), Kind::probe);
  // By identifier and then position the five sort as a at 4, b at 1, b at 3, m at 0, zz at 2. This
  // is neither the enrolment order nor its reverse.
  const std::vector<std::string> ids = {"m", "b", "zz", "b", "a"};
  std::vector<r7q::Template> ts;
  for (std::size_t i = 0; i < ids.size(); ++i) ts.push_back(r7qsearch::MakeTemplate(g, Kind::gallery));
  auto gallery = r7q::Gallery::from_templates(Flavor::rot360, ids, ts);
  ASSERT_TRUE(gallery.ok());
  r7q::SearchOptions o;
  // One less than the gallery holds, so the cut falls inside the tie: choosing the top K must
  // itself follow the tie rule, not just the final sort. zz has to drop out although it is
  // enrolled before the second b and a.
  o.top_k = 4;
  auto r = r7q::search(gallery.value(), probe, o);
  ASSERT_TRUE(r.ok()) << r.reason();
  ASSERT_EQ(r.value().size(), 4u);
  EXPECT_GT(r.value()[0].score, 0.0f);
  const std::vector<std::pair<std::string, std::size_t>> expected = {{"a", 4}, {"b", 1}, {"b", 3}, {"m", 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.value()[i].id, expected[i].first) << "rank " << i;
    EXPECT_EQ(r.value()[i].index, expected[i].second) << "rank " << i;
    EXPECT_EQ(r.value()[i].score, r.value()[0].score);
  }
}

// An empty gallery is a valid input, not an error: the three calls succeed and have nothing to
// report.
TEST(Search, EmptyGalleryGivesNoCandidates) {
  const Fixture fx(Flavor::rot360, 1, 2);
  const Fixture straight(Flavor::straight, 1, 1);
  auto empty = r7q::Gallery::from_templates(Flavor::rot360, {}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().size(), 0u);
  EXPECT_EQ(empty.value().template_bytes(), 0u);
  // A default-made gallery is empty too, of flavor straight.
  const r7q::Gallery none;
  // Each gallery is paired with probes of its own flavor, since the flavor is checked even when
  // there is nothing to match, as the last line of the test shows.
  const struct {
    const r7q::Gallery* gallery;
    const std::vector<r7q::Template>* probes;
  } rows[] = {{&empty.value(), &fx.probes}, {&none, &straight.probes}};
  for (const auto& row : rows) {
    auto r = r7q::search(*row.gallery, (*row.probes)[0]);
    ASSERT_TRUE(r.ok()) << r.reason();
    EXPECT_TRUE(r.value().empty());
    auto b = r7q::search_batch(*row.gallery, *row.probes);
    ASSERT_TRUE(b.ok()) << b.reason();
    // The batch still gives one list per probe, each empty, so a caller can index it by probe. The
    // matrix has no such rows: probes times 0 templates is 0 scores.
    ASSERT_EQ(b.value().size(), row.probes->size());
    for (const auto& c : b.value()) EXPECT_TRUE(c.empty());
    auto m = r7q::score_matrix(*row.probes, *row.gallery);
    ASSERT_TRUE(m.ok()) << m.reason();
    EXPECT_TRUE(m.value().empty());
  }
  EXPECT_EQ(r7q::search(none, fx.probes[0]).status(), r7q::kWrongFlavor);
}

// max_fmr keeps exactly the candidates whose estimate from both templates
// (the one Matcher::match reports) is at most the bound; the order and the top K are those of the
// plain search over the kept candidates.
TEST(Search, MaxFmrKeepsTheCandidatesWhoseEstimateIsWithinIt) {
  const Fixture fx(Flavor::rot360, 24, 3);
  const r7q::Gallery g = fx.Gallery();
  for (const r7q::Template& probe : fx.probes) {
    std::vector<double> estimates;
    // estimates[i] belongs to plain[i], and c.index leads from a rank back to the template it
    // scored. Both vectors must keep this order until kept is built.
    std::vector<Candidate> plain = PlainSearch(g, probe, 0);
    for (const Candidate& c : plain)
      estimates.push_back(r7q::estimate_fmr(Flavor::rot360, c.score, probe, fx.galleries[c.index]));
    // Sorts a copy, because sorting estimates itself would break its pairing with plain.
    std::vector<double> sorted = estimates;
    std::sort(sorted.begin(), sorted.end());
    // The median is an estimate that really occurs, so at least one candidate lies exactly on the
    // bound and must be kept. With 24 estimates it is sorted[12].
    const double bound = sorted[sorted.size() / 2];
    ASSERT_LT(bound, 1.0) << "the fixture is meant to hold candidates on both sides of the bound";
    std::vector<Candidate> kept;
    for (std::size_t i = 0; i < plain.size(); ++i)
      if (estimates[i] <= bound) kept.push_back(plain[i]);
    ASSERT_FALSE(kept.empty());
    ASSERT_LT(kept.size(), plain.size());
    // With k = 3 the order of steps matters: the bound applies first and the cut second. Cutting
    // to three first could lose a place to a candidate that the bound then removes.
    for (std::size_t k : {std::size_t{0}, std::size_t{3}}) {
      r7q::SearchOptions o;
      o.top_k = k;
      o.max_fmr = bound;
      o.threads = 3;
      auto r = r7q::search(g, probe, o);
      ASSERT_TRUE(r.ok()) << r.reason();
      std::vector<Candidate> want = kept;
      if (k > 0 && want.size() > k) want.resize(k);
      EXPECT_EQ(Text(r.value()), Text(want)) << "top " << k;
    }
  }
}

// What the search refuses, each with its status.
TEST(Search, RefusesWhatItCannotDo) {
  const Fixture fx(Flavor::rot360, 3, 1);
  const r7q::Gallery g = fx.Gallery();
  const Fixture other(Flavor::latent_360, 1, 1);
  struct Row {
    const char* what;
    const r7q::Template* probe;
    r7q::SearchOptions options;
    int status;
  };
  // Starts from default options and makes one change, so a refused row can be put down to that
  // change alone.
  auto with = [](auto change) {
    r7q::SearchOptions o;
    change(o);
    return o;
  };
  // NaN has its own row because every ordered comparison with it is false, so a check that only
  // asks for "too small" or "too large" would let it through. The caps 1 and 251 are refused,
  // while MatchOptionsReachTheMatcher searches with 12.
  const Row rows[] = {
      {"probe of another flavor", &other.probes[0], {}, r7q::kWrongFlavor},
      {"gallery template as probe", &fx.galleries[0], {}, r7q::kWrongKind},
      {"max_fmr 0", &fx.probes[0], with([](auto& o) { o.max_fmr = 0; }), r7q::kInvalidArgument},
      {"max_fmr above 1", &fx.probes[0], with([](auto& o) { o.max_fmr = 1.5; }), r7q::kInvalidArgument},
      {"max_fmr NaN", &fx.probes[0], with([](auto& o) { o.max_fmr = std::nan(""); }), r7q::kInvalidArgument},
      {"negative threads", &fx.probes[0], with([](auto& o) { o.threads = -1; }), r7q::kInvalidArgument},
      {"rotation 181", &fx.probes[0], with([](auto& o) { o.match.max_rotation = 181; }), r7q::kInvalidArgument},
      {"rotation -2", &fx.probes[0], with([](auto& o) { o.match.max_rotation = -2; }), r7q::kInvalidArgument},
      {"gallery cap 1", &fx.probes[0], with([](auto& o) { o.match.max_gallery_minutiae = 1; }),
       r7q::kInvalidArgument},
      {"gallery cap 251", &fx.probes[0], with([](auto& o) { o.match.max_gallery_minutiae = 251; }),
       r7q::kInvalidArgument},
      {"a region for a finger flavor", &fx.probes[0], with([](auto& o) { o.match.region_enabled = true; }),
       r7q::kInvalidArgument},
  };
  for (const Row& row : rows) {
    auto r = r7q::search(g, *row.probe, row.options);
    EXPECT_EQ(r.status(), row.status) << row.what << ": " << r.reason();
    EXPECT_FALSE(r.reason().empty()) << row.what;
    // The batch form that takes a pointer and a count must refuse the same input with the same
    // status as the single search.
    auto b = r7q::search_batch(g, row.probe, 1, row.options);
    EXPECT_EQ(b.status(), row.status) << row.what;
  }
  // The matrix checks its probes and options alike.
  r7q::MatrixOptions mo;
  // mo still holds its defaults here, so only the flavor can be at fault. The rotation is spoiled
  // afterwards and tried with probes of the right flavor, so each call has one fault.
  EXPECT_EQ(r7q::score_matrix(other.probes, g, mo).status(), r7q::kWrongFlavor);
  mo.match.max_rotation = 200;
  EXPECT_EQ(r7q::score_matrix(fx.probes, g, mo).status(), r7q::kInvalidArgument);
  // Palm regions: percentages in order; the gallery cap is not the palm's.
  r7q::GalleryBuilder palmBuilder(Flavor::palm_360);
  const r7q::Template palmProbe =
      r7qsearch::MakeTemplate(r7qsearch::ConvertPalm(Kind::probe, 40, 1), Kind::probe);
  // An empty gallery is enough, as only the checks of probe and options are of interest here.
  const r7q::Gallery palm = palmBuilder.finish().value();
  auto palmWith = [&](auto change) {
    r7q::SearchOptions o;
    change(o);
    return r7q::search(palm, palmProbe, o).status();
  };
  EXPECT_EQ(palmWith([](auto& o) {
              o.match.region_enabled = true;
              o.match.region_right = 101;
            }),
            r7q::kInvalidArgument);
  EXPECT_EQ(palmWith([](auto& o) {
              o.match.region_enabled = true;
              o.match.region_left = 60;
              o.match.region_right = 50;
            }),
            r7q::kInvalidArgument);
  // 100 lies between the caps 1 and 251 that the finger rows try, so the refusal is about setting
  // a cap for palms and not about its size.
  EXPECT_EQ(palmWith([](auto& o) { o.match.max_gallery_minutiae = 100; }), r7q::kInvalidArgument);
  // The counterpart to the refusals above: a region with its default edges is accepted, so the
  // earlier ones came from the edges and not from enabling a region.
  EXPECT_EQ(palmWith([](auto& o) { o.match.region_enabled = true; }), r7q::kOk);
}

// A cap on the gallery's minutiae and a rotation bound reach the matcher.
TEST(Search, MatchOptionsReachTheMatcher) {
  const Fixture fx(Flavor::rot360, 6, 1);
  const r7q::Gallery g = fx.Gallery();
  r7q::MatrixOptions mo;
  mo.match.max_gallery_minutiae = 12;
  mo.match.max_rotation = 10;
  auto m = r7q::score_matrix(fx.probes, g, mo);
  ASSERT_TRUE(m.ok()) << m.reason();
  R7Q_6_6::CR7QMatcher matcher;
  bool differs = false;
  for (std::size_t i = 0; i < g.size(); ++i) {
    float capped = -1, full = -1;
    matcher.MatchTemplates(fx.probes[0].data(), g.template_data(i), R7Q_6_6::R7Q_FLAVOR_360, capped, 10, 12, nullptr,
                           nullptr);
    // The same pair without the two limits. At least one score must differ from the capped one, or
    // the equality below would hold even if the options were dropped on the way.
    matcher.MatchTemplates(fx.probes[0].data(), g.template_data(i), R7Q_6_6::R7Q_FLAVOR_360, full, -1, 2550, nullptr,
                           nullptr);
    EXPECT_EQ(m.value()[i], capped) << "template " << i;
    differs |= capped != full;
  }
  EXPECT_TRUE(differs) << "the options should change some score";
}

TEST(Gallery, FromTemplatesRefusesMismatches) {
  const Fixture fx(Flavor::rot360, 2, 1);
  const Fixture other(Flavor::straight, 1, 0);
  // One identifier for several templates: the two lists must be equally long.
  EXPECT_EQ(r7q::Gallery::from_templates(Flavor::rot360, {"a"}, fx.galleries).status(), r7q::kInvalidArgument);
  EXPECT_EQ(r7q::Gallery::from_templates(Flavor::rot360, {"a"}, {fx.probes[0]}).status(), r7q::kWrongKind);
  EXPECT_EQ(r7q::Gallery::from_templates(Flavor::rot360, {"a"}, {other.galleries[0]}).status(), r7q::kWrongFlavor);
  EXPECT_EQ(r7q::Gallery::from_templates(Flavor::rot360, {"", "b"}, {fx.galleries[0], fx.galleries[1]}).status(),
            r7q::kInvalidArgument);
  // Together with the next check this fixes the limit: an identifier may have 65535 bytes, and one
  // more is refused.
  EXPECT_EQ(r7q::Gallery::from_templates(Flavor::rot360, {std::string(65536, 'x')}, {fx.galleries[0]}).status(),
            r7q::kInvalidArgument);
  EXPECT_TRUE(r7q::Gallery::from_templates(Flavor::rot360, {std::string(65535, 'x')}, {fx.galleries[0]}).ok());
}

// The builder checks raw bytes; a refused template leaves it as it was.
TEST(Gallery, BuilderChecksBytesAndKeepsWhatItHad) {
  const Fixture fx(Flavor::rot360, 2, 1);
  r7q::GalleryBuilder b(Flavor::rot360);
  std::vector<unsigned char> bytes = fx.galleries[0].bytes();
  ASSERT_FALSE(b.add("one", bytes.data(), bytes.size()));
  std::vector<unsigned char> badSum = bytes;
  // Changes one byte and leaves the length alone, so the damage is reported as a checksum
  // mismatch. The shortened copy below is reported as malformed instead.
  badSum[1] ^= 0x5A;
  std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 12);
  std::vector<unsigned char> probe = fx.probes[0].bytes();
  struct Row {
    const char* what;
    const std::vector<unsigned char>* data;
    int status;
  } rows[] = {{"checksum", &badSum, r7q::kChecksumMismatch},
              {"cut short", &cut, r7q::kMalformed},
              {"a probe", &probe, r7q::kWrongKind}};
  for (const Row& row : rows) {
    const r7q::Error e = b.add("x", row.data->data(), row.data->size());
    EXPECT_EQ(e.status, row.status) << row.what << ": " << e.reason;
  }
  EXPECT_EQ(b.add("", bytes.data(), bytes.size()).status, r7q::kInvalidArgument);
  // Comes after four refused calls, the three rows and the empty identifier. The size of 2 and the
  // identifiers at 0 and 1 show that none of them left an entry behind.
  ASSERT_FALSE(b.add("two", fx.galleries[1]));
  EXPECT_EQ(b.size(), 2u);
  auto g = b.finish();
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.value().size(), 2u);
  EXPECT_EQ(g.value().id(0), "one");
  EXPECT_EQ(g.value().id(1), "two");
  // Template 1 is compared byte for byte, since a refused template that had left bytes in the
  // storage would shift where this one starts.
  EXPECT_EQ(std::vector<unsigned char>(g.value().template_data(1),
                                       g.value().template_data(1) + g.value().template_size(1)),
            fx.galleries[1].bytes());
  // The sum of the two accepted sizes and nothing more, so bytes of refused templates are not
  // counted either.
  EXPECT_EQ(g.value().template_bytes(), fx.galleries[0].size() + fx.galleries[1].size());
  EXPECT_FALSE(g.value().mapped());
  EXPECT_EQ(b.size(), 0u);  // the builder starts again
}

}  // namespace
