// Conversions allocate nothing after construction, except the one growth
// of the trimmed-copy buffer for inputs of more than 255 minutiae. The
// global allocation functions of this test program count their calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "r7q.h"
#include "support/fixtures.h"

namespace {
// Counts requests rather than successes: a request that is made to fail still raises it.
std::atomic<long> g_allocations{0};
// Blocks handed out and not yet released. Comparing two readings shows whether the code between
// them kept memory.
std::atomic<long> g_live{0};
// When positive, the allocation with this number (counting from 1 after it
// is set) fails.
std::atomic<long> g_failAt{0};

// The count is raised before the failure check. The countdown fails one request and then disarms
// itself: set to 3, two requests lower it to 1, the third sees 1 and returns null, and at 0 the
// first test lets later requests through.
void* Allocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_failAt.load() > 0 && g_failAt.fetch_sub(1) == 1) return nullptr;
  // malloc(0) may return null, which the throwing operators below would report as bad_alloc, so an
  // empty request asks for one byte.
  void* p = std::malloc(size ? size : 1);
  if (p) g_live.fetch_add(1);
  return p;
}
// Deleting null is legal and was never counted as live, so it must not lower the balance.
void Release(void* p) {
  if (p) g_live.fetch_sub(1);
  std::free(p);
}
}  // namespace

// GCC pairs the inlined test-factory new with these deletes and, seeing
// malloc/free beneath them, reports a mismatch that is not one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Replaces the global operator for the whole test program, so allocations by the standard
// containers are counted too. A null from Allocate, real or injected, becomes bad_alloc.
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
// The nothrow forms pass the null on instead of throwing, so an injected failure reaches either
// kind of caller in the form it expects.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
// The sized forms ignore the size, as free needs only the pointer; every form ends in Release,
// which keeps g_live balanced.
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace R7Q_6_6 {
namespace {

// Builds n minutiae with x in 40..459, y in 50..449 and directions in 0..79. The result is a
// vector, so calls belong outside the counted stretches.
std::vector<unsigned char> Spread(int n) {
  r7qtest::T9WDesc desc{250, 250, 0, {}};
  for (int k = 0; k < n; ++k)
    desc.minutiae.push_back({40 + (k * 37) % 420, 50 + (k * 53) % 400, (k * 29) % 80});
  return r7qtest::BuildT9W(desc);
}

TEST(Allocation, ConversionsAllocateNothingAfterConstruction) {
  const long beforeConstruction = g_allocations.load();
  CR7QConverter conv;
  EXPECT_EQ(g_allocations.load() - beforeConstruction, 3);  // the three scratch buffers
  // Inputs and output are built before the first reading of start, so their own allocations stay
  // out of the counts.
  const auto small = Spread(60);
  const auto large = Spread(300);
  std::vector<unsigned char> out(CR7QConverter::GetProbeTemplateSize(R7Q_FLAVOR_PALM_360, 0));
  int size = 0;
  int failures = 0;

  // 28 conversions of 60 minutiae: 14 flavors, each as gallery and as probe. Failures are summed
  // and checked at the end, which keeps test macros out of the counted stretch.
  long start = g_allocations.load();
  for (int f = 0; f < 14; ++f)
    for (bool probe : {false, true})
      failures += conv.TemplateFromT9W(small.data(), out.data(), &size, static_cast<R7Q_FLAVOR>(f), probe, 0,
                                       0, 0, 500, 500) != 0;
  const long smallInputs = g_allocations.load() - start;

  // 300 minutiae exceed the initial room for 255, so this call has to grow the buffer once.
  start = g_allocations.load();
  failures += conv.TemplateFromT9W(large.data(), out.data(), &size, R7Q_FLAVOR_PALM_360, true, 0, 0, 0, 500,
                                   500) != 0;
  const long firstLarge = g_allocations.load() - start;

  // The buffer is now large enough for 300, and the final small input must not make it shrink or
  // be allocated again.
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

TEST(Allocation, FailedConstructionReleasesWhatItAllocated) {
  // Fails each of the constructor's three allocations in turn. With failing = 3, two blocks
  // already exist when bad_alloc is thrown, and no destructor runs for the unfinished converter,
  // so construction itself has to give them back.
  for (int failing = 1; failing <= 3; ++failing) {
    const long live = g_live.load();
    g_failAt = failing;
    bool threw = false;
    try {
      CR7QConverter conv;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Disarmed before the checks: had the constructor made fewer requests, the countdown would
    // otherwise hit an unrelated allocation.
    g_failAt = 0;
    EXPECT_TRUE(threw) << failing;
    EXPECT_EQ(g_live.load(), live) << failing;
  }
}

TEST(Allocation, FailedGrowthReturnsMinusTwoAndRetries) {
  CR7QConverter conv;
  const auto large = Spread(300);
  std::vector<unsigned char> out(CR7QConverter::GetGalleryTemplateSize(R7Q_FLAVOR_STRAIGHT, 0), 0x5A);
  int size = 77;
  // Armed only after converter, input and output exist, so the next request is the buffer growth
  // inside the conversion.
  g_failAt = 1;
  EXPECT_EQ(conv.TemplateFromT9W(large.data(), out.data(), &size, R7Q_FLAVOR_STRAIGHT, false, 0, 0, 0, 0, 0),
            -2);
  g_failAt = 0;
  EXPECT_EQ(size, 77);
  for (unsigned char b : out) ASSERT_EQ(b, 0x5A);
  // The same converter must still be usable: the retry asks for the larger buffer once more and
  // succeeds.
  const long before = g_allocations.load();
  EXPECT_EQ(conv.TemplateFromT9W(large.data(), out.data(), &size, R7Q_FLAVOR_STRAIGHT, false, 0, 0, 0, 0, 0),
            0);
  EXPECT_EQ(g_allocations.load() - before, 1);
  EXPECT_EQ(size, 12 * (250 + 2) + 8);  // 250 of the 300 kept, padding (-4 * 250) mod 16
}

}  // namespace
}  // namespace R7Q_6_6
