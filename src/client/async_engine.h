#pragma once

// The asynchronous form of a client-library processor or detector (`Engine`:
// Processor or Vad). The engine lives in a reference-counted record beside an
// asynchronous mutex; nothing touches the engine without holding the mutex.
// Initialise, process and end-session calls wait for the mutex without holding
// a thread, then run as one job each on the worker pool; the job sends its
// outcome to the call's receiver and then releases the mutex. Whoever drops
// the record's last reference destroys the engine, a pool thread included
// (after the job, when the object was released while its call was pending).
// In a forked child an object that was idle at the fork goes on working; one
// that a call held or awaited then refuses every call with LeftByFork
// (async_mutex.h). Such an object is never destroyed in the child: the call
// that held or awaited it keeps a reference (in the parent's copy of the pool,
// of the mutex's queue, or of a thread's stack) that nothing there releases.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "client/async_mutex.h"
#include "client/async_outcome.h"
#include "client/audio_config.h"
#include "client/error.h"
#include "client/model.h"
#include "client/otel_settings.h"
#include "client/worker_pool.h"

namespace nuv::client {

template <class Engine>
struct SharedEngine {
  explicit SharedEngine(Engine&& created) : engine(std::move(created)) {}
  AsyncMutex mutex;
  Engine engine;  // only under the mutex
};

// Holds the mutex and one reference to the record; releasing it unlocks (the
// next waiter's grant may run right here) and then drops the reference.
template <class Engine>
class EngineGuard {
 public:
  EngineGuard() noexcept = default;
  explicit EngineGuard(std::shared_ptr<SharedEngine<Engine>> shared) noexcept : shared_(std::move(shared)) {}
  EngineGuard(EngineGuard&& other) noexcept = default;
  EngineGuard& operator=(EngineGuard&& other) noexcept {
    release();
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~EngineGuard() { release(); }

  Engine& engine() const noexcept { return shared_->engine; }
  // Done with the engine; only the result is left to send before release().
  void finished() const noexcept { shared_->mutex.holder_finished(); }
  void release() noexcept {
    if (!shared_) return;
    shared_->mutex.unlock();
    shared_.reset();
  }

 private:
  std::shared_ptr<SharedEngine<Engine>> shared_;
};

// A call waiting for the mutex or running as a job. start() requests the mutex
// (on the thread that drives the call; LeftByFork, and nothing is started, in a
// child that cannot use the object); cancel() may come from any thread at
// any time: before the grant the call gives up its place and no job runs,
// after it the job runs to its end and the receiver still gets the outcome.
class PendingCall {
 public:
  virtual ~PendingCall() = default;
  virtual void start() = 0;
  virtual void cancel() noexcept = 0;
};

namespace detail {

// One job record: the guard, the work with its input, and the receiver.
template <class Engine, class T, class Work>
class EngineJob final : public PoolJob {
 public:
  EngineJob(EngineGuard<Engine>&& guard, Work&& work, std::unique_ptr<Receiver<T>> receiver)
      : guard_(std::move(guard)), work_(std::move(work)), receiver_(std::move(receiver)) {}
  ~EngineJob() override {
    if (receiver_) receiver_->receive(Outcome<T>::failure(std::make_exception_ptr(InternalFault(kDroppedJobFault))));
  }

  void run() noexcept override {
    Outcome<T> outcome = [&] {
      try {
        return Outcome<T>::success(work_(guard_.engine()));
      } catch (...) {
        return Outcome<T>::failure(std::current_exception());
      }
    }();
    guard_.finished();
    std::unique_ptr<Receiver<T>> receiver = std::move(receiver_);
    receiver->receive(std::move(outcome));
    receiver.reset();
    guard_.release();
  }

 private:
  EngineGuard<Engine> guard_;
  Work work_;
  std::unique_ptr<Receiver<T>> receiver_;
};

template <class Engine, class T, class Work>
class EngineCall final : public PendingCall, public std::enable_shared_from_this<EngineCall<Engine, T, Work>> {
 public:
  EngineCall(std::shared_ptr<SharedEngine<Engine>> shared, Work&& work, std::unique_ptr<Receiver<T>> receiver)
      : shared_(std::move(shared)), record_(shared_), work_(std::move(work)), receiver_(std::move(receiver)) {}

  void start() override {
    if (cancelled_.load()) return;
    // Only the grant may use shared_ from here: it moves it into the guard.
    const AsyncMutex::Ticket ticket = shared_->mutex.lock([self = this->shared_from_this()] { self->granted(); });
    if (ticket == 0) return;  // granted at once
    ticket_.store(ticket);
    // A cancel() that came before the ticket was known leaves the queue here.
    if (cancelled_.load()) leave_queue(ticket);
  }

