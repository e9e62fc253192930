// The pack checksum (XXH64), the top-K selection against a full sort, and
// the thread pool, including its concurrent use.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "search/fixture.h"
#include "search/hash64.h"
#include "search/thread_pool.h"
#include "search/top_k.h"

namespace {

using r7q::detail::Hash64;

// Published XXH64 values (seed 0) of short inputs; the long pattern's value
// was read off the xxhsum tool (xxhsum -H64) on this file's pattern.
TEST(Hash64, KnownValues) {
  EXPECT_EQ(Hash64("", 0), 0xEF46DB3751D8E999ULL);
  EXPECT_EQ(Hash64("a", 1), 0xD24EC4F1A98C6E5BULL);
  EXPECT_EQ(Hash64("abc", 3), 0x44BC2CF5AD770999ULL);
  std::vector<unsigned char> v(1000003);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  EXPECT_EQ(Hash64(v.data(), v.size()), 0x001BC6E58375D471ULL);
}

TEST(Hash64, StreamingInAnyPiecesEqualsOneShot) {
  std::mt19937 rng(5);
  for (std::size_t size : {0u, 1u, 7u, 31u, 32u, 33u, 64u, 95u, 1000u, 4099u}) {
    std::vector<unsigned char> v(size);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    for (int trial = 0; trial < 5; ++trial) {
      r7q::detail::Hash64Stream s;
      std::size_t at = 0;
      while (at < size) {
        const std::size_t n = std::min<std::size_t>(size - at, rng() % 70);
        s.Update(v.data() + at, n);
        at += n;
      }
      EXPECT_EQ(s.Digest(), Hash64(v.data(), size)) << "size " << size;
    }
  }
}

// TopK keeps what a full sort puts first, with scores drawn from a few
// values so that most comparisons are ties decided by identifier.
TEST(TopK, EqualsTheFirstEntriesOfAFullSort) {
  std::mt19937 rng(11);
  r7q::GalleryBuilder b(r7q::Flavor::rot360);
  const std::vector<unsigned char> t = r7qsearch::ConvertFinger(r7q::Flavor::rot360, r7q::Kind::gallery, 1, 0);
  for (int i = 0; i < 300; ++i) ASSERT_FALSE(b.add("id" + std::to_string(rng() % 50), t.data(), t.size()));
  auto g = b.finish();
  ASSERT_TRUE(g.ok());
  const r7q::Gallery::Impl* impl = r7q::GalleryAccess::Of(g.value());
  std::vector<r7q::detail::Entry> entries;
  for (std::size_t i = 0; i < 300; ++i) entries.push_back({static_cast<float>(rng() % 4), i});
  std::vector<r7q::detail::Entry> sorted = entries;
  std::sort(sorted.begin(), sorted.end(), r7q::detail::RanksBefore{impl});
  for (std::size_t k : {1u, 2u, 10u, 299u, 300u, 500u, 0u}) {
    r7q::detail::TopK top(impl, k);
    // Offered in two halves merged, as the workers hand theirs over.
    r7q::detail::TopK half(impl, k);
    for (std::size_t i = 0; i < entries.size(); ++i) (i % 2 ? top : half).Offer(entries[i]);
    top.Merge(half);
    const std::vector<r7q::detail::Entry>& got = top.Ranked();
    const std::size_t want = k == 0 ? sorted.size() : std::min(k, sorted.size());
    ASSERT_EQ(got.size(), want) << "k " << k;
    for (std::size_t i = 0; i < want; ++i) EXPECT_EQ(got[i].index, sorted[i].index) << "k " << k << ", rank " << i;
  }
}

TEST(ThreadPool, RunsEveryJobOnceOverManyRuns) {
  for (int threads : {1, 2, 7}) {
    r7q::detail::ThreadPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (std::size_t jobs : {0u, 1u, 5u, 1000u}) {
      std::vector<std::atomic<int>> seen(jobs);
      std::vector<std::atomic<int>> byWorker(static_cast<std::size_t>(threads));
      auto fn = [&](int worker, std::size_t job) {
        seen[job].fetch_add(1);
        byWorker[static_cast<std::size_t>(worker)].fetch_add(1);
      };
      pool.Run(jobs, fn);
      for (std::size_t j = 0; j < jobs; ++j) EXPECT_EQ(seen[j].load(), 1) << "job " << j;
      int total = 0;
      for (auto& w : byWorker) total += w.load();
      EXPECT_EQ(static_cast<std::size_t>(total), jobs);
    }
  }
  EXPECT_GE(r7q::detail::AffinityCoreCount(), 1);
  EXPECT_EQ(r7q::default_thread_count(), r7q::detail::AffinityCoreCount());
}

// Many short runs back to back on one pool: each run's jobs see only that
// run's function (the workers leave a run before the next one starts).
TEST(ThreadPool, ConcurrentRunsBackToBack) {
  r7q::detail::ThreadPool pool(4);
  std::vector<int> sums(200, 0);
  for (std::size_t run = 0; run < sums.size(); ++run) {
    std::vector<int> part(4, 0);
    auto fn = [&](int worker, std::size_t job) { part[static_cast<std::size_t>(worker)] += static_cast<int>(job); };
    pool.Run(run % 17, fn);
    for (int p : part) sums[run] += p;
  }
  for (std::size_t run = 0; run < sums.size(); ++run) {
    const int n = static_cast<int>(run % 17);
    EXPECT_EQ(sums[run], n * (n - 1) / 2) << "run " << run;
  }
}

// Several application threads search one gallery in memory and the same
// mapped from a pack at once, each search on threads of its own: the results equal those of
// one search at a time.
TEST(Search, ConcurrentSearchesOfOneGallery) {
  const r7qsearch::Fixture fx(r7q::Flavor::rot360, 16, 4);
  const r7q::Gallery memory = fx.Gallery();
  char dir[] = "/tmp/r7q-concurrent-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/g.pack";
  ASSERT_FALSE(r7q::write_pack(path, memory));
  auto mappedResult = r7q::Gallery::open_pack(path);
  ASSERT_TRUE(mappedResult.ok()) << mappedResult.reason();
  const r7q::Gallery& mapped = mappedResult.value();
  std::remove(path.c_str());  // the mapping stays valid
  rmdir(dir);
  const r7q::Gallery& g = memory;
  r7q::SearchOptions o;
  o.threads = 1;
  o.top_k = 6;
  std::vector<std::vector<r7q::Candidate>> expected;
  for (const auto& p : fx.probes) expected.push_back(r7q::search(g, p, o).value());
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      r7q::SearchOptions mine = o;
      mine.threads = 1 + c % 3;
      for (int round = 0; round < 3; ++round) {
        auto r = r7q::search_batch(c % 2 ? mapped : memory, fx.probes, mine);
        if (!r) {
          failures.fetch_add(1);
          continue;
        }
        for (std::size_t p = 0; p < fx.probes.size(); ++p) {
          const auto& a = r.value()[p];
          const auto& b = expected[p];
          bool same = a.size() == b.size();
          for (std::size_t i = 0; same && i < a.size(); ++i)
            same = a[i].index == b[i].index && a[i].score == b[i].score && a[i].id == b[i].id;
          if (!same) mismatches.fetch_add(1);
        }
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
