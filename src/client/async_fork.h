#pragma once

// How the asynchronous layer lives through fork(). A forked child has copies of
// the parent's memory but only the thread that forked: the worker pool's and
// the module runtime's threads are gone, and a mutex that one of them held at
// that moment stays locked for good. So process-wide state is kept per
// process: the child makes its own on first use and leaves the parent's copy
// alone (never destroyed, joined or signalled, since that would wait for
// threads that do not exist).

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace nuv::client {

// A number that differs between a process and each child forked from it (a
// handler registered with pthread_atfork when the library is loaded counts
// forks in the child), read with one atomic load.
uint64_t fork_generation() noexcept;

// One T per process, made on first use in each process. A T constructible from
// `const T*` is given the copy left by the parent (nullptr in the first
// process), to carry settings over; it must only read it, never lock it. The
// parent's copy is leaked. Constant-initialised, so it may be a static that
// threads reach during exit.
template <class T>
class ProcessLocal {
 public:
  constexpr ProcessLocal() noexcept = default;
  ProcessLocal(const ProcessLocal&) = delete;
  ProcessLocal& operator=(const ProcessLocal&) = delete;

  // Throws std::bad_alloc when the first use in a process finds no memory.
  T& get() {
    const uint64_t generation = fork_generation();
    Record* current = current_.load(std::memory_order_acquire);
    if (current != nullptr && current->generation == generation) return current->value;
    auto* made = new Record(generation, current != nullptr ? &current->value : nullptr);
    // Threads of this process that race here make one record each; one wins.
    if (current_.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return made->value;
    }
    delete made;
    return current->value;
  }

 private:
  struct Record {
    Record(uint64_t made_in, const T* inherited) : generation(made_in), value(make(inherited)) {}
    static T make(const T* inherited) {
      if constexpr (std::is_constructible_v<T, const T*>) {
        return T(inherited);
      } else {
        return T();
      }
    }
    uint64_t generation;
    T value;
  };

  std::atomic<Record*> current_{nullptr};
};

}  // namespace nuv::client
