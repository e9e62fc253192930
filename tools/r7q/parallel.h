// parallel.h - a loop over indices on several threads.
#ifndef R7Q_TOOLS_R7Q_PARALLEL_H
#define R7Q_TOOLS_R7Q_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "tool.h"

namespace r7q_tool {

// Runs fn(worker, i) for every i in [0, n) on up to `threads` threads (0:
// one per core), worker being the thread's number 0..threads-1 (for
// per-thread state). The first exception thrown stops the others from
// taking more work and is rethrown here.
template <class Fn>
void ParallelFor(size_t n, int threads, Fn fn) {
  if (threads <= 0) threads = CoreCount();
  threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), n));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex lock;
  auto work = [&](int worker) {
    try {
      for (size_t i; !failed.load() && (i = next.fetch_add(1)) < n;) fn(worker, i);
    } catch (...) {
      std::lock_guard<std::mutex> l(lock);
      if (!failed.exchange(true)) error = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  if (threads > 0) work(0);
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_R7Q_PARALLEL_H
