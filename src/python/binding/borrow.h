#pragma once

#include <atomic>
#include <cstdint>

#include "client/async_fork.h"
#include "python/binding/py_ref.h"

namespace nuv::python {

// Per-object access: one exclusive call or any number of shared calls at a
// time. A conflicting call fails at once instead of waiting, so a process call
// that runs without the interpreter lock can never be re-entered.
//
// The flag also remembers the process (fork generation) whose call took it
// while it was free, in the same word as the state, so that a forked child can
// tell a holder of its own from one of the parent's. A call on another of the
// parent's threads goes on in the parent only: in the child its object stays
// taken for good. (A call of the forking thread itself goes on in the child and
// gives the flag back when it ends.)
class BorrowFlag {
 public:
  bool try_share() noexcept {
    uint64_t word = word_.load(std::memory_order_relaxed);
    while (state_of(word) >= 0) {
      // The first share stamps the process; later ones keep the stamp of the
      // oldest share, which a forked child may never see released.
      const uint64_t shared = state_of(word) == 0 ? taken(1) : word + 1;
      if (word_.compare_exchange_weak(word, shared, std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void unshare() noexcept { word_.fetch_sub(1, std::memory_order_release); }
  bool try_take() noexcept {
    uint64_t word = word_.load(std::memory_order_relaxed);
    while (state_of(word) == 0) {
      if (word_.compare_exchange_weak(word, taken(kExclusive), std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void give_back() noexcept { word_.store(0, std::memory_order_release); }

  // After a refusal: whether the holder is a call of a process that this one
  // was forked from.
  bool held_before_fork() const noexcept {
    const uint64_t word = word_.load(std::memory_order_relaxed);
    return state_of(word) != 0 && word >> kProcessShift != this_process();
  }

 private:
  static constexpr int32_t kExclusive = -1;
  static constexpr int kProcessShift = 32;

  static uint32_t this_process() noexcept { return static_cast<uint32_t>(client::fork_generation()); }
  static int32_t state_of(uint64_t word) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(word)); }
  static uint64_t taken(int32_t state) noexcept {
    return uint64_t{this_process()} << kProcessShift | static_cast<uint32_t>(state);
  }

  // Bits 0-31: the state (0 free, -1 exclusive, n > 0 shared by n calls).
  // Bits 32-63: the fork generation (its low half) of the process whose call
  // took the flag while it was free; meaningless while it is free.
  std::atomic<uint64_t> word_{0};
};

// Raised in a forked child for an object that a call on one of the parent's
// other threads held when the process forked.
inline constexpr const char* kHeldAtForkMessage =
    "this object was in use by a call on another thread when the process forked, so it cannot be used in the child "
    "process; create a new one there";

// Raises RuntimeError for a refused borrow: `conflict` when the holder is a
// call of this process.
[[noreturn]] inline void refuse_borrow(const BorrowFlag& flag, const char* conflict) {
  raise(PyExc_RuntimeError, flag.held_before_fork() ? kHeldAtForkMessage : conflict);
}

// Shared access for the scope; fails with RuntimeError "Already mutably borrowed".
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag) : flag_(flag) {
    if (!flag_.try_share()) refuse_borrow(flag_, "Already mutably borrowed");
  }
  ~SharedBorrow() { flag_.unshare(); }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;

 private:
  BorrowFlag& flag_;
};

// Exclusive access for the scope; fails with RuntimeError "Already borrowed".
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag) : flag_(flag) {
    if (!flag_.try_take()) refuse_borrow(flag_, "Already borrowed");
  }
  ~ExclusiveBorrow() { flag_.give_back(); }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  BorrowFlag& flag_;
};

}  // namespace nuv::python
