#pragma once

#include <cstddef>

namespace nuv::test {

// Counts calls of the global operator new made on this thread while an
// AllocationCounter is alive (the test program replaces operator new).
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::size_t count() const;
};

}  // namespace nuv::test
