// Matcher::match: the core's scores with the layer's defaults, the refusals
// of the options that silently disable the core matcher, the alignment with
// its mates in input indices, and no allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <thread>

#include "api_fixture.h"
#include "r7q.h"

// Counts the allocations of the whole test program.
namespace {
std::atomic<long> g_allocations{0};
}
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using r7q::Flavor;
using r7q::Kind;

struct Pair {
  r7q::Template probe, gallery;
};

// A genuine pair of the flavor: two impressions of one finger (one palm for
// palm_360, the gallery a copy of the probe's print).
Pair MakePair(Flavor f, const r7q::ConvertOptions& po = {}, const r7q::ConvertOptions& go = {}) {
  const bool palm = f == Flavor::palm_360;
  const auto a = palm ? r7qapi::PalmT9W(9) : r7qapi::FingerT9W(77, 1);
  const auto b = palm ? a : r7qapi::FingerT9W(77, 2);
  auto p = r7qapi::Convert(r7qapi::SharedConverter(), a, f, Kind::probe, po);
  auto g = r7qapi::Convert(r7qapi::SharedConverter(), b, f, Kind::gallery, go);
  EXPECT_TRUE(p.ok() && g.ok()) << p.reason() << g.reason();
  return Pair{std::move(p).value(), std::move(g).value()};
}

float CoreScore(const Pair& pr, int flavor, short rotation, short cap) {
  R7Q_6_6::CR7QMatcher core;
  float score = -1;
  EXPECT_EQ(core.MatchTemplates(pr.probe.data(), pr.gallery.data(), static_cast<R7Q_6_6::R7Q_FLAVOR>(flavor), score,
                                rotation, cap, nullptr, nullptr),
            0);
  return score;
}

TEST(Match, DefaultsAreTheCoreWithoutACap) {
  r7q::Matcher matcher;
  for (int f = 0; f < r7q::kFlavorCount; ++f) {
    SCOPED_TRACE(f);
    const Pair pr = MakePair(static_cast<Flavor>(f));
    const r7q::MatchResult r = matcher.match(pr.probe, pr.gallery);
    ASSERT_TRUE(r.ok()) << r.reason;
    EXPECT_EQ(r.score, CoreScore(pr, f, -1, f == 10 ? -1 : SHRT_MAX));
    EXPECT_GT(r.score, 0.0f);
    // The estimate for this score and these two templates; a genuine pair
    // scores well above the impostors of every flavor.
    EXPECT_EQ(r.fmr, r7q::estimate_fmr(static_cast<Flavor>(f), r.score, pr.probe, pr.gallery));
    EXPECT_GT(r.fmr, 0.0);
    EXPECT_LT(r.fmr, 1e-2);
    r7q::MatchOptions o;
    o.max_rotation = 40;
    if (f != 10 && f != 11) o.max_gallery_minutiae = 20;
    const r7q::MatchResult c = matcher.match(pr.probe, pr.gallery, o);
    ASSERT_TRUE(c.ok()) << c.reason;
    EXPECT_EQ(c.score, CoreScore(pr, f, 40, f == 10 ? -1 : f == 11 ? SHRT_MAX : 20));
    EXPECT_EQ(r7q::match(pr.probe, pr.gallery).score, r.score);  // the one-shot form
  }
}

