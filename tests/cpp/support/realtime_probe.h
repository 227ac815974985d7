#pragma once

#include <cstddef>

// Counts, on the calling thread, what an audio thread must never do: heap allocations
// through malloc and its relatives (C code such as BLIS never reaches operator new, so the
// allocation counter cannot see it) and pthread_mutex_lock calls, static libraries
// included (not under ThreadSanitizer, see available()). A program that uses it compiles
// support/realtime_probe_impl.inc into exactly one of its files (its *_support.cpp). Without sanitizers malloc and
// pthread_mutex_lock are interposed; under AddressSanitizer, which owns malloc, its allocation hooks count.
namespace nuv::testing {

// Counts while it lives, on the thread that made it. Not nestable on one thread.
class RealtimeProbe {
 public:
  RealtimeProbe() noexcept;
  ~RealtimeProbe();
  RealtimeProbe(const RealtimeProbe&) = delete;
  RealtimeProbe& operator=(const RealtimeProbe&) = delete;

  std::size_t allocations() const noexcept;
  std::size_t mutex_locks() const noexcept;

  // False under ThreadSanitizer, which intercepts malloc and pthread_mutex_lock itself:
  // the probe then counts nothing and its users skip.
  static bool available() noexcept;
};

}  // namespace nuv::testing
