// identify.cpp - parallel gallery matching (see identify.h).
#include "identify.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace r7q_tool {

std::vector<float> MatchMany(const std::vector<const unsigned char*>& probes, const Gallery& gallery, int flavor,
                             const MatchOptions& options, int threads, bool progress) {
  const size_t n = gallery.size();
  const size_t total = n * probes.size();
  std::vector<float> scores(total, 0.0f);
  if (total == 0) return scores;
  if (threads <= 0) threads = CoreCount();
  // Chunks of at most 256 comparisons, and enough of them for every thread.
  const size_t chunk = std::max<size_t>(1, std::min<size_t>(256, total / (static_cast<size_t>(threads) * 8)));
  const size_t chunksPerProbe = (n + chunk - 1) / chunk;
  const size_t chunks = chunksPerProbe * probes.size();
  threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), chunks));

  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::string failure;
  auto work = [&]() {
    R7Q_6_6::CR7QMatcher matcher;
    for (;;) {
      const size_t c = next.fetch_add(1);
      if (c >= chunks || failed.load(std::memory_order_relaxed)) return;
      const size_t p = c / chunksPerProbe;
      const size_t begin = (c % chunksPerProbe) * chunk;
      const size_t end = std::min(n, begin + chunk);
      float* out = scores.data() + p * n;
      for (size_t i = begin; i < end; ++i) {
        const int status = MatchPair(matcher, probes[p], gallery.block.data() + gallery.offsets[i], flavor, options,
                                     &out[i], nullptr);
        if (status != 0) {
          std::lock_guard<std::mutex> lock(failureLock);
          if (!failed.exchange(true))
            failure = "matching against \"" + gallery.keys[i].id + "\" failed with status " + std::to_string(status);
          return;
        }
      }
      done.fetch_add(end - begin, std::memory_order_relaxed);
    }
  };

  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  if (!progress) {
    work();
  } else {
    // The calling thread draws the bar while the others match.
    std::thread last(work);
    ProgressLine bar("identify", total);
    while (done.load() < total && !failed.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      bar.Update(done.load());
    }
    last.join();
  }
  for (auto& t : pool) t.join();
  if (failed.load()) throw ToolError(kExitFailedStatus, failure);
  return scores;
}

std::vector<float> MatchGallery(const Bytes& probe, const Gallery& gallery, int flavor,
                                const MatchOptions& options, int threads, bool progress) {
  return MatchMany({probe.data()}, gallery, flavor, options, threads, progress);
}

std::vector<Candidate> TopCandidates(const Gallery& gallery, const float* scores, size_t k) {
  const size_t n = gallery.size();
  k = std::min(k, n);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  auto better = [&](size_t a, size_t b) {
    if (scores[a] != scores[b]) return scores[a] > scores[b];
    return gallery.keys[a].id < gallery.keys[b].id;
  };
  if (k < n) std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), better);
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), better);
  std::vector<Candidate> top;
  for (size_t i = 0; i < k; ++i) top.push_back({gallery.keys[order[i]].id, scores[order[i]], order[i]});
  return top;
}

}  // namespace r7q_tool