TEST(Match, RefusesOptionsThatDisableTheMatcher) {
  const Pair fp = MakePair(Flavor::rot360);
  const Pair palm = MakePair(Flavor::palm_360);
  const Pair hybrid = MakePair(Flavor::hybrid);
  struct Row {
    const char* name;
    const Pair* pair;
    r7q::MatchOptions options;
    const char* reason;
  };
  auto with = [](auto set) {
    r7q::MatchOptions o;
    set(o);
    return o;
  };
  const Row rows[] = {
      {"cap 1", &fp, with([](auto& o) { o.max_gallery_minutiae = 1; }), "max_gallery_minutiae 1"},
      {"negative cap", &fp, with([](auto& o) { o.max_gallery_minutiae = -1; }), "max_gallery_minutiae -1"},
      {"cap above the limit", &fp, with([](auto& o) { o.max_gallery_minutiae = 251; }), "2..250"},
      {"palm cap", &palm, with([](auto& o) { o.max_gallery_minutiae = 300; }), "palm_360 has no gallery cap"},
      {"hybrid cap", &hybrid, with([](auto& o) { o.max_gallery_minutiae = 30; }), "hybrid has no gallery cap"},
      {"rotation 181", &fp, with([](auto& o) { o.max_rotation = 181; }), "max_rotation 181"},
      {"rotation -2", &fp, with([](auto& o) { o.max_rotation = -2; }), "max_rotation -2"},
      {"region on a finger", &fp, with([](auto& o) { o.region_enabled = true; }), "palm_360 only"},
      {"region 101 %", &palm, with([](auto& o) { o.region_enabled = true, o.region_right = 101; }), "region_*"},
      {"region left of right", &palm,
       with([](auto& o) { o.region_enabled = true, o.region_left = 60, o.region_right = 40; }), "left <= right"},
  };
  r7q::Matcher matcher;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const r7q::MatchResult r = matcher.match(row.pair->probe, row.pair->gallery, row.options);
    EXPECT_EQ(r.status, r7q::kInvalidArgument);
    EXPECT_EQ(r.score, 0.0f);
    EXPECT_NE(r.reason.find(row.reason), std::string::npos) << r.reason;
  }
  // Region of interest in range: a real palm region.
  r7q::MatchOptions region;
  region.region_enabled = true;
  region.region_left = 10;
  region.region_right = 60;
  EXPECT_TRUE(matcher.match(palm.probe, palm.gallery, region).ok());
}

// Uncertainty 0 on both sides, no max_rotation: the search would try one
// rotation. Refused for the flavors that search; with max_rotation given it
// is what was asked for; the flavors that do not search do not care.
TEST(Match, NoRotationSearchOnlyWhenAsked) {
  r7q::ConvertOptions known;
  known.rotation_uncertainty = 0;
  r7q::Matcher matcher;
  for (Flavor f : {Flavor::rot360, Flavor::rot360_mmx, Flavor::latent_360, Flavor::palm_360, Flavor::interleaved_360}) {
    SCOPED_TRACE(static_cast<int>(f));
    const Pair pr = MakePair(f, known, known);
    const r7q::MatchResult r = matcher.match(pr.probe, pr.gallery);
    EXPECT_EQ(r.status, r7q::kInvalidArgument);
    EXPECT_NE(r.reason.find("max_rotation"), std::string::npos) << r.reason;
    r7q::MatchOptions o;
    o.max_rotation = 0;
    const r7q::MatchResult z = matcher.match(pr.probe, pr.gallery, o);
    ASSERT_TRUE(z.ok()) << z.reason;
    EXPECT_EQ(z.score, CoreScore(pr, static_cast<int>(f), 0, f == Flavor::palm_360 ? -1 : SHRT_MAX));
    // One side unknown: the full search.
    const Pair half = MakePair(f, known, {});
    EXPECT_TRUE(matcher.match(half.probe, half.gallery).ok());
  }
  const Pair straight = MakePair(Flavor::straight, known, known);
  EXPECT_TRUE(matcher.match(straight.probe, straight.gallery).ok());
}

TEST(Match, RefusesTheWrongTemplates) {
  const Pair a = MakePair(Flavor::rot360);
  const Pair b = MakePair(Flavor::latent_360);
  r7q::Matcher matcher;
  EXPECT_EQ(matcher.match(a.gallery, a.gallery).status, r7q::kWrongKind);
  EXPECT_EQ(matcher.match(a.probe, a.probe).status, r7q::kWrongKind);
  const r7q::MatchResult r = matcher.match(a.probe, b.gallery);
  EXPECT_EQ(r.status, r7q::kWrongFlavor);
  EXPECT_NE(r.reason.find("flavor 4 (360)"), std::string::npos) << r.reason;
  EXPECT_EQ(r.fmr, 1.0);  // nothing is known of a failed match
  r7q::Template moved = a.probe;
  r7q::Template taken = std::move(moved);
  EXPECT_EQ(matcher.match(moved, a.gallery).status, r7q::kInvalidArgument);  // NOLINT: moved-from on purpose
  EXPECT_TRUE(matcher.match(taken, a.gallery).ok());
}

