#pragma once

// What an asynchronous operation hands back, and the receiving end of its
// one-shot channel. A job sends exactly once; a job dropped before sending
// sends the fault kDroppedJobFault in its place.

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace nuv::client {

// The value of an operation that produces none.
struct Done {};

// The value, or the error that ended the operation (an SdkError, an
// InternalFault, or lack of memory).
template <class T>
class Outcome {
 public:
  static Outcome success(T value) {
    Outcome outcome;
    outcome.value_.emplace(std::move(value));
    return outcome;
  }
  static Outcome failure(const std::exception_ptr& error) {
    Outcome outcome;
    outcome.error_ = error;
    return outcome;
  }

  bool ok() const noexcept { return !error_; }
  const std::exception_ptr& error() const noexcept { return error_; }
  // The value; rethrows the error instead.
  T take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  Outcome() = default;
  std::optional<T> value_;
  std::exception_ptr error_;
};

// The receiving end: receive() runs once, on the thread that sends (a pool
// thread, or the requesting thread when the operation fails before its job).
template <class T>
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual void receive(Outcome<T> outcome) noexcept = 0;
};

// A receiver that a thread blocks on.
template <class T>
class WaitingReceiver final : public Receiver<T> {
 public:
  // The end to wait on; call once, before handing the receiver away.
  std::future<Outcome<T>> outcome() { return promise_.get_future(); }
  void receive(Outcome<T> outcome) noexcept override { promise_.set_value(std::move(outcome)); }

 private:
  std::promise<Outcome<T>> promise_;
};

inline constexpr char kDroppedJobFault[] = "A processing job was dropped without a result.";

}  // namespace nuv::client
