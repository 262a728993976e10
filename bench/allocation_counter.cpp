// The process's allocator entry points, defined here in front of the C library's (glibc exports its own
// implementation under the __libc_ names), so that every allocation of the benchmark, the engine and the
// in-process transport double passes through one counter.
#include "allocation_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void __libc_free(void *pointer);
}

namespace {
std::atomic<long long> allocations{0};
}  // namespace

extern "C" {
void *malloc(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void *realloc(void *pointer, std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
void free(void *pointer) noexcept { __libc_free(pointer); }
}  // extern "C"

namespace nvx::bench {

long long AllocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace nvx::bench