  void cancel() noexcept override {
    cancelled_.store(true);
    const AsyncMutex::Ticket ticket = ticket_.load();
    if (ticket != 0) leave_queue(ticket);
  }

 private:
  void leave_queue(AsyncMutex::Ticket ticket) noexcept {
    // Once granted, the job may have dropped the record's last reference.
    if (const auto shared = record_.lock()) shared->mutex.cancel(ticket);
  }

  void granted() noexcept {
    EngineGuard<Engine> guard(std::move(shared_));
    if (cancelled_.load()) return;  // gave up its place: the mutex passes on
    try {
      worker_pool().submit(
          std::make_unique<EngineJob<Engine, T, Work>>(std::move(guard), std::move(work_), std::move(receiver_)));
    } catch (...) {
      // The pool could not be built (or no memory for the job): the guard is
      // released on the way out.
      if (receiver_) receiver_->receive(Outcome<T>::failure(std::current_exception()));
    }
  }

  std::shared_ptr<SharedEngine<Engine>> shared_;  // the call's reference, moved into the guard
  std::weak_ptr<SharedEngine<Engine>> record_;
  Work work_;
  std::unique_ptr<Receiver<T>> receiver_;
  std::atomic<bool> cancelled_{false};
  std::atomic<AsyncMutex::Ticket> ticket_{0};
};

}  // namespace detail

template <class Engine>
class AsyncEngine {
 public:
  // As Engine::create; touches neither the pool nor the mutex.
  static AsyncEngine create(const Model& model, const std::optional<OtelSettings>& otel = std::nullopt) {
    return AsyncEngine(Engine::create(model, otel));
  }
  // Takes over an engine, not yet shared.
  explicit AsyncEngine(Engine&& engine) : shared_(std::make_shared<SharedEngine<Engine>>(std::move(engine))) {}

  // Each returns the call not yet started; the receiver gets Done, or the
  // SdkError of the library (NotInitialized for process before a successful
  // initialise, checked in the job without reaching the library).
  std::shared_ptr<PendingCall> initialize(const AudioConfig& config, std::unique_ptr<Receiver<Done>> receiver) const {
    return make_call<Done>(
        [config](Engine& engine) {
          engine.initialize(config);
          return Done{};
        },
        std::move(receiver));
  }
  // The samples move into the job and come back in the same buffer: enhanced
  // in place by a processor, unchanged by a detector.
  std::shared_ptr<PendingCall> process(std::vector<float>&& samples,
                                       std::unique_ptr<Receiver<std::vector<float>>> receiver) const {
    return make_call<std::vector<float>>(
        [samples = std::move(samples)](Engine& engine) mutable {
          float none = 0.0f;  // the library takes a non-null pointer also for 0 samples
          engine.process(samples.empty() ? &none : samples.data(), samples.size());
          return std::move(samples);
        },
        std::move(receiver));
  }
  std::shared_ptr<PendingCall> terminate_session(std::unique_ptr<Receiver<Done>> receiver) const {
    return make_call<Done>(
        [](Engine& engine) {
          engine.terminate_session();
          return Done{};
        },
        std::move(receiver));
  }

  // Waits on the calling thread for the mutex, then creates the context there.
  // LeftByFork in a child that cannot use the object.
  auto get_context() const {
    shared_->mutex.lock_and_wait();
    struct Unlock {
      AsyncMutex& mutex;
      ~Unlock() { mutex.unlock(); }
    } unlock{shared_->mutex};
    return shared_->engine.get_context();
  }

 private:
  template <class T, class Work>
  std::shared_ptr<PendingCall> make_call(Work&& work, std::unique_ptr<Receiver<T>> receiver) const {
    return std::make_shared<detail::EngineCall<Engine, T, std::decay_t<Work>>>(shared_, std::forward<Work>(work),
                                                                               std::move(receiver));
  }

  std::shared_ptr<SharedEngine<Engine>> shared_;
};

// Starts `call` on this thread and blocks until its outcome arrives.
template <class T, class MakeCall>
Outcome<T> run_and_wait(MakeCall&& make_call) {
  auto receiver = std::make_unique<WaitingReceiver<T>>();
  std::future<Outcome<T>> outcome = receiver->outcome();
  make_call(std::move(receiver))->start();
  return outcome.get();
}

}  // namespace nuv::client
