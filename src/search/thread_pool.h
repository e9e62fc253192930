// thread_pool.h - the search's own small pool of std::threads.
//
// A pool of `threads` workers, the calling thread being worker 0, runs jobs
// 0..count-1 of one function: each worker takes the next job number from a
// shared counter until none is left, and run() returns when every job is
// done. The workers sleep on a condition variable between runs and are
// joined by the destructor. Every worker takes part in every run (it may
// find no job left), and run() returns only after all of them have left it,
// so nothing of a run outlives it. If the system refuses a thread, the pool runs
// with the workers it got (at least the caller).
#ifndef R7Q_SRC_SEARCH_THREAD_POOL_H
#define R7Q_SRC_SEARCH_THREAD_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace r7q {
namespace detail {

// The cores of the process's CPU affinity (sched_getaffinity), at least 1.
int AffinityCoreCount() noexcept;

class ThreadPool {
 public:
  explicit ThreadPool(int threads) noexcept;
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const noexcept { return static_cast<int>(workers_.size()) + 1; }

  // Calls fn(worker, job) for every job in 0..count-1, each exactly once,
  // spread over the workers; fn must not throw.
  template <class F>
  void Run(std::size_t count, F& fn) noexcept {
    RunJobs(count, &Trampoline<F>, &fn);
  }

 private:
  using JobFn = void (*)(void* context, int worker, std::size_t job);
  template <class F>
  static void Trampoline(void* context, int worker, std::size_t job) {
    (*static_cast<F*>(context))(worker, job);
  }
  void RunJobs(std::size_t count, JobFn fn, void* context) noexcept;
  void Work(int worker) noexcept;
  void Drain(int worker) noexcept;

  std::vector<std::thread> workers_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::uint64_t generation_ = 0;  // guarded by lock_
  std::size_t left_ = 0;          // workers done with the current run, guarded by lock_
  bool stop_ = false;             // guarded by lock_
  // The current run: set under lock_ before generation_ moves on.
  JobFn fn_ = nullptr;
  void* context_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
};

}  // namespace detail
}  // namespace r7q

#endif
