#include "client/async_fork.h"

#include <pthread.h>

namespace nuv::client {
namespace {

std::atomic<uint64_t> generation{0};

// Runs in the child right after fork(), with only the forking thread alive.
void count_fork_in_child() noexcept { generation.fetch_add(1, std::memory_order_relaxed); }

// Registered when the library is loaded, before any thread or state of its own
// exists. A failed registration (no memory) leaves forks uncounted.
[[maybe_unused]] const bool registered = pthread_atfork(nullptr, nullptr, count_fork_in_child) == 0;

}  // namespace

uint64_t fork_generation() noexcept { return generation.load(std::memory_order_acquire); }

}  // namespace nuv::client
