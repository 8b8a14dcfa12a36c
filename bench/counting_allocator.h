// Every benchmark program counts its heap allocations, so a benchmark can
// show that its inner loop allocates nothing.
#pragma once

long allocation_count();

// With AMS_BENCH_ALLOC_BACKTRACE set in the environment, every allocation
// made while a watch is open prints its call stack to standard error: the
// way to find what allocates inside a loop that should not. Watches cost
// one relaxed load per allocation when the variable is not set.
class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;
};
