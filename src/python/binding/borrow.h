#pragma once

#include <atomic>
#include <cstdint>

#include "python/binding/py_ref.h"

namespace nuv::python {

// Per-object access: one exclusive call or any number of shared calls at a
// time. A conflicting call fails at once instead of waiting, so a process call
// that runs without the interpreter lock can never be re-entered.
class BorrowFlag {
 public:
  bool try_share() noexcept {
    int32_t state = state_.load(std::memory_order_relaxed);
    while (state >= 0) {
      if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void unshare() noexcept { state_.fetch_sub(1, std::memory_order_release); }
  bool try_take() noexcept {
    int32_t expected = 0;
    return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void give_back() noexcept { state_.store(0, std::memory_order_release); }

 private:
  static constexpr int32_t kExclusive = -1;
  std::atomic<int32_t> state_{0};
};

// Shared access for the scope; fails with RuntimeError "Already mutably borrowed".
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag) : flag_(flag) {
    if (!flag_.try_share()) raise(PyExc_RuntimeError, "Already mutably borrowed");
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
    if (!flag_.try_take()) raise(PyExc_RuntimeError, "Already borrowed");
  }
  ~ExclusiveBorrow() { flag_.give_back(); }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  BorrowFlag& flag_;
};

}  // namespace nuv::python
