#include "counting_allocator.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

// The replaced operator new allocates with malloc, so free is the match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> g_allocations{0};
std::atomic<int> g_watches{0};
thread_local bool t_printing = false;

bool backtrace_wanted() {
    static const bool wanted = std::getenv("AMS_BENCH_ALLOC_BACKTRACE") != nullptr;
    return wanted;
}

// backtrace may allocate itself (with malloc, on its first call): the flag
// keeps a nested operator new from printing again.
void print_stack(size_t size) {
    if (t_printing) return;
    t_printing = true;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "allocation of %zu bytes at:\n", size);
    if (n > 0) (void)!write(STDERR_FILENO, line, size_t(n));
    void* frames[48];
    const int depth = backtrace(frames, 48);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    t_printing = false;
}
}  // namespace

long allocation_count() { return g_allocations.load(std::memory_order_relaxed); }

AllocationWatch::AllocationWatch() {
    if (backtrace_wanted()) g_watches.fetch_add(1, std::memory_order_relaxed);
}
AllocationWatch::~AllocationWatch() {
    if (backtrace_wanted()) g_watches.fetch_sub(1, std::memory_order_relaxed);
}

void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (g_watches.load(std::memory_order_relaxed) > 0) print_stack(size);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
