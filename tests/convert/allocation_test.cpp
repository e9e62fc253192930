// Conversions allocate nothing after construction, except the one growth
// of the trimmed-copy buffer for inputs of more than 255 minutiae. The
// global allocation functions of this test program count their calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "r7q.h"
#include "support/t9w_builder.h"

namespace {
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
}  // namespace

// GCC pairs the inlined test-factory new with these deletes and, seeing
// malloc/free beneath them, reports a mismatch that is not one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace R7Q_6_6 {
namespace {

std::vector<unsigned char> Spread(int n) {
  r7qtest::T9WSpec spec{250, 250, 0, {}};
  for (int k = 0; k < n; ++k)
    spec.minutiae.push_back({40 + (k * 37) % 420, 50 + (k * 53) % 400, (k * 29) % 80});
  return r7qtest::BuildT9W(spec);
}

TEST(Allocation, ConversionsAllocateNothingAfterConstruction) {
  const long beforeConstruction = g_allocations.load();
  CR7QConverter conv;
  EXPECT_EQ(g_allocations.load() - beforeConstruction, 3);  // the three scratch buffers
  const auto small = Spread(60);
  const auto large = Spread(300);
  std::vector<unsigned char> out(CR7QConverter::GetProbeTemplateSize(R7Q_FLAVOR_PALM_360, 0));
  int size = 0;
  int failures = 0;

  long start = g_allocations.load();
  for (int f = 0; f < 14; ++f)
    for (bool probe : {false, true})
      failures += conv.TemplateFromT9W(small.data(), out.data(), &size, static_cast<R7Q_FLAVOR>(f), probe, 0,
                                       0, 0, 500, 500) != 0;
  const long smallInputs = g_allocations.load() - start;

  start = g_allocations.load();
  failures += conv.TemplateFromT9W(large.data(), out.data(), &size, R7Q_FLAVOR_PALM_360, true, 0, 0, 0, 500,
                                   500) != 0;
  const long firstLarge = g_allocations.load() - start;

  start = g_allocations.load();
  for (int f = 0; f < 14; ++f)
    failures += conv.TemplateFromT9W(large.data(), out.data(), &size, static_cast<R7Q_FLAVOR>(f), false, 0, 0,
                                     0, 500, 500) != 0;
  failures +=
      conv.TemplateFromT9W(small.data(), out.data(), &size, R7Q_FLAVOR_STRAIGHT, false, 0, 0, 0, 0, 0) != 0;
  const long afterGrowth = g_allocations.load() - start;

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(smallInputs, 0);
  EXPECT_EQ(firstLarge, 1);
  EXPECT_EQ(afterGrowth, 0);
}

}  // namespace
}  // namespace R7Q_6_6
