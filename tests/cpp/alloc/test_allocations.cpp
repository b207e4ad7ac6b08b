// Tests that a per-point routine allocates nothing. They count every
// allocation by replacing the global operator new and delete, which holds for
// the whole program: they live in a program of their own so that the other
// tests keep the sanitizer's own allocator and its new/delete checks.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "quarn/geometry/Svd.h"

using namespace quarn;

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(Svd, ThreeByThreeAllocatesNothing) {
    // It runs once per strain triangle (Hencky, logarithmic Euler, Biot).
    const double a[9] = {1.02, 0.01, 0.0, 0.01, 0.97, 0.0, 0.0, 0.0, 1.0};
    double u[9], w[3], v[9];
    const long before = allocations;
    ASSERT_TRUE(svd3x3(u, w, v, a));
    EXPECT_EQ(allocations - before, 0);
}
