// Counts the heap allocations of the whole benchmark process (every malloc, calloc and realloc, and
// so every operator new), so a benchmark can report allocations per call beside its time.
#ifndef NVX_BENCH_ALLOCATION_COUNTER_H
#define NVX_BENCH_ALLOCATION_COUNTER_H

#include <benchmark/benchmark.h>

namespace nvx::bench {

// Allocations made so far in this process.
long long AllocationCount();

// Sets the counter "allocs/call" from the allocations made since `before`, per iteration.
inline void ReportAllocations(benchmark::State &state, long long before) {
  state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(AllocationCount() - before),
                                                     benchmark::Counter::kAvgIterations);
}

}  // namespace nvx::bench

#endif  // NVX_BENCH_ALLOCATION_COUNTER_H