// A template matched against itself: the mates of the alignment pair each
// input minutia with itself, whatever order the two sides store it in.
TEST(Match, AlignmentMatesInInputIndices) {
  const auto t9w = r7qapi::FingerT9W(88);
  r7q::Matcher matcher;
  for (Flavor f : {Flavor::latent_360, Flavor::interleaved_360}) {
    SCOPED_TRACE(static_cast<int>(f));
    auto p = r7qapi::Convert(r7qapi::SharedConverter(), t9w, f, Kind::probe);
    auto g = r7qapi::Convert(r7qapi::SharedConverter(), t9w, f, Kind::gallery);
    ASSERT_TRUE(p.ok() && g.ok());
    const r7q::MatchResult r = matcher.match(p.value(), g.value());
    ASSERT_TRUE(r.ok()) << r.reason;
    ASSERT_TRUE(r.alignment.has_value());
    EXPECT_EQ(r.alignment->rotation_degrees, 4);  // (360 r + 180) / 40 of rotation index 0
    EXPECT_EQ(r.alignment->sample_index, 0);
    if (f == Flavor::interleaved_360) {
      EXPECT_TRUE(r.alignment->mates.empty());  // its matcher records no mates
      continue;
    }
    const auto& mates = r.alignment->mates;
    ASSERT_GT(mates.size(), static_cast<std::size_t>(p->minutia_count()) / 2);
    std::size_t same = 0;
    for (const r7q::Mate& m : mates) {
      EXPECT_EQ(m.probe_source, p->source_index(r.alignment->sample_index, m.probe));
      EXPECT_EQ(m.gallery_source, g->source_index(0, m.gallery));
      same += m.probe_source == m.gallery_source;
    }
    EXPECT_GE(same * 10, mates.size() * 9) << same << " of " << mates.size();
    r7q::MatchOptions none;
    none.want_alignment = false;
    const r7q::MatchResult n = matcher.match(p.value(), g.value(), none);
    EXPECT_FALSE(n.alignment.has_value());
    EXPECT_EQ(n.score, r.score);
  }
  // Flavors without an alignment never give one.
  const Pair s = MakePair(Flavor::rot360);
  EXPECT_FALSE(matcher.match(s.probe, s.gallery).alignment.has_value());
}

// After the thread's first hybrid match (the core's per-thread table of
// hybrid matching, documented in match.h), nothing allocates.
TEST(Match, AllocatesNothingWithoutAnAlignment) {
  r7q::Matcher matcher;
  r7q::MatchOptions o;
  o.want_alignment = false;
  const Pair warm = MakePair(Flavor::hybrid);
  ASSERT_TRUE(matcher.match(warm.probe, warm.gallery, o).ok());
  for (int f = 0; f < r7q::kFlavorCount; ++f) {
    SCOPED_TRACE(f);
    const Pair pr = MakePair(static_cast<Flavor>(f));
    const long before = g_allocations.load();
    const r7q::MatchResult r = matcher.match(pr.probe, pr.gallery, o);
    const long after = g_allocations.load();
    ASSERT_TRUE(r.ok()) << r.reason;
    EXPECT_EQ(after - before, 0);
  }
  // The counter sees the mates of an alignment.
  const Pair latent = MakePair(Flavor::latent_360);
  const long before = g_allocations.load();
  const r7q::MatchResult r = matcher.match(latent.probe, latent.gallery);
  ASSERT_TRUE(r.ok() && r.alignment && !r.alignment->mates.empty());
  EXPECT_GT(g_allocations.load() - before, 0);
}

TEST(Match, ConcurrentMatchesOnOneMatcher) {
  std::vector<Pair> pairs;
  for (Flavor f : {Flavor::straight, Flavor::sample7, Flavor::rot360, Flavor::latent_360, Flavor::hybrid,
                   Flavor::interleaved_360})
    pairs.push_back(MakePair(f));
  r7q::Matcher matcher;
  std::vector<float> expected;
  for (const Pair& p : pairs) expected.push_back(matcher.match(p.probe, p.gallery).score);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          const std::size_t j = (i + static_cast<std::size_t>(t)) % pairs.size();
          if (matcher.match(pairs[j].probe, pairs[j].gallery).score != expected[j]) ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
