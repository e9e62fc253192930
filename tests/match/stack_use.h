// The stack a call takes, measured on a painted thread stack.
#ifndef R7Q_TESTS_MATCH_STACK_USE_H
#define R7Q_TESTS_MATCH_STACK_USE_H

#include <pthread.h>

#include <cstddef>
#include <vector>

namespace {

// Bytes of stack a call of f took in a thread of its own: the thread runs
// on a painted stack of our own, and the deepest byte changed is found
// after it ends, less that of a thread that does nothing.
template <class F>
std::size_t StackBytesOf(F f) {
  static constexpr std::size_t kSize = 8 << 20;
  auto deepest = [](void* (*body)(void*), void* arg) {
    std::vector<unsigned char> stack(kSize, 0xA5);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack.data(), kSize);
    pthread_t thread;
    if (pthread_create(&thread, &attr, body, arg) != 0) return kSize;
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    std::size_t untouched = 0;
    while (untouched < kSize && stack[untouched] == 0xA5) ++untouched;
    return kSize - untouched;
  };
  auto idle = [](void*) -> void* { return nullptr; };
  auto run = [](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  const std::size_t base = deepest(idle, nullptr);
  const std::size_t used = deepest(run, &f);
  return used > base ? used - base : 0;
}

}  // namespace

#endif
