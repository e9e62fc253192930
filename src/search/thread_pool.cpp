// thread_pool.cpp - see thread_pool.h.
#include "search/thread_pool.h"

#include <sched.h>

namespace r7q {
namespace detail {

// Counts the usable cores and runs numbered jobs on a fixed set of threads. RunJobs publishes a
// run under lock_, moves generation_ on to wake the workers, drains jobs beside them as worker 0,
// then waits until left_ equals the worker count. One run must end before the next begins, since
// both use the same fields.
int AffinityCoreCount() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

ThreadPool::ThreadPool(int threads) noexcept {
  if (threads < 1) threads = 1;
  try {
    workers_.reserve(static_cast<std::size_t>(threads - 1));
    for (int w = 1; w < threads; ++w) workers_.emplace_back([this, w] { Work(w); });
  } catch (...) {
    // Fewer threads than asked for: the run shares its jobs among those started.
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::Drain(int worker) noexcept {
  for (;;) {
    // Each fetch_add hands out a different number, so no job runs twice. Every thread overshoots
    // once: 3 jobs on 2 threads leave the counter at 5, hence the reset in RunJobs.
    const std::size_t job = next_.fetch_add(1, std::memory_order_relaxed);
    if (job >= count_) return;
    fn_(context_, worker, job);
  }
}

void ThreadPool::Work(int worker) noexcept {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      // Comparing generations lets a worker that was not yet waiting still notice the run, and
      // sends it back to sleep after a spurious wakeup.
      wake_.wait(guard, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    Drain(worker);
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++left_;
    }
    idle_.notify_all();
  }
}

void ThreadPool::RunJobs(std::size_t count, JobFn fn, void* context) noexcept {
  if (count == 0) return;
  if (workers_.empty()) {
    for (std::size_t job = 0; job < count; ++job) fn(context, 0, job);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    fn_ = fn;
    context_ = context;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    left_ = 0;
    ++generation_;
  }
  wake_.notify_all();
  Drain(0);
  // Every job has been taken; wait until every worker has left this run.
  std::unique_lock<std::mutex> guard(lock_);
  idle_.wait(guard, [&] { return left_ == workers_.size(); });
}

}  // namespace detail
}  // namespace r7q
