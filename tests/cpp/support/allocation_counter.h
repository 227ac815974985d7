#pragma once

#include <atomic>
#include <cstddef>

// Counts calls of the global operator new in a test program, to show that a code path
// allocates nothing. A program that uses it compiles support/allocation_counter_impl.inc
// into exactly one of its files (its *_support.cpp).
namespace nuv::testing {

std::size_t allocation_count() noexcept;

// Allocations made on any thread while the scope lives.
class AllocationScope {
 public:
  AllocationScope() noexcept : start_(allocation_count()) {}
  std::size_t allocations() const noexcept { return allocation_count() - start_; }

 private:
  std::size_t start_;
};

}  // namespace nuv::testing
