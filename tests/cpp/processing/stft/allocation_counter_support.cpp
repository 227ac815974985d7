/*
 * Replaces the global operator new and delete with malloc/free versions that count allocations per
 * thread. Constructing an AllocationCounter zeroes this thread's count and starts counting;
 * destroying it stops counting. Allocations on other threads are never counted because both
 * variables are thread_local.
 */
#include <cstdlib>
#include <new>

#include "processing/stft/allocation_counter.h"

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* counted_allocation(std::size_t size) {
  if (counting) ++allocations;
  // malloc(0) may return null, which would look like failure, so zero-size requests take one byte.
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace nuv::test {

AllocationCounter::AllocationCounter() {
  allocations = 0;
  counting = true;
}

AllocationCounter::~AllocationCounter() { counting = false; }

std::size_t AllocationCounter::count() const { return allocations; }

}  // namespace nuv::test
