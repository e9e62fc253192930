// identify.cpp - parallel gallery matching (see identify.h).
#include "identify.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace r7q_tool {

// The result is parallel to gallery.ids: scores[i] belongs to ids[i]. An empty gallery gives an
// empty vector without starting a thread.
std::vector<float> MatchGallery(const Bytes& probe, const Gallery& gallery, int flavor,
                                const MatchOptions& options, int threads, bool progress) {
  const size_t n = gallery.ids.size();
  std::vector<float> scores(n, 0.0f);
  if (n == 0) return scores;
  if (threads <= 0) threads = CoreCount();
  // More threads than templates would have nothing to do.
  threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), n));

  // Threads claim templates 16 at a time to touch the shared counter less often; 40 templates
  // split into 0..15, 16..31 and 32..39.
  constexpr size_t kChunk = 16;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::string failure;
  auto work = [&]() {
    R7Q_6_6::CR7QMatcher matcher;
    for (;;) {
      const size_t begin = next.fetch_add(kChunk);
      if (begin >= n || failed.load()) return;
      const size_t end = std::min(n, begin + kChunk);
      for (size_t i = begin; i < end; ++i) {
        const int status = MatchPair(matcher, probe.data(), gallery.block.data() + gallery.offsets[i], flavor,
                                     options, &scores[i], nullptr);
        if (status != 0) {
          std::lock_guard<std::mutex> lock(failureLock);
          // Only the first failure writes the message. It is read after the joins, when no worker
          // is left.
          if (!failed.exchange(true))
            failure =
                "matching against \"" + gallery.ids[i] + "\" failed with status " + std::to_string(status);
          // The abandoned chunk is never added to done, which is why the progress loop also tests
          // failed.
          return;
        }
      }
      done.fetch_add(end - begin);
    }
  };

  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  // With progress the calling thread does no matching, so one extra worker takes its place and the
  // number of matchers stays at threads.
  if (!progress) {
    work();
  } else {
    // The calling thread draws the bar while the others match.
    std::thread last(work);
    const auto start = std::chrono::steady_clock::now();
    bool drawn = false;
    while (done.load() < n && !failed.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) continue;
      const size_t d = std::min(done.load(), n);
      const int width = 40, filled = static_cast<int>(width * d / n);
      // 50 of 200 templates give filled = 40 * 50 / 200 = 10, that is 10 marks and 30 blanks.
      std::fprintf(stderr, "\ridentify [%.*s%*s] %zu/%zu", filled, "########################################",
                   width - filled, "", d, n);
      drawn = true;
    }
    last.join();
    if (drawn) std::fprintf(stderr, "\r%*s\r", 70, "");
  }
  for (auto& t : pool) t.join();
  // Thrown only after every thread is joined, since destroying a joinable std::thread ends the
  // program.
  if (failed.load()) throw ToolError(kExitFailedStatus, failure);
  return scores;
}

std::vector<Candidate> TopCandidates(const Gallery& gallery, const std::vector<float>& scores, size_t k) {
  std::vector<size_t> order(scores.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Equal scores fall back to the identifier, so the order does not depend on how the gallery was
  // loaded.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (scores[a] != scores[b]) return scores[a] > scores[b];
    return gallery.ids[a] < gallery.ids[b];
  });
  std::vector<Candidate> top;
  for (size_t i = 0; i < order.size() && i < k; ++i) top.push_back({gallery.ids[order[i]], scores[order[i]]});
  return top;
}

}  // namespace r7q_tool
